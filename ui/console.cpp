// The chat/console line: editing, history, scrolling, the command words and
// chat lines.
#include "ui/console.h"

#include <epoxy/gl.h>
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/rider_control.h"
#include "race/demo.h"
#include "render/gl.h"
#include "render/scene/camera.h"
#include "render/scene/hud.h"
#include "render/text.h"
#include "sound/engine_sound.h"
#include "track/track.h"
#include "ui/menu_internal.h"

// console_reset sets history_cursor to -1 after zeroing, which a plain zeroed state would not do.
ConsoleState console;

namespace {

// %.60s cuts the name at 60 characters.
void on_off(const char* name, bool on) { print_messagef("%.60s %s", name, on ? "ON" : "OFF"); }

int32_t viewed_slot_with_bike() {
  int32_t v = program.viewed_slot;
  // Gives the viewed slot only if it is in 0..MAX_BIKES-1 and has a bike, and -1 otherwise.
  // Commands that need a bike check this first.
  return v >= 0 && v < MAX_BIKES && program.slots[v].bike ? v : -1;
}

// The word matches exactly (commands without arguments).
bool is_word(const char* text, const char* word) { return strcmp(text, word) == 0; }

// The word followed by white space or the end; *args after it. With
// leading_space, white space before the word is allowed.
bool takes(const char* text, const char* word, const char** args, bool leading_space = false) {
  if (leading_space)
    while (*text == ' ' || *text == '\t') text++;
  // With the word "pipe", both "pipe 1 2" and "pipe" match, with args "1 2" and "" respectively,
  // but "pipes" does not. Blanks after the word are skipped, so args starts at the first argument.
  size_t n = strlen(word);
  if (strncmp(text, word, n) != 0) return false;
  char next = text[n];
  if (next != 0 && next != ' ' && next != '\t') return false;
  *args = text + n;
  while (**args == ' ' || **args == '\t') (*args)++;
  return true;
}

// The words that need an argument: the word and at least one blank.
bool takes_argument(const char* text, const char* word, const char** args) {
  size_t n = strlen(word);
  // Unlike takes, the bare word is rejected. A lone "bbopt" therefore falls through to the unknown
  // case and stays on the line.
  if (strncmp(text, word, n) != 0 || (text[n] != ' ' && text[n] != '\t')) return false;
  *args = text + n;
  while (**args == ' ' || **args == '\t') (*args)++;
  return true;
}

// Starts from the class defaults, and sscanf overwrites only as many values as the line gives, in
// order. "pipe 0.5" changes only the length and keeps the default spread, gain and 0..15 range.
// Without a viewed bike nothing happens; "Pipe updated" is printed even when the slot has no
// sound.
void pipe_command(const char* args) {
  int32_t v = viewed_slot_with_bike();
  if (v < 0) return;
  const Bike* bike = program.slots[v].bike;
  double length, spread, gain;
  const char* bike_class = bike->info.bike_class ? bike->info.bike_class : "";
  pipe_defaults(bike_class, &length, &spread, &gain);
  int first = 0, last = 15;
  sscanf(args, "%lf %lf %lf %d %d", &length, &spread, &gain, &first, &last);
  if (program.slots[v].sound)
    set_pipe(&program.slots[v].sound->engine.profile, length, spread, gain, first, last);
  print_message("Pipe updated");
}

void list_files(const char* pattern) {
  char line[1024];
  size_t n = strlen(pattern);
  // The list ends when file_list_describe returns false. An empty pattern keeps every line;
  // otherwise a line is kept when the pattern appears anywhere in it, ignoring case.
  for (int32_t i = 0; file_list_describe(i, line, sizeof line); i++) {
    if (n) {
      bool found = false;
      for (const char* p = line; *p && !found; p++) found = strncasecmp(p, pattern, n) == 0;
      if (!found) continue;
    }
    print_message(line);
  }
}

// Prints the eight counts paired with their rates and zeroes each one, so every call shows the
// counts since the previous call.
void fps_histogram() {
  char text[256];
  int32_t at = 0;
  static const int32_t rates[8] = {128, 64, 32, 16, 8, 4, 2, 1};
  for (int32_t k = 0; k < 8; k++) {
    at += snprintf(text + at, sizeof text - (size_t)at, "%d=%d ", rates[k],
                   program.frame_stats.histogram[k]);
    program.frame_stats.histogram[k] = 0;
  }
  print_message(text);
}

void list_keys() {
  const GrowArray<CameraKey>& keys = scene_cameras.keys;
  for (int32_t i = 0; i < keys.count; i++) {
    const CameraKey& k = keys.data[i];
    // The time is the key's tick converted to seconds by TICK_SECONDS.
    print_messagef("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f",
                   k.position[0], k.position[1], k.position[2], k.orientation[0], k.orientation[1],
                   k.orientation[2], k.orientation[3], k.tick * TICK_SECONDS);
  }
}

// Only the bike of a local rider in the viewed slot gets a setup that has just been read.
Bike* local_bike() {
  int32_t v = viewed_slot_with_bike();
  return v >= 0 && program.slots[v].kind == LOCAL_RIDER ? program.slots[v].bike : nullptr;
}

// c is the line after its leading slash. Returns true whenever a word is recognised, even when the
// command printed a usage line or did nothing. It returns false only for an unknown word, which
// console_key then leaves on the line for correction.
bool run_command(const char* c) {
  const char* a = nullptr;
  if (is_word(c, "savetrackinfo")) {
    if (track.loaded) track_info_save();
  } else if (is_word(c, "renderstats")) {
    hud_render_stats_restart();
  } else if (is_word(c, "togglespy")) {
    settings.spy = !settings.spy;
    on_off("Spy mode", settings.spy);
  } else if (is_word(c, "togglegraph")) {
    hud_toggle_graph();
    on_off("Suspension graph", hud.graph_on);
  } else if (takes_argument(c, "bbopt", &a)) {
    // If the argument is not a number, sscanf leaves the setting unchanged and the message shows
    // the old value.
    sscanf(a, "%d", &settings.billboard_optimize_lookahead);
    print_messagef("Billboard optimization window is now %d",
                   settings.billboard_optimize_lookahead);
  } else if (takes(c, "pipe", &a)) {
    pipe_command(a);
  } else if (takes_argument(c, "namedemo", &a)) {
    demo_name_command(a);
  } else if (takes(c, "camangle", &a)) {
    // Without a viewed bike the command is taken silently.
    if (viewed_slot_with_bike() < 0) return true;
    float yaw, pitch;
    if (sscanf(a, "%f %f", &yaw, &pitch) != 2) {
      print_message("Usage: camangle <yaw> <pitch>");
      return true;
    }
    // Degrees become radians, so 90 becomes about 1.5708.
    scene_cameras.free.yaw = yaw * (float)M_PI / 180;
    scene_cameras.free.pitch = pitch * (float)M_PI / 180;
    print_message("Camera aimed");
  } else if (takes(c, "fov", &a)) {
    float degrees;
    if (sscanf(a, "%f", &degrees) != 1) {
      print_message("Usage: fov <degrees>");
      return true;
    }
    // The value is clamped to 10..170, so "fov 200" sets 170.
    number_assign(&settings.fov, degrees < 10 ? 10 : degrees > 170 ? 170 : degrees);
    print_message("fov set");
  } else if (is_word(c, "fpshist")) {
    fps_histogram();
  } else if (is_word(c, "forcereload")) {
    if (menu_actions.force_reload) menu_actions.force_reload();
    print_message("Track will be reloaded on next restart");
  } else if (takes_argument(c, "readsetup", &a)) {
    if (setup_file_read(a)) {
      if (Bike* bike = local_bike()) apply_setup(bike);
      print_message("Setup updated");
    } else {
      print_message("Error reading setup");
    }
  } else if (takes_argument(c, "writesetup", &a)) {
    if (setup_file_write(a)) print_message("Setup written");
  } else if (is_word(c, "addkey")) {
    if (key_camera_add()) print_message("Keyframe added");
  } else if (is_word(c, "deletekey") || is_word(c, "rmkey")) {
    if (key_camera_delete()) print_message("Keyframe deleted");
  } else if (is_word(c, "clearkeys")) {
    key_camera_clear();
    print_message("Keyframes cleared");
  } else if (is_word(c, "listkeys")) {
    list_keys();
  } else if (is_word(c, "togglekeycam")) {
    scene_cameras.key_camera_on = !scene_cameras.key_camera_on;
    on_off("Keycam mode", scene_cameras.key_camera_on);
  } else if (is_word(c, "togglefps")) {
    settings.draw_fps = !settings.draw_fps;
    on_off("FPS display", settings.draw_fps);
  } else if (is_word(c, "toggletime")) {
    settings.draw_time = !settings.draw_time;
    on_off("Time display", settings.draw_time);
  } else if (is_word(c, "toggleping")) {
    settings.draw_ping = !settings.draw_ping;
    on_off("Ping display", settings.draw_ping);
  } else if (is_word(c, "togglespeed")) {
    settings.draw_speed = !settings.draw_speed;
    on_off("Speed display", settings.draw_speed);
  } else if (takes(c, "sendfile", &a, true)) {
    // Files go to the race server; there is none without a connection.
    print_message("Not connected to server");
  } else if (takes(c, "listfiles", &a, true)) {
    // The leading_space form also accepts blanks before the word. a, which may be empty, is the
    // filter.
    list_files(a);
  } else if (takes_argument(c + strspn(c, " \t"), "messagelines", &a)) {
    sscanf(a, "%d", &settings.message_lines);
    print_messagef("Maximum showing messages is now %d", settings.message_lines);
  } else if (takes_argument(c + strspn(c, " \t"), "demobackups", &a)) {
    sscanf(a, "%d", &settings.demo_backups);
    print_messagef("Now keeping %d demo backups", settings.demo_backups);
  } else if (takes_argument(c + strspn(c, " \t"), "mapscale", &a)) {
    // scale starts at the current value, so an argument that is not a number keeps it. The result
    // is clamped to 0.125..8.
    float scale = settings.map_scale;
    sscanf(a, "%f", &scale);
    settings.map_scale = scale < 0.125f ? 0.125f : scale > 8 ? 8 : scale;
    print_messagef("Map scale set to %f", settings.map_scale);
  } else {
    return false;
  }
  return true;
}

void chat(const char*) {
  // A second chat less than CHAT_SPAM_SECONDS after the last accepted one is refused and does not
  // move last_chat. The text itself is not used here.
  if (console.chatted && program.clock - console.last_chat < CHAT_SPAM_SECONDS) {
    print_message("No one likes a spammer");
    return;
  }
  console.chatted = true;
  console.last_chat = program.clock;
  // Chat needs a race server; the network client queues it once connected.
  print_message("Not connected to server");
}

void history_store(const char* line) {
  // Moves the newest-first history down one place and drops the oldest when full. With 100 entries
  // n is 99, so entries 0..98 move to 1..99 and the old entry 99 is overwritten.
  int32_t n = console.history_count < CONSOLE_HISTORY ? console.history_count : CONSOLE_HISTORY - 1;
  memmove(console.history[1], console.history[0], sizeof console.history[0] * (size_t)n);
  snprintf(console.history[0], sizeof console.history[0], "%s", line);
  if (console.history_count < CONSOLE_HISTORY) console.history_count++;
}

void set_line(const char* text) {
  snprintf(console.line, sizeof console.line, "%s", text);
  // Gives the menu's single text cursor to the console line and puts it at the end of the new
  // text.
  menu.text_owner = console.line;
  menu.text_cursor = (int32_t)strlen(console.line);
}

}  // namespace

