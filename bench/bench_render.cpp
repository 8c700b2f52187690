// Scene benchmark (not a test): rabbithill with 20 robots lined up at the
// starting gate, drawn in a 1280 x 720 window from the rider's and the chase
// camera. Reports frames per second, the milliseconds of one frame split
// into building the scene on the CPU (the GL calls until they return) and
// the GL finish (what the GL driver still had to do), and what one frame
// sends: ground triangles, model (bike) triangles, billboards. Frames
// include both HUDs; the last row leaves them out.
//
// With --ruts the ground changes between frames as 20 bikes eroding it at
// 40 ft/s around the lap would change it at 60 frames a second (two ticks of
// four queued marks each, --erode 100), and the terrain renderer's update of
// the frame (shading, normals, level of detail and texture composition after
// the change) is timed on its own in CPU time of the thread: the "ground
// update" column, split into the shading with the level of detail (the
// frame's terrain_lod_update) and the textures.
//
// Usage: bench_render [--frames N] [--bikes N] [--ruts]
// Needs an X display (for Mesa's software GL: xvfb-run -s "-screen 0
// 1280x720x24" bench_render). Game data comes from RT_HOME or the
// executable's folder; the home directory is a temporary one.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/files.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/session.h"
#include "game/subsystems.h"
#include "physics/roost.h"
#include "physics/world.h"
#include "platform/platform.h"
#include "race/race.h"
#include "render/gl.h"
#include "render/render_stats.h"
#include "render/scene/terrain.h"
#include "track/shape.h"
#include "track/track.h"

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// CPU time of this thread: the ground update runs on it alone (the software
// texture method composes here too), so other work on the machine does not
// count.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool ruts = false;
double lap_x[256], lap_z[256], lap_length = 0;
int32_t lap_count = 0;
double rut_distance = 0;  // how far the eroding bikes have gone

void lap_load() {
  const TimingData& timing = track.timing;
  for (int32_t k = 0; k < timing.normal_lap_count && lap_count < 256; k++) {
    int32_t gate = timing.normal_lap[k];
    if (gate >= GATE_NO_SPLIT) gate -= GATE_NO_SPLIT;
    if (gate < 0 || gate >= timing.gate_count) continue;
    lap_x[lap_count] = timing.gates[gate].centre[0];
    lap_z[lap_count] = timing.gates[gate].centre[2];
    lap_count++;
  }
  for (int32_t k = 0; k < lap_count; k++) {
    int32_t n = (k + 1) % lap_count;
    lap_length += hypot(lap_x[n] - lap_x[k], lap_z[n] - lap_z[k]);
  }
}

// The point s along the lap and the lap's direction there.
void lap_point(double s, double* x, double* z, double* dx, double* dz) {
  s = fmod(s, lap_length);
  for (int32_t k = 0;; k = (k + 1) % lap_count) {
    int32_t n = (k + 1) % lap_count;
    double piece = hypot(lap_x[n] - lap_x[k], lap_z[n] - lap_z[k]);
    if (s <= piece || piece <= 0) {
      double f = piece > 0 ? s / piece : 0;
      *dx = piece > 0 ? (lap_x[n] - lap_x[k]) / piece : 1;
      *dz = piece > 0 ? (lap_z[n] - lap_z[k]) / piece : 0;
      *x = lap_x[k] + (lap_x[n] - lap_x[k]) * f;
      *z = lap_z[k] + (lap_z[n] - lap_z[k]) * f;
      return;
    }
    s -= piece;
  }
}

// One frame's erosion of 20 bikes: 2 ticks x 4 marks each, 10 ft behind them.
void erode_one_frame() {
  if (lap_count < 2) return;
  rut_distance += 40.0 / 60.0;
  for (int32_t b = 0; b < 20; b++)
    for (int32_t m = 0; m < 8; m++) {
      double x, z, dx, dz;
      lap_point(rut_distance + lap_length * b / 20 - 10 - m * 40.0 / 60 / 8, &x, &z, &dx, &dz);
      double side = ((b % 3) - 1) * 3.0;
      erosion_apply((float)(x - dz * side), (float)(z + dx * side), (float)(dx * 150),
                    (float)(dz * 150), 100);
    }
}

