// Menus without a window: focus and its limits, choice type-ahead, number
// sliders under the pointer, text fields, the chooser's pages, the New Race
// start with a rotated line-up, the exit screen, and the console commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/messages.h"
#include "core/program.h"
#include "platform/input.h"
#include "ui/console.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"

namespace {

// Holds the arguments of the last session_start call plus a count of calls; SetUp resets it for
// every test.
struct StartCall {
  int calls = 0;
  std::string track;
  int32_t lineup[MAX_BIKES] = {};
  bool time_trial = false, playback = false, record = false;
  int32_t ticks = -1, laps = -1, skill = -1;
};
StartCall started;

// Replaces the menu's session-start action. Every argument is copied into started, a null lineup
// marks a time trial, and success is always reported.
bool record_start(const char* track, const int32_t* lineup, bool playback, bool record,
                  int32_t ticks, int32_t laps, int32_t skill) {
  started.calls++;
  started.track = track ? track : "";
  // Copies all MAX_BIKES entries; lineup must point at that many values.
  started.time_trial = lineup == nullptr;
  if (lineup) memcpy(started.lineup, lineup, sizeof started.lineup);
  started.playback = playback;
  started.record = record;
  started.ticks = ticks;
  started.laps = laps;
  started.skill = skill;
  return true;
}

class MenuTest : public ::testing::Test {
 protected:
  // Internal names differ from shown titles, so tests can tell which one a search matched ("loop"
  // only occurs in a title) and which one is passed to session_start.
  TrackEntry tracks[2] = {{"alpha", "Alpha Track"}, {"practice", "Practice Loop"}};