void console_reset() {
  // Zeroes every field. A history_cursor of -1 means the live line is being edited.
  console = ConsoleState{};
  console.history_cursor = -1;
}

bool console_execute(const char* line) {
  if (!line) return false;
  // A slash or a backslash marks a command. Any other line, including an empty one, goes to chat
  // and counts as taken.
  if (line[0] == '/' || line[0] == '\\') return run_command(line + 1);
  chat(line);
  return true;
}

void console_key(int32_t code) {
  const MenuKeys& k = menu_keys();
  if (code == k.enter || code == k.keypad_enter) {
    char line[CONSOLE_LINE_MAX + 1];
    // The command runs on a copy of the line, and the copy is what gets stored in the history. A
    // taken line also clears the entry and returns to the live line.
    snprintf(line, sizeof line, "%s", console.line);
    if (!console_execute(line)) return;  // an unknown command stays on the line
    history_store(line);
    set_line("");
    console.history_cursor = -1;
  } else if (code == k.up) {
    // Up stops at the oldest entry. On the first step away from the live line (cursor -1), the
    // unfinished text is saved in edited so that Down can bring it back.
    if (console.history_cursor + 1 >= console.history_count) return;
    if (console.history_cursor < 0)
      snprintf(console.edited, sizeof console.edited, "%s", console.line);
    console.history_cursor++;
    set_line(console.history[console.history_cursor]);
  } else if (code == k.down) {
    // Down from entry 0 restores the saved live text. When already on the live line it does
    // nothing.
    if (console.history_cursor < 0) return;
    console.history_cursor--;
    set_line(console.history_cursor < 0 ? console.edited : console.history[console.history_cursor]);
  } else if (code == k.page_up) {
    // The page keys set how many message lines are scrolled back, within 0..CONSOLE_SCROLL_MAX.
    if (console.scroll < CONSOLE_SCROLL_MAX) console.scroll++;
  } else if (code == k.page_down) {
    if (console.scroll > 0) console.scroll--;
  } else {
    // Any other key goes to a temporary text field. With focus 0 it is the focused widget, so
    // menu_text_field edits console.line.
    MenuContext c{};
    c.pass = PASS_KEY;
    c.key = code;
    c.lines = 53;
    c.label_width = 1.5f;
    c.value_width = 60;
    menu.focus = 0;
    menu_place(c, 0.5f, 51.5f);
    menu_text_field(c, "> ", console.line, CONSOLE_LINE_MAX);
  }
}

