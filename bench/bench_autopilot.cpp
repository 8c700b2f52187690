// Auto pilot benchmark (not a test): a race of robots on rabbithill (amateur
// lines) for 20 and 160 bikes, the whole simulation tick and, of it, the
// robots' drivers (picking and driving); then the same field with the
// drivers replaced by scripted controls (half throttle, straight ahead),
// whose tick is the physics without the auto pilot.
//
// Columns: bikes; microseconds per whole tick with robots; of these in the
// drivers; drivers per robot per tick; the tick with scripted controls; the
// drivers' share of the physics tick.
//
// Usage: bench_autopilot [--seconds S] [--counts 20,160]
// Game data comes from RT_HOME or the executable's folder.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "autopilot/autopilot.h"
#include "core/config.h"
#include "core/files.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/session.h"
#include "physics/bike.h"
#include "physics/rider_control.h"
#include "physics/step.h"
#include "physics/world.h"
#include "race/race.h"
#include "track/shape.h"

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void scripted(int32_t, Bike* bike) {
  bike_set_throttle(bike, 0.5f);
  bike_set_steer(bike, 0);
  bike_set_clutch(bike, 1);
  bike_set_front_brake(bike, 0);
  bike_set_rear_brake(bike, 0);
}

struct Figures {
  double tick_us, robot_us;
};

Figures run(int32_t bikes, double seconds, bool robots) {
  std::array<int32_t, MAX_BIKES> lineup{};
  for (int32_t s = 0; s < bikes; s++) lineup[s] = LINEUP_ROBOT;
  Figures f = {0, 0};
  if (!session_start("rabbithill", lineup.data(), false, false, 0, 1000, 1)) return f;
  // From the gate drop on: the field is moving.
  while (program.tick < race_session.length.start_tick + 2 * TICKS_PER_SECOND) simulate_tick();
  if (!robots) {
    for (int32_t t = 0; t < 5 * TICKS_PER_SECOND; t++) {
      physics_robot_driver = scripted;
      simulate_tick();
    }
  }
  PhysicsProfile profile{};
  physics_profile = &profile;
  int32_t ticks = (int32_t)(seconds * TICKS_PER_SECOND);
  double t0 = cpu_seconds();
  for (int32_t t = 0; t < ticks; t++) {
    if (!robots) physics_robot_driver = scripted;
    simulate_tick();
  }
  double t1 = cpu_seconds();
  physics_profile = nullptr;
  f.tick_us = (t1 - t0) / ticks * 1e6;
  f.robot_us = profile.robot_seconds / ticks * 1e6;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  int32_t counts[8] = {20, 160};
  int32_t count_n = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--seconds")) seconds = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--counts")) {
      count_n = 0;
      for (char* p = argv[i + 1]; *p && count_n < 8;) {
        counts[count_n++] = (int32_t)strtol(p, &p, 10);
        if (*p == ',') p++;
      }
    }
  }
  char home[] = "/tmp/rt_bench_autopilot_XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);
  setenv("VOLG_LOGFILE", "", 1);
  settings_init_defaults();
  program_init(program);
  if (!physics_world_create()) return 1;
  printf("bikes  tick_us  drivers_us  per_robot_us  scripted_tick_us  drivers_share\n");
  for (int32_t c = 0; c < count_n; c++) {
    int32_t n = counts[c] < 1 ? 1 : (counts[c] > MAX_BIKES ? MAX_BIKES : counts[c]);
    Figures with = run(n, seconds, true);
    Figures without = run(n, seconds, false);
    printf("%5d  %7.1f  %10.1f  %12.2f  %16.1f  %12.1f%%\n", n, with.tick_us, with.robot_us,
           with.robot_us / n, without.tick_us,
           without.tick_us > 0 ? 100.0 * with.robot_us / without.tick_us : 0.0);
  }
  session_free();
  physics_world_destroy();
  shape_cache_free();
  file_list_free();
  return 0;
}
