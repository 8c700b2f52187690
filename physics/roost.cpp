// Erosion and roost: the wheels cut ruts, heap berms and throw dirt.
#include "physics/roost.h"

#include <cmath>

#include "core/common.h"
#include "core/random.h"
#include "physics/bike.h"
#include "physics/body_vectors.h"
#include "physics/collide.h"
#include "track/deform.h"
#include "track/track.h"

namespace {

// Returns the tile type under (x, z). When there is no tilemap, or the index falls outside the
// tile table, it returns a static default tile that is filled on the first call and shared by
// every caller after that.
const TileType* tile_under(float x, float z) {
  static TileType fallback;
  static bool fallback_ready = false;
  if (!fallback_ready) {
    tile_type_defaults(&fallback, false);
    fallback_ready = true;
  }
  if (!track.hf.tilemap || track.hf.tile_count <= 0) return &fallback;
  int32_t index = hf_tile_at(&track.hf, x, z);
  if (index < 0 || index >= track.hf.tile_count) return &fallback;
  return &track.hf.tiles[index];
}

// (value & 0xFFFFFF) / 16777215: uniform in [0, 1].
inline double u01() { return (double)(random_next() & 0xFFFFFFu) / 16777215.0; }
inline double u31() { return random_unit(); }

// Any value other than WHEEL_FRONT selects the rear wheel body.
BikeBody wheel_body_of(int32_t wheel) { return wheel == WHEEL_FRONT ? FRONT_WHEEL : REAR_WHEEL; }

// Rotates v about the unit axis by angle (Rodrigues).
Vec3 rotate_about(Vec3 v, Vec3 axis, double angle) {
  double c = cos(angle), s = sin(angle);
  return v * c + vec3_cross(axis, v) * s + axis * (vec3_dot(axis, v) * (1 - c));
}

// The vectors are narrowed to float for the pool. The counter rises only when particle_spawn
// reports success, so it counts particles placed, not particles asked for.
void spawn(const RoostType* type, Vec3 start, Vec3 velocity, int32_t* spawned) {
  float p[3] = {(float)start.x, (float)start.y, (float)start.z};
  float v[3] = {(float)velocity.x, (float)velocity.y, (float)velocity.z};
  if (particle_spawn(&particle_pool, &track.objects, type, p, v)) (*spawned)++;
}

// Throws dirt sideways off the contact, not along the wheel's path. It uses e, the
// horizontal-in-plane direction across the tangential velocity t, and builds two directions that
// lean 45 degrees from the normal, one to each side.
void splash(const WheelContact& contact, dBodyID body, const RoostType* type, int32_t count,
            int32_t tick, int32_t* spawned) {
  Vec3 n = contact.normal;
  Vec3 v = to_vec(dBodyGetLinearVel(body));
  Vec3 t = v - n * vec3_dot(v, n);
  double length = vec3_length(t);
  if (!(length > 0)) return;  // no direction to splash in
  // For a unit normal, |n ± e| is √2, so a and b each have the tangential speed: with length 6, l
  // is about 4.24, and each vector's length is 6.
  double l = length * 0.70710678;
  Vec3 e = vec3_cross(n, t * (1.0 / length));
  Vec3 a = (n + e) * l, b = (n - e) * l;
  for (int32_t j = 0; j < count; j++) {
    // Alternates a and b from one particle to the next, and flips the starting side every tick, so
    // neither side is always first.
    Vec3 dir = ((j ^ tick) & 1) == 0 ? a : b;
    // Spreads the starts over one tick's flight: with count 4, the offsets are 0, 1/4, 1/2 and 3/4
    // of TICK_SECONDS along dir.
    Vec3 start = contact.point + dir * (TICK_SECONDS * j / count);
    Vec3 velocity = dir;
    velocity.x += type->randomize * (u01() - 0.5);
    velocity.y += type->randomize * (u01() - 0.5);
    velocity.z += type->randomize * (u01() - 0.5);
    velocity = velocity * (u31() * type->vscale);
    spawn(type, start, velocity, spawned);
  }
}

// Throws particles from rim points that have just left the ground, at their own point velocity.
// This only happens when the contact slips at least slip_threshold.
void roost(const WheelContact& contact, dBodyID body, const RoostType* type, int32_t count,
           double max_angle, int32_t* spawned) {
  double slip2 = vec3_dot(contact.velocity, contact.velocity);
  // Squared speeds are compared: threshold 2 against slip 1.5 gives 4 > 2.25, and nothing is
  // thrown.
  if ((double)type->slip_threshold * type->slip_threshold > slip2) return;
  Vec3 body_velocity = to_vec(dBodyGetLinearVel(body));
  Vec3 omega = to_vec(dBodyGetAngularVel(body));
  double spread = ROOST_ROLLING_ANGLE;
  // A contact velocity that opposes the body's motion means wheelspin, and the spread widens with
  // the spin.
  if (vec3_dot(contact.velocity, body_velocity) < 0) {
    // The wheel spins faster than it rolls.
    double w2 = vec3_dot(omega, omega);
    double slow2 = (double)type->slow_speed * type->slow_speed;
    double fast2 = (double)type->fast_speed * type->fast_speed;
    // Example: slow 10 and fast 20 give 100 and 400, and w2 = 250 gives k = 0.5. When fast does
    // not exceed slow, k steps from 0 to 1 above slow.
    double k = fast2 > slow2 ? clampd((w2 - slow2) / (fast2 - slow2), 0, 1) : (w2 > slow2 ? 1 : 0);
    spread = type->slow_angle + k * (type->fast_angle - type->slow_angle);
    if (spread > max_angle) spread = max_angle;
  }
  Vec3 centre = body_position(body);
  Vec3 axle = body_axis(body, 0);
  // Turn with the wheel: the points that have just left the ground.
  double sense = vec3_dot(omega, axle) < 0 ? -1.0 : 1.0;
  Vec3 arm = contact.point - centre;
  for (int32_t j = 0; j < count; j++) {
    // Each particle leaves from the contact arm turned by a random angle between 0 and spread.
    Vec3 p = centre + rotate_about(arm, axle, sense * spread * u01());
    Vec3 u = point_velocity(body, p);
    Vec3 start = p + u * (TICK_SECONDS * j / count);
    Vec3 velocity = u;
    velocity.x += type->randomize * (u01() - 0.5);
    velocity.y += type->randomize * (u01() - 0.5);
    velocity.z += type->randomize * (u01() - 0.5);
    // Unlike splash, the speed is scaled by vscale alone, with no random factor.
    velocity = velocity * (double)type->vscale;
    spawn(type, start, velocity, spawned);
  }
}

}  // namespace

