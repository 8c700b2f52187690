// main_loop: draw, sound, frame timing, then the ticks the time pays for.
#include "game/main_loop.h"

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/program.h"
#include "game/session.h"
#include "game/subsystems.h"
#include "physics/rider_control.h"
#include "platform/platform.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/scene/scene.h"
#include "sound/audio_device.h"
#include "sound/engine_sound.h"
#include "track/track.h"
#include "ui/controls.h"
#include "ui/menu.h"

FixedKeys fixed_keys;
MainLoopState main_loop_state;
MainLoopHooks main_loop_hooks;

namespace {

bool viewed_is_local() {
  int32_t v = program.viewed_slot;
  return v >= 0 && v < MAX_BIKES && program.slots[v].bike && program.slots[v].kind == LOCAL_RIDER;
}

bool has_viewed_bike() {
  int32_t v = program.viewed_slot;
  return v >= 0 && v < MAX_BIKES && program.slots[v].bike;
}

void step_viewed_bike(int32_t direction) {
  // A watched local rider keeps the view on itself unless spying is on or the warm-up is running.
  if (viewed_is_local() && !settings.spy && !program.warmup) return;
  int32_t position = -1;
  for (int32_t i = 0; i < program.view_order_count; i++)
    if (program.view_order[i] == program.viewed_slot) position = i;
  // A viewed slot missing from view_order leaves position at -1, so either direction lands on the
  // first entry; stepping clamps at both ends rather than wrapping.
  if (program.view_order_count == 0) return;
  int32_t next = position + direction;
  if (next < 0) next = 0;
  if (next >= program.view_order_count) next = program.view_order_count - 1;
  program.viewed_slot = program.view_order[next];
}

void take_screenshot() {
  const char* home = home_dir();
  if (!home) return;
  char name[64];
  // The number is one past the highest existing screenshot file in the home directory: with
  // screenshot012.png present, the next is screenshot013.png.
  snprintf(name, sizeof name, "screenshot%03d.png", next_screenshot_number(home));
  char* path = join(home, (const char*)name);
  if (!path) return;
  if (render_screenshot(path)) print_messagef("Saved \"%s\"", name);
  mem_free(path);
}

// "--debug": every key event in the log as the tick loop takes it.
void log_key_event(const InputEvent& event) {
  // Codes 0..255 are logged as characters, without their press or release.
  if (event.code >= 0 && event.code < 256) {
    log_printf("Key event: character %d\n", (int)event.code);
    return;
  }
  const char* name = key_name(event.code);
  log_printf("Key event: %s %s\n", name ? name : "?", event.pressed ? "pressed" : "released");
}

bool is_full_screen_toggle(int32_t code) {
  if (code == fixed_keys.f11) return true;
  return main_loop_state.alt_down && (code == fixed_keys.enter || code == fixed_keys.keypad_enter);
}

bool is_binding(int32_t code, BindingIndex b) {
  return binding_is_key(&settings.bindings[b], code);
}

// Riding input for the tick (steps f to h); false skips the rest of it.
bool tick_controls() {
  bool menu_open = program.menu_state >= 0;
  bool online = net_connected();
  // Offline, an open menu over the local rider stops the tick here; online the tick goes on.
  if (menu_open && viewed_is_local() && !online) return false;
  // The editor takes the tick's input itself. Offline nothing more runs; online the session is
  // unpaused and the tick continues.
  if (program.view_mode == EDITOR_VIEW) {
    editor_tick();
    if (!online) return false;
    program.paused = false;
    return true;
  }
  // With a menu open (over a robot, or online) or on the title screen, the tick runs on but no
  // riding controls are applied.
  if (menu_open || program.view_mode == TITLE_VIEW) return true;
  const float* c = program.controls;
  if (viewed_is_local()) {
    Bike* bike = program.slots[program.viewed_slot].bike;
    if (bike) controls_apply(bike, c);
    // In time trial, backing up can abort the attempt.
    if (race_session.time_trial && settings.time_trial_abort.index == 1 && c[BACK_UP] > 0.5)
      time_trial_restart();
  } else if (program.view_mode == CHASE_VIEW) {
    // Full steering turns the chase camera by pi/512 per tick, which is pi/4 per second at 128
    // ticks, and the angle is kept within -pi..pi.
    program.orbit_angle += c[STEER] * M_PI / 512;
    if (program.orbit_angle > M_PI) program.orbit_angle -= 2 * M_PI;
    if (program.orbit_angle < -M_PI) program.orbit_angle += 2 * M_PI;
    // Throttle pulls the camera in by 1/64 per tick down to 0.25, and the front brake pushes it
    // out by 1/64 with no limit.
    if (c[THROTTLE] > 0.5) program.orbit_distance = fmax(0.25, program.orbit_distance * 63 / 64);
    if (c[FRONT_BRAKE] > 0.5) program.orbit_distance *= 65.0 / 64;
    program.orbit_height += TICK_SECONDS * c[SHIFT];
  } else if (program.view_mode == KEY_CAMERA_VIEW) {
    bool high = c[SIT_DAB] >= 0.5;
    // The names flip on the rising edge only, so holding the control flips them once.
    if (high && !program.sit_dab_was_high) program.key_camera_names = !program.key_camera_names;
    program.sit_dab_was_high = high;
  }
  // The trackside camera aims; the free camera flies in the key camera view.
  camera_tick(c, !viewed_is_local() && program.view_mode == KEY_CAMERA_VIEW);
  if (online) program.paused = false;
  return true;
}

void run_one_tick(ClockValue now, double behind) {
  // Controls start from zero on every tick and are formed anew from the held bindings.
  for (float& c : program.controls) c = 0;
  InputEvent event;
  // Behind is how far this tick lies before the frame's target, and only events due by now minus
  // that time are taken. A frame that runs three ticks therefore spreads its input over them: the
  // first tick, 2 ticks behind, stops about 15.6 ms before now, and the last takes everything
  // left.
  if (behind > 1e-9) {
    ClockValue deadline = clock_add_micros(now, -(int64_t)std::llround(behind * 1e6));
    while (input_next_due(deadline, &event)) handle_key_event(event);
  } else {
    while (input_next(&event)) handle_key_event(event);
  }
  if (capture_active()) capture_update(clock_seconds(now));
  controls_form(program.controls);
  if (main_loop_hooks.after_controls)
    main_loop_hooks.after_controls(program.ticks_run, program.controls, main_loop_hooks.user);

  // net_tick runs even while paused. Simulation waits for a loaded session and, online, for a
  // known server tick.
  if (!tick_controls()) return;
  net_tick();
  if (program.paused || !program.session_loaded) return;
  if (net_connected() && program.server_tick <= 0) return;
  simulate_tick();
  sound_record_tick();  // "--record-audio": this tick's sound into the file
}

}  // namespace

