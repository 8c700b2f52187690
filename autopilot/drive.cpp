// Line driving: the followed line with its cursor, picking and
// splicing the next section's piece, the scripted start, normal driving
// (target speed and lean turned into throttle, brakes, clutch and steering),
// recovery when stuck, and the stop at the end of the line.
#include <cmath>
#include <cstring>

#include "autopilot/autopilot.h"
#include "core/program.h"
#include "core/random.h"
#include "physics/bike.h"
#include "physics/body_vectors.h"
#include "physics/rider_control.h"
#include "platform/log.h"
#include "track/heightfield.h"
#include "track/tiles.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Seconds per physics tick, so tick counts read as seconds at 128 a second: 3 * 128 ticks is 3 s,
// 256 ticks is 2 s, 40 * 128 ticks is 40 s.
constexpr double TICK = 1.0 / 128;
// Used in the steady-turn lean tan(lean) = v * v / (radius * GRAVITY) and in its inverse, the
// speed that a capped lean holds on a radius.
constexpr double GRAVITY = 32;
// Least target speed that traffic leaves a robot.
constexpr double CREEP_SPEED = 8;
// Speed above the line's that a robot keeps for a take-off (falling short of
// a double's landing leaves it at the foot of the landing's face).
constexpr double JUMP_EXTRA_SPEED = 2;

double seconds(int32_t ticks) { return ticks * TICK; }
double rnd() { return random_unit(); }

// One snapshot of the frame body per tick: position, velocity, ground-plane heading and its
// right-hand perpendicular, speed, lean and roll rate; every driving step reads this snapshot.
struct Frame {
  Vec3 pos, vel, fwd, right;
  double speed, roll, roll_rate;
};

Frame frame_of(const Bike* bike) {
  Frame f;
  dBodyID b = bike->body[FRAME];
  f.pos = body_position(b);
  f.vel = to_vec(dBodyGetLinearVel(b));
  f.speed = vec3_length(f.vel);
  // The body's third axis points backward, so its negation with y dropped is the ground heading; a
  // frame standing on end leaves len near zero and the heading falls back to -z.
  Vec3 back = body_axis(b, 2);
  Vec3 fwd = vec3(-back.x, 0, -back.z);
  double len = sqrt(fwd.x * fwd.x + fwd.z * fwd.z);
  f.fwd = len > 1e-9 ? fwd * (1 / len) : vec3(0, 0, -1);
  // Right-hand perpendicular on the ground: fwd (0,0,-1) gives right (1,0,0).
  f.right = vec3(-f.fwd.z, 0, f.fwd.x);
  f.roll = lean_angle(bike);
  f.roll_rate = from_world(b, to_vec(dBodyGetAngularVel(b))).z;
  return f;
}

// Ground-plane offsets of p from the frame: lateral (right positive), forward.
void local_xz(const Frame& f, double px, double pz, double* x, double* z) {
  // Example: frame at the origin heading -z, point (3, -10): x = 3 (right), z = 10 (ahead).
  double dx = px - f.pos.x, dz = pz - f.pos.z;
  *x = dx * f.right.x + dz * f.right.z;
  *z = dx * f.fwd.x + dz * f.fwd.z;
}

// Gear indexes start at 0, so index 1 is second gear; a zero ratio there means the bike has no
// second gear.
bool has_second_gear(const Bike* bike) { return bike->info.gear_ratio[1] > 0; }

// The control record a robot writes this tick.
struct Controls {
  // write_controls clamps steer to [-1,1] and the other amounts to [0,1].
  double steer, throttle, front_brake, rear_brake, clutch, dab;
  int32_t gear;  // -1 = leave
  double back_up;
};

// Every field goes through the bike's setters after clamping; the gear is set only when one is
// given (not -1) and the bike is not knocked out.
void write_controls(Bike* bike, Controls c) {
  bike_set_steer(bike, (float)clampd(c.steer, -1, 1));
  bike_set_throttle(bike, (float)clampd(c.throttle, 0, 1));
  bike_set_front_brake(bike, (float)clampd(c.front_brake, 0, 1));
  bike_set_rear_brake(bike, (float)clampd(c.rear_brake, 0, 1));
  bike_set_clutch(bike, (float)clampd(c.clutch, 0, 1));
  bike_set_dab(bike, (float)clampd(c.dab, 0, 1));
  bike_set_back_up(bike, (float)clampd(c.back_up, 0, 1));
  if (c.gear >= 0 && !bike_knocked_out(bike)) bike->gear = c.gear;
}

// Standstill record: no steer or throttle, both brakes full, clutch 0, dab 1, second gear when the
// bike has one (else first), no back-up; the start script and autopilot_follow start from it and
// overwrite what they drive.
Controls hold_controls(const Bike* bike) {
  Controls c = {0, 0, 1, 1, 0, 1, has_second_gear(bike) ? 1 : 0, 0};
  return c;
}

// Linear interpolation at a fractional point index, clamped to the line's ends; p = 2.25 mixes
// points 2 and 3 at 75/25. Speeds are mixed as absolute values, so the negative take-off marks
// still give a positive speed.
LinePoint point_at(const AutoPilot* ap, double p) {
  int32_t n = ap->line.count;
  if (p < 0) p = 0;
  if (p > n - 1) p = n - 1;
  int32_t i = (int32_t)floor(p);
  if (i >= n - 1) return ap->line.data[n - 1];
  double t = p - i;
  const LinePoint& a = ap->line.data[i];
  const LinePoint& b = ap->line.data[i + 1];
  LinePoint r;
  r.x = (float)(a.x + (b.x - a.x) * t);
  r.y = (float)(a.y + (b.y - a.y) * t);
  r.z = (float)(a.z + (b.z - a.z) * t);
  r.speed = (float)(fabs(a.speed) + (fabs(b.speed) - fabs(a.speed)) * t);
  r.lean = (float)(a.lean + (b.lean - a.lean) * t);
  return r;
}

