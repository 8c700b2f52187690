// rt_ruts: a headless race of scripted bikes on rabbithill with erosion and
// roost on, reporting the ruts it cut, and optionally pictures of them.
//
//   rt_ruts [--bikes N] [--laps N] [--erode X] [--roost R] [--max-ticks N]
//           [--heights FILE] [--states FILE] [--shots DIR]
//
// The bikes are the race scene of tools/ride_scenes.h (spread around the
// lap, each steering for the next checkpoint at its own target speed); a
// bike's lap counts when it passes the lap's first checkpoint again. The race
// ends when every bike has ridden N laps or after --max-ticks.
// --heights writes the final height field (float samples, row-major);
// --states writes every bike's 39-byte state (the demo record) every tick.
// --shots DIR opens a window (needs DISPLAY) and writes DIR/roost.png (a
// bike accelerating from rest), DIR/turn-before.png and DIR/turn-after.png
// (the first turn before and after the race).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/mem.h"
#include "core/program.h"
#include "core/random.h"
#include "game/main_loop.h"
#include "game/subsystems.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/step.h"
#include "physics/world.h"
#include "platform/platform.h"
#include "race/race.h"
#include "render/gl.h"
#include "render/image.h"
#include "render/scene/camera.h"
#include "render/scene/scene.h"
#include "render/scene/terrain.h"
#include "tools/ride.h"
#include "tools/ride_scenes.h"
#include "track/deform.h"
#include "track/shape.h"
#include "track/track.h"

