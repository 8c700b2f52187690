// The per-tick learning step: riders' laps recorded into the
// recording buffers, offered to the LineDatabase at split gates (accepted,
// refused as duplicates or too slow, or evicting a worse piece), and robots'
// runs credited to the pieces they rode, with crashes charged.
#include <cmath>
#include <cstring>

#include "autopilot/autopilot.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/body_vectors.h"
#include "physics/rider_control.h"
#include "platform/log.h"
#include "track/timing.h"

// Records human riders' runs between split gates and feeds them to line_db, and grades robot
// riders on the pieces they followed. autopilot_observe runs per tick per bike slot. For humans it
// samples frame position, speed and lean into one of two recording buffers chosen by section
// parity, and at each split gate learn_section offers the buffer of the section before the one
// just finished. For robots it charges crashes to picked pieces and, at split gates,
// credit_robot_section adds ride times to them. Both read timing and tick from autopilot_race,
// which must be set before they run.
AutoPilot autopilots[MAX_BIKES];
AutoPilotRace autopilot_race;

// Index 0, "empty", can never be chosen by personality_find; the numeric fields are not read in
// this file.
const Personality PERSONALITIES[PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},   {"bastian", 0, 0, 1.0f, 0.2f, 0.4f},
    {"corvin", 2, 1, 10.0f, 0.2f, 0.4f}, {"tobiah", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

namespace {

constexpr double TICK = 1.0 / 128;

// Only the count and the cancel flag are reset; the buffer's storage is kept and refilled by later
// grow_push calls.
void buffer_empty(AutoPilot* ap, int32_t parity) {
  ap->record[parity].count = 0;
  ap->cancel[parity] = false;
}

// The last split position strictly before q, or -1.
int32_t previous_split(const TimingData* timing, int32_t q) {
  for (int32_t p = q - 1; p >= 0; p--)
    if (timing_position_splits(timing, p)) return p;
  return -1;
}

// Tick at gate position p; the race start for p < 0.
int32_t tick_at(const Bike* bike, int32_t p) {
  // Gate positions before the first split return the race start tick, so the opening section is
  // timed from the start.
  if (p < 0) return autopilot_race.start_tick;
  return bike_timing_tick(&bike->timing, p);
}

// Whether every gate-log entry from g0 (or 0) to g2 is present.
bool entries_present(const Bike* bike, int32_t g0, int32_t g2) {
  for (int32_t p = g0 < 0 ? 0 : g0; p <= g2; p++)
    if (bike_timing_tick(&bike->timing, p) < 0) return false;
  return true;
}

// picked is a ring of four piece ids keyed by section % 4. The id for section k (negative treated
// as 0) is looked up in its wrapped section and its crash count raised, capped at
// LINE_COUNT_LIMIT. The ring entry is zeroed even when no piece matched, so a second charge to the
// same section finds nothing.
void charge_crash(AutoPilot* ap, const TimingData* timing, int32_t running_section) {
  int32_t k = running_section < 0 ? 0 : running_section;
  int32_t id = ap->picked[k % 4];
  if (id) {
    LineSegment* seg = lines_find_id(&line_db, lines_wrap_section(&line_db, k), id);
    if (seg && seg->crashes < LINE_COUNT_LIMIT) seg->crashes++;
  }
  ap->picked[k % 4] = 0;
}

void clear_picked(AutoPilot* ap) { memset(ap->picked, 0, sizeof ap->picked); }

// Recordings match only with equal, nonzero point counts and every point pair within 0.0625 in
// speed and 0.0625 in distance (0.00390625 is its square); an empty slot never matches.
bool is_duplicate(const LineSegment* s, const GrowArray<LinePoint>& b) {
  if (s->point_count != b.count || s->point_count <= 0) return false;
  for (int32_t i = 0; i < b.count; i++) {
    const LinePoint& p = s->points[i];
    const LinePoint& q = b.data[i];
    if (fabsf(p.speed - q.speed) > 0.0625f) return false;
    double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    if (dx * dx + dy * dy + dz * dz > 0.00390625) return false;
  }
  return true;
}

// Gate q ends section s. The piece picked for section s-1 is credited with t1-t0 (section s-1
// alone) and t2-t0 (sections s-1 and s together), the same spans learn_section stores.
void credit_robot_section(int32_t slot, Bike* bike, int32_t q, int32_t s) {
  AutoPilot* ap = &autopilots[slot];
  const TimingData* timing = autopilot_race.timing;
  // 1. On the line?
  bool on_line = false;
  if (ap->line.count >= 2) {
    double p = line_progress(ap, bike);
    int32_t i = (int32_t)floor(p);
    if (i < 0) i = 0;
    // Clamping keeps i and i+1 valid points even when progress runs past either end of the line.
    if (i > ap->line.count - 2) i = ap->line.count - 2;
    const LinePoint& a = ap->line.data[i];
    const LinePoint& b = ap->line.data[i + 1];
    const dReal* f = dBodyGetPosition(bike->body[FRAME]);
    double abx = b.x - a.x, aby = b.y - a.y, abz = b.z - a.z;
    double len2 = abx * abx + aby * aby + abz * abz;
    // t is the projection of the frame onto segment a-b, clamped to the segment; a zero-length
    // segment uses its start point.
    double t = len2 > 0 ? ((f[0] - a.x) * abx + (f[1] - a.y) * aby + (f[2] - a.z) * abz) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double dx = f[0] - (a.x + abx * t), dy = f[1] - (a.y + aby * t), dz = f[2] - (a.z + abz * t);
    const dReal* v = dBodyGetLinearVel(bike->body[FRAME]);
    double speed = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // On the line means within 4 units of the nearest point and speed at most 1/0.9375 of the
    // larger endpoint speed; endpoints 16 and -20 (negative marks airborne) allow up to 21.33.
    on_line = dx * dx + dy * dy + dz * dz <= 16 &&
              speed * 0.9375 <= fmax(fabs((double)a.speed), fabs((double)b.speed));
  }
  // Straying charges section s and drops every picked id, so nothing is credited for this gate.
  if (!on_line) {
    charge_crash(ap, timing, s);
    clear_picked(ap);
    return;
  }
  int32_t g2 = q, g1 = previous_split(timing, g2), g0 = g1 >= 0 ? previous_split(timing, g1) : -1;
  // A gate missing from the log inside section s-1 means the robot skipped part of it; the crash
  // is charged to that gate's section.
  for (int32_t p = g0 + 1; p <= g1; p++) {
    if (bike_timing_tick(&bike->timing, p) < 0) {
      charge_crash(ap, timing, section_of(timing, p));
      clear_picked(ap);
      return;
    }
  }
  if (entries_present(bike, g0, g2)) {
    int32_t t0 = tick_at(bike, g0), t1 = tick_at(bike, g1), t2 = tick_at(bike, g2);
    int32_t k = s - 1;
    LineSegment* seg = lines_find_id(&line_db, lines_wrap_section(&line_db, k), ap->picked[k % 4]);
    // Times must not run backwards; the sums saturate at LINE_SUM_LIMIT through fmin instead of
    // overflowing int32.
    if (seg && t1 >= t0 && t2 >= t1) {
      if (seg->tested < LINE_COUNT_LIMIT) seg->tested++;
      if (t1 - t0 < seg->best_first) seg->best_first = t1 - t0;
      if (t2 - t0 < seg->best_total) seg->best_total = t2 - t0;
      seg->sum_first = (int32_t)fmin((double)seg->sum_first + (t1 - t0), LINE_SUM_LIMIT);
      seg->sum_total = (int32_t)fmin((double)seg->sum_total + (t2 - t0), LINE_SUM_LIMIT);
    }
  }
  // Robots never push points, but this also clears both cancel flags.
  buffer_empty(ap, 0);
  buffer_empty(ap, 1);
}

}  // namespace

// A null or unknown name is logged and falls back to PERSONALITY_BASTIAN.
int32_t personality_find(const char* name) {
  for (int32_t i = 1; i < PERSONALITY_COUNT; i++)
    if (name && strcmp(PERSONALITIES[i].name, name) == 0) return i;
  log_printf("auto pilot personality '%s' not found\n", name ? name : "");
  return PERSONALITY_BASTIAN;
}

// Frees the three grow arrays of every slot, then zeroes the whole struct, which also resets
// personality, picked ids, line_index and flags.
void autopilot_free_all() {
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    AutoPilot* ap = &autopilots[s];
    grow_free(ap->record[0]);
    grow_free(ap->record[1]);
    grow_free(ap->line);
    memset((void*)ap, 0, sizeof *ap);
  }
}