// The personality's choice mode for this pick (near or far by the lead).
int32_t pick_mode(int32_t slot, const AutoPilot* ap) {
  // The gap stays 0 unless this slot leads the race with a second rider behind, so only a leader
  // can get the far mode (given a non-negative threshold).
  const Personality& pers = PERSONALITIES[ap->personality];
  int32_t gap = 0;
  const AutoPilotRace& r = autopilot_race;
  if (r.position_count >= 2 && r.position_slots[0] == slot) {
    const Bike* me = r.slots[slot].bike;
    const Bike* second = r.slots[r.position_slots[1]].bike;
    if (me && second) {
      // Both riders' ticks at the last gate the second one passed: second at tick 1384, leader at
      // 1000 gives 384 ticks = 3 s; with a threshold of 2 s that is the far mode.
      int32_t q = second->timing.gate_position;
      int32_t ts = bike_timing_tick(&second->timing, q - 1);
      int32_t tm = bike_timing_tick(&me->timing, q - 1);
      if (ts > 0 && tm > 0 && ts > tm) gap = ts - tm;
    }
  }
  return seconds(gap) <= pers.gap_threshold ? pers.near_mode : pers.far_mode;
}

void pick_next_segment(int32_t slot, Bike* bike, AutoPilot* ap, const Frame& f) {
  int32_t sec = lines_wrap_section(&line_db, ap->next_section);
  // A section without pieces (every recording of it was refused) is passed
  // over for the next one that has some, so that one gap in the trained
  // lines does not stop the robot for good.
  for (int32_t skip = 0; skip < 4 && sec >= 0 && lines_occupied(&line_db, sec) == 0; skip++) {
    ap->next_section++;
    sec = lines_wrap_section(&line_db, ap->next_section);
  }
  // Still nothing to pick: the line is left as it is, and drive_robot calls again on the next tick
  // while the cursor stays within 10 points of the end.
  if (sec < 0 || lines_occupied(&line_db, sec) == 0) return;
  int32_t now = autopilot_race.tick;
  int32_t mode = pick_mode(slot, ap);
  // 2. Scores from the chain planner over 8 sections.
  double score[SEGMENT_SLOTS], total[SEGMENT_SLOTS];
  for (int32_t l = 0; l < SEGMENT_SLOTS; l++) score[l] = 0;
  ChainResult chain;
  // Each starting piece is scored by its cheapest chain: score = best / cost, so the cheapest gets
  // 1 and one twice as costly gets 0.5; a cost of 0 or less counts as 1. If chain_costs fails,
  // every score stays 0; chain_free runs either way.
  if (chain_costs(&line_db, ap->next_section, 8, mode, &chain)) {
    double x[SEGMENT_SLOTS], best = 1e300;
    for (int32_t l = 0; l < SEGMENT_SLOTS; l++) {
      x[l] = CHAIN_UNREACHABLE;
      for (int32_t j = 0; j < SEGMENT_SLOTS; j++) x[l] = fmin(x[l], (double)chain.cost[l][j]);
      best = fmin(best, x[l]);
    }
    for (int32_t l = 0; l < SEGMENT_SLOTS; l++) score[l] = x[l] <= 0 ? 1.0 : best / x[l];
  }
  chain_free(&chain);
  // 3. Plan bonus.
  if (mode <= 2 && line_db.plans[mode]) {
    // The ramp counts race ticks from tick 0: 0 up to 40 s, 1 from 60 s; at 50 s a planned piece's
    // score of 0.4 rises to 0.7.
    double ramp = clampd((seconds(now) - 40) * 0.05, 0, 1);
    for (int32_t l = 0; l < SEGMENT_SLOTS; l++) {
      const LineSegment* s = lines_slot(&line_db, sec, l);
      if (s->point_count > 0 && s->id == line_db.plans[mode][sec])
        score[l] += (1 - score[l]) * ramp;
    }
  }
  // 4. Section 0.
  if (ap->next_section == 0)
    for (int32_t l = 0; l < SEGMENT_SLOTS; l++) score[l] = score[l] * 0.2 + 0.8;
  // 5. Match.
  double cx = 0, cz = 0, r = 0, v = 0;
  // With three line points the next piece is judged by how well it continues the circle through
  // the last three points; with fewer, only by its start's distance from the bike.
  bool circle = ap->line.count >= 3;
  if (circle) {
    const LinePoint* q = ap->line.data + ap->line.count - 3;
    circle_through(q[0].x, q[0].z, q[1].x, q[1].z, q[2].x, q[2].z, &cx, &cz);
    r = hypot(q[2].x - cx, q[2].z - cz);
    v = fabs(q[2].speed);
  }
  int32_t winner = 0;
  double winner_total = 0;
  double winner_match = 0;
  for (int32_t l = 0; l < SEGMENT_SLOTS; l++) {
    const LineSegment* s = lines_slot(&line_db, sec, l);
    double match = 0;
    if (!circle) {
      double d = 0;
      if (s->point_count > 0) d = hypot(s->points[0].x - f.pos.x, s->points[0].z - f.pos.z);
      // Distance only: d of 4 or less gives a match of 10, d = 52 gives 1.25, 100 or more gives 0.
      double k = clampd((100 - d) / 96, 0, 1);
      match = 10 * k * k * k;
    } else if (s->point_count >= 2) {
      double d0 = hypot(s->points[0].x - cx, s->points[0].z - cz);
      double d1 = hypot(s->points[1].x - cx, s->points[1].z - cz);
      // a falls to 0 as the piece's start speed drops more than 10 below the line's last speed (0
      // at 15 below); b measures how close its first point lies to the circle, e whether its
      // second point keeps that distance; match = a * (b * e)^3, at most 1.
      double a = clampd((15 - (v - fabs(s->points[0].speed))) / 5, 0, 1);
      double b = clampd((5 - fabs(r - d0)) / 3.5, 0, 1);
      double e = clampd((3 - fabs(d1 - d0)) / 2, 0, 1);
      double be = b * e;
      match = a * be * be * be;
    }
    // Recency weight: 0 just after a pick, 1 once 3 s have passed; empty slots total 0.
    double rec = clampd((now - s->last_picked) * TICK / 3, 0, 1);
    total[l] = s->point_count > 0 ? score[l] * rec + match : 0;
    if (total[l] > winner_total) {
      winner_total = total[l];
      winner = l;
      winner_match = match;
    }
  }
  LineSegment* w = lines_slot(&line_db, sec, winner);
  // All totals 0 leaves slot 0, which may be empty; the loop then stops at the first slot with
  // points.
  if (w->point_count <= 0) {
    // Nothing scored: the first occupied piece.
    for (int32_t l = 0; l < SEGMENT_SLOTS && w->point_count <= 0; l++) {
      winner = l;
      w = lines_slot(&line_db, sec, l);
    }
  }
  if (debug_level >= 1)
    log_printf("auto pilot: picking %d score = %f match = %f last_picked = %f\n", winner,
               score[winner], winner_match, seconds(now - w->last_picked));
  // 8. Recency marks.
  const LinePoint& wl = w->points[w->point_count - 1];
  // The winner and every piece ending within 3 units of its end (squared distance under 9) are
  // stamped, so near-duplicates are held back by the recency weight for the next 3 s too.
  for (int32_t l = 0; l < SEGMENT_SLOTS; l++) {
    LineSegment* s = lines_slot(&line_db, sec, l);
    if (s->point_count <= 0) continue;
    const LinePoint& e = s->points[s->point_count - 1];
    double dx = e.x - wl.x, dz = e.z - wl.z, dy = e.y - wl.y;
    if (l == winner || dx * dx + dy * dy + dz * dz < 9) s->last_picked = now;
  }
  // 9.
  ap->picked[ap->next_section % 4] = w->id;
  bool first_section = ap->next_section == 0;
  ap->next_section++;
  ap->picks++;
  // 10. Trim.
  if (ap->line_index > 30) {
    // Keeps 30 points behind the cursor: a cursor at 45 drops 15 points and becomes 30.
    int32_t drop = ap->line_index - 30;
    memmove(ap->line.data, ap->line.data + drop,
            sizeof(LinePoint) * (size_t)(ap->line.count - drop));
    ap->line.count -= drop;
    ap->line_index = 30;
  }
  // 11. Splice.
  int32_t n = ap->line.count;
  for (int32_t k = 0; k < w->point_count; k++) grow_push(ap->line, w->points[k]);
  // The last up to five old points before the joint (never points behind the cursor) are rebuilt
  // as a cubic Hermite curve from point j to the piece's first point n; n = 40 with the cursor at
  // 30 gives j = 35, span 5, points 36..39 at t = 0.2..0.8.
  int32_t j = n - 5 > ap->line_index ? n - 5 : ap->line_index;
  // The joint is blended only when both ends are ordinary points (non-negative speed, not take-off
  // marks) and the new piece adds at least two points, since the end tangent needs point n + 1.
  if (n > 0 && j < n && n + 1 < ap->line.count && j >= 0 && ap->line.data[j].speed >= 0 &&
      ap->line.data[n].speed >= 0) {
    LinePoint pj = ap->line.data[j], pn = ap->line.data[n];
    int32_t span = n - j;
    Vec3 t0;
    // With no point before j the start tangent comes from the bike's heading, 7.5 per point of
    // span.
    if (j == 0)
      t0 = f.fwd * (7.5 * span);
    else
      t0 = vec3(pj.x - ap->line.data[j - 1].x, pj.y - ap->line.data[j - 1].y,
                pj.z - ap->line.data[j - 1].z) *
           span;
    const LinePoint& pn1 = ap->line.data[n + 1];
    Vec3 t1 = vec3(pn1.x - pn.x, pn1.y - pn.y, pn1.z - pn.z) * span;
    for (int32_t k = j + 1; k < n; k++) {
      double t = (double)(k - j) / span, t2 = t * t, t3 = t2 * t;
      double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2,
             h11 = t3 - t2;
      LinePoint& q = ap->line.data[k];
      q.x = (float)(h00 * pj.x + h10 * t0.x + h01 * pn.x + h11 * t1.x);
      q.y = (float)(h00 * pj.y + h10 * t0.y + h01 * pn.y + h11 * t1.y);
      q.z = (float)(h00 * pj.z + h10 * t0.z + h01 * pn.z + h11 * t1.z);
      double blend = pj.speed + (pn.speed - pj.speed) * t;
      // A blended point never gets faster than it was.
      q.speed = (float)fmin(q.speed, blend);
      q.lean = (float)(pj.lean + (pn.lean - pj.lean) * t);
    }
  }
  // 12. Section 0: the cursor starts beyond the grid.
  if (first_section) {
    // On the first pick the cursor skips the points within 10 units (on the ground) of the line's
    // first point.
    const LinePoint& p0 = ap->line.data[0];
    int32_t k = 0;
    while (k < ap->line.count - 1 &&
           hypot(ap->line.data[k].x - p0.x, ap->line.data[k].z - p0.z) <= 10)
      k++;
    ap->line_index = k;
    // Dates the last advance 30 s into the race, so the 3 s stall check in follow_line cannot fire
    // before then.
    ap->last_advance_tick = (int32_t)lround(30 / TICK);
  }
}

