// The shutdown sequence, each step shown and logged.
#include <cstdio>

#include "core/config.h"
#include "core/files.h"
#include "core/loading.h"
#include "core/messages.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/session.h"
#include "game/skins.h"
#include "game/startup.h"
#include "game/subsystems.h"
#include "physics/world.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "race/series.h"
#include "sound/audio_device.h"
#include "sound/engine_sound.h"
#include "ui/controls.h"
#include "ui/menu.h"

// Runs after the main loop, or straight after start-up when the window never became drawable. It
// always returns 0, which program_run passes on as the exit status.
int shutdown_sequence() {
  log_printf("Ran %lld ticks\n", (long long)program.ticks_run);
  // 1.
  if (net_connected()) net_disconnect();
  // 2.
  bikes_free_all();
  // Bikes go first, then the session, then the physics world, because a bike's wheels are bodies
  // read through the physics library.
  session_free();
  physics_world_destroy();
  // 3.
  log_loading_message("Freeing memory (1)");
  message_history_clear(message_history);
  // 4.
  log_loading_message("Closing input devices");
  // The flag is set only when both cursor axes opened at start-up, and clearing it keeps a later
  // pass from closing them twice.
  if (main_loop_state.cursor_axes_open) {
    axis_close(main_loop_state.cursor_x);
    axis_close(main_loop_state.cursor_y);
    main_loop_state.cursor_axes_open = false;
  }
  bindings_release();
  // 5.
  log_loading_message("Closing audio");
  sound_device_close();
  engine_sound_tables_free();
  // 6.
  log_loading_message("Writing config files");
  // The configuration is written while the skin lists still exist, since the texture settings'
  // options point into those lists until skin_lists_free detaches them.
  config_write();
  // 7.
  net_library_shutdown();
  // 8.
  log_loading_message("Freeing memory (2)");
  series_list_free();
  track_list_free();
  // 9.
  log_loading_message("Freeing memory (3)");
  skin_lists_free();
  menu_lists_free();
  demo_list_free();
  video_mode_list_free();
  // 10.
  log_loading_message("Freeing file list");
  file_list_free();
  // 11.
  log_loading_message("Freeing memory (4)");
  bike_catalogue_free();
  // 12.
  log_loading_message("Deleting textures");
  // Fonts and shaders are freed only while the window still draws and is open, so these steps must
  // come before the window closes.
  render_delete_textures();
  log_loading_message("Deleting models");
  render_delete_models();
  render_delete_fonts();
  render_delete_shaders();
  // 13.
  if (platform.window->is_open()) platform.window->close();
  input_devices_close();
  headless_input_reset();
  input_reset();
  log_printf("Shutdown complete\n");
  log_printf(nullptr);
  string_pool_free();
  mem_report_leaks();
  sleep_for(1, 0);
  return 0;
}
