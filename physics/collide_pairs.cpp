// Contacts between two bikes and between a bike and a track object: the
// shapes of one side as spheres against the other side's wheels (tori) and
// shapes, as contact joints, as penalty forces when the bikes already touched
// something this tick, or only detected; then who is to blame.
#include <cmath>
#include <cstring>

#include "core/mem.h"
#include "physics/bike.h"
#include "physics/body_vectors.h"
#include "physics/collide.h"
#include "physics/crash.h"
#include "physics/step.h"
#include "physics/world.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

enum ContactMode : int32_t { MODE_JOINT, MODE_PENALTY, MODE_DETECT };

// Speed (ft/s, squared) from which a bike counts as moving for blame, and the
// least squared speed of the bike that is hit.
constexpr double BLAME_SPEED_SQ = 10.0 * 10.0;
constexpr double STRUCK_SPEED_SQ = 25.0;

const BikeBody SHAPE_ORDER[] = {FRONT_WHEEL, REAR_WHEEL, FRAME, STEERING,
                                FORK_LOWER,  SWINGARM,   RIDER};
const BikeBody TARGET_WHEELS[] = {FRONT_WHEEL, REAR_WHEEL};
const BikeBody TARGET_SHAPES[] = {FRAME, STEERING, FORK_LOWER, SWINGARM, RIDER};
constexpr int32_t FRONT_PARTS = PART_FRONT_WHEEL | PART_FORK_LOWER;
// Online: these parts of the local bike meeting those of a remote bike are only detected.
constexpr int32_t ONLINE_PASSIVE_PARTS = PART_REAR_WHEEL | PART_FRAME | PART_SWINGARM | PART_RIDER;
constexpr int32_t ONLINE_REMOTE_FRONT = PART_FRONT_WHEEL | PART_STEERING | PART_FORK_LOWER;

int32_t part_bit(BikeBody body) { return 1 << body; }

double frame_speed_sq(const Bike* bike) {
  return vec3_length_sq(to_vec(dBodyGetLinearVel(bike->body[FRAME])));
}

const WheelInfo& wheel_info(const Bike* bike, BikeBody wheel) {
  return wheel == FRONT_WHEEL ? bike->info.front_wheel : bike->info.rear_wheel;
}

// The striking side of a test: a shape whose elements are either already in
// world space (a bike's instance) or in an object's own coordinates.
struct Striker {
  const Shape* shape;
  const ContactSphere* spheres;  // the elements in world space; nullptr: worked out each time
  dBodyID body;                  // may be nullptr (static object)
  int32_t part;                  // PART_* bit of the striking bike's part, 0 for an object
  bool local;                    // elements in the object's coordinates
  Vec3 position;                 // bounding-sphere centre (body or object position)
  double rotation[3][3];
};

// A track object's shape (elements in its own coordinates) at a position
// with a rotation; body nullptr for a static object.
Striker object_striker(const Shape* shape, const float position[3], const float rotation[3][3],
                       dBodyID body) {
  Striker s{};
  s.shape = shape;
  s.body = body;
  s.part = 0;
  s.local = true;
  s.position = vec3(position[0], position[1], position[2]);
  for (int32_t r = 0; r < 3; r++)
    for (int32_t c = 0; c < 3; c++) s.rotation[r][c] = rotation[r][c];
  return s;
}

ContactSphere striker_sphere(const Striker& s, int32_t k) {
  if (s.spheres) return s.spheres[k];
  ContactSphere sphere = contact_sphere_from_element(s.shape->elements[k]);
  if (s.local) {
    Vec3 c = sphere.centre;
    const double(*r)[3] = s.rotation;
    sphere.centre = s.position + vec3(r[0][0] * c.x + r[0][1] * c.y + r[0][2] * c.z,
                                      r[1][0] * c.x + r[1][1] * c.y + r[1][2] * c.z,
                                      r[2][0] * c.x + r[2][1] * c.y + r[2][2] * c.z);
  }
  return sphere;
}