// Moves the cursor at most one point per tick, once that point lies within 60 units (30 during the
// deepest recovery).
void cursor_advance(AutoPilot* ap, const Frame& f, int32_t now) {
  if (ap->line_index >= ap->line.count) return;
  const LinePoint& p = ap->line.data[ap->line_index];
  double radius = ap->recovery == 3 ? 30 : 60;
  double dx = p.x - f.pos.x, dz = p.z - f.pos.z;
  double d = hypot(dx, dz);
  if (d > radius) return;
  // A point more than 4 away is not passed while the stretch leading to it runs against the
  // heading; stretches of 1 unit or less are not judged.
  if (d > 4 && ap->line_index > 0) {
    const LinePoint& q = ap->line.data[ap->line_index - 1];
    double sx = p.x - q.x, sz = p.z - q.z;
    if (hypot(sx, sz) > 1 && sx * f.fwd.x + sz * f.fwd.z < 0) return;
  }
  ap->last_advance_tick = now;
  ap->line_index++;
  // Passing the last point empties the line; drive_robot then picks a new piece and
  // autopilot_follow holds the brakes until it has one.
  if (ap->line_index >= ap->line.count) {
    ap->line.count = 0;
    ap->line_index = 0;
  }
  // Each advance lowers the recovery level by one, so level 3 needs three advances before normal
  // driving resumes.
  if (ap->recovery > 0) ap->recovery--;
}