  // Settings, program, run options, menu, console and message history are all reset before each
  // test. menu_actions is cleared and then given record_start.
  void SetUp() override {
    settings_init_defaults();
    program_init(program);
    run_options_init(run_options);
    menu_reset();
    console_reset();
    started = StartCall{};
    menu_actions = MenuActions{};
    menu_actions.session_start = record_start;
    // The track list points into this fixture, so TearDown clears it before the array is
    // destroyed.
    program.track_list.data = tracks;
    program.track_list.count = 2;
    program.selected_track = 0;
    message_history_clear(message_history);
  }
  void TearDown() override {
    program.track_list = {};
    program.menu_state = MENU_NONE;
    settings_init_defaults();
    run_options_init(run_options);
  }
  // One key in a frame of its own.
  static void key(const char* name) {
    // Each key gets a frame of its own, because keys after a screen change within the same frame
    // are dropped.
    menu_frame(640, 480);
    menu_key(key_code(name));
  }
  // One frame per character, for the same reason as key().
  static void typed(const char* text) {
    for (const char* p = text; *p; p++) {
      menu_frame(640, 480);
      menu_key((unsigned char)*p);
    }
  }
  // Index 0 is the newest message.
  static std::string last_message() { return message_history_line(message_history, 0); }
};

// Up at the first widget stays at 0. Twelve downs stop at the last widget, 8, and Enter on it
// opens MENU_EXIT.
TEST_F(MenuTest, FocusStopsAtTheFirstAndLastWidget) {
  menu_open(MENU_MAIN);
  key("up");
  EXPECT_EQ(menu.focus, 0);
  for (int i = 0; i < 12; i++) key("down");
  EXPECT_EQ(menu.focus, 8);  // "Quit", the ninth button
  key("enter");
  EXPECT_EQ(program.menu_state, MENU_EXIT);
}

// i downs reach button i. Every screen opens with focus 0, and on the screens other than exit,
// Enter there returns to MENU_MAIN.
TEST_F(MenuTest, MainMenuButtonsOpenTheirScreens) {
  const int32_t screens[] = {MENU_NEW_RACE,   MENU_PLAYBACK,    MENU_SERIES_LIST,
                             MENU_TIME_TRIAL, MENU_MULTIPLAYER, MENU_BIKE_SETUP,
                             MENU_GRAPHICS,   MENU_CONTROLS,    MENU_EXIT};
  for (int32_t i = 0; i < 9; i++) {
    SCOPED_TRACE(i);
    menu_open(MENU_MAIN);
    for (int32_t k = 0; k < i; k++) key("down");
    key("enter");
    EXPECT_EQ(program.menu_state, screens[i]);
    EXPECT_EQ(menu.focus, 0);
    if (screens[i] != MENU_EXIT) {  // each back button returns to the main menu
      key("enter");
      EXPECT_EQ(program.menu_state, MENU_MAIN);
    }
  }
}

// Enter opens New Race within the frame, and the down sent in that same frame is ignored; only the
// next frame's down moves focus to 1.
TEST_F(MenuTest, KeysAfterAScreenChangeWaitForTheNextFrame) {
  menu_open(MENU_MAIN);
  menu_frame(640, 480);
  menu_key(key_code("enter"));  // "New Race"
  menu_key(key_code("down"));   // same frame: dropped
  EXPECT_EQ(program.menu_state, MENU_NEW_RACE);
  EXPECT_EQ(menu.focus, 0);
  key("down");
  EXPECT_EQ(menu.focus, 1);
}

// Focus 3 is the bike choice. The expected index is whatever choice_find gives for "yz" starting
// from the original index, and the chosen text must contain "yz" in any case.
TEST_F(MenuTest, TypeAheadOnTheBikeChoice) {
  menu_open(MENU_BIKE_SETUP);
  for (int i = 0; i < 3; i++) key("down");  // the bike choice
  const ChoiceSetting& bike = settings.bike;
  int32_t first = bike.index;
  typed("yz");
  std::string chosen = choice_text(&bike);
  int32_t expected = choice_find(&bike, "yz", first);
  ASSERT_GE(expected, 0);
  EXPECT_EQ(bike.index, expected);
  EXPECT_NE(strcasestr(chosen.c_str(), "yz"), nullptr) << chosen;
  EXPECT_STREQ(menu.search, "yz");
  // A character that leaves no option matching is not added to the search, and the choice is
  // unchanged.
  typed("~");  // no option contains "yz~": dropped, the choice stays
  EXPECT_EQ(choice_text(&bike), chosen);
  EXPECT_STREQ(menu.search, "yz");
  menu_frame(640, 480);
  // Byte 8 clears the search. After that, "right" steps to the next option, wrapping at
  // bike.count.
  menu_key(8);  // backspace clears the search
  EXPECT_STREQ(menu.search, "");
  key("right");
  EXPECT_EQ(bike.index, (expected + 1) % bike.count);
}

TEST_F(MenuTest, SliderClicksNearTheBarEnd) {
  menu_open(MENU_NEW_RACE);
  menu_hover();
  for (int i = 0; i < 6; i++) key("down");  // "Laps"
  ASSERT_EQ(menu.focus, 6);
  const MenuRect row = menu.rects[6];
  float border = 480.0f / 32 * 0.125f;
  float bar_right = row.x1 - border;
  int32_t y = (int32_t)((row.y0 + row.y1) / 2);
  struct Case {
    float beyond;
    double expected;
  } cases[] = {{10, settings.laps.max}, {20, 3}};
  // Each case restarts from 3 laps. With the button held 10 px past the bar's end and then
  // "cursor-left", laps become the maximum; 20 px past leaves 3 unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beyond);
    number_assign(&settings.laps, 3);
    menu_pointer((int32_t)(bar_right + c.beyond), y, true);
    menu.focus = 6;
    key("cursor-left");
    EXPECT_EQ(settings.laps.value, c.expected);
  }
  // The last case left laps at 3, so a plain "left" lowers it by one to 2.
  key("left");
  EXPECT_EQ(settings.laps.value, 2);
}

// Number is focus 5 and holds three characters. The size 4 leaves room for the terminator.
TEST_F(MenuTest, TextFieldEditing) {
  menu_open(MENU_BIKE_SETUP);
  for (int i = 0; i < 5; i++) key("down");  // "Number", three characters
  snprintf(settings.number.text, 4, "12");
  typed("3");
  EXPECT_STREQ(settings.number.text, "123");
  key("left");
  key("left");
  // Traced: "123" with the cursor moved two places left sits after '1'. Inserting '9' pushes the
  // field past three characters, so the last '3' is dropped, giving "192".
  typed("9");  // a full field: the last character falls off
  EXPECT_STREQ(settings.number.text, "192");
  menu_frame(640, 480);
  // Byte 8 removes the character before the cursor ('9'), and byte 127 removes the one at the
  // cursor ('2').
  menu_key(8);
  EXPECT_STREQ(settings.number.text, "12");
  menu_frame(640, 480);
  menu_key(127);
  EXPECT_STREQ(settings.number.text, "1");
}