void autopilot_reset_all() { autopilot_free_all(); }

// With q ending section s, buffer (s-1)%2 holds what was recorded through section s-1 and is
// offered as a piece for that section.
void learn_section(int32_t slot, Bike* bike, int32_t q) {
  AutoPilot* ap = &autopilots[slot];
  const TimingData* timing = autopilot_race.timing;
  int32_t s = section_of(timing, q);
  int32_t g2 = q, g1 = previous_split(timing, g2), g0 = g1 >= 0 ? previous_split(timing, g1) : -1;
  // This is section s+1's parity, equal to (s-1)%2: the buffer just offered is emptied to record
  // section s+1, while section s's buffer stays intact until the next split offers it.
  int32_t free_parity = section_of(timing, g2 + 1) % 2;
  if (s > 0 && lines_exist(&line_db) && entries_present(bike, g0, g2)) {
    int32_t t0 = tick_at(bike, g0), t1 = tick_at(bike, g1), t2 = tick_at(bike, g2);
    int32_t parity = (s - 1) % 2;
    GrowArray<LinePoint>& buf = ap->record[parity];
    int32_t sec = lines_wrap_section(&line_db, s - 1);
    // A canceled buffer had a crash flagged at a gate in its section; nothing is stored.
    if (buf.count <= 0 || ap->cancel[parity]) {
      if (debug_level >= 1) log_printf("auto pilot: %d canceled\n", sec);
    } else {
      bool duplicate = false;
      for (int32_t j = 0; j < SEGMENT_SLOTS && !duplicate; j++)
        duplicate = is_duplicate(lines_slot(&line_db, sec, j), buf);
      if (duplicate) {
        if (debug_level >= 1) log_printf("auto pilot: %d rejected (duplicate)\n", sec);
      } else {
        // The first empty slot is preferred; only a full section evicts through
        // choose_eviction_victim.
        int32_t slot_index = -1;
        for (int32_t j = 0; j < SEGMENT_SLOTS && slot_index < 0; j++)
          if (lines_slot(&line_db, sec, j)->point_count <= 0) slot_index = j;
        if (slot_index < 0) slot_index = choose_eviction_victim(&line_db, sec);
        LineSegment* seg = lines_slot(&line_db, sec, slot_index);
        // An empty slot compares against LINE_NO_TIME*5/4, so any run up to about LINE_NO_TIME is
        // accepted.
        int32_t e = seg->point_count > 0 ? segment_expected_cost(seg) : LINE_NO_TIME * 5 / 4;
        int32_t t = t2 - t0;
        // Accepted only when t*5/4 <= e: with e = 1000, t = 800 is stored and t = 801 (1001) is
        // refused. An untested occupant with total 800 has e = 1000, so the new run must be no
        // slower.
        if (e < (t * 5) / 4) {
          if (debug_level >= 1) log_printf("auto pilot: %d rejected (too slow)\n", sec);
        } else {
          if (debug_level >= 1 && seg->point_count > 0)
            log_printf(
                "auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f "
                "%f)\n",
                sec, seg->first_time * TICK, seg->total_time * TICK, seg->tested, seg->crashes,
                seg->tested ? seg->sum_first * TICK / seg->tested : 0.0,
                seg->tested ? seg->sum_total * TICK / seg->tested : 0.0, (t1 - t0) * TICK,
                (t2 - t0) * TICK);
          // segment_store copies the points, so buf remains this autopilot's buffer and is emptied
          // below.
          segment_store(&line_db, seg, buf.data, buf.count, t1 - t0, t2 - t0);
        }
      }
    }
  }
  buffer_empty(ap, free_parity);
}