void measure(const char* view_name, ViewMode mode, int32_t frames) {
  program.view_mode = mode;
  FrameRect rect;
  double build = 0, finish = 0, ground = 0, ground_worst = 0, shading = 0;
  RenderStats last = {};
  // A few frames first: textures composed, caches warm.
  for (int32_t f = -5; f < frames; f++) {
    // The terrain's level-of-detail step of the frame loop, not timed here.
    if (ruts) erode_one_frame();
    // What the frame does for the ground: the changes taken (shading,
    // normals) with the level of detail, then the textures composed again.
    double g0 = cpu_seconds();
    terrain_frame_update();
    double g1 = cpu_seconds();
    if (!platform.window->frame_begin(&rect)) continue;
    double g2 = cpu_seconds();
    if (ruts) terrain_textures_update();
    double g3 = cpu_seconds();
    if (ruts && f >= 0) {
      double update = (g1 - g0) + (g3 - g2);
      ground += update;
      shading += g1 - g0;
      if (update > ground_worst) ground_worst = update;
    }
    double t0 = now_seconds();
    render_frame(rect.width, rect.height);
    double t1 = now_seconds();
    gl_finish();
    double t2 = now_seconds();
    platform.window->frame_end();
    last = render_stats;
    if (f < 0) continue;
    build += t1 - t0;
    finish += t2 - t1;
  }
  double total = build + finish;
  printf("| %s | %.1f | %.2f | %.2f | %.2f | %d | %d | %d |", view_name, frames / total,
         total / frames * 1e3, build / frames * 1e3, finish / frames * 1e3, last.ground_triangles,
         last.model_triangles, last.billboards);
  if (ruts)
    printf(" %.3f (worst %.3f) | %.3f | %.3f |", ground / frames * 1e3, ground_worst * 1e3,
           shading / frames * 1e3, (ground - shading) / frames * 1e3);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int32_t frames = 100, bikes = 20, preset = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--frames")) frames = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--bikes")) bikes = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--preset")) preset = atoi(argv[i + 1]);
  }
  for (int i = 1; i < argc; i++)
    if (!strcmp(argv[i], "--ruts")) ruts = true;
  if (frames < 1) frames = 100;
  if (bikes < 1 || bikes > MAX_BIKES) bikes = 20;
  char home[] = "/tmp/rt_bench_render_XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);
  setenv("VOLG_LOGFILE", "", 1);
  run_options_init(run_options);
  program_init(program);
  settings_init_defaults();
  // The graphics presets' columns, as the Graphics/Sound Setup menu applies them.
  if (preset > 0 && preset < 4) apply_graphics_preset(preset);
  platform_use_sdl();
  if (!game_data_check()) {
    fprintf(stderr, "bench_render: no game data\n");
    return 1;
  }
  derive_runtime_settings();
  if (!platform.window->open("Rutmoto", 1280, 720, 24, 0, 24, 0, 0)) {
    fprintf(stderr, "bench_render: no window (is DISPLAY set?)\n");
    return 1;
  }
  FrameRect rect;
  bool drawable = false;
  for (int i = 0; i < 100 && !drawable; i++) {
    drawable = platform.window->frame_begin(&rect);
    if (!drawable) usleep(50000);
  }
  if (!drawable) return 1;
  main_loop_state.window_width = rect.width;
  main_loop_state.window_height = rect.height;
  render_detect_gl();
  render_load_startup_images();  // fonts and HUD pictures
  platform.window->frame_end();
  if (!physics_world_create()) return 1;

  std::array<int32_t, MAX_BIKES> lineup{};
  for (int32_t s = 0; s < bikes; s++) lineup[s] = LINEUP_ROBOT;
  if (!session_start("rabbithill", lineup.data(), false, false, 0, 5, 0)) {
    fprintf(stderr, "bench_render: can't start a session on rabbithill\n");
    return 1;
  }
  for (int32_t t = 0; t < 64; t++) simulate_tick();  // settled at the gate
  if (ruts) {
    lap_load();
    // A lap of ruts first, then the frames measure the steady state.
    for (int32_t f = 0; f < (int32_t)(lap_length / 20 * 60 / 40) + 1; f++) erode_one_frame();
    terrain_changes_apply();
    terrain_lod_update(-1);
  }
  program.menu_state = -1;
  printf("%d bikes, %dx%d, %s, graphics preset \"%s\"\n", bikes, rect.width, rect.height,
         gl_info.renderer, graphics_preset_name(graphics_preset_current()));
  printf(
      "| view | frames/s | ms/frame | scene (CPU) | GL finish | ground tris | model tris | "
      "billboards |%s\n|---|---|---|---|---|---|---|---|%s\n",
      ruts ? " ground update ms | shading and level of detail | textures |" : "",
      ruts ? "---|---|---|" : "");
  // The HUDs as a rider would usually see them: frame rate and clock on.
  settings.draw_fps = settings.draw_time = 1;
  measure("rider", RIDE_VIEW, frames);
  measure("chase", CHASE_VIEW, frames);
  if (!ruts) {
    run_options.show_hud = false;
    measure("chase, no HUD", CHASE_VIEW, frames);
    run_options.show_hud = true;
  }
  if (ruts && track.hf.change_blocks) {
    // Whether the shading keeps up: blocks still waiting after the frames.
    int32_t side = track.hf.change_blocks_per_side, waiting = 0;
    for (int32_t k = 0; k < side * side; k++) waiting += track.hf.change_blocks[k];
    printf("changed blocks still waiting for their shading: %d of %d\n", waiting, side * side);
  }

  session_free();
  physics_world_destroy();
  render_delete_textures();
  shape_cache_free();
  file_list_free();
  platform.window->close();
  std::string cleanup = std::string("rm -rf '") + home + "'";
  return system(cleanup.c_str()) == 0 ? 0 : 0;
}
