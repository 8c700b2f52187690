// The benchmark and identity-test scenes on rabbithill.
#include "tools/ride_scenes.h"

#include <cmath>
#include <cstring>

#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/step.h"
#include "tools/ride.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Within this distance (ft) of its checkpoint a racing bike heads for the next.
constexpr double REACHED = 20.0;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

double wrap_angle(double a) {
  while (a > PI) a -= 2 * PI;
  while (a < -PI) a += 2 * PI;
  return a;
}

// Heading (0 towards -z, pi/2 towards -x) from (x, z) towards (tx, tz).
double heading_to(double x, double z, double tx, double tz) { return atan2(x - tx, z - tz); }

// Half throttle with a slow weave, different for each bike.
void weave(const Bike*, int32_t tick, void* user, float out[CONTROL_SLOT_COUNT]) {
  // The bike's index travels in the user pointer itself; the 0.7 rad phase per bike keeps
  // neighbours out of step, and tick * 0.01 gives one full weave about every 628 ticks.
  intptr_t index = (intptr_t)user;
  out[THROTTLE] = 0.5f;
  out[STEER] = 0.3f * (float)sin(tick * 0.01 + index * 0.7);
}

bool setup_pile_up(Ride* ride, int32_t bikes) {
  // Rows of 20 behind the start gates, 4 ft apart, rows 12 ft apart, all
  // facing +x like the gates.
  for (int32_t i = 0; i < bikes; i++) {
    // Bike 25, for example, is in row 1 (x = 145) and column 5 (z = 872); models repeat through
    // the catalogue by index.
    double x = 157 - 12.0 * (i / 20);
    double z = 852 + 4.0 * (i % 20);
    if (!ride_add_bike(ride, bike_catalogue[i % BIKE_CATALOGUE_COUNT].name, x, z, -PI / 2, weave,
                       (void*)(intptr_t)i))
      return false;
  }
  return true;
}

bool load_lap(RideScene* scene) {
  const TimingData& timing = track.timing;
  scene->lap_count = 0;
  // Capped at 256 entries, the size of lap_x and lap_z. Gate numbers at or above GATE_NO_SPLIT are
  // that gate plus the offset, and numbers still out of range are skipped rather than failing.
  for (int32_t k = 0; k < timing.normal_lap_count && k < 256; k++) {
    int32_t gate = timing.normal_lap[k];
    if (gate >= GATE_NO_SPLIT) gate -= GATE_NO_SPLIT;
    if (gate < 0 || gate >= timing.gate_count) continue;
    scene->lap_x[scene->lap_count] = timing.gates[gate].centre[0];
    scene->lap_z[scene->lap_count] = timing.gates[gate].centre[2];
    scene->lap_count++;
  }
  // Fewer than two usable checkpoints leave no segment to ride along, so the race setup fails.
  return scene->lap_count >= 2;
}

bool setup_race(Ride* ride, RideScene* scene, int32_t bikes) {
  if (!load_lap(scene)) return false;
  // The starting gates dropped long before the scene starts.
  physics_state.race_start_tick = -STARTING_GATE_TICKS - 10 * 128;
  int32_t n = scene->lap_count;
  double length = 0;
  // Total length of the closed lap, including the segment from the last checkpoint back to the
  // first.
  for (int32_t k = 0; k < n; k++) {
    int32_t next = (k + 1) % n;
    length += hypot(scene->lap_x[next] - scene->lap_x[k], scene->lap_z[next] - scene->lap_z[k]);
  }
  for (int32_t i = 0; i < bikes; i++) {
    // Evenly around the lap, three abreast across the line.
    double s = length * i / bikes;
    // Walks segment by segment, subtracting each length, until the remaining s fits inside one.
    // With 4 bikes on a 400 ft lap, bike 2 starts 200 ft along.
    int32_t k = 0;
    double piece = 0;
    for (;; k = (k + 1) % n) {
      int32_t next = (k + 1) % n;
      piece = hypot(scene->lap_x[next] - scene->lap_x[k], scene->lap_z[next] - scene->lap_z[k]);
      if (s <= piece) break;
      s -= piece;
    }
    int32_t next = (k + 1) % n;
    double f = piece > 0 ? s / piece : 0;
    double dx = scene->lap_x[next] - scene->lap_x[k], dz = scene->lap_z[next] - scene->lap_z[k];
    // i % 3 - 1 is -1, 0 or +1, so bikes sit 6 ft either side of the line; dividing by the segment
    // length makes (-dz, dx) * side a 6 ft offset although dx, dz are not unit length.
    double side = 6.0 * (i % 3 - 1) / (piece > 0 ? piece : 1);
    double x = scene->lap_x[k] + dx * f - dz * side;
    double z = scene->lap_z[k] + dz * f + dx * side;
    RaceDriver* d = &scene->drivers[i];
    d->scene = scene;
    d->index = i;
    d->target = next;
    // Target speeds cycle 30, 32, ... 40 ft/s over every six bikes, and each bike is launched at
    // three quarters of its own.
    d->target_speed = 30.0 + 2.0 * (i % 6);
    Bike* bike = ride_add_bike(ride, bike_catalogue[i % BIKE_CATALOGUE_COUNT].name, x, z,
                               heading_to(x, z, scene->lap_x[next], scene->lap_z[next]),
                               ride_scene_race_controller, d);
    if (!bike) return false;
    ride_launch(bike, d->target_speed * 0.75);
  }
  return true;
}

}  // namespace

const char* ride_scene_name(RideSceneKind kind) {
  return kind == RIDE_SCENE_RACE ? "race" : "pile-up";
}

bool ride_scene_setup(Ride* ride, RideScene* scene, RideSceneKind kind, int32_t bikes) {
  // Clears the scene before checking the count, so a rejected call still leaves a zeroed record
  // with kind set.
  memset(scene, 0, sizeof *scene);
  scene->kind = kind;
  if (bikes < 1 || bikes > MAX_BIKES) return false;
  if (kind == RIDE_SCENE_RACE) return setup_race(ride, scene, bikes);
  return setup_pile_up(ride, bikes);
}

void ride_scene_race_controller(const Bike* bike, int32_t, void* user,
                                float out[CONTROL_SLOT_COUNT]) {
  RaceDriver* d = (RaceDriver*)user;
  const RideScene* scene = d->scene;
  RideSample s = ride_sample(bike);
  double tx = scene->lap_x[d->target], tz = scene->lap_z[d->target];
  // At most one checkpoint is passed per call; the bike then steers for the following one at once.
  if (hypot(tx - s.x, tz - s.z) < REACHED) {
    d->target = (d->target + 1) % scene->lap_count;
    tx = scene->lap_x[d->target];
    tz = scene->lap_z[d->target];
  }
  // Proportional throttle: 5 ft/s or more below target gives full throttle, at or above target
  // none; 2 ft/s short gives 0.4.
  out[THROTTLE] = (float)clampd((d->target_speed - s.forward_speed) * 0.2, 0, 1);
  // STEER +1 turns left.
  out[STEER] = (float)clampd(wrap_angle(heading_to(s.x, s.z, tx, tz) - s.heading) * 2.0, -1, 1);
}