// The 23 options split into a page of 20 (a0..b9) and a page of 3 (c0..c2). Entries start at focus
// 2, and focus 22 is "Next Page".
TEST_F(MenuTest, ChooserLastPageSkipsEmptySlots) {
  static const char* const options[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7",
                                        "a8", "a9", "b0", "b1", "b2", "b3", "b4", "b5",
                                        "b6", "b7", "b8", "b9", "c0", "c1", "c2"};
  ChoiceSetting list = {"List", options, 23, 0, false, nullptr};
  menu_open_chooser("Choose", &list, CHOOSE_SKIN, MENU_BIKE_SETUP);
  // Down from c2 jumps over the empty slots to focus 22, and up comes back to 4. Enter selects
  // list index 22 and returns to the screen that opened the chooser.
  menu.focus = 22;
  key("enter");  // "Next Page"
  EXPECT_EQ(menu.chooser_page, 1);
  menu.focus = 4;  // the third entry of the page, "c2"
  key("down");
  EXPECT_EQ(menu.focus, 22);
  key("up");
  EXPECT_EQ(menu.focus, 4);
  key("enter");
  EXPECT_EQ(list.index, 22);
  EXPECT_EQ(program.menu_state, MENU_BIKE_SETUP);
}

// Humans are in slot 0 and robots in slot 2. The lineup passed to session_start is the one chosen,
// and ticks = 3 minutes × 60 × TICKS_PER_SECOND.
TEST_F(MenuTest, NewRaceStartRotatesTheGates) {
  run_options.rotate_lineup = 1;
  for (ChoiceSetting& s : settings.slots) choice_select(&s, SLOT_EMPTY);
  choice_select(&settings.slots[0], SLOT_HUMAN);
  choice_select(&settings.slots[2], SLOT_ROBOT);
  number_assign(&settings.laps, 2);
  number_assign(&settings.minutes, 3);
  program.selected_track = 1;
  menu_open(MENU_NEW_RACE);
  key("down");
  key("enter");  // "Start"
  ASSERT_EQ(started.calls, 1);
  EXPECT_EQ(program.menu_state, MENU_NONE);
  EXPECT_EQ(started.track, "practice");
  EXPECT_EQ(started.lineup[0], LINEUP_HUMAN);
  EXPECT_EQ(started.lineup[2], LINEUP_ROBOT);
  EXPECT_EQ(started.laps, 2);
  EXPECT_EQ(started.ticks, 3 * 60 * TICKS_PER_SECOND);
  EXPECT_FALSE(started.time_trial);
  // With rotate_lineup set, the settings' slots move up by one after the start: human to slot 1,
  // robot to slot 3, and slot 0 empty.
  EXPECT_EQ(settings.slots[0].index, SLOT_EMPTY);
  EXPECT_EQ(settings.slots[1].index, SLOT_HUMAN);
  EXPECT_EQ(settings.slots[3].index, SLOT_ROBOT);
}

// Focus 2 is Track. Typing "loop" matches the shown title "Practice Loop", so track 1 is selected.
TEST_F(MenuTest, TimeTrialStartAndTrackTypeAhead) {
  menu_open(MENU_TIME_TRIAL);
  key("down");
  key("down");  // "Track"
  // In the chooser, the first entry, "Alpha Track", is at focus 2; choosing it returns to the time
  // trial with track 0.
  typed("loop");
  EXPECT_EQ(program.selected_track, 1);
  key("enter");  // opens the chooser
  EXPECT_EQ(program.menu_state, MENU_CHOOSER);
  EXPECT_STREQ(menu.chooser_title, "Choose Track");
  menu.focus = 2;  // "Alpha Track"
  key("enter");
  EXPECT_EQ(program.selected_track, 0);
  EXPECT_EQ(program.menu_state, MENU_TIME_TRIAL);
  key("down");
  key("enter");
  // A time trial passes a null lineup, 1000 laps and 0 ticks, along with the internal name
  // "alpha".
  ASSERT_EQ(started.calls, 1);
  EXPECT_TRUE(started.time_trial);
  EXPECT_EQ(started.laps, 1000);
  EXPECT_EQ(started.ticks, 0);
  EXPECT_EQ(started.track, "alpha");
}