// One contact between the striker (A) and the struck body (B).
void apply_contact(ContactMode mode, dBodyID struck, dBodyID striker, const ContactResult& hit,
                   const ContactParams& params) {
  if (mode == MODE_DETECT) return;
  if (mode == MODE_JOINT) {
    dContact contact;
    if (!physics_world || !contact_group ||
        !soft_dcontact(hit.point, hit.normal, hit.depth, params.mu, params.kp, params.kd, &contact))
      return;
    dJointID joint = dJointCreateContact(physics_world, contact_group, &contact);
    dJointAttach(joint, struck, striker);
    return;
  }
  Vec3 relative = point_velocity(striker, hit.point) - point_velocity(struck, hit.point);
  double force = vec3_dot(relative, hit.normal) * params.kd + hit.depth * params.kp;
  if (!(force > -PAIR_PENALTY_FORCE_LIMIT)) force = -PAIR_PENALTY_FORCE_LIMIT;  // NaN too
  if (force > PAIR_PENALTY_FORCE_LIMIT) force = PAIR_PENALTY_FORCE_LIMIT;
  Vec3 f = hit.normal * force;
  if (struck && dBodyIsEnabled(struck))
    dBodyAddForceAtPos(struck, f.x, f.y, f.z, hit.point.x, hit.point.y, hit.point.z);
  if (striker && dBodyIsEnabled(striker))
    dBodyAddForceAtPos(striker, -f.x, -f.y, -f.z, hit.point.x, hit.point.y, hit.point.z);
}

// How the striker's part meeting the target's part is handled.
ContactMode mode_for(ContactMode base, bool online, int32_t striker_part, int32_t target_part) {
  if (online && (striker_part & ONLINE_PASSIVE_PARTS) && (target_part & ONLINE_REMOTE_FRONT))
    return MODE_DETECT;
  return base;
}

// Whether two spheres certainly do not meet, with room to spare for the
// rounding of the tests they stand in for (element centres are kept in
// float, about 6e-8 of their distance from the origin).
bool spheres_clearly_apart(Vec3 a, double radius_a, Vec3 b, double radius_b) {
  double slack = 1e-6 * (1 + fabs(a.x) + fabs(a.y) + fabs(a.z) + fabs(b.x) + fabs(b.y) + fabs(b.z) +
                         fabs(radius_a) + fabs(radius_b));
  double reach = radius_a + radius_b + slack;
  return vec3_length_sq(b - a) > reach * reach;
}

// Whether sphere_pair(a, b) cannot touch: the same squared distance it takes
// the root of, against the squared reach raised just enough that the root
// of anything above it is at least the reach.
inline bool sphere_pair_misses(const ContactSphere& a, const ContactSphere& b) {
  double reach = a.radius + b.radius;
  return vec3_length_sq(b.centre - a.centre) > reach * reach * (1 + 1e-12);
}