// Start script; returns true while it decides the controls.
bool start_script(Bike* bike, AutoPilot* ap, const Personality& pers, Controls* c) {
  // Times are seconds since tick 0: the ready time is fixed at 5 s and the script ends 5 s after
  // the gate drop.
  double now = seconds(autopilot_race.tick);
  double ready = 5.0;
  double drop = seconds(autopilot_race.start_tick);
  if (now >= drop + 5) return false;
  // start_time holds the script's state: 0 means not begun, positive is the end of a quiet spell,
  // negative the end of a rev.
  if (ap->start_time == 0) ap->start_time = (float)(2 * rnd());
  *c = hold_controls(bike);
  if (now < ready) {
    // Before the ready time the revs come in bursts: full throttle until -start_time, then a quiet
    // spell of 0.25 to 0.75 s, then another burst of 2 to 2.5 s, never ending past the ready time.
    if (ap->start_time < 0) {
      c->throttle = 1;
      if (now >= -ap->start_time) ap->start_time = (float)fmin(now + 2 + 0.5 * rnd(), ready);
    } else {
      c->throttle = 0;
      if (now >= ap->start_time) ap->start_time = (float)-(now + 0.25 + 0.5 * rnd());
    }
    return true;
  }
  // At the ready time: a short quiet moment, then the revs held for the drop.
  if (ap->start_time < ready) ap->start_time = (float)(ready + 0.125 + 0.375 * rnd());
  if (ap->start_time < drop) {
    if (now < ap->start_time) {
      c->throttle = 0;
      return true;
    }
    ap->start_time =
        (float)(drop + pers.reaction_min + (pers.reaction_max - pers.reaction_min) * rnd());
  }
  // The throttle stays full from the quiet spell to the launch.
  if (now < ap->start_time) {
    c->throttle = 1;
    return true;
  }
  double t = now - ap->start_time;
  if (t < 2) {
    // The clutch comes in over 0.25 s as the dab fades and the brakes let go; once the clutch is
    // at 0.75 the gear is left to the shifting aid. Drop at 10 s with a 0.3 s reaction: clutch
    // from 10.3 s, full at 10.55 s.
    double a = clampd(4 * t, 0, 1);
    c->throttle = 1;
    c->clutch = a;
    c->dab = 1 - a;
    c->front_brake = c->rear_brake = 0;
    c->steer = 0;
    c->gear = a >= 0.75 ? -1 : (has_second_gear(bike) ? 1 : 0);
    return true;
  }
  return false;
}

// The roll controller: steering for a roll rate target.
double roll_steer(const Frame& f, double omega_target) {
  // Within 0.125 of the target roll rate the steer is 0; beyond it the steer grows by 4 per unit
  // of error, against the error's sign: target 0.25 at rate 0 gives -0.5.
  double e = clampd(omega_target - f.roll_rate, -0.125, 0.125);
  return clampd((f.roll_rate - (omega_target - e)) * 4, -1, 1);
}