void fixed_keys_resolve() {
  fixed_keys.up = key_code("up");
  fixed_keys.down = key_code("down");
  fixed_keys.left = key_code("left");
  fixed_keys.right = key_code("right");
  fixed_keys.enter = key_code("enter");
  fixed_keys.keypad_enter = key_code("keypad enter");
  fixed_keys.esc = key_code("esc");
  fixed_keys.pause = key_code("pause");
  fixed_keys.cursor_left = key_code("cursor-left");
  fixed_keys.cursor_right = key_code("cursor-right");
  fixed_keys.page_up = key_code("page up");
  fixed_keys.page_down = key_code("page down");
  fixed_keys.close = key_code("close");
  fixed_keys.f11 = key_code("f11");
  fixed_keys.left_alt = key_code("0x38");
  fixed_keys.right_alt = key_code("0x138");
}

void toggle_full_screen() {
  // Only the low byte of the colour depth is passed. Full screen asks for a 0x0 size with
  // WINDOW_FULLSCREEN, and video mode index 1 marks the windowed mode.
  int32_t depth = run_options.color_depth & 0xFF;
  if (settings.video_mode.index == 1) {
    settings.video_mode.index = 0;
    platform.window->set_mode(0, 0, depth | WINDOW_FULLSCREEN);
  } else {
    settings.video_mode.index = 1;
    platform.window->set_mode(settings.xres, settings.yres, depth);
  }
}

int32_t track_camera_count() { return track.objects.cameras.count; }

int32_t next_screenshot_number(const char* directory) {
  int32_t highest = 0;
  DIR* dir = opendir(directory);
  // An unreadable directory gives 1.
  if (!dir) return 1;
  while (dirent* entry = readdir(dir)) {
    int n = 0;
    // Any name that starts with screenshot followed by digits counts, whatever its extension. Gaps
    // are never refilled: files 7 and 12 give 13.
    if (strncmp(entry->d_name, "screenshot", 10) == 0 &&
        sscanf(entry->d_name + 10, "%d", &n) == 1 && n > highest)
      highest = n;
  }
  closedir(dir);
  return highest + 1;
}