// The striker against the target bike's two wheels (as tori) and its five
// body shapes (sphere pairs), from the target's collision scratch (ready).
// Returns the bits of the target's parts hit.
int32_t strike_bike(const Striker& s, Bike* target, ContactMode base, bool online) {
  const BikeCollisionScratch& t = target->collision;
  int32_t hits = 0;
  double reach = s.shape->bounding_radius;
  // Every part of the target lies within its reach of its frame.
  if (spheres_clearly_apart(s.position, reach, t.position[FRAME], t.reach)) return 0;
  for (BikeBody wheel : TARGET_WHEELS) {
    dBodyID body = target->body[wheel];
    const WheelInfo& info = wheel_info(target, wheel);
    Vec3 centre = t.position[wheel];
    if (!bounding_spheres_meet(s.position, reach, centre, info.ring_radius + info.tyre_radius))
      continue;
    // The tyre lies within ring + tyre radius of the wheel's centre.
    double torus_reach = (double)info.ring_radius + info.tyre_radius;
    ContactResult deepest{};
    ContactParams deepest_params{};
    bool found = false;
    for (int32_t k = 0; k < s.shape->count; k++) {
      ContactSphere sphere = striker_sphere(s, k);
      if (spheres_clearly_apart(sphere.centre, sphere.radius, centre, torus_reach)) continue;
      ContactResult hit;
      ContactParams params;
      if (!wheel_sphere_contact_unit(sphere, centre, t.axle[wheel], info.ring_radius,
                                     info.tyre_radius, &hit, &params))
        continue;
      if (found && !(hit.depth > deepest.depth)) continue;
      found = true;
      deepest = hit;
      deepest_params = params;
    }
    if (!found) continue;
    hits |= part_bit(wheel);
    ContactMode mode = mode_for(base, online, s.part, part_bit(wheel));
    apply_contact(mode, body, s.body, deepest, deepest_params);
    if (mode == MODE_DETECT) continue;
    // A wheel resting on another bike or an object counts as touching.
    WheelContact* record = &target->wheel_contact[wheel == FRONT_WHEEL ? WHEEL_FRONT : WHEEL_REAR];
    if (!(record->depth > 0)) {
      record->depth = deepest.depth;
      record->point = deepest.point;
      record->normal = deepest.normal;
      record->velocity = point_velocity(body, deepest.point);
    }
  }
  for (BikeBody part : TARGET_SHAPES) {
    if (!t.shape_ok[part]) continue;
    const Shape* shape = target->shapes[part];
    dBodyID body = target->body[part];
    Vec3 at = t.position[part];
    if (!bounding_spheres_meet(s.position, reach, at, shape->bounding_radius)) continue;
    ContactMode mode = mode_for(base, online, s.part, part_bit(part));
    const ContactSphere* elements = t.spheres[part];
    for (int32_t k = 0; k < s.shape->count; k++) {
      ContactSphere a = striker_sphere(s, k);
      // Every element of the target shape lies within its bounding radius of the body.
      if (spheres_clearly_apart(a.centre, a.radius, at, shape->bounding_radius)) continue;
      for (int32_t e = 0; e < shape->count; e++) {
        ContactSphere b = elements ? elements[e] : contact_sphere_from_element(shape->elements[e]);
        if (sphere_pair_misses(a, b)) continue;
        ContactResult hit;
        ContactParams params;
        if (!sphere_pair(a, b, &hit, &params)) continue;
        hits |= part_bit(part);
        apply_contact(mode, body, s.body, hit, params);
      }
    }
  }
  return hits;
}

// Bounding sphere of the whole bike about its frame: every body's reach from
// there (a knocked-out rider may lie away from the bike).
double bike_reach_of(const Bike* bike) {
  Vec3 centre = body_position(bike->body[FRAME]);
  double reach = 0;
  for (int32_t b = 0; b < BIKE_BODY_COUNT; b++) {
    double r = bike->shapes[b] ? bike->shapes[b]->bounding_radius : 0.0;
    if (b == FRONT_WHEEL || b == REAR_WHEEL) {
      const WheelInfo& info = wheel_info(bike, (BikeBody)b);
      double torus = (double)info.ring_radius + info.tyre_radius;
      if (torus > r) r = torus;
    }
    double d = vec3_length(body_position(bike->body[b]) - centre) + r;
    if (d > reach) reach = d;
  }
  return reach;
}

}  // namespace

double bike_collision_reach(const Bike* bike) {
  if (!bike) return 0;
  return bike->collision.ready ? bike->collision.reach : bike_reach_of(bike);
}

void bike_collision_prepare(Bike* bike) {
  if (!bike) return;
  BikeCollisionScratch* c = &bike->collision;
  int32_t total = 0;
  for (int32_t b = 0; b < BIKE_BODY_COUNT; b++) {
    c->shape_ok[b] = bike_shape_update(bike, (BikeBody)b);
    if (c->shape_ok[b]) total += bike->shapes[b]->count;
  }
  if (total > c->capacity) {
    // Without room the elements are converted where they are used.
    ContactSphere* block = (ContactSphere*)mem_alloc((size_t)total * sizeof(ContactSphere));
    if (block) {
      mem_free(c->block);
      c->block = block;
      c->capacity = total;
    }
  }
  int32_t used = 0;
  for (int32_t b = 0; b < BIKE_BODY_COUNT; b++) {
    c->position[b] = body_position(bike->body[b]);
    c->spheres[b] = nullptr;
    if (!c->shape_ok[b]) continue;
    const Shape* shape = bike->shapes[b];
    if (!c->block || used + shape->count > c->capacity) continue;
    c->spheres[b] = c->block + used;
    for (int32_t e = 0; e < shape->count; e++)
      c->spheres[b][e] = contact_sphere_from_element(shape->elements[e]);
    used += shape->count;
  }
  for (BikeBody wheel : TARGET_WHEELS) {
    dVector3 axle;
    dBodyVectorToWorld(bike->body[wheel], 1, 0, 0, axle);
    c->axle[wheel] = unit_axle(to_vec(axle));
  }
  c->reach = bike_reach_of(bike);
  c->ready = true;
}

