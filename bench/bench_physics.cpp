// Physics benchmark (not a test): simulated ticks per wall-clock second for
// 1, 10, 40 and 160 bikes on rabbithill in two scenes (tools/ride_scenes.h):
// the start pile-up behind the raised gates, and a race in progress with the
// bikes spread around the lap; and, in the same run and on the same bodies
// and joints, the cost of the bare world step without the program's
// collision and controllers.
//
// Columns: whole ticks per second; microseconds per tick and, of these, in
// collision, in the world step (with the tick's contact joints) and in the
// bikes' post-step work; the bare step; the world step's share of the tick;
// the whole tick over the step with contacts and over the bare step; the
// bikes moving faster than 5 ft/s at the end.
//
// With --erode X (terrain erosion strength) and --roost R (roost rate) the
// tick also cuts ruts and throws particles; the roost and erosion columns
// give their microseconds per tick and per bike, and their share of the tick.
//
// Usage: bench_physics [--ticks N] [--counts 1,10,40,160] [--scene pile-up|race]
//                      [--erode X] [--roost R]
// Game data comes from RT_HOME or the executable's folder.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/mem.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/step.h"
#include "physics/world.h"
#include "tools/ride.h"
#include "tools/ride_scenes.h"
#include "track/deform.h"
#include "track/shape.h"
#include "track/track.h"

namespace {

// CPU time of this thread (the physics runs on it alone): a busy machine
// slows the figures through shared caches, but time given to other
// processes does not count.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Result {
  double tick_seconds;        // per whole tick (controls and physics)
  double collide_seconds;     // of which collision
  double world_step_seconds;  // of which the world step (with the tick's contacts)
  double update_seconds;      // of which the bikes' post-step work
  double bare_step_seconds;   // bare world step: no contacts, no forces of ours
  double roost_seconds;       // of the tick: roost emission and particle motion
  double erosion_seconds;     // of the tick: wheel marks and dirt moved
  int32_t moving;             // bikes faster than 5 ft/s at the end
};

double erode = 0;
int32_t roost = 0;

Result measure(RideSceneKind kind, int32_t bikes, int32_t ticks) {
  Ride ride;
  ride_init(&ride);
  physics_state.erosion = erode;
  physics_state.roost_rate = roost;
  particles_reset();
  RideScene* scene = (RideScene*)mem_alloc_or_die(sizeof(RideScene));
  if (!ride_scene_setup(&ride, scene, kind, bikes)) {
    fprintf(stderr, "bench_physics: can't set up the %s scene\n", ride_scene_name(kind));
    exit(1);
  }
  for (int32_t t = 0; t < RIDE_SCENE_SETTLE_TICKS; t++) ride_step(&ride);
  PhysicsProfile profile{};
  physics_profile = &profile;
  double t0 = now_seconds();
  for (int32_t t = 0; t < ticks; t++) ride_step(&ride);
  double t1 = now_seconds();
  physics_profile = nullptr;
  int32_t moving = 0;
  for (int32_t i = 0; i < ride.count; i++)
    if (ride_sample(ride.slots[i].bike).speed > 5) moving++;
  // The same bodies and permanent joints, stepped bare: no contacts, no
  // forces of our own.
  int32_t bare = ticks;
  double t2 = now_seconds();
  for (int32_t t = 0; t < bare; t++) dWorldStep(physics_world, TICK_SECONDS);
  double t3 = now_seconds();
  ride_free(&ride);
  mem_free(scene);
  return Result{(t1 - t0) / ticks,
                profile.collide_seconds / ticks,
                profile.step_seconds / ticks,
                profile.update_seconds / ticks,
                (t3 - t2) / bare,
                profile.roost_seconds / ticks,
                profile.erosion_seconds / ticks,
                moving};
}

}  // namespace

int main(int argc, char** argv) {
  int32_t ticks = 1024;
  const char* only_scene = nullptr;  // both
  int32_t counts[8] = {1, 10, 40, 160};
  int32_t count_n = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--scene")) {
      only_scene = argv[i + 1];
    } else if (!strcmp(argv[i], "--erode")) {
      erode = atof(argv[i + 1]);
    } else if (!strcmp(argv[i], "--roost")) {
      roost = atoi(argv[i + 1]);
    } else if (!strcmp(argv[i], "--ticks")) {
      ticks = atoi(argv[i + 1]);
    } else if (!strcmp(argv[i], "--counts")) {
      count_n = 0;
      for (char* p = argv[i + 1]; *p && count_n < 8;) {
        counts[count_n++] = (int32_t)strtol(p, &p, 10);
        if (*p == ',') p++;
      }
    }
  }
  if (ticks < 1) ticks = 1;
  settings_init_defaults();
  if (!physics_world_create()) return 1;
  if (!ride_load_track("rabbithill")) {
    fprintf(stderr, "bench_physics: can't load rabbithill\n");
    return 1;
  }
  printf("erosion %g, roost rate %d\n", erode, roost);
  printf("%-8s %5s %9s %9s %9s %9s %9s %9s %6s %10s %10s %7s %9s %9s %11s %7s\n", "scene", "bikes",
         "ticks/s", "us/tick", "collide", "step", "update", "bare", "step%", "tick/step",
         "tick/bare", "moving", "roost", "erode", "r+e/bike", "r+e%");
  for (int32_t kind = 0; kind < RIDE_SCENE_COUNT; kind++) {
    if (only_scene && strcmp(only_scene, ride_scene_name((RideSceneKind)kind)) != 0) continue;
    for (int32_t k = 0; k < count_n; k++) {
      int32_t n = counts[k];
      if (n < 1 || n > MAX_BIKES) continue;
      Result r = measure((RideSceneKind)kind, n, ticks);
      double extra = r.roost_seconds + r.erosion_seconds;
      printf(
          "%-8s %5d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %5.1f%% %10.2f %10.2f %7d %9.2f %9.2f "
          "%11.3f "
          "%6.1f%%\n",
          ride_scene_name((RideSceneKind)kind), n, 1.0 / r.tick_seconds, r.tick_seconds * 1e6,
          r.collide_seconds * 1e6, r.world_step_seconds * 1e6, r.update_seconds * 1e6,
          r.bare_step_seconds * 1e6, 100.0 * r.world_step_seconds / r.tick_seconds,
          r.tick_seconds / r.world_step_seconds, r.tick_seconds / r.bare_step_seconds, r.moving,
          r.roost_seconds * 1e6, r.erosion_seconds * 1e6, extra * 1e6 / n,
          100.0 * extra / r.tick_seconds);
      fflush(stdout);
    }
  }
  ride_unload_track();
  physics_world_destroy();
  shape_cache_free();
  file_list_free();
  return 0;
}