void console_draw() {
  hud_text_layout(53);
  // The full window width in text units at 53 lines. With no overlay height it uses 4:3, giving 53
  // × 4/3 ≈ 70.7.
  float full = 53 * (overlay.hy > 0 ? overlay.hx / overlay.hy : 4.0f / 3.0f);
  draw_rect(0, 0, 0, 0.75f, 0, 1, full, -52);
  for (int32_t i = 0; i < 50; i++) {
    // Row 0 asks for history index scroll+49 and row 49 for index scroll. While scrolled back, row
    // 49 shows carets instead of its message.
    int32_t back = console.scroll + 49 - i;
    const char* text = i == 49 && console.scroll > 0 ? "^    ^    ^    ^    ^"
                                                     : message_history_line(message_history, back);
    glPushMatrix();
    glTranslatef(0.5f, -(float)i, 0);
    draw_text_shadowed(0.75f, 0.75f, 0.75f, 1, text);
    glPopMatrix();
  }
  MenuContext c{};
  c.pass = PASS_DRAW;
  c.lines = 53;
  c.label_width = 1.5f;
  c.value_width = full - 3;
  menu.focus = 0;
  menu_place(c, 0.5f, 51);
  menu_text_field(c, "> ", console.line, CONSOLE_LINE_MAX);
  glPopMatrix();
}