void autopilot_observe(int32_t slot, Bike* bike, int32_t previous_position) {
  const TimingData* timing = autopilot_race.timing;
  // previous_position is the bike's gate position before this tick.
  if (!timing || !timing->active || !bike || slot < 0 || slot >= MAX_BIKES) return;
  AutoPilot* ap = &autopilots[slot];
  int32_t tick = autopilot_race.tick;
  if (bike->timing.finished) {
    // The rest of the followed line slows to 25 % at its end.
    if (ap->personality && !ap->finish_scaled) {
      ap->finish_scaled = true;
      int32_t from = ap->line_index, n = ap->line.count - from;
      for (int32_t k = 0; k < n; k++) {
        // With n = 4 remaining points the factors are 1, 0.75, 0.5, 0.25; a single point gets
        // 0.25. Once finished, nothing is recorded or credited.
        double f = 1.0 - 0.75 * (n > 1 ? (double)k / (n - 1) : 1.0);
        ap->line.data[from + k].speed *= (float)f;
      }
    }
    return;
  }
  int32_t gp = bike->timing.gate_position;
  // Recording (humans).
  if (ap->personality == PERSONALITY_NONE && tick % LINE_POINT_TICKS == 0) {
    const dReal* p = dBodyGetPosition(bike->body[FRAME]);
    const dReal* v = dBodyGetLinearVel(bike->body[FRAME]);
    LinePoint point;
    point.x = (float)p[0];
    point.y = (float)p[1];
    point.z = (float)p[2];
    float speed = (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    bool air = !(bike->wheel_contact[WHEEL_FRONT].depth > 0) &&
               !(bike->wheel_contact[WHEEL_REAR].depth > 0);
    // A negative speed marks a point where neither wheel had positive contact depth.
    point.speed = air ? -speed : speed;
    point.lean = (float)lean_angle(bike);
    grow_push(ap->record[section_of(timing, gp) % 2], point);
  }
  // Crash accounting.
  if (bike->crashed_flag == 1) {
    // 2 marks the crash as charged so later ticks skip it; the flag stays nonzero until the next
    // gate passes.
    bike->crashed_flag = 2;
    if (ap->personality != PERSONALITY_NONE) {
      charge_crash(ap, timing, section_of(timing, gp));
      // section_of(gp - 1) differs from the current section only when the last gate passed was a
      // split, so a crash within 128 ticks of a split also charges the section just left.
      if (tick - ap->last_gate_tick < 128) charge_crash(ap, timing, section_of(timing, gp - 1));
      clear_picked(ap);
    }
  }
  if (gp == previous_position) return;
  // A gate was passed this tick.
  if (bike->crashed_flag != 0) ap->cancel[section_of(timing, gp - 1) % 2] = true;
  bike->crashed_flag = 0;
  ap->last_gate_tick = tick;
  int32_t q = gp - 1;
  if (!timing_position_splits(timing, q)) return;
  // Out of sequence means the position moved by other than one gate in this tick; humans then drop
  // both buffers because their points no longer line up with the gate log.
  bool in_sequence = gp == previous_position + 1;
  if (ap->personality == PERSONALITY_NONE) {
    if (in_sequence) {
      learn_section(slot, bike, q);
    } else {
      buffer_empty(ap, 0);
      buffer_empty(ap, 1);
    }
    return;
  }
  int32_t s = section_of(timing, q);
  if (in_sequence && s > 0 && lines_exist(&line_db)) credit_robot_section(slot, bike, q, s);
}