void view_mode_fix_up() {
  // The rules run in order and later ones win: with no viewed bike the key camera view is forced,
  // and with no session the title view is forced over everything. A local rider in the key camera
  // view goes back to the ride view.
  if (program.session_loaded && program.view_mode == TITLE_VIEW) program.view_mode = RIDE_VIEW;
  if (viewed_is_local() && program.view_mode != EDITOR_VIEW && program.view_mode != RIDE_VIEW &&
      program.view_mode != CHASE_VIEW)
    program.view_mode = RIDE_VIEW;
  if (!has_viewed_bike()) program.view_mode = KEY_CAMERA_VIEW;
  if (!program.session_loaded) program.view_mode = TITLE_VIEW;
}

void view_mode_cycle() {
  // The cycle runs ride, chase (or editor under the editor option, which applies its terrain when
  // left), key camera, ride. For a local rider, view_mode_fix_up turns key camera back into ride
  // on the next frame.
  switch (program.view_mode) {
    case RIDE_VIEW: program.view_mode = run_options.editor ? EDITOR_VIEW : CHASE_VIEW; break;
    case EDITOR_VIEW:
      editor_apply_terrain();
      program.view_mode = CHASE_VIEW;
      break;
    case CHASE_VIEW: program.view_mode = KEY_CAMERA_VIEW; break;
    case KEY_CAMERA_VIEW: program.view_mode = RIDE_VIEW; break;
    case SPECTATE_VIEW: program.view_mode = RIDE_VIEW; break;
    case TITLE_VIEW: break;
  }
}

void handle_key_event(const InputEvent& event) {
  int32_t code = event.code;
  bool pressed = event.pressed != 0;
  if (debug_level > 0) log_key_event(event);
  // Close is checked first, so it works in every state, menus and capture included.
  if (code == KEY_CLOSE) {
    if (pressed) program.quit = true;
    return;
  }
  // The Alt state follows both presses and releases and is set before the toggle check, so
  // Alt+Enter is seen.
  if (code == fixed_keys.left_alt || code == fixed_keys.right_alt)
    main_loop_state.alt_down = pressed;
  if (pressed && is_full_screen_toggle(code)) {
    toggle_full_screen();
    return;
  }
  // Bindings see releases as well as presses; everything below acts on presses only.
  binding_key_event(code, pressed);
  if (code == fixed_keys.cursor_left) main_loop_state.cursor_left_down = pressed;
  if (!pressed) return;

  // While capture is active every press goes to it, and Esc cancels it.
  if (capture_active()) {
    if (code == fixed_keys.esc) {
      capture_cancel();
    } else {
      capture_key(code);
    }
    return;
  }
  if (code == fixed_keys.esc) {
    // Esc opens menu 0 when no menu is open, and otherwise closes the menu.
    menu_open(program.menu_state < 0 ? 0 : -1);
    return;
  }
  if (program.menu_state >= 0) {
    menu_key(code);
    // A menu choice may have ended the session; the title view then shows at once.
    if (!program.session_loaded) program.view_mode = TITLE_VIEW;
    return;
  }
  // Chat opens menu 16 from any view except the editor.
  if (is_binding(code, BIND_CHAT) && program.view_mode != EDITOR_VIEW) {
    menu_open(16);
    return;
  }
  if (program.view_mode == TITLE_VIEW) return;
  // Keys the editor takes are not also handled as game keys.
  if (program.view_mode == EDITOR_VIEW && editor_key(code)) return;

  if (is_binding(code, BIND_PAUSE)) {
    if (!net_connected()) program.paused = !program.paused;
  } else if (is_binding(code, BIND_STEP)) {
    // While paused, this advances exactly one tick.
    if (program.paused && program.session_loaded) simulate_tick();
  } else if (code == '\t') {
    view_mode_cycle();
  } else if (is_binding(code, BIND_REWIND)) {
    demo_seek_seconds(-1.0);
  } else if (is_binding(code, BIND_SKIP)) {
    demo_seek_seconds(1.0);
  } else if (is_binding(code, BIND_PREV)) {
    step_viewed_bike(-1);
  } else if (is_binding(code, BIND_NEXT)) {
    step_viewed_bike(1);
  } else if (is_binding(code, BIND_SCREENSHOT)) {
    if (program.view_mode != EDITOR_VIEW) take_screenshot();
  } else if (code >= '0' && code <= '9') {
    // Digit n picks trackside camera n-1, clamped to the last one. With 5 cameras, 3 gives 2 and 9
    // gives 4, and 0 gives -1; with no track every digit gives -1.
    int32_t digit = code - '0';
    int32_t cameras = track_camera_count();
    program.track_camera = (digit < cameras ? digit : cameras) - 1;
  }
}