void recovery_drive(Bike* bike, AutoPilot* ap, const Frame& f, Controls* c) {
  int32_t now = autopilot_race.tick;
  // After 40 s without an advance the cursor jumps to point tick mod line length, starting the
  // deepest recovery from there.
  if (now - ap->last_advance_tick > 40 * 128 && ap->line.count > 0) {
    ap->recovery = 3;
    ap->line_index = now % ap->line.count;
    ap->last_advance_tick = now;
  }
  if (ap->line.count <= 0) return;
  // The target is the cursor point, or the last one when the cursor has run past.
  int32_t idx = ap->line_index < ap->line.count ? ap->line_index : ap->line.count - 1;
  const LinePoint& p = ap->line.data[idx];
  double x, z;
  local_xz(f, p.x, p.z, &x, &z);
  double limit = 0.5;
  c->dab = 0;
  if (f.speed < 10) {
    // (No foot down while slow: a foot on the ground
    // holds the bike still, so the robot rides on with the dab aid.)
    limit = 1.0 / 6;
  } else if (f.speed < 20) {
    // The lean limit rises from 1/6 at speed 10 to 0.5 at 20, continuous with the slow value.
    limit = ((f.speed - 10) * 0.1 * 2 / 3 + 1.0 / 3) * 0.5;
  }
  // Lean right (negative roll) for a point to the right.
  double a;
  // Inside a 45 degree cone ahead the lean grows with the point's sideways angle; outside it the
  // lean is the full limit toward the point's side.
  if (fabs(x) <= z)
    a = clampd(-0.5 * x / z, -limit, limit);
  else
    a = x >= 0 ? -limit : limit;
  // A point more than about 14 degrees off straight ahead keeps the deepest recovery, with its 30
  // unit advance radius.
  if (z < 4 * fabs(x)) ap->recovery = 3;
  // The lean error times 4, at most 4, is the roll-rate target for the roll controller.
  double e = clampd((a - f.roll) * 4, -4, 4);
  c->steer = roll_steer(f, e);
  // Held against something (a bale, a bank, another bike) for 2 s: the
  // rider walks the bike back for 2 s, then tries again.
  ap->stuck_ticks = f.speed < 1.5 ? ap->stuck_ticks + 1 : 0;
  if (ap->stuck_ticks > 256) {
    if (ap->stuck_ticks > 512) ap->stuck_ticks = 0;
    c->back_up = 1;
    c->throttle = c->front_brake = c->rear_brake = 0;
    c->clutch = 0;
    c->steer = x >= 0 ? -1 : 1;
    return;
  }
  // A slow 5 while leaning past the limit, otherwise 15; speed_control writes the bike directly,
  // and the values are copied back so write_controls writes the same amounts.
  speed_control(bike, f.speed, fabs(f.roll) > limit ? 5 : 15);
  c->throttle = bike->throttle;
  c->front_brake = bike->front_brake;
  c->rear_brake = bike->rear_brake;
  c->clutch = bike->clutch;
}

// Traffic: the nearest bike ahead in this robot's path limits the target speed.
double traffic_limit(int32_t slot, AutoPilot* ap, const Frame& f, double s) {
  const AutoPilotRace& r = autopilot_race;
  if (!r.slots) return s;
  // Race time since the gate drop, held at 100 s at most.
  double t = clampd(seconds(r.tick - r.start_tick), -1e9, 100);
  // a rises from 0 at 3 s to 1 at 5 s, holds to 20 s, then fades: 0.5 at 70 s and 0.2 from 100 s
  // on; the margin goes from 12 to 20 with it.
  double a = clampd((t - 3) / 2, 0, 1) * clampd((120 - t) * 0.01, 0, 1);
  double margin = 12 + 8 * a;
  // The path follows the velocity when moving, otherwise the frame heading.
  Vec3 heading = f.speed > 1e-3 ? vec3(f.vel.x, 0, f.vel.z) : f.fwd;
  double hl = sqrt(heading.x * heading.x + heading.z * heading.z);
  heading = hl > 1e-6 ? heading * (1 / hl) : f.fwd;
  double best_d = 1e30, w_best = 0;
  for (int32_t o = 0; o < MAX_BIKES; o++) {
    // Replayed bikes and empty slots are never traffic.
    if (o == slot || !r.slots[o].bike || r.slots[o].kind == REPLAYED) continue;
    const Bike* other = r.slots[o].bike;
    Vec3 op = body_position(other->body[FRAME]);
    double dx = op.x - f.pos.x, dz = op.z - f.pos.z;
    double ahead = dx * heading.x + dz * heading.z;
    double side = -dx * heading.z + dz * heading.x;
    // In the path: overlapping footprints of half-width 2 would reach 4 to
    // the side, but in a bunched field that stops riders for a neighbour
    // beside them; only a bike straight ahead counts.
    if (ahead < 0 || ahead > 8 + f.speed || fabs(side) > 2.5) continue;
    double d = hypot(dx, dz);
    if (d < best_d) {
      best_d = d;
      Vec3 ov = to_vec(dBodyGetLinearVel(other->body[FRAME]));
      // The closer bike's speed along this robot's path, never negative.
      w_best = fmax(0.0, ov.x * heading.x + ov.z * heading.z);
    }
  }
  if (best_d >= 1e30) return s;
  double w = w_best;
  // A stopped bike ahead does not stop the robot for good: it creeps on at
  // walking pace and finds its way past.
  if (best_d < margin) return fmin(s, fmax((1 - 0.25 * a) * w, CREEP_SPEED));
  if (w < s) {
    double tb = (f.speed - w) / 5;
    // Braking at 5 per second squared, this robot matches speed w after tb seconds; o is how far
    // past the other bike that would carry it. v = 20, w = 10, d = 25: tb = 2, o = 30 - 45 = -15,
    // which with margin 20 lowers the target all the way to 10.
    double o = (f.speed * tb - 2.5 * tb * tb) - (w * tb + best_d);
    if (o > -margin) {
      s = s + (w - s) * clampd((o + margin) / 3, 0, 1);
      // Every lead from traffic also clears the four remembered piece ids.
      memset(ap->picked, 0, sizeof ap->picked);
    }
  }
  return s;
}

