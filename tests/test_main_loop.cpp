/*
 * Drives the main loop's key handler, screenshot numbering and loading messages on the headless
 * platform. KeyFixture puts three catalogue bikes in robot slots with a reversed view order and a
 * loaded session. Tests then send down/up events through handle_key_event and check program
 * fields: view-mode cycling, pause and single-step, the menu taking keys, bike switching along
 * view_order, digit-chosen track cameras, and full-screen switching seen through a replaced
 * set_mode. The loading tests advance the headless clock to check the spinner's pacing, the
 * longest gap between messages, and input draining.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "tests/bike_fixture.h"
#include "tests/test_helpers.h"
#include "track/objects.h"
#include "track/track.h"
#include "ui/controls.h"

namespace {

// Three catalogue bikes on flat ground in robot slots, so that a key handler
// that reads a bike works on a real one.
struct KeyFixture : BikeWorld {
  // Bindings are resolved after program_init, so key_code names reach their actions. menu_state −1
  // means no menu is open, and session_loaded must be true or view_mode_fix_up would return to
  // TITLE_VIEW.
  void SetUp() override {
    BikeWorld::SetUp();
    platform_use_headless();
    run_options_init(run_options);
    program_init(program);
    bindings_resolve();
    fixed_keys_resolve();
    program.session_loaded = true;
    program.menu_state = -1;
    for (int i = 0; i < 3; i++) {
      // The bikes stand at x = 100, 120 and 140, all at 128.
      Bike* bike = add_bike(bike_catalogue[i].name, 100 + 20 * i, 128);
      ASSERT_NE(bike, nullptr);
      program.slots[i] = {bike, ROBOT, nullptr};
      // view_order becomes {2, 1, 0}, and viewed_slot 1 starts in the middle of that order.
      program.view_order[i] = 2 - i;  // race order: slot 2, 1, 0
    }
    program.view_order_count = 3;
    program.viewed_slot = 1;
  }
  void TearDown() override {
    // Every slot is emptied before BikeWorld::TearDown, so none keeps pointing at that world's
    // bikes.
    for (BikeSlot& slot : program.slots) slot = {nullptr, REPLAYED, nullptr};
    BikeWorld::TearDown();
  }
  // A press is a down event followed by an up event. type() below sends only a down event, using
  // the character's byte as the code.
  void press(const char* name) {
    int32_t code = key_code(name);
    ASSERT_GE(code, 0) << name;
    handle_key_event({code, 1, {0, 0}});
    handle_key_event({code, 0, {0, 0}});
  }
  void type(char c) { handle_key_event({(int32_t)(unsigned char)c, 1, {0, 0}}); }
};

using KeyEvents = KeyFixture;

}  // namespace

// The cycle is RIDE → CHASE → KEY_CAMERA → RIDE. With the editor on, EDITOR_VIEW comes right after
// RIDE. SPECTATE goes to RIDE, and TITLE_VIEW does not move.
TEST_F(KeyEvents, TabCyclesViewModes) {
  program.view_mode = RIDE_VIEW;
  ViewMode expected[] = {CHASE_VIEW, KEY_CAMERA_VIEW, RIDE_VIEW, CHASE_VIEW};
  for (ViewMode mode : expected) {
    type('\t');
    EXPECT_EQ(program.view_mode, mode);
  }
  run_options.editor = true;
  program.view_mode = RIDE_VIEW;
  type('\t');
  EXPECT_EQ(program.view_mode, EDITOR_VIEW);
  type('\t');
  EXPECT_EQ(program.view_mode, CHASE_VIEW);
  program.view_mode = SPECTATE_VIEW;
  type('\t');
  EXPECT_EQ(program.view_mode, RIDE_VIEW);
  program.view_mode = TITLE_VIEW;
  type('\t');
  EXPECT_EQ(program.view_mode, TITLE_VIEW);
}

// "." advances program.tick by one only while paused.
TEST_F(KeyEvents, PauseAndStep) {
  program.view_mode = RIDE_VIEW;
  press(".");  // Step while not paused: nothing
  EXPECT_EQ(program.tick, 0);
  press("pause");
  EXPECT_TRUE(program.paused);
  press(".");
  press(".");
  EXPECT_EQ(program.tick, 2);
  press("pause");
  EXPECT_FALSE(program.paused);
}

// Esc opens menu 0 and closes it again. While the menu is open, "pause" goes to the menu instead
// of pausing. "t" opens state 16 in ride view but not in editor view.
TEST_F(KeyEvents, EscapeOpensAndClosesTheMenuWhichTakesOtherKeys) {
  program.view_mode = RIDE_VIEW;
  press("esc");
  EXPECT_EQ(program.menu_state, 0);
  press("pause");  // goes to the menu
  EXPECT_FALSE(program.paused);
  press("esc");
  EXPECT_EQ(program.menu_state, -1);
  press("t");  // Chat
  EXPECT_EQ(program.menu_state, 16);
  program.menu_state = -1;
  program.view_mode = EDITOR_VIEW;
  press("t");
  EXPECT_EQ(program.menu_state, -1);
}

TEST_F(KeyEvents, CloseSetsTheQuitFlag) {
  handle_key_event({KEY_CLOSE, 1, {0, 0}});
  EXPECT_TRUE(program.quit);
}

// "]" moves toward the end of view_order: slot 1 is at position 1, slot 0 at position 2, and then
// it clamps. Three "[" reach slot 2 at position 0 and clamp there.
TEST_F(KeyEvents, NextAndPreviousBikeFollowTheViewOrderAndClamp) {
  program.view_mode = CHASE_VIEW;
  press("]");
  EXPECT_EQ(program.viewed_slot, 0);
  press("]");
  EXPECT_EQ(program.viewed_slot, 0);  // clamped at the end
  press("[");
  press("[");
  press("[");
  EXPECT_EQ(program.viewed_slot, 2);
  // A local viewed bike may not switch unless spying.
  program.slots[2].kind = LOCAL_RIDER;
  press("]");
  EXPECT_EQ(program.viewed_slot, 2);
  // Spy mode lifts the lock on a local rider, so "]" moves on to slot 1.
  settings.spy = 1;
  press("]");
  EXPECT_EQ(program.viewed_slot, 1);
}

// Digits 1..4 pick cameras 0..3, higher digits clamp to camera 3, and "0" gives −1, the bike
// camera.
TEST_F(KeyEvents, DigitsChooseTrackCameras) {
  program.view_mode = KEY_CAMERA_VIEW;
  // The practice track's four trackside cameras.
  objects_init(&track.objects);
  ASSERT_TRUE(cameras_load_hf(&track.objects, &track.hf, "@practice/"));
  ASSERT_EQ(track.objects.cameras.count, 4);
  struct Case {
    char digit;
    int32_t camera;
  };
  // Digits beyond the last camera choose the last one; "0" the bike camera.
  const Case cases[] = {{'1', 0}, {'3', 2}, {'4', 3}, {'5', 3}, {'9', 3}, {'0', -1}, {'2', 1}};
  for (const Case& c : cases) {
    type(c.digit);
    EXPECT_EQ(program.track_camera, c.camera) << "digit " << c.digit;
  }
  // A track without cameras: every digit gives the bike camera.
  objects_free(&track.objects);
  // After objects_free the track has no cameras, so even from camera 3 any digit yields −1.
  program.track_camera = 3;
  type('5');
  EXPECT_EQ(program.track_camera, -1);
}

TEST_F(KeyEvents, TitleViewIgnoresRidingKeys) {
  program.view_mode = TITLE_VIEW;
  press("pause");
  EXPECT_FALSE(program.paused);
}

// Traced: title view with a loaded session goes to ride. Key-camera view with the viewed slot 1
// being a local rider goes to ride. With no viewed slot, key camera is kept. An unloaded session
// forces TITLE_VIEW.
TEST_F(KeyEvents, ViewModeFixUp) {
  program.view_mode = TITLE_VIEW;
  view_mode_fix_up();
  EXPECT_EQ(program.view_mode, RIDE_VIEW);
  program.slots[1].kind = LOCAL_RIDER;
  program.view_mode = KEY_CAMERA_VIEW;
  view_mode_fix_up();
  EXPECT_EQ(program.view_mode, RIDE_VIEW);
  program.viewed_slot = -1;
  view_mode_fix_up();
  EXPECT_EQ(program.view_mode, KEY_CAMERA_VIEW);
  program.session_loaded = false;
  view_mode_fix_up();
  EXPECT_EQ(program.view_mode, TITLE_VIEW);
}

namespace {

// Each set_mode call is appended here; the test clears the vector before use.
struct ModeRequest {
  int32_t width, height, flags;
};
std::vector<ModeRequest> mode_requests;
void record_set_mode(int32_t width, int32_t height, int32_t flags) {
  mode_requests.push_back({width, height, flags});
}

}  // namespace

// A copy of the headless window ops with set_mode replaced. platform.window points at this local,
// so platform_use_headless must restore it before the test returns.
TEST_F(KeyEvents, FullScreenKeysSwitchTheWindowAndTheVideoMode) {
  WindowOps recording = headless_window_ops;
  recording.set_mode = record_set_mode;
  platform.window = &recording;
  mode_requests.clear();
  settings.video_mode.index = 1;  // "Windowed"
  settings.xres = 800;
  settings.yres = 600;
  run_options.color_depth = 16;
  // The key named "0x38" is used as Alt.
  int32_t alt = key_code("0x38"), enter = key_code("enter");
  press("f11");
  EXPECT_EQ(settings.video_mode.index, 0);  // "Default Fullscreen"
  // Enter without Alt held, and Enter again after Alt is released, request nothing. That is why
  // exactly two mode requests are expected: F11 to fullscreen, then Alt+Enter back.
  handle_key_event({enter, 1, {0, 0}});     // Enter alone: nothing
  handle_key_event({alt, 1, {0, 0}});
  handle_key_event({enter, 1, {0, 0}});
  handle_key_event({enter, 0, {0, 0}});
  handle_key_event({alt, 0, {0, 0}});
  EXPECT_EQ(settings.video_mode.index, 1);
  // The first request asks for width 0 with the colour depth 16 combined with WINDOW_FULLSCREEN.
  // The second asks for the stored 800 × 600 with depth 16 alone.
  handle_key_event({enter, 1, {0, 0}});  // Alt is up again
  ASSERT_EQ(mode_requests.size(), 2u);
  EXPECT_EQ(mode_requests[0].width, 0);  // the desktop's size
  EXPECT_EQ(mode_requests[0].flags, 16 | WINDOW_FULLSCREEN);
  EXPECT_EQ(mode_requests[1].width, 800);
  EXPECT_EQ(mode_requests[1].height, 600);
  EXPECT_EQ(mode_requests[1].flags, 16);
  platform_use_headless();
}

// An empty directory gives 1. Only names of the form screenshotNNN.png count, so the highest, 017,
// gives 18, and "screenshotx.png", "screenshot5" and "other042.png" are ignored.
TEST(Screenshots, NextNumberFollowsTheHighestExisting) {
  TempDir dir;
  EXPECT_EQ(next_screenshot_number(dir.path.c_str()), 1);
  for (const char* name :
       {"screenshot001.png", "screenshot017.png", "screenshotx.png", "screenshot5", "other042.png"})
    write_file(dir.file(name), "x");
  EXPECT_EQ(next_screenshot_number(dir.path.c_str()), 18);
}

#include "core/loading.h"

// Each call shown at least 0.125 s after the last adds one dot, up to three, and the fourth wraps
// back to the bare text. A second call with no clock advance changes nothing.
TEST(Loading, SpinnerGrowsOneDotPerShownCallAndWaitsAnEighthSecond) {
  platform_use_headless();
  loading_reset_stats();
  const char* expected[] = {"Loading", "Loading.", "Loading..", "Loading...", "Loading"};
  for (const char* text : expected) {
    loading_spinner("Loading");
    EXPECT_STREQ(loading_last_text(), text);
    loading_spinner("Loading");  // again within 0.125 s: nothing
    EXPECT_STREQ(loading_last_text(), text);
    headless_clock_advance_us(125000);
  }
  // Resetting with new text starts the dots over for "Reading".
  log_loading_message_reset_spinner("Reading");
  loading_spinner("Reading");
  EXPECT_STREQ(loading_last_text(), "Reading");
  // A 100-character text is cut to 64 characters before "...done" is appended.
  loading_done(std::string(100, 'a').c_str());
  EXPECT_EQ(std::string(loading_last_text()), std::string(64, 'a') + "...done");
}

// The gaps are 0.3, 0.9 and 0.1 s. The longest, 0.9, follows "second", so that is the text kept
// with it.
TEST(Loading, KeepsTheLongestGapAndTheMessageBeforeIt) {
  platform_use_headless();
  loading_reset_stats();
  show_loading_message("first");
  headless_clock_advance_us(300000);
  show_loading_message("second");
  headless_clock_advance_us(900000);
  show_loading_message("third");
  headless_clock_advance_us(100000);
  show_loading_message("fourth");
  EXPECT_NEAR(loading_max_delay(), 0.9, 1e-9);
  EXPECT_STREQ(loading_max_delay_text(), "second");
}

// show_loading_message empties the input queue and zeroes the throttle control.
TEST(Loading, MessagesDrainInputAndClearControls) {
  platform_use_headless();
  input_queue_clear();
  input_queue_event(key_code("x"), true, clock_now());
  program.controls[THROTTLE] = 1;
  show_loading_message("Loading track");
  EXPECT_EQ(input_queue_count(), 0);
  EXPECT_EQ(program.controls[THROTTLE], 0);
}