namespace {

struct Options {
  int32_t bikes = 10, laps = 5, roost = 1000;
  double erode = 100;
  long max_ticks = 128L * 60 * 12;
  const char* heights = nullptr;
  const char* states = nullptr;
  const char* shots = nullptr;
};

struct LapCounter {
  RaceDriver* driver;
  int32_t last_target;
  int32_t laps;
};
LapCounter counters[MAX_BIKES];

void counting_controller(const Bike* bike, int32_t tick, void* user,
                         float out[CONTROL_SLOT_COUNT]) {
  LapCounter* c = (LapCounter*)user;
  ride_scene_race_controller(bike, tick, c->driver, out);
  int32_t target = c->driver->target;
  // Heading for checkpoint 1 again: checkpoint 0 (the line) was just passed.
  if (target != c->last_target && target == 1) c->laps++;
  c->last_target = target;
}

void full_throttle(const Bike*, int32_t, void*, float out[CONTROL_SLOT_COUNT]) {
  out[THROTTLE] = 1;
}

bool window_open() {
  platform_use_sdl();
  derive_runtime_settings();
  if (!platform.window->open("Rutmoto", 1280, 720, 24, 0, 24, 0, 0)) return false;
  FrameRect rect;
  bool drawable = false;
  for (int i = 0; i < 100 && !drawable; i++) {
    drawable = platform.window->frame_begin(&rect);
    if (!drawable) usleep(50000);
  }
  if (!drawable) return false;
  main_loop_state.window_width = rect.width;
  main_loop_state.window_height = rect.height;
  render_detect_gl();
  platform.window->frame_end();
  return true;
}

// Draws the ride's bikes from eye towards target and writes the picture.
void shoot(const Ride* ride, const float eye[3], const float target[3], const char* dir,
           const char* name) {
  for (int32_t s = 0; s < MAX_BIKES; s++) program.slots[s] = BikeSlot{};
  for (int32_t s = 0; s < ride->count; s++) program.slots[s] = ride->slots[s];
  program.viewed_slot = -1;
  program.tick = physics_state.tick;
  FrameRect rect;
  if (!platform.window->frame_begin(&rect)) return;
  terrain_lod_update(-1);  // every change shows at once
  set_projection(rect.width, rect.height, settings.fov.value);
  render_look_at(eye, target);
  std::vector<uint8_t> rgb((size_t)rect.width * rect.height * 3);
  bool read = gl_read_rgb(rect.width, rect.height, rgb.data());
  platform.window->frame_end();
  if (!read) return;
  std::string path = std::string(dir) + "/" + name;
  bool ok = image_write_png_rgb(path.c_str(), rgb.data(), rect.width, rect.height);
  printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  for (int32_t s = 0; s < MAX_BIKES; s++) program.slots[s] = BikeSlot{};
}

// The first checkpoint after the line where the lap turns by more than 0.6
// rad, and the direction the bikes come in from.
int32_t first_turn(const RideScene& scene, double* in_x, double* in_z) {
  for (int32_t k = 1; k + 1 < scene.lap_count; k++) {
    double ax = scene.lap_x[k] - scene.lap_x[k - 1], az = scene.lap_z[k] - scene.lap_z[k - 1];
    double bx = scene.lap_x[k + 1] - scene.lap_x[k], bz = scene.lap_z[k + 1] - scene.lap_z[k];
    double turn = fabs(atan2(ax * bz - az * bx, ax * bx + az * bz));
    if (turn > 0.6) {
      double l = hypot(ax, az);
      *in_x = ax / l;
      *in_z = az / l;
      return k;
    }
  }
  *in_x = 1;
  *in_z = 0;
  return 1;
}

void turn_camera(const RideScene& scene, float eye[3], float target[3]) {
  double dx, dz;
  int32_t k = first_turn(scene, &dx, &dz);
  double x = scene.lap_x[k], z = scene.lap_z[k];
  target[0] = (float)x;
  target[2] = (float)z;
  target[1] = terrain_height_at(target[0], target[2]);
  eye[0] = (float)(x - dx * 22 + dz * 8);
  eye[2] = (float)(z - dz * 22 - dx * 8);
  eye[1] = terrain_height_at(eye[0], eye[2]) + 9;
}

// A bike from rest at full throttle on the start straight, pictured from
// behind and to the side once its rear wheel throws roost.
void roost_shot(const RideScene& scene, const char* dir) {
  Ride ride;
  ride_init(&ride);
  physics_state.roost_rate = 1000;
  particles_reset();
  double x = scene.lap_x[0], z = scene.lap_z[0];
  double hx = scene.lap_x[1] - x, hz = scene.lap_z[1] - z, l = hypot(hx, hz);
  hx /= l;
  hz /= l;
  double heading = atan2(-hx, -hz);
  Bike* bike = ride_add_bike(&ride, bike_catalogue[0].name, x, z, heading, nullptr, nullptr);
  if (!bike) return;
  for (int32_t t = 0; t < 96; t++) ride_step(&ride);  // settle
  ride.controllers[0] = full_throttle;
  // The automatic clutch lets in after about a second; the picture is taken
  // once the spinning wheel has thrown a good cloud.
  for (int32_t t = 0; t < 400 && particle_pool.active_count < 150; t++) ride_step(&ride);
  const dReal* p = dBodyGetPosition(bike->body[REAR_WHEEL]);
  float target[3] = {(float)p[0], (float)p[1] + 0.5f, (float)p[2]};
  float eye[3] = {(float)(p[0] - hx * 9 + hz * 7), 0, (float)(p[2] - hz * 9 - hx * 7)};
  eye[1] = terrain_height_at(eye[0], eye[2]) + 3.5f;
  printf("roost shot: %d particles in the air, %lld spawned\n", particle_pool.active_count,
         (long long)particle_pool.spawned);
  shoot(&ride, eye, target, dir, "roost.png");
  ride_free(&ride);
  particles_reset();
}

int usage() {
  fprintf(stderr,
          "usage: rt_ruts [--bikes N] [--laps N] [--erode X] [--roost R] [--max-ticks N]\n"
          "               [--heights FILE] [--states FILE] [--shots DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage();
    if (!strcmp(a, "--bikes"))
      o.bikes = atoi(v);
    else if (!strcmp(a, "--laps"))
      o.laps = atoi(v);
    else if (!strcmp(a, "--erode"))
      o.erode = atof(v);
    else if (!strcmp(a, "--roost"))
      o.roost = atoi(v);
    else if (!strcmp(a, "--max-ticks"))
      o.max_ticks = atol(v);
    else if (!strcmp(a, "--heights"))
      o.heights = v;
    else if (!strcmp(a, "--states"))
      o.states = v;
    else if (!strcmp(a, "--shots"))
      o.shots = v;
    else
      return usage();
  }
  if (o.bikes < 1 || o.bikes > MAX_BIKES) return usage();
  char home[] = "/tmp/rt_ruts_XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);
  setenv("VOLG_LOGFILE", "", 1);
  run_options_init(run_options);
  program_init(program);
  settings_init_defaults();
  if (!game_data_check()) {
    fprintf(stderr, "rt_ruts: no game data\n");
    return 1;
  }
  if (o.shots && !window_open()) {
    fprintf(stderr, "rt_ruts: no window (is DISPLAY set?)\n");
    return 1;
  }
  if (!physics_world_create() || !ride_load_track("rabbithill")) {
    fprintf(stderr, "rt_ruts: can't load rabbithill\n");
    return 1;
  }
  HeightField* hf = &track.hf;
  size_t samples = (size_t)hf->grid_size * (size_t)hf->grid_size;
  std::vector<float> before(hf->heights, hf->heights + samples);

  Ride ride;
  static RideScene scene;
  ride_init(&ride);
  if (!ride_scene_setup(&ride, &scene, RIDE_SCENE_RACE, o.bikes)) {
    fprintf(stderr, "rt_ruts: can't set up the race\n");
    return 1;
  }
  if (o.shots) {
    // The pictures need a race scene's lap; the race itself starts afresh.
    ride_free(&ride);
    roost_shot(scene, o.shots);
    float eye[3], target[3];
    turn_camera(scene, eye, target);
    shoot(&ride, eye, target, o.shots, "turn-before.png");
    ride_init(&ride);
    ride_scene_setup(&ride, &scene, RIDE_SCENE_RACE, o.bikes);
  }
  // The race starts the same with or without the pictures before it.
  random_seed(5489);
  particles_reset();
  physics_state.erosion = o.erode;
  physics_state.roost_rate = o.roost;
  for (int32_t i = 0; i < ride.count; i++) {
    counters[i] = LapCounter{&scene.drivers[i], scene.drivers[i].target, 0};
    ride.controllers[i] = counting_controller;
    ride.users[i] = &counters[i];
  }
  FILE* states = o.states ? fopen(o.states, "wb") : nullptr;
  PhysicsProfile profile = {};
  physics_profile = &profile;
  long ticks = 0;
  int32_t most_marks = 0;
  for (; ticks < o.max_ticks; ticks++) {
    ride_step(&ride);
    int32_t done = 0;
    for (int32_t i = 0; i < ride.count; i++) {
      done += counters[i].laps >= o.laps;
      int32_t marks = wheel_marks_count(&ride.slots[i].bike->wheel_marks);
      if (marks > most_marks) most_marks = marks;
      if (states) {
        BikeState s = bike_state_pack(ride.slots[i].bike);
        fwrite(&s, sizeof s, 1, states);
      }
    }
    if (done == ride.count) {
      ticks++;
      break;
    }
  }
  physics_profile = nullptr;
  if (states) fclose(states);

  double lowest = 0, highest = 0, cut = 0, heaped = 0, net = 0;
  size_t lowest_at = 0, highest_at = 0, changed = 0;
  for (size_t k = 0; k < samples; k++) {
    double d = (double)hf->heights[k] - before[k];
    net += d;
    if (d != 0) changed++;
    if (d < 0) cut -= d;
    if (d > 0) heaped += d;
    if (d < lowest) lowest = d, lowest_at = k;
    if (d > highest) highest = d, highest_at = k;
  }
  double area = (double)hf->spacing * hf->spacing;
  int32_t g = hf->grid_size;
  printf("rabbithill, %d scripted bikes, --erode %g, roost rate %d: %ld ticks (%.1f s)\n",
         ride.count, o.erode, o.roost, ticks, ticks / 128.0);
  printf("laps:");
  for (int32_t i = 0; i < ride.count; i++) printf(" %d", counters[i].laps);
  printf("\n");
  printf("deepest rut: %.3f ft at (%.1f, %.1f)\n", lowest, (lowest_at % g) * hf->spacing,
         (lowest_at / g) * hf->spacing);
  printf("largest berm growth: %.3f ft at (%.1f, %.1f)\n", highest, (highest_at % g) * hf->spacing,
         (highest_at / g) * hf->spacing);
  printf("volume cut %.2f ft^3, heaped %.2f ft^3, net change %.2e ft^3 over %zu samples\n",
         cut * area, heaped * area, net * area, changed);
  printf("height changes %d, fullest wheel-mark ring %d of %d\n", hf->change_count, most_marks,
         WHEEL_MARK_COUNT - 1);
  printf("particles: spawned %lld, dropped %lld, in the air at the end %d\n",
         (long long)particle_pool.spawned, (long long)particle_pool.dropped,
         particle_pool.active_count);
  double per = profile.ticks > 0 ? 1e6 / (double)profile.ticks : 0;
  double whole = profile.collide_seconds + profile.roost_seconds + profile.step_seconds +
                 profile.erosion_seconds + profile.update_seconds;
  printf("per tick (us): whole %.1f, roost %.2f, erosion %.2f (%.1f%% of the tick)\n", whole * per,
         profile.roost_seconds * per, profile.erosion_seconds * per,
         100 * (profile.roost_seconds + profile.erosion_seconds) / (whole > 0 ? whole : 1));
  if (o.heights) {
    FILE* f = fopen(o.heights, "wb");
    if (f) {
      fwrite(hf->heights, sizeof(float), samples, f);
      fclose(f);
    }
  }
  if (o.shots) {
    float eye[3], target[3];
    turn_camera(scene, eye, target);
    // The bikes stay out of this picture: only the ground.
    Ride empty;
    memset(&empty, 0, sizeof empty);
    shoot(&empty, eye, target, o.shots, "turn-after.png");
  }
  ride_free(&ride);
  ride_unload_track();
  physics_world_destroy();
  shape_cache_free();
  file_list_free();
  if (o.shots) platform.window->close();
  std::string cleanup = std::string("rm -rf '") + home + "'";
  return system(cleanup.c_str()) == 0 ? 0 : 0;
}