void follow_line(int32_t slot, Bike* bike, AutoPilot* ap, const Frame& f, Controls* c) {
  int32_t now = autopilot_race.tick;
  // 1.
  if (now - ap->last_advance_tick > 3 * 128) {
    if (debug_level >= 1)
      log_printf(
          "auto pilot: slot %d stuck at %.0f %.0f (speed %.1f, point %d of %d, target %.1f, line "
          "%.1f, gear %d, knocked out %d)\n",
          slot, f.pos.x, f.pos.z, f.speed, ap->line_index, ap->line.count, ap->last_target_speed,
          ap->last_line_speed, bike->gear, bike->crash_countdown);
    ap->recovery = 3;
    return;
  }
  c->dab = 0;
  int32_t n = ap->line.count;
  double p = line_progress(ap, bike);
  int32_t i = (int32_t)floor(p);
  if (i > n - 1) i = n - 1;
  double v = f.speed;
  double s_target = point_at(ap, p).speed;
  // 3. Jump look-ahead.
  double t_jump = 1e6;
  int32_t k_jump = -1;
  // A take-off is two points in a row with negative speed within the next 20.
  for (int32_t k = i; k < n - 1 && k < i + 20; k++) {
    if (ap->line.data[k].speed < 0 && ap->line.data[k + 1].speed < 0) {
      const LinePoint& pi = ap->line.data[i];
      // Each point counts as 0.25 s, plus the time to reach point i at the present speed (at least
      // 1): 8 points on and 5 units from point i at speed 10 gives 2.5 s.
      t_jump = (k - i) * 0.25 + hypot(pi.x - f.pos.x, pi.z - f.pos.z) / fmax(v, 1.0);
      k_jump = k;
      break;
    }
  }
  // 4. Grip and roll-rate cap.
  double g = 1;
  double w_cap = PI / g;
  // 5. Traffic.
  ap->last_line_speed = (float)s_target;
  // Committed to a take-off, a robot keeps its speed: held back behind a
  // slower bike it would fall short of a double's landing.
  if (t_jump >= 3) s_target = traffic_limit(slot, ap, f, s_target);
  // 6. Aim point.
  double gain = 4;
  LinePoint aim;
  // Before the first gate in a race the aim is 4 points ahead at full gain.
  bool before_first_gate = autopilot_race.slots && bike->timing.gate_position == 0;
  if (before_first_gate) {
    aim = point_at(ap, p + 4);
  } else {
    int32_t inside = 0;
    for (int32_t k = i + 1; k <= i + 7 && k < n; k++) {
      double x, z;
      local_xz(f, ap->line.data[k].x, ap->line.data[k].z, &x, &z);
      // Counts the next 7 points inside a narrow cone straight ahead (|x| at most z / 8).
      if (z > 0 && fabs(x) * 8 <= z) inside++;
    }
    // A straighter line lowers the gain and the roll-rate cap: 0 points inside gives 1, all 7 give
    // 13/17.
    double sc = clampd((20.0 - inside) / 17, 0, 1);
    gain = 4 * sc;
    w_cap *= sc;
    if (t_jump >= 2) {
      // On a straight line with a lean under PI/8 the aim is 3 points ahead, else 2.
      aim = point_at(ap, inside > 4 && fabs(f.roll) < PI / 8 ? p + 3 : p + 2);
    } else {
      // Within 2 s of the take-off the aim shifts from point i+3 toward the bike's position moved
      // by the take-off's direction (its mark to three points on), fully from 1.5 s.
      double wb = clampd(2 * (2 - t_jump), 0, 1);
      LinePoint a3 = point_at(ap, i + 3);
      // k_jump is set here, since t_jump under 2 means a take-off was found.
      int32_t k3 = k_jump + 3 < n ? k_jump + 3 : n - 1;
      const LinePoint& pk = ap->line.data[k_jump];
      const LinePoint& pk3 = ap->line.data[k3];
      double tx = f.pos.x + pk3.x - pk.x, tz = f.pos.z + pk3.z - pk.z;
      aim = a3;
      aim.x = (float)(a3.x + (tx - a3.x) * wb);
      aim.z = (float)(a3.z + (tz - a3.z) * wb);
    }
  }
  // 7. Commanded radius and target roll.
  double x, z;
  local_xz(f, aim.x, aim.z, &x, &z);
  double radius;
  if (z <= 0)
    radius = x >= 0 ? 10 : -10;
  else {
    // Radius of the circle through the bike, tangent to its heading, through the aim: x = 2, z =
    // 10 gives 104 / 4 = 26 to the right; an aim straight ahead gives a huge radius.
    double xx = fabs(x) < 1e-6 ? (x >= 0 ? 1e-6 : -1e-6) : x;
    radius = (x * x + z * z) / (2 * xx);
  }
  // Leaning right (negative roll) turns right (positive radius).
  double phi = -atan(v * v / (radius * GRAVITY * g));
  // 8. Grip limit.
  int32_t tile = terrain_tile_at((float)f.pos.x, (float)f.pos.z);
  double grip = tile >= 0 ? tile_friction(tile, 0) : 1;
  // A friction of 0.1 or less, or not a number, counts as 0.1.
  if (!(grip > 0.1)) grip = 0.1;
  double m = fmin(atan(grip), 1.1780972);
  if (fabs(phi) > m) {
    phi = phi > 0 ? m : -m;
    // Lean capped by the ground: the target speed drops to what the capped lean holds on this
    // radius, and the throttle's rise stays slowed for the next 16 ticks.
    s_target = fmin(s_target, sqrt(tan(fabs(phi)) * g * fabs(radius) * GRAVITY));
    ap->lean_limited_tick = now;
  }
  // 9. Throttle factor.
  double fac = 1;
  const WheelContact& fc = bike->wheel_contact[WHEEL_FRONT];
  bool front_touch = fc.depth > 0;
  double sf = front_touch ? vec3_length(fc.velocity) : 0;
  // With the front wheel down the throttle factor falls as its contact speed rises: 1 at 0, 0 from
  // 16.
  if (front_touch) fac = clampd((16 - sf) / 16, 0, 1);
  // Below speed 7.5 no lean and full throttle; from 7.5 to 10 both fade in, half way at 8.75.
  if (v < 7.5) {
    phi = 0;
    fac = 1;
  } else if (v < 10) {
    double fade = (v - 7.5) * 0.4;
    phi *= fade;
    fac = 1 + (fac - 1) * fade;
  }
  // 10. Near a jump.
  if (t_jump < 3) {
    // u rises from 0 at 3 s before the take-off to 1 from 1 s on: full throttle factor, a target
    // of at least the present speed and the line's speed plus JUMP_EXTRA_SPEED, a tighter lean
    // limit, and a roll-rate cap drawn toward PI/8.
    double u = clampd((3 - t_jump) / 2, 0, 1);
    fac = fac + (1 - fac) * u;
    double pis = i < n ? fabs(ap->line.data[i].speed) : 0;
    s_target = s_target + (fmax(v, pis + JUMP_EXTRA_SPEED) - s_target) * u;
    double lim = PI / 2 - 1.3744469 * u;
    phi = clampd(phi, -lim, lim);
    w_cap = w_cap + (PI / 8 - w_cap) * clampd((3 - t_jump) / 3, 0, 1);
  }
  // 11. Roll-rate target.
  double corr = (phi - f.roll) * gain;
  // A correction toward upright gets twice the roll-rate cap.
  bool upright = (corr < 0 && f.roll > 0) || (corr > 0 && f.roll < 0);
  double wc = upright ? 2 * w_cap : w_cap;
  double omega = clampd(corr, -wc, wc);
  // 12. Steering lock.
  bike->setup.restricted_lock = clampd((4 * fabs(omega) / PI + 1) * PI / 180, 0, PI / 4);
  bike->setup.full_lock_speed = 1;
  bike->setup.restricted_lock_speed = 50;
  // 13. Steering.
  c->steer = roll_steer(f, omega);
  // 14.
  ap->last_target_speed = (float)s_target;
  speed_control(bike, v, s_target);
  // First gear is for getting going: once rolling the robot takes second
  // (the shifting aid goes on from there).
  if (bike->gear == 0 && has_second_gear(bike) && v > 10) c->gear = 1;
  // 15. Throttle slew.
  double th = fac * bike->throttle;
  // For 16 ticks after a lean limit the throttle may rise only 0.03125 a tick (0 to 1 in 0.25 s);
  // otherwise it may fall only that much, and rises freely.
  if (now - ap->lean_limited_tick < 16)
    th = clampd(th, 0, ap->throttle_memory + 0.03125);
  else
    th = clampd(th, ap->throttle_memory - 0.03125, 1);
  if (bike_knocked_out(bike)) th = 0;
  ap->throttle_memory = (float)th;
  c->throttle = th;
  c->front_brake = bike->front_brake;
  c->rear_brake = bike->rear_brake;
  c->clutch = bike->clutch;
}

}  // namespace

