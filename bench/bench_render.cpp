// Scene benchmark (not a test): rabbithill with 20 robots lined up at the
// starting gate, drawn in a 1280 x 720 window from the rider's and the chase
// camera. Reports frames per second, the milliseconds of one frame split
// into building the scene on the CPU (the GL calls until they return) and
// the GL finish (what the GL driver still had to do), and what one frame
// sends: ground triangles, model (bike) triangles, billboards. Frames
// include both HUDs; the last row leaves them out.
//
// Usage: bench_render [--frames N] [--bikes N]
// Needs an X display (for Mesa's software GL: xvfb-run -s "-screen 0
// 1280x720x24" bench_render). Game data comes from RT_HOME or the
// executable's folder; the home directory is a temporary one.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/files.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/session.h"
#include "game/subsystems.h"
#include "physics/world.h"
#include "platform/platform.h"
#include "race/race.h"
#include "render/gl.h"
#include "render/render_stats.h"
#include "track/shape.h"

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void measure(const char* view_name, ViewMode mode, int32_t frames) {
  program.view_mode = mode;
  FrameRect rect;
  double build = 0, finish = 0;
  RenderStats last = {};
  // A few frames first: textures composed, caches warm.
  for (int32_t f = -5; f < frames; f++) {
    // The terrain's level-of-detail step of the frame loop, not timed here.
    terrain_frame_update();
    if (!platform.window->frame_begin(&rect)) continue;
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
  printf("| %s | %.1f | %.2f | %.2f | %.2f | %d | %d | %d |\n", view_name, frames / total,
         total / frames * 1e3, build / frames * 1e3, finish / frames * 1e3, last.ground_triangles,
         last.model_triangles, last.billboards);
}

}  // namespace

int main(int argc, char** argv) {
  int32_t frames = 100, bikes = 20, preset = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--frames")) frames = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--bikes")) bikes = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--preset")) preset = atoi(argv[i + 1]);
  }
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
  program.menu_state = -1;
  printf("%d bikes, %dx%d, %s, graphics preset \"%s\"\n", bikes, rect.width, rect.height,
         gl_info.renderer, graphics_preset_name(graphics_preset_current()));
  printf(
      "| view | frames/s | ms/frame | scene (CPU) | GL finish | ground tris | model tris | "
      "billboards |\n|---|---|---|---|---|---|---|---|\n");
  // The HUDs as a rider would usually see them: frame rate and clock on.
  settings.draw_fps = settings.draw_time = 1;
  measure("rider", RIDE_VIEW, frames);
  measure("chase", CHASE_VIEW, frames);
  run_options.show_hud = false;
  measure("chase, no HUD", CHASE_VIEW, frames);
  run_options.show_hud = true;

  session_free();
  physics_world_destroy();
  render_delete_textures();
  shape_cache_free();
  file_list_free();
  platform.window->close();
  std::string cleanup = std::string("rm -rf '") + home + "'";
  return system(cleanup.c_str()) == 0 ? 0 : 0;
}
