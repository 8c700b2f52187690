// rt_train: the robots' trained lines shipped with the game data. For each
// track and robot skill, a rider in a user's slot (personality 0) is steered
// by a computed controller along the racing line the track generator laid
// out (its checkpoints lie on the course's centre line, every ~70 ft; a
// spline through them, with speeds from its curvature scaled by skill),
// and its laps go through the same recording path a user's lap takes
// (autopilot_observe: recording buffers, learn_section at split gates).
// Several starts from spread grid places give the first lap's pieces for
// the whole grid. Deterministic: the same files on every run.
//
// usage: rt_train [DATA_DIR] [--laps N] [--starts N] [--track NAME] [--verbose]
//        [--robot]  (ride robots on the existing files instead, for checking)
// RT_TRAIN_TRACE=1 prints crash places, RT_TRAIN_TRACE2=S six seconds of
// controls from S seconds on; RT_TRAIN_MODEL picks the bike.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "autopilot/autopilot.h"
#include "autopilot/lines.h"
#include "core/config.h"
#include "core/files.h"
#include "core/mem.h"
#include "core/random.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/rider_control.h"
#include "physics/step.h"
#include "physics/world.h"
#include "tools/ride.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

constexpr int32_t START_TICK = 6 * 128;  // gate drop (ready at 5 s)

struct SkillPlan {
  double top_speed;  // ft/s on straights
  double lateral;    // ft/s^2 in turns
  double braking;    // ft/s^2
};
const SkillPlan SKILLS[3] = {
    {47.0, 10.0, 8.0},   // novice
    {50.0, 15.0, 11.0},  // amateur
    {54.0, 19.0, 13.0},  // expert
};

struct XZ {
  double x, z;
};

// Catmull-Rom point between p1 and p2.
XZ spline(XZ p0, XZ p1, XZ p2, XZ p3, double t) {
  double t2 = t * t, t3 = t2 * t;
  auto f = [&](double a, double b, double c, double d) {
    return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 +
                  (-a + 3 * b - 3 * c + d) * t3);
  };
  return XZ{f(p0.x, p1.x, p2.x, p3.x), f(p0.z, p1.z, p2.z, p3.z)};
}

// The computed racing line from grid place `grid` through `laps` laps of
// gates: points about 0.25 s of riding apart with target speeds.
void build_line(const TimingData* timing, int32_t grid, int32_t laps, const SkillPlan& skill,
                GrowArray<LinePoint>* out) {
  GrowArray<XZ> ctrl{};
  float gx = 0, gz = 0, fx = 0, fz = -1;
  starting_grid_place(timing, grid, &gx, &gz, &fx, &fz);
  grow_push(ctrl, XZ{gx - fx * 20, gz - fz * 20});
  grow_push(ctrl, XZ{(double)gx, (double)gz});
  int32_t positions = timing->first_lap_count + laps * timing->normal_lap_count + 3;
  for (int32_t p = 0; p < positions; p++) {
    int32_t g = timing_gate_at(timing, p);
    if (g < 0) continue;
    const float* c = timing->gates[g].centre;
    grow_push(ctrl, XZ{c[0], c[2]});
  }
  // Dense path, one point a foot or so.
  GrowArray<XZ> dense{};
  for (int32_t k = 1; k + 2 < ctrl.count; k++) {
    XZ a = ctrl.data[k - 1], b = ctrl.data[k], c = ctrl.data[k + 1], d = ctrl.data[k + 2];
    int32_t steps = (int32_t)fmax(1.0, hypot(c.x - b.x, c.z - b.z));
    for (int32_t s = 0; s < steps; s++) grow_push(dense, spline(a, b, c, d, (double)s / steps));
  }
  int32_t n = dense.count;
  double* speed = (double*)mem_alloc_zeroed((size_t)n, sizeof(double));
  double* ds = (double*)mem_alloc_zeroed((size_t)n, sizeof(double));
  for (int32_t i = 0; i < n; i++) {
    ds[i] = i + 1 < n ? hypot(dense.data[i + 1].x - dense.data[i].x,
                              dense.data[i + 1].z - dense.data[i].z)
                      : 1;
    int32_t a = i - 12 < 0 ? 0 : i - 12, b = i + 12 >= n ? n - 1 : i + 12;
    double cx, cz;
    XZ p = dense.data[a], q = dense.data[i], r = dense.data[b];
    double radius = 1e6;
    if (circle_through(p.x, p.z, q.x, q.z, r.x, r.z, &cx, &cz)) radius = hypot(q.x - cx, q.z - cz);
    speed[i] = fmin(skill.top_speed, sqrt(skill.lateral * radius));
  }
  for (int32_t i = n - 2; i >= 0; i--)
    speed[i] = fmin(speed[i], sqrt(speed[i + 1] * speed[i + 1] + 2 * skill.braking * ds[i]));
  out->count = 0;
  double acc = 1e9;
  for (int32_t i = 0; i < n; i++) {
    acc += ds[i];
    double step = fmax(4.0, speed[i] * 0.25);
    if (acc < step) continue;
    acc = 0;
    LinePoint pt;
    pt.x = (float)dense.data[i].x;
    pt.z = (float)dense.data[i].z;
    pt.y = terrain_height_at(pt.x, pt.z) + 2.0f;
    pt.speed = (float)speed[i];
    pt.lean = 0;
    grow_push(*out, pt);
  }
  mem_free(speed);
  mem_free(ds);
  grow_free(dense);
  grow_free(ctrl);
}