// Walks back from the point before the cursor to the last point behind the bike (negative
// projection on its heading) and places the bike between it and the next by where the projection
// crosses zero: dk = -2, dn = 6 gives k + 0.25.
double line_progress(const AutoPilot* ap, const Bike* bike) {
  int32_t n = ap->line.count;
  if (n <= 0) return 0;
  Frame f = frame_of(bike);
  auto ahead = [&](int32_t k) {
    const LinePoint& q = ap->line.data[k];
    return (q.x - f.pos.x) * f.fwd.x + (q.z - f.pos.z) * f.fwd.z;
  };
  int32_t start = ap->line_index - 1;
  if (start > n - 1) start = n - 1;
  for (int32_t k = start; k >= 0; k--) {
    double dk = ahead(k);
    if (dk < 0) {
      if (k + 1 >= n) return k + 1;
      double dn = ahead(k + 1);
      // The next point no further ahead: the whole step counts.
      if (dn <= dk) return k + 1;
      return k + clampd(-dk / (dn - dk), 0, 1);
    }
  }
  // No point behind the bike: the line's start.
  return 0;
}

void speed_control(Bike* bike, double v, double s) {
  double throttle = 0, front = 0, rear = 0, clutch = 1;
  // Airborne (rear wheel off the ground): pitch control instead of speed control.
  if (!(bike->wheel_contact[WHEEL_REAR].depth > 0)) {
    dBodyID frame = bike->body[FRAME];
    // Nose rising = rotation about the frame's x axis (to the right) positive.
    double pitch_rate = from_world(frame, to_vec(dBodyGetAngularVel(frame))).x;
    double fy = dBodyGetPosition(bike->body[FRONT_WHEEL])[1];
    double ry = dBodyGetPosition(bike->body[REAR_WHEEL])[1];
    // Front higher or nose rising, and not pitching down faster than PI/4: throttle off; more than
    // 1 higher, without pitching down faster than PI/8, the clutch goes out and the rear brake
    // goes on.
    if ((fy >= ry || pitch_rate > 0) && pitch_rate >= -PI / 4) {
      throttle = 0;
      if (fy - ry > 1 && pitch_rate >= -PI / 8) {
        clutch = 0;
        rear = 1;
      } else {
        clutch = 0.125;
      }
    } else {
      throttle = 1;
      clutch = 0.125;
    }
  } else {
    // Full throttle up to 1 below the target, then in proportion; above it the brakes rise from 0
    // at s + 1 to full at s + 2.
    if (v < s - 1)
      throttle = 1;
    else if (v < s)
      throttle = s - v;
    else {
      throttle = 0;
      front = rear = clampd(v - (s + 1), 0, 1);
    }
    if (throttle > 0) front = rear = 0;
    // In first gear the clutch follows the revs: 0 up to 1000 below the redline, full at the
    // redline; redline 10000 at 9500 rpm gives 0.5.
    if (bike->gear == 0) {
      double rpm = bike->engine_speed * 60 / (2 * PI);
      double r = bike->info.redline_rpm;
      clutch = clampd((rpm - (r - 1000)) / 1000, 0, 1);
    }
  }
  bike_set_throttle(bike, (float)throttle);
  bike_set_front_brake(bike, (float)front);
  bike_set_rear_brake(bike, (float)rear);
  bike_set_clutch(bike, (float)clutch);
}

