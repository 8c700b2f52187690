// Placeholders for subsystems that have not landed yet. Each returns the
// value that makes the caller carry on as if the subsystem had nothing to
// do (no shapes to check, no session, nothing to draw or play).
#include "game/subsystems.h"

#include <cstdio>

#include "core/config.h"
#include "core/loading.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "platform/log.h"
#include "platform/platform.h"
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

void menu_key(int32_t) {}
void menu_cursor(bool, bool) {}
bool editor_key(int32_t) { return false; }
void editor_tick() {}
void editor_apply_terrain() {}