// On the exit screen, only Esc leaves program.quit false; every other key tried sets it.
TEST_F(MenuTest, ExitScreenEndsOnAnyKeyButEsc) {
  struct Case {
    const char* key;
    bool quits;
  } cases[] = {{"esc", false}, {"enter", true}, {"x", true}, {"up", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    program.quit = false;
    menu_open(MENU_EXIT);
    key(c.key);
    EXPECT_EQ(program.quit, c.quits);
  }
}

// Enter on the Throttle row starts capture for that binding. capture_cancel ends it so that the
// next test's keys aren't captured.
TEST_F(MenuTest, BindingRowStartsCapture) {
  menu_open(MENU_CONTROLS);
  key("down");  // "Throttle"
  key("enter");
  EXPECT_EQ(capture_binding(), &settings.bindings[BIND_THROTTLE]);
  capture_cancel();
}

// Preset buttons start at focus 2, and each one makes its own column the current preset.
TEST_F(MenuTest, GraphicsPresetsAndTheStabilityPreset) {
  menu_open(MENU_GRAPHICS);
  for (int column = 0; column < GRAPHICS_PRESET_COUNT; column++) {
    menu.focus = 2 + column;
    key("enter");
    EXPECT_EQ(graphics_preset_current(), column);
  }
  menu_open(MENU_BIKE_SETUP);
  menu.focus = 10;  // "Stability"
  number_assign(&settings.stability, 100);
  apply_stability_preset(100);
  // From 100, sixty presses of "left" leave Stability at 40, so each press moves it by one.
  for (int i = 0; i < 60; i++) key("left");
  EXPECT_EQ(settings.stability.value, 40);
  // The aids follow the slider: the same values as the preset for 40.
  double followed[64];
  // The aid values the slider produced at 40 are recorded. Reapplying preset 100 must change at
  // least one of them, and preset 40 must then reproduce all of them, so moving the slider applies
  // the preset.
  for (int32_t i = 0; i < STABILITY_PRESET_ROW_COUNT && i < 64; i++)
    followed[i] = STABILITY_PRESETS[i].setting->value;
  apply_stability_preset(100);
  bool differs = false;
  for (int32_t i = 0; i < STABILITY_PRESET_ROW_COUNT && i < 64; i++)
    differs |= STABILITY_PRESETS[i].setting->value != followed[i];
  EXPECT_TRUE(differs);
  apply_stability_preset(40);
  for (int32_t i = 0; i < STABILITY_PRESET_ROW_COUNT && i < 64; i++)
    EXPECT_EQ(STABILITY_PRESETS[i].setting->value, followed[i]) << i;
  // '*' opens the Stability screen.
  typed("*");
  EXPECT_EQ(program.menu_state, MENU_STABILITY);
}

// ---------------------------------------------------------------- console

TEST_F(MenuTest, ConsoleCommandsReply) {
  // Commands accept "/", "\\" or "/ " as a prefix. A trailing word after "/togglespy", an unknown
  // name, and a longer name such as "/fovx" are not taken. Text without a prefix is chat. "/bbopt
  // x" keeps the earlier 7, and the two "/togglespy" lines alternate ON and OFF.
  struct Case {
    const char* line;
    bool taken;
    const char* reply;  // nullptr: nothing printed
  } cases[] = {
      {"/fov 200", true, "fov set"},
      {"/fov x", true, "Usage: fov <degrees>"},
      {"/fov", true, "Usage: fov <degrees>"},
      {"/mapscale 0.01", true, "Map scale set to 0.125000"},
      {"/ mapscale 9", true, "Map scale set to 8.000000"},
      {"/bbopt 7", true, "Billboard optimization window is now 7"},
      {"/bbopt x", true, "Billboard optimization window is now 7"},
      {"/messagelines 4", true, "Maximum showing messages is now 4"},
      {"/demobackups 3", true, "Now keeping 3 demo backups"},
      {"/togglespy", true, "Spy mode ON"},
      {"/togglespy", true, "Spy mode OFF"},
      {"\\togglefps", true, "FPS display ON"},
      {"/toggletime", true, "Time display ON"},
      {"/toggleping", true, "Ping display ON"},
      {"/togglespeed", true, "Speed display ON"},
      {"/togglegraph", true, "Suspension graph ON"},
      {"/togglekeycam", true, "Keycam mode ON"},
      {"/forcereload", true, "Track will be reloaded on next restart"},
      {"/clearkeys", true, "Keyframes cleared"},
      {"/namedemo a/b", true, "Not currently recording a demo"},
      {"/readsetup no-such-setup", true, "Error reading setup"},
      {"/camangle 10 20", true, nullptr},  // no viewed bike
      {"/pipe 1 2 3", true, nullptr},      // no viewed bike
      {"/fpshist", true, "128=0 64=0 32=0 16=0 8=0 4=0 2=0 1=0 "},
      {"/nosuchcommand", false, nullptr},
      {"/togglespy extra", false, nullptr},
      {"/fovx 3", false, nullptr},
      {"hello", true, "Not connected to server"},
  };
  // These displays start off so that each first toggle reports ON. The graph and keycam toggles
  // rely on the defaults restored in SetUp.
  settings.spy = settings.draw_fps = settings.draw_time = 0;
  settings.draw_ping = settings.draw_speed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A "marker" line is added before each command, so a command that prints nothing leaves
    // "marker" as the newest line.
    message_history_add(message_history, "marker", 0, 5);
    EXPECT_EQ(console_execute(c.line), c.taken);
    EXPECT_EQ(last_message(), c.reply ? c.reply : "marker");
  }
  // "/fov 200" was clamped to 170, and the map scale ends at the upper clamp of 8, as the second
  // mapscale reply shows.
  EXPECT_EQ(settings.fov.value, 170);
  EXPECT_FLOAT_EQ(settings.map_scale, 8);
}