void autopilot_take_over(int32_t slot, Bike* bike, int32_t personality) {
  // The buffers are freed before the zeroing so that no allocation is lost; a null bike only
  // resets the record.
  if (slot < 0 || slot >= MAX_BIKES) return;
  AutoPilot* ap = &autopilots[slot];
  grow_free(ap->line);
  grow_free(ap->record[0]);
  grow_free(ap->record[1]);
  memset((void*)ap, 0, sizeof *ap);
  ap->personality = personality;
  if (!bike) return;
  // The riding aids a robot rides with: stop wheelies, shifting, dab and
  // realignment done for it (the set-up fields a user's settings fill).
  bike->setup.stop_wheelies = STOP_WHEELIES_CODE_YES;
  bike->setup.auto_shift = true;
  bike->setup.auto_dab = true;
  bike->setup.auto_align = true;
  bike->setup.full_lock_speed = 1;
  bike->setup.restricted_lock_speed = 50;
}

// With the cursor past the end (an empty line) the hold controls stand: brakes on and foot down,
// which is the stop at the end.
void autopilot_follow(int32_t slot, Bike* bike, AutoPilot* ap, bool advance) {
  Frame f = frame_of(bike);
  if (advance) cursor_advance(ap, f, autopilot_race.tick);
  Controls c = hold_controls(bike);
  // The hold record's gear is dropped so holding never changes the gear.
  c.gear = -1;
  if (ap->line_index < ap->line.count) {
    // follow_line may set recovery, in which case recovery_drive runs in the same tick.
    if (ap->recovery == 0) follow_line(slot, bike, ap, f, &c);
    if (ap->recovery > 0) recovery_drive(bike, ap, f, &c);
  }
  write_controls(bike, c);
}

void drive_robot(int32_t slot, Bike* bike) {
  if (!bike || slot < 0 || slot >= MAX_BIKES) return;
  AutoPilot* ap = &autopilots[slot];
  if (ap->personality == PERSONALITY_NONE) return;
  const Personality& pers = PERSONALITIES[ap->personality];
  int32_t now = autopilot_race.tick;
  Frame f = frame_of(bike);
  // The cursor moves once here; autopilot_follow is then told not to move it again.
  cursor_advance(ap, f, now);
  // A pick is made within 10 points of the line's end, including an empty line, while lines exist
  // and the bike has not finished.
  if (ap->line_index >= ap->line.count - 10 && lines_exist(&line_db) && !bike->timing.finished)
    pick_next_segment(slot, bike, ap, f);
  Controls c;
  if (start_script(bike, ap, pers, &c)) {
    write_controls(bike, c);
    return;
  }
  autopilot_follow(slot, bike, ap, false);
}

bool autopilot_realign_target(const Bike* bike, Vec3* target) {
  if (!bike) return false;
  // A robot is found through the bike's controller slot, which must hold this very bike and a
  // personality.
  int32_t slot = bike->controller;
  if (slot >= 0 && slot < MAX_BIKES && program.slots[slot].bike == bike &&
      autopilots[slot].personality != PERSONALITY_NONE) {
    const AutoPilot* ap = &autopilots[slot];
    if (ap->line_index >= ap->line.count) return false;
    const LinePoint& q = ap->line.data[ap->line_index];
    *target = vec3(q.x, q.y, q.z);
    return true;
  }
  const TimingData* timing = autopilot_race.timing;
  if (!timing || !lines_exist(&line_db)) return false;
  Vec3 frame = body_position(bike->body[FRAME]);
  auto fastest = [](int32_t section) -> const LineSegment* {
    const LineSegment* best = nullptr;
    for (int32_t j = 0; j < SEGMENT_SLOTS; j++) {
      const LineSegment* s = lines_slot(&line_db, section, j);
      // The fastest piece is the one with the least first_time among those with points.
      if (s && s->point_count > 0 && (!best || s->first_time < best->first_time)) best = s;
    }
    return best;
  };
  // The bike's own section first, then the next one if the bike is at its piece's last point.
  int32_t base = section_of(timing, bike->timing.gate_position);
  for (int32_t k = 0; k <= 1; k++) {
    const LineSegment* piece = fastest(lines_wrap_section(&line_db, base + k));
    if (!piece || piece->point_count < 2) return false;
    int32_t nearest = 0;
    double best = 1e300;
    for (int32_t i = 0; i < piece->point_count; i++) {
      const LinePoint& q = piece->points[i];
      double d = (q.x - frame.x) * (q.x - frame.x) + (q.y - frame.y) * (q.y - frame.y) +
                 (q.z - frame.z) * (q.z - frame.z);
      if (d < best) {
        best = d;
        nearest = i;
      }
    }
    if (nearest == piece->point_count - 1) continue;
    const LinePoint* q = &piece->points[nearest];
    if (nearest + 4 < piece->point_count) {
      q = &piece->points[nearest + 4];
    } else {
      const LineSegment* next = fastest(lines_wrap_section(&line_db, base + k + 1));
      if (next) {
        // Points left over carry into the next section's fastest piece: nearest 48 of 50 points
        // leaves one step, so the target is that piece's point 3; without a next piece the target
        // is the nearest point.
        int32_t into = 4 - (piece->point_count - 1 - nearest);
        q = &next->points[into < next->point_count ? into : next->point_count - 1];
      }
    }
    *target = vec3(q->x, q->y, q->z);
    return true;
  }
  return false;
}