void bike_collision_release(Bike* bike) {
  if (bike) bike->collision.ready = false;
}

namespace {

void note_bike_contact(Bike* bike) {
  int32_t tick = physics_state.tick;
  bike->last_bike_contact_tick = tick;
  memset(bike->lap_progress, 0, sizeof bike->lap_progress);
  if (bike->first_bike_contact_tick == -1) bike->first_bike_contact_tick = tick;
}

void raise_blame(Bike* bike, float value) {
  if (bike->blame < value) bike->blame = value;
}

void protect(Bike* bike) {
  if (bike->blame > BLAME_STRUCK) bike->blame = BLAME_STRUCK;
}

}  // namespace

void bike_pair_blame(Bike* a, Bike* b, int32_t front_bits, int32_t hit_bits) {
  // Truncating the squared speed to a whole number does not change a test
  // against a whole number, so the squares are compared as they are.
  double a_sq = frame_speed_sq(a), b_sq = frame_speed_sq(b);
  bool a_moving = a_sq >= BLAME_SPEED_SQ, b_moving = b_sq >= BLAME_SPEED_SQ;
  if (front_bits & hit_bits) {
    // Front against front: both at fault.
    if (a_moving) raise_blame(a, BLAME_FRONT_TO_FRONT);
    if (b_moving) raise_blame(b, BLAME_FRONT_TO_FRONT);
  } else if (front_bits == 0) {
    // B's front ran into A.
    if ((hit_bits & FRONT_PARTS) && !bike_knocked_out(a) && a_sq >= STRUCK_SPEED_SQ && b_moving) {
      raise_blame(b, BLAME_AT_FAULT);
      protect(a);
    }
  } else {
    // A's front ran into the side or back of B.
    if (!bike_knocked_out(b) && b_sq >= STRUCK_SPEED_SQ && a_moving) {
      raise_blame(a, BLAME_AT_FAULT);
      protect(b);
    }
  }
}

namespace {
// Prepares the bike's collision scratch unless this tick's is ready; true
// when the caller must release it again.
bool hold_scratch(Bike* bike) {
  if (bike->collision.ready) return false;
  bike_collision_prepare(bike);
  return true;
}
}  // namespace

int32_t bike_pair_collide(Bike* a, Bike* b, bool online) {
  if (!a || !b || a == b) return 0;
  if (!bounding_spheres_meet(body_position(a->body[FRAME]), bike_collision_reach(a),
                             body_position(b->body[FRAME]), bike_collision_reach(b)))
    return 0;
  int32_t tick = physics_state.tick;
  ContactMode base = (a->last_bike_contact_tick == tick || b->last_bike_contact_tick == tick)
                         ? MODE_PENALTY
                         : MODE_JOINT;
  bool own_a = hold_scratch(a), own_b = hold_scratch(b);
  const BikeCollisionScratch& sa = a->collision;

  int32_t hits = 0, front_bits = 0;
  for (BikeBody part : SHAPE_ORDER) {
    if (!sa.shape_ok[part]) continue;
    Striker s{};
    s.shape = a->shapes[part];
    s.spheres = sa.spheres[part];
    s.body = a->body[part];
    s.part = part_bit(part);
    s.position = sa.position[part];
    int32_t hit = strike_bike(s, b, base, online);
    if (hit && (s.part & FRONT_PARTS)) front_bits |= s.part;
    hits |= hit;
  }
  if (own_a) bike_collision_release(a);
  if (own_b) bike_collision_release(b);
  if (!hits) return 0;
  bike_pair_blame(a, b, front_bits, hits);
  note_bike_contact(a);
  note_bike_contact(b);
  return hits;
}