// The force magnitude maps linearly from erode_lower to erode_upper onto 0..1, and sets the
// push-back distance d. Example: lower 100, upper 300, f 200 and displacement 2 give d = 1.
ErosionMove erosion_apply(float x, float z, float fx, float fz, double strength) {
  ErosionMove move = {x, z, x, z, 0, 0, false};
  const TileType* tile = tile_under(x, z);
  double f = sqrt((double)fx * fx + (double)fz * fz);
  // A zero or NaN force returns the mark unchanged: the target is the cut point, radius and amount
  // are 0, and moved is false.
  if (!(f > 0)) return move;
  double span = (double)tile->erode_upper - tile->erode_lower;
  double v = span > 0 ? clampd((f - tile->erode_lower) / span, 0, 1) : (f > tile->erode_lower);
  double d = v * tile->erode_displacement;
  move.target_x = (float)(x - fx / f * d);
  move.target_z = (float)(z - fz / f * d);
  move.radius = tile->erode_radius;
  // Strength 2048 gives exactly erode_depth, and the amount scales linearly with strength.
  move.amount = (float)(strength / 2048.0 * tile->erode_depth);
  double rise =
      (double)hf_height_at(&track.hf, move.target_x, move.target_z) - hf_height_at(&track.hf, x, z);
  // A deposit rising more than d times erode_max_slope is refused, and so is a NaN rise.
  if (!(rise <= d * tile->erode_max_slope)) return move;
  move.moved =
      hf_deform_moved(&track.hf, x, z, move.target_x, move.target_z, move.radius, move.amount) > 0;
  return move;
}

int32_t erosion_tick(Bike* bike, double strength) {
  if (!bike || !(strength > 0)) return 0;
  for (int32_t w = WHEEL_FRONT; w <= WHEEL_REAR; w++)
    if (bike->wheel_contact[w].depth > 0) record_wheel_mark(bike, w);
  const dReal* frame = dBodyGetPosition(bike->body[FRAME]);
  int32_t moved = 0;
  for (int32_t k = 0; k < EROSION_ENTRIES_PER_TICK; k++) {
    WheelMarkRing* ring = &bike->wheel_marks;
    if (wheel_marks_empty(ring)) break;
    // The mask needs WHEEL_MARK_COUNT to be a power of two.
    const WheelMark& mark = ring->marks[ring->read_index & (WHEEL_MARK_COUNT - 1)];
    double dx = mark.x - frame[0], dz = mark.z - frame[2];
    // The oldest mark is checked first. If it lies within reach of the frame, draining stops and
    // every later mark waits as well.
    if (dx * dx + dz * dz < EROSION_KEEP_DISTANCE * EROSION_KEEP_DISTANCE) break;
    WheelMark m;
    wheel_mark_pop(ring, &m);
    if (erosion_apply(m.x, m.z, m.force_x, m.force_z, strength).moved) moved++;
  }
  return moved;
}

int32_t roost_emit(Bike* bike, bool simulated, int32_t rate, int32_t tick) {
  if (!bike) return 0;
  // Example: rate 250 gives 2, plus a 50% chance of a third.
  int32_t budget = rate / 100;
  // The draw is left out when it cannot add anything (rates 0, 100, ...).
  if (rate % 100 > 0 && (int32_t)(random_next() % 100u) < rate % 100) budget++;
  if (budget <= 0) return 0;
  int32_t spawned = 0;
  for (int32_t w = WHEEL_FRONT; w <= WHEEL_REAR; w++) {
    // Replayed bikes have no fresh contacts, so each wheel is probed here.
    if (!simulated) wheel_ground_probe(bike, w);
    const WheelContact& contact = bike->wheel_contact[w];
    if (!(contact.depth > 0)) continue;
    dBodyID body = bike->body[wheel_body_of(w)];
    double max_angle = w == WHEEL_FRONT ? ROOST_FRONT_MAX_ANGLE : ROOST_REAR_MAX_ANGLE;
    const TileType* tile = tile_under((float)contact.point.x, (float)contact.point.z);
    // The tile's roost list ends at the first entry with kind 0.
    for (int32_t r = 0; r < TILE_MAX_ROOST; r++) {
      const RoostType* type = &tile->roost[r];
      if (type->kind == 0) break;
      double whole = floor((double)type->count);
      // A fractional count such as 2.3 gives 2, plus 1 when the draw falls below 0.3.
      int32_t count = (int32_t)whole + (u31() < (double)type->count - whole ? 1 : 0);
      // The budget caps each roost type on its own, not the total across types and wheels.
      if (count > budget) count = budget;
      if (count <= 0) continue;
      // Kind 2 splashes. Any other nonzero kind roosts.
      if (type->kind == 2)
        splash(contact, body, type, count, tick, &spawned);
      else
        roost(contact, body, type, count, max_angle, &spawned);
    }
  }
  return spawned;
}
