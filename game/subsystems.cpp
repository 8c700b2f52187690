// Placeholders for subsystems that have not landed yet. Each returns the
// value that makes the caller carry on as if the subsystem had nothing to
// do (no shapes to check, no session, nothing to draw or play).
#include "game/subsystems.h"

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/loading.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/series_event.h"
#include "game/session.h"
#include "game/startup.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "race/series.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/scene/camera.h"
#include "render/scene/hud.h"
#include "render/scene/scene.h"
#include "render/scene/terrain.h"
#include "render/text.h"
#include "render/texture.h"
#include "track/heightfield.h"
#include "track/shape.h"
#include "track/track.h"
#include "ui/console.h"
#include "ui/menu.h"

void bike_catalogue_free() { shape_cache_free(); }

// Rendering: GL exists only when the window draws (never headless).
namespace {

bool window_draws() { return platform.window->draws && platform.window->is_open(); }

const char* title_build_line() {
  static char line[96];
  snprintf(line, sizeof line, "version %.80s", program.build_text ? program.build_text : "");
  return line;
}

}  // namespace

void render_detect_gl() {
  if (!window_draws()) return;
  gl_detect();
  gl_initial_state(run_options.fugly);
  gl_renderer_setup();
  terrain_renderer_install();
  loading_set_draw(render_loading_screen);
}

void render_load_startup_images() {
  fonts_load();
  const char* const pictures[] = {"!@tach.png", "!@shifter.png", "!@pitboard.png", "!@title.png"};
  for (const char* name : pictures) texture_load(name);
}

// What is drawn over the scene: the HUDs the view mode shows, the key
// camera's name display and the frame's notices.
static void render_overlays(ViewMode mode, int32_t viewed) {
  overlay_begin(projection.half_width, projection.half_height);
  if (run_options.show_hud) {
    if (mode == KEY_CAMERA_VIEW && program.key_camera_names) {
      const char* name = hud_replayed_name(viewed);
      if (name && *name) hud_centred_line(28, name);
    }
    if (mode == RIDE_VIEW || mode == CHASE_VIEW) riding_hud(viewed);
    statistics_hud(viewed);
  }
  if (program.paused && run_options.show_pause_text) hud_centred_line(1, "Paused");
  bool local = viewed >= 0 && viewed < MAX_BIKES && program.slots[viewed].bike &&
               program.slots[viewed].kind == LOCAL_RIDER;
  if (local && program.connected && program.warmup)
    hud_centred_line(28, "Warmup mode - collisions disabled");
  menu_draw();
  overlay_end();
}

// The picture of the view mode: the viewed bike's rider or chase camera, the
// key, trackside or free camera, or the title. A trackside camera chosen with
// the digit keys replaces the bike's cameras.
void render_frame(int32_t width, int32_t height) {
  if (!window_draws()) return;
  ViewMode mode = program.view_mode;
  if (mode == TITLE_VIEW || !track.loaded) {
    draw_title_view(width, height, title_build_line(), nullptr);
    if (program.menu_state >= 0) {
      set_projection(width, height, settings.fov.value);
      overlay_begin(projection.half_width, projection.half_height);
      menu_draw();
      overlay_end();
    }
    return;
  }
  if (mode == EDITOR_VIEW) {
    gl_clear_frame(width, height);
    return;
  }
  set_projection(width, height, settings.fov.value);
  int32_t v = program.viewed_slot;
  const Bike* bike = v >= 0 && v < MAX_BIKES ? program.slots[v].bike : nullptr;
  bool track_camera =
      program.track_camera >= 0 && program.track_camera < track.objects.cameras.count;
  if (mode == KEY_CAMERA_VIEW || !bike)
    render_key_camera();
  else if (track_camera)
    render_track_camera();
  else if (mode == CHASE_VIEW)
    render_chase_view(bike, program.slots[v].kind == LOCAL_RIDER);
  else
    render_rider_view(bike, v);
  render_overlays(mode, v);
}

void render_loading_screen(const char* text) {
  if (!window_draws()) return;
  draw_title_view(main_loop_state.window_width, main_loop_state.window_height, title_build_line(),
                  text);
}

// The current picture drawn again into the back buffer and read from there.
bool render_screenshot(const char* path) {
  if (!window_draws()) return false;
  int32_t width = main_loop_state.window_width, height = main_loop_state.window_height;
  if (width <= 0 || height <= 0) return false;
  render_frame(width, height);
  return gl_write_png(path, width, height);
}

void render_video_frame(int32_t width, int32_t height) {
  if (window_draws()) gl_write_ppm(stdout, width, height);
}

void render_finish() {
  if (window_draws()) gl_finish();
}

void render_delete_textures() {
  scene_free();
  textures_purge(true);
}
void render_delete_models() { models_purge(true); }
void render_delete_fonts() {
  if (window_draws()) fonts_free();
}
void render_delete_shaders() {
  if (!window_draws()) return;
  gl_renderer_shutdown();
  terrain_render_hooks.framebuffer_objects = false;
  terrain_render_hooks.shaders = false;
}
void terrain_frame_update() { terrain_lod_update(TERRAIN_LOD_BUDGET); }

bool net_connected() { return false; }
void net_tick() {}
void net_disconnect() {}
void net_library_shutdown() {}

static void set_playback_demo(const char* path) { session_options.demo_path = path; }
static void force_reload() { session_options.force_reload = true; }
// A series moto left for another session keeps the order it had.
static void leave_series_moto() {
  if (series_chosen >= 0 && program.session_loaded) series_standings_save();
}
static bool menu_session_start(const char* track_name, const int32_t* lineup, bool playback,
                               bool record, int32_t ticks, int32_t laps, int32_t skill) {
  leave_series_moto();
  net_disconnect();
  return session_start(track_name, lineup, playback, record, ticks, laps, skill);
}
static void series_start(int32_t index, bool enter) {
  if (enter) {
    if (series_chosen == index) return;
    leave_series_moto();
    series_select(index);
    series_event_start();
  } else {
    leave_series_moto();
    series_moto_start(index);
  }
}
static void switch_video_mode(int32_t index) {
  const VideoModeRow* row = video_mode_at(index);
  if (!row) return;
  int32_t depth = run_options.color_depth & 0xFF;
  if (strcmp(row->label, "Windowed") == 0)
    platform.window->set_mode(settings.xres, settings.yres, depth);
  else
    platform.window->set_mode(row->width, row->height, depth | WINDOW_FULLSCREEN);
}

void menu_actions_install() {
  menu_reset();
  console_reset();
  menu_actions.session_start = menu_session_start;
  menu_actions.set_playback_demo = set_playback_demo;
  menu_actions.series_start = series_start;
  menu_actions.switch_video_mode = switch_video_mode;
  menu_actions.force_reload = force_reload;
}

void menu_cursor(int32_t x, int32_t y, bool button_down, bool moved) {
  menu_pointer(x, y, button_down);
  if (!button_down)
    menu_hover();
  else if (moved)
    menu_key(MENU_DRAG_KEY);
}
bool editor_key(int32_t) { return false; }
void editor_tick() {}
void editor_apply_terrain() {}