struct RunResult {
  int32_t laps, crashes, ticks;
  int32_t best_lap;
  int32_t riding_ticks;   // from the gate drop on
  int32_t full_throttle;  // ticks of those with the throttle wide open
  int32_t gear_changes;
};

// One rider from grid place `grid` riding `laps` laps; its laps are
// recorded into line_db through the user's learning path.
bool robot_mode = false;

RunResult ride_laps(const char* model, int32_t grid, int32_t laps, const SkillPlan& skill) {
  RunResult result = {};
  TimingData* timing = &track.timing;
  Ride ride;
  ride_init(&ride);
  physics_state.timing = timing;
  physics_state.race_start_tick = START_TICK;
  physics_state.race_laps = laps;
  float gx, gz, fx, fz;
  if (!starting_grid_place(timing, grid, &gx, &gz, &fx, &fz)) return result;
  Bike* bike =
      ride_add_bike(&ride, model, gx, gz, atan2(-(double)fx, -(double)fz), nullptr, nullptr);
  if (!bike) return result;
  autopilot_reset_all();
  autopilots[0].personality = PERSONALITY_NONE;
  AutoPilot pilot;
  memset((void*)&pilot, 0, sizeof pilot);
  build_line(timing, grid, laps, skill, &pilot.line);
  pilot.personality = PERSONALITY_TESTER;
  // The riding aids a robot has (a user sets them in the options).
  bike->setup.stop_wheelies = STOP_WHEELIES_CODE_YES;
  bike->setup.auto_shift = true;
  bike->setup.auto_dab = true;
  bike->setup.auto_align = true;
  bike->setup.full_lock_speed = 1;
  bike->setup.restricted_lock_speed = 50;
  if (robot_mode) {
    autopilot_take_over(0, bike, PERSONALITY_BASTIAN);
    ride.slots[0].kind = ROBOT;
  }
  starting_gates_reset(timing, &track.objects);
  autopilot_race = AutoPilotRace{};
  autopilot_race.timing = timing;
  autopilot_race.start_tick = START_TICK;
  autopilot_race.slots = ride.slots;
  int32_t limit = START_TICK + laps * 200 * 128;
  for (int32_t t = 0; t < limit && !bike->timing.finished; t++) {
    physics_state.tick = t;
    autopilot_race.tick = t;
    if (robot_mode) {
      drive_robot(0, bike);
    } else if (t < START_TICK) {
      bike_set_dab(bike, 1);
      bike_set_front_brake(bike, 1);
      bike_set_rear_brake(bike, 1);
      bike_set_throttle(bike, 0);
      pilot.last_advance_tick = t;
    } else {
      autopilot_follow(0, bike, &pilot, true);
    }
    int32_t gear_before = bike->gear;
    physics_tick(ride.slots, ride.count);
    if (t >= START_TICK) {
      result.riding_ticks++;
      result.full_throttle += bike->throttle >= 0.99f;
      result.gear_changes += bike->gear != gear_before;
    }
    const dReal* p = dBodyGetPosition(bike->body[FRONT_WHEEL]);
    int32_t before = bike->timing.gate_position;
    bike_gate_progress(timing, &bike->timing, (float)p[0], (float)p[2], t, &bike->timing, laps);
    autopilot_observe(0, bike, before);
    starting_gates_update(timing, &track.objects, t, START_TICK);
    result.ticks = t;
    static int32_t last_crashes = 0;
    if (t == 0) last_crashes = 0;
    if (getenv("RT_TRAIN_TRACE") && bike->crash_count != last_crashes) {
      last_crashes = bike->crash_count;
      const dReal* f = dBodyGetPosition(bike->body[FRAME]);
      printf("crash at t %.2f pos %.1f %.1f %.1f\n", t / 128.0, f[0], f[1], f[2]);
    }
    if (getenv("RT_TRAIN_TRACE2") && t % 16 == 0 && t > atoi(getenv("RT_TRAIN_TRACE2")) * 128 &&
        t < (atoi(getenv("RT_TRAIN_TRACE2")) + 6) * 128) {
      AutoPilot& pa = robot_mode ? autopilots[0] : pilot;
      const dReal* f = dBodyGetPosition(bike->body[FRAME]);
      const dReal* v = dBodyGetLinearVel(bike->body[FRAME]);
      double pr = line_progress(&pa, bike);
      int32_t i = (int32_t)pr;
      LinePoint q = i < pa.line.count ? pa.line.data[i] : LinePoint{};
      printf(
          "t %.2f pos %.1f %.1f %.1f v %.1f prog %.2f/%d idx %d linesp %.1f lq %.1f %.1f rec %d "
          "thr %.2f fb %.2f rb %.2f cl %.2f st %.2f lean %.2f fc %d rc %d gear %d\n",
          t / 128.0, f[0], f[1], f[2], sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), pr,
          pa.line.count, pa.line_index, q.speed, q.x, q.z, pa.recovery, bike->throttle,
          bike->front_brake, bike->rear_brake, bike->clutch, bike->steer, lean_angle(bike),
          bike->wheel_contact[0].depth > 0, bike->wheel_contact[1].depth > 0, bike->gear);
    }
  }
  if (getenv("RT_TRAIN_TRACE")) {
    const dReal* f = dBodyGetPosition(bike->body[FRAME]);
    printf("end at %.1f %.1f, gate position %d\n", f[0], f[2], bike->timing.gate_position);
  }
  result.laps = timing_laps_completed(timing, bike->timing.gate_position);
  result.crashes = bike->crash_count;
  bike_best_lap(timing, &bike->timing, START_TICK, &result.best_lap);
  grow_free(pilot.line);
  autopilot_free_all();
  ride_free(&ride);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const char* data_dir = nullptr;
  const char* only = nullptr;
  int32_t laps = 3, starts = 4;
  bool verbose = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--laps") && i + 1 < argc)
      laps = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--starts") && i + 1 < argc)
      starts = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--track") && i + 1 < argc)
      only = argv[++i];
    else if (!strcmp(argv[i], "--robot"))
      robot_mode = true;
    else if (!strcmp(argv[i], "--verbose"))
      verbose = true;
    else if (argv[i][0] != '-')
      data_dir = argv[i];
    else {
      fprintf(stderr, "usage: rt_train [DATA_DIR] [--laps N] [--starts N] [--track NAME]\n");
      return 2;
    }
  }
  if (data_dir) setenv("RT_HOME", data_dir, 1);
  settings_init_defaults();
  random_seed(12345);
  if (!physics_world_create()) return 1;
  const char* model = getenv("RT_TRAIN_MODEL") ? getenv("RT_TRAIN_MODEL") : "rm125";
  int status = 0;
  const char* tracks[] = {"rabbithill", "practice", "ridgeline"};
  for (const char* name : tracks) {
    if (only && strcmp(only, name) != 0) continue;
    if (!ride_load_track(name)) {
      fprintf(stderr, "rt_train: can't load track '%s'\n", name);
      status = 1;
      continue;
    }
    for (int32_t skill = 0; skill < 3; skill++) {
      lines_allocate(&line_db, &track.timing);
      if (robot_mode) {
        lines_load(&line_db, name, skill);
        plan_best_laps(&line_db);
      }
      int32_t grid_count =
          track.timing.starting_gate_count > 0 ? track.timing.starting_gate_count : 1;
      for (int32_t k = 0; k < starts; k++) {
        int32_t grid = starts > 1 ? k * (grid_count - 1) / (starts - 1) : 0;
        RunResult r = ride_laps(model, grid, laps, SKILLS[skill]);
        if (verbose)
          printf(
              "%s %s grid %d: %d laps, %d crashes, best lap %.2f s, %.1f s ridden, "
              "full throttle %.0f%% of the time, %.1f gear changes a lap\n",
              name, lines_file_name(skill), grid, r.laps, r.crashes, r.best_lap / 128.0,
              r.ticks / 128.0, 100.0 * r.full_throttle / (r.riding_ticks > 0 ? r.riding_ticks : 1),
              r.laps > 0 ? (double)r.gear_changes / r.laps : 0.0);
      }
      char path[4096];
      snprintf(path, sizeof path, "%s/%s/%s", data_dir ? data_dir : ".", name,
               lines_file_name(skill));
      int32_t pieces = 0;
      for (int32_t s = 0; s < line_db.section_count; s++) pieces += lines_occupied(&line_db, s);
      if (robot_mode) {
        lines_free(&line_db);
        continue;
      }
      if (!lines_save_as(&line_db, path)) {
        fprintf(stderr, "rt_train: can't write %s\n", path);
        status = 1;
      } else if (verbose) {
        printf("%s: %d sections, %d pieces\n", path, line_db.section_count, pieces);
      }
      lines_free(&line_db);
    }
    ride_unload_track();
  }
  physics_world_destroy();
  shape_cache_free();
  file_list_free();
  return status;
}