TEST_F(MenuTest, ChatSpamAndOverlongLines) {
  program.clock = 10;
  EXPECT_TRUE(console_execute("first"));
  EXPECT_EQ(last_message(), "Not connected to server");
  program.clock = 11;
  EXPECT_TRUE(console_execute("second"));
  EXPECT_EQ(last_message(), "No one likes a spammer");
  program.clock = 12.5;
  EXPECT_TRUE(console_execute("third"));
  EXPECT_EQ(last_message(), "Not connected to server");
  // Lines typed beyond 119 characters stop growing; long commands are safe.
  program.menu_state = MENU_CONSOLE;
  // Typing 300 characters stops the line at CONSOLE_LINE_MAX.
  std::string long_text(300, 'a');
  typed(long_text.c_str());
  EXPECT_EQ(strlen(console.line), (size_t)CONSOLE_LINE_MAX);
  // A 2000-character argument to a known command is taken. A 5000-character unknown command is not
  // taken.
  std::string command = "/listfiles " + std::string(2000, 'z');
  EXPECT_TRUE(console_execute(command.c_str()));
  EXPECT_FALSE(console_execute(("/" + std::string(5000, 'q')).c_str()));
}

// Enter clears the line only when the command is taken; an untaken line stays for editing.
TEST_F(MenuTest, ConsoleLineHistoryAndUnknownCommands) {
  program.menu_state = MENU_CONSOLE;
  typed("/togglefps");
  key("enter");
  EXPECT_STREQ(console.line, "");
  EXPECT_EQ(last_message(), "FPS display ON");
  typed("/nosuchcommand");
  key("enter");
  EXPECT_STREQ(console.line, "/nosuchcommand");  // not taken: stays on the line
  // Up recalls the previous command and stays at the oldest entry. Down brings back the line that
  // was being edited.
  key("up");
  EXPECT_STREQ(console.line, "/togglefps");
  key("up");  // the oldest entry: stays
  EXPECT_STREQ(console.line, "/togglefps");
  key("down");
  EXPECT_STREQ(console.line, "/nosuchcommand");  // the edited line comes back
  // Two page-ups and one page-down leave the scroll at 1.
  key("page up");
  key("page up");
  key("page down");
  EXPECT_EQ(console.scroll, 1);
}

}  // namespace