namespace {
// Objects' elements converted once per test up to this many (more are
// converted where they are used).
constexpr int32_t OBJECT_SPHERES = 64;

// The object's elements in the world, when they fit.
void object_spheres(Striker* s, ContactSphere out[OBJECT_SPHERES]) {
  s->spheres = nullptr;
  if (s->shape->count > OBJECT_SPHERES) return;
  for (int32_t k = 0; k < s->shape->count; k++) out[k] = striker_sphere(*s, k);
  s->spheres = out;
}
}  // namespace

int32_t bike_object_collide(Bike* bike, const Shape* object_shape, const float position[3],
                            const float rotation[3][3], dBodyID object_body) {
  if (!bike || !object_shape || !object_shape->elements || object_shape->count <= 0 || !position ||
      !rotation)
    return 0;
  Striker s = object_striker(object_shape, position, rotation, object_body);
  if (!bounding_spheres_meet(s.position, object_shape->bounding_radius,
                             body_position(bike->body[FRAME]), bike_collision_reach(bike)))
    return 0;
  bool own = hold_scratch(bike);
  ContactSphere spheres[OBJECT_SPHERES];
  object_spheres(&s, spheres);
  int32_t hits = strike_bike(s, bike, MODE_JOINT, false);
  if (own) bike_collision_release(bike);

  if ((hits & PART_RIDER) && !bike_knocked_out(bike) && bike->blame >= 0) {
    dBodyID rider = bike->body[RIDER];
    Vec3 rider_pos = body_position(rider);
    Vec3 relative = to_vec(dBodyGetLinearVel(rider)) - point_velocity(object_body, rider_pos);
    if (vec3_length_sq(relative) > OBJECT_CRASH_SPEED * OBJECT_CRASH_SPEED) rider_crash(bike);
  }
  return hits;
}

namespace {
// Whether statue `index` is the plate of a starting gate.
bool starting_gate_statue(int32_t index) {
  int32_t count = track.timing.starting_gate_count;
  if (count > TIMING_MAX_STARTING_GATES) count = TIMING_MAX_STARTING_GATES;
  for (int32_t g = 0; g < count; g++)
    if (track.timing.starting_gates[g].statue == index) return true;
  return false;
}
}  // namespace

void bike_objects_collide(Bike* bike) {
  if (!bike) return;
  Vec3 at = body_position(bike->body[FRAME]);
  GrowArray<int32_t> near;
  statues_near((float)at.x, (float)at.z, &near);
  // The starting gates hold bikes back only around the start.
  bool gates_solid = starting_gates_solid(physics_state.tick, physics_state.race_start_tick);
  for (int32_t k = 0; k < near.count; k++) {
    Statue* statue = grow_at(track.objects.statues, near.data[k]);
    if (!statue || !statue->shape) continue;
    if (!gates_solid && starting_gate_statue(near.data[k])) continue;
    const float position[3] = {statue->x, statue->y, statue->z};
    if (bike_object_collide(bike, statue->shape, position, statue->orientation, nullptr))
      statue->last_hit_tick = physics_state.tick;
  }
  grow_free(near);
}

void bike_starting_gates_touch(Bike* bike) {
  if (!bike) return;
  int32_t count = track.timing.starting_gate_count;
  if (count > TIMING_MAX_STARTING_GATES) count = TIMING_MAX_STARTING_GATES;
  Vec3 centre = body_position(bike->body[FRAME]);
  double reach = bike_collision_reach(bike);
  bool own = false;
  for (int32_t g = 0; g < count; g++) {
    Statue* statue = grow_at(track.objects.statues, track.timing.starting_gates[g].statue);
    if (!statue || !statue->shape || !statue->shape->elements || statue->shape->count <= 0)
      continue;
    const float position[3] = {statue->x, statue->y, statue->z};
    Striker s = object_striker(statue->shape, position, statue->orientation, nullptr);
    if (!bounding_spheres_meet(s.position, statue->shape->bounding_radius, centre, reach)) continue;
    if (!bike->collision.ready) own = hold_scratch(bike);
    ContactSphere spheres[OBJECT_SPHERES];
    object_spheres(&s, spheres);
    if (strike_bike(s, bike, MODE_DETECT, false)) statue->last_hit_tick = physics_state.tick;
  }
  if (own) bike_collision_release(bike);
}