void main_loop_run_ticks(ClockValue now) {
  FrameTimer& t = main_loop_state.timer;
  // Each pass moves simulation_time one tick toward target_time. The 1e-9 margin keeps a shortfall
  // caused only by rounding from running an extra tick, and quit stops the loop mid-frame.
  while (t.simulation_time + 1e-9 < t.target_time && !program.quit) {
    t.simulation_time += TICK_SECONDS;
    run_one_tick(now, t.target_time - t.simulation_time);
    program.ticks_run++;
    // A negative tick limit means none; otherwise the program quits after exactly that many ticks.
    if (run_options.ticks >= 0 && program.ticks_run >= run_options.ticks) program.quit = true;
  }
}

bool main_loop_frame() {
  // A frame runs in a fixed order: view fix-up, drawing, menus, sound, timing (which may sleep),
  // cursor, then the ticks the measured time pays for.
  if (platform.quit_signal) program.quit = true;
  view_mode_fix_up();

  FrameRect rect;
  if (platform.window->frame_begin(&rect)) {
    main_loop_state.window_width = rect.width;
    main_loop_state.window_height = rect.height;
    // In the windowed mode (index 1) the window's size is written back, so toggle_full_screen
    // restores a resized window.
    if (settings.video_mode.index == 1) {
      settings.xres = rect.width;
      settings.yres = rect.height;
    }
    if (platform.window->draws) {
      render_frame(rect.width, rect.height);
      if (run_options.record_video && !program.paused && program.view_mode != TITLE_VIEW)
        render_video_frame(rect.width, rect.height);
      if (run_options.glfinish) render_finish();
    }
    // A failed frame_end ends the loop at once.
    if (!platform.window->frame_end()) return false;
  }
  menu_frame(main_loop_state.window_width, main_loop_state.window_height);

  if (platform.audio) {
    double master;
    // Sound is silent when paused or editing, full with no menu open, and with a menu open silent
    // over a local rider or at a quarter otherwise. The volume setting then scales it by a tenth,
    // so a value of 10 gives the full level.
    if (program.paused || program.view_mode == EDITOR_VIEW)
      master = 0;
    else if (program.menu_state < 0)
      master = 1;
    else
      master = viewed_is_local() ? 0 : 0.25;
    audio_frame_sounds(master * settings.volume.value * 0.1);
    sound_frame_done();
  }

  // The params are zero-initialised, so fields not set below, such as start_tick, stay 0.
  FrameTimingParams params = {};
  params.lock_fps = run_options.lock_fps;
  params.warp = run_options.warp;
  params.connected = net_connected();
  params.server_tick = program.server_tick;
  params.local_tick = program.tick;
  frame_timing_step(main_loop_state.timer, program.frame_stats, params, &program.clock);

  if (main_loop_state.cursor_axes_open) {
    int32_t x = axis_read(main_loop_state.cursor_x);
    int32_t y = axis_read(main_loop_state.cursor_y);
    // Comparing with the last reading lets the menu tell a still cursor from one that moved.
    bool moved = x != main_loop_state.last_cursor_x || y != main_loop_state.last_cursor_y;
    main_loop_state.last_cursor_x = x;
    main_loop_state.last_cursor_y = y;
    if (program.menu_state >= 0) menu_cursor(x, y, main_loop_state.cursor_left_down, moved);
  }

  // frame_start now holds the clock reading taken after any sleep.
  main_loop_run_ticks(main_loop_state.timer.frame_start);

  // Under warp, once the leader finishes, a new race starts with the line-up rotated one place
  // right: A,B,...,Z becomes Z,A,B,...
  if (run_options.warp && program.session_loaded && race_leader_finished()) {
    int32_t last = program.lineup[MAX_BIKES - 1];
    memmove(&program.lineup[1], &program.lineup[0], sizeof(int32_t) * (MAX_BIKES - 1));
    program.lineup[0] = last;
    // The next race runs on the track being raced, which "--track" may have
    // chosen over the configured one.
    const char* next_track = track.loaded && track.name ? track.name : settings.track;
    session_start(next_track, program.lineup, false, settings.record.index == 1,
                  (int32_t)settings.minutes.value * 60 * TICKS_PER_SECOND,
                  (int32_t)settings.laps.value, settings.skill.index);
  }
  if (program.session_loaded) terrain_frame_update();
  // Messages expire by the program clock, which frame timing advanced by the scaled step.
  message_history_expire(message_history, program.clock);
  return !program.quit;
}

void main_loop() {
  // The timer is started once here, so the first frame measures from this moment.
  frame_timer_start(main_loop_state.timer);
  while (!program.quit) {
    if (!main_loop_frame()) break;
  }
}
