// The SDL2 back-end without a display: display-mode rules, the scan-code
// table, SDL events becoming input events, game controllers (SDL's virtual
// joysticks) with hot-plug, and the GL extension-name check.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/log.h"
#include "platform/sdl.h"
#include "render/gl.h"
#include "tests/test_helpers.h"

namespace {

// The desktop mode passed as the fallback. The cases below expect it back when no listed mode is
// big enough and when 0 x 0 is asked for, and the collected list below puts it first.
constexpr DisplayMode DESKTOP = {1280, 1024, 32, 60};

}  // namespace

TEST(DisplayModes, FullScreenTakesTheSmallestModeThatFits) {
  // The all-zero entry ends the array, since display_mode_for_fullscreen is given no count. It is
  // the same ending that display_modes_collect writes into its output.
  const DisplayMode modes[] = {
      DESKTOP, {1024, 768, 32, 60}, {800, 600, 32, 60}, {1280, 720, 32, 60}, {0, 0, 0, 0}};
  struct Case {
    int32_t width, height, want_width, want_height;
  } cases[] = {
      {1000, 700, 1024, 768},    // the nearest larger mode
      {800, 600, 800, 600},      // an exact mode
      {1100, 700, 1280, 720},    // 180 + 20 beats 180 + 324
      {4000, 3000, 1280, 1024},  // nothing fits: the desktop
      {0, 0, 1280, 1024},        // 0 x 0 means the desktop
  };
  // Each case expects a mode at least as wide and as tall as asked for, with the smallest summed
  // excess. For 1000 x 700, 1024 x 768 costs 24 + 68 = 92. Against it, 1280 x 720 costs 280 + 20 =
  // 300 and the desktop costs 280 + 324 = 604.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    DisplayMode m = display_mode_for_fullscreen(modes, c.width, c.height, DESKTOP);
    EXPECT_EQ(m.width, c.want_width);
    EXPECT_EQ(m.height, c.want_height);
  }
}

TEST(DisplayModes, ListStartsWithTheDesktopAndDropsDuplicatesAndOddDepths) {
  LogCapture log;
  const DisplayMode offered[] = {{1280, 1024, 32, 75},
                                 {1024, 768, 32, 60},
                                 {1024, 768, 12, 60},
                                 {1024, 768, 32, 75},
                                 {800, 600, 16, 60}};
  // One slot past the capacity is kept for the zero entry that ends the list.
  DisplayMode out[MAX_DISPLAY_MODES + 1];
  // The offered array has no ending entry, so its length, 5, is passed. The desktop's 1280x1024
  // offer at 75 Hz adds nothing, because the desktop already heads the list at 60 Hz. 1024x768 at
  // 32 bits and 75 Hz repeats an earlier mode except for its refresh rate, so it is dropped.
  int32_t n = display_modes_collect(DESKTOP, offered, 5, out);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(out[0].refresh, 60);  // the desktop's own entry
  EXPECT_EQ(out[1].width, 1024);
  EXPECT_EQ(out[2].depth, 16);
  EXPECT_EQ(out[3].width, 0);  // the zero entry ends the list
  std::string text = log.text();
  EXPECT_NE(text.find("] Registry mode is 1280x1024x32@60hz\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Found mode 1024x768x12@60hz (ignored)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Found mode 800x600x16@60hz\n"), std::string::npos) << text;
  // A dropped duplicate is not even logged, unlike the ignored 12-bit depth.
  EXPECT_EQ(text.find("1024x768x32@75hz"), std::string::npos) << "duplicate listed";
}

TEST(DisplayModes, ListStopsAtItsCapacity) {
  std::vector<DisplayMode> offered;
  // Every offered mode has its own width, so none is dropped as a duplicate and only the capacity
  // limits the list.
  for (int32_t i = 0; i < MAX_DISPLAY_MODES + 20; i++) offered.push_back({640 + i, 480, 32, 60});
  DisplayMode out[MAX_DISPLAY_MODES + 1];
  // The returned count includes the desktop's own entry, so only MAX_DISPLAY_MODES - 1 of the
  // offered modes are kept.
  EXPECT_EQ(display_modes_collect(DESKTOP, offered.data(), (int32_t)offered.size(), out),
            MAX_DISPLAY_MODES);
  EXPECT_EQ(out[MAX_DISPLAY_MODES].width, 0);
}

TEST(DisplayModes, ColourBitsOfADepth) {
  struct Case {
    int32_t depth, r, g, b;
  } cases[] = {{32, 8, 8, 8}, {24, 8, 8, 8}, {16, 5, 6, 5}, {15, 5, 5, 5}, {8, 3, 3, 2}};
  for (const Case& c : cases) {
    int32_t r, g, b;
    gl_colour_bits(c.depth, &r, &g, &b);
    // Each count is below 10, so packing the three as decimal digits lets one check cover all of
    // them. For a depth of 16, the expected 5, 6, 5 becomes 565.
    EXPECT_EQ(r * 100 + g * 10 + b, c.r * 100 + c.g * 10 + c.b) << c.depth;
  }
}

TEST(SdlScanCodes, EveryNamedKeyHasItsSdlKeyAndNoCodeIsTakenTwice) {
  std::set<int32_t> reached;
  // Every SDL scan code is tried. A negative result means it has no set-1 code.
  for (int32_t sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
    int32_t set1 = sdl_scancode_to_set1(sc);
    if (set1 < 0) continue;
    // insert() reports false for a set-1 code already reached from another SDL scan code.
    EXPECT_TRUE(reached.insert(set1).second) << "set-1 code 0x" << std::hex << set1 << " twice";
    // Key codes are KEY_SCAN_BASE plus the set-1 code, so a set-1 code must stay below
    // KEY_SCAN_COUNT.
    EXPECT_LT(set1, KEY_SCAN_COUNT);
  }
  for (int32_t i = 0; i < key_fixed_name_count(); i++) {
    int32_t code;
    const char* name = key_fixed_name(i, &code);
    // Named keys outside the scan-code range, such as mouse buttons, cannot come from an SDL scan
    // code and are skipped.
    if (code < KEY_SCAN_BASE || code >= KEY_SCAN_BASE + KEY_SCAN_COUNT) continue;
    EXPECT_TRUE(reached.count(code - KEY_SCAN_BASE)) << "no SDL key gives '" << name << "'";
  }
  struct Case {
    SDL_Scancode sdl;
    const char* name;
  } cases[] = {{SDL_SCANCODE_A, "A"},
               {SDL_SCANCODE_RCTRL, "Right Ctrl"},
               {SDL_SCANCODE_KP_ENTER, "Keypad Enter"},
               {SDL_SCANCODE_NUMLOCKCLEAR, "Num Lock"},
               {SDL_SCANCODE_PAUSE, "Pause"},
               {SDL_SCANCODE_UP, "Up"}};
  for (const Case& c : cases)
    EXPECT_EQ(KEY_SCAN_BASE + sdl_scancode_to_set1(c.sdl), key_code(c.name)) << c.name;
  // F13 is an SDL key with no set-1 code. The input test below relies on it giving no event.
  EXPECT_EQ(sdl_scancode_to_set1(SDL_SCANCODE_F13), -1);
}

namespace {

// The SDL back-end's input tables over the headless clock; every device and
// queued event goes at the end.
struct SdlInputTest : testing::Test {
  const WindowOps* saved_window = nullptr;
  const InputOps* saved_input = nullptr;
  // The SDL window and input ops are swapped in over the headless platform. TearDown puts the
  // saved ones back, so later tests see the headless ops again.
  void SetUp() override {
    platform_use_headless();
    input_reset();
    saved_window = platform.window;
    saved_input = platform.input;
    platform.window = &sdl_window_ops;
    platform.input = &sdl_input_ops;
  }
  // input_reset runs at both ends, so no event queued in one test reaches the next.
  void TearDown() override {
    input_devices_close();
    sdl_input_shutdown();
    SDL_Quit();
    input_reset();
    platform.window = saved_window;
    platform.input = saved_input;
  }
  // drain reads until the queue is empty. The controller test also calls it so that plug, unplug
  // and controller changes take effect before it looks at devices.
  static std::vector<InputEvent> drain() {
    std::vector<InputEvent> events;
    InputEvent event;
    while (input_next(&event)) events.push_back(event);
    return events;
  }
};

SDL_Event key_event(Uint32 type, SDL_Scancode scancode, Uint16 mod = 0) {
  // The event is zeroed first, so fields the helper leaves unset, such as the timestamp and
  // window, are 0.
  SDL_Event e = {};
  e.type = type;
  e.key.type = type;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event text_event(const char* text) {
  SDL_Event e = {};
  e.type = SDL_TEXTINPUT;
  // snprintf cuts the text to SDL's fixed buffer and always ends it with a NUL.
  snprintf(e.text.text, sizeof e.text.text, "%s", text);
  return e;
}

SDL_Event button_event(Uint32 type, Uint8 button, int x, int y) {
  SDL_Event e = {};
  e.type = type;
  e.button.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

}  // namespace

TEST_F(SdlInputTest, KeysTextAndMouseBecomeTimestampedEvents) {
  // The mouse is looked up after opening the devices, because its id is part of the button code
  // expected below.
  input_devices_open(false);
  const InputDevice* mouse = input_device_find("Mouse");
  ASSERT_NE(mouse, nullptr);
  int32_t mouse_id = mouse->id;
  // Each event is stamped with the time handed to sdl_input_event, not with SDL's own timestamp,
  // which is left at 0.
  ClockValue t1 = {5, 250000}, t2 = {5, 260000};
  sdl_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_RCTRL), t1);
  sdl_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB), t1);
  sdl_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT), t1);  // no '\r'
  sdl_input_event(text_event("a\xC3\xA9\xE2\x82\xAC"),
                  t1);  // 'a', e acute; the euro sign has no code
  sdl_input_event(key_event(SDL_KEYUP, SDL_SCANCODE_RCTRL), t2);
  sdl_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_F13), t2);  // no set-1 code: nothing
  sdl_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 30, 40), t2);
  // Tab gives two events, its key code and then the character '\t'. The text event gives one event
  // per character that has a code: 'a' and 0xE9. A right click gives both the fixed mouse key and
  // button 1 of the mouse device.
  struct Want {
    int32_t code, pressed;
    ClockValue time;
  } want[] = {{key_code("right ctrl"), 1, t1},
              {key_code("tab"), 1, t1},
              {'\t', 1, t1},
              {key_code("enter"), 1, t1},
              {'a', 1, t1},
              {0xE9, 1, t1},
              {key_code("right ctrl"), 0, t2},
              {KEY_MOUSE_RIGHT, 1, t2},
              {key_device_button(mouse_id, 1), 1, t2}};
  std::vector<InputEvent> got = drain();
  // Asserting the size first keeps the loop from indexing past the end of want.
  ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].code, want[i].code);
    EXPECT_EQ(got[i].pressed, want[i].pressed);
    EXPECT_EQ(got[i].time.seconds, want[i].time.seconds);
    EXPECT_EQ(got[i].time.micros, want[i].time.micros);
  }
  // The pointer is the cursor device; relative motion adds up on the mouse.
  SDL_Event motion = {};
  motion.type = SDL_MOUSEMOTION;
  // The fields in order are type, timestamp, window, which, state, x, y, xrel and yrel. The cursor
  // axes take the absolute 100 and 120, while mouse-x adds xrel twice: 7 + 7 = 14.
  motion.motion = {SDL_MOUSEMOTION, 0, 0, 0, 0, 100, 120, 7, -3};
  sdl_input_event(motion, t2);
  sdl_input_event(motion, t2);
  AxisHandle x, y, mouse_x;
  ASSERT_TRUE(axis_open("cursor-x", &x));
  ASSERT_TRUE(axis_open("cursor-y", &y));
  ASSERT_TRUE(axis_open("mouse-x", &mouse_x));
  EXPECT_EQ(axis_read(x), 100);
  EXPECT_EQ(axis_read(y), 120);
  EXPECT_EQ(axis_read(mouse_x), 14);
}

namespace {

// A virtual game controller; SDL gives it a controller mapping.
int attach_pad(const char* name) {
  // SDL_JoystickAttachVirtualEx returns the new device index, or a negative number on failure.
  SDL_VirtualJoystickDesc desc = {};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace

TEST_F(SdlInputTest, ControllersAppearWithTheirNamesAxesAndButtonsAndComeAndGo) {
  LogCapture log;
  // The joystick subsystem must be up before a virtual joystick can be attached.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  int first = attach_pad("Test Pad");
  ASSERT_GE(first, 0) << SDL_GetError();
  input_devices_open(true);
  // The device name has the space of "Test Pad" removed, and later names, axis names and button
  // names use that form.
  const InputDevice* pad = input_device_find("TestPad");
  ASSERT_NE(pad, nullptr) << "controllers: " << input_device_count();
  EXPECT_EQ(pad->axes, SDL_CONTROLLER_AXIS_MAX);
  int32_t pad_id = pad->id;

  // Axes are read when asked; the stick's full range stops at -32767.
  SDL_Joystick* stick = SDL_JoystickOpen(first);
  ASSERT_NE(stick, nullptr);
  AxisHandle left_y;
  // axis[1] is SDL's left-stick Y, the axis set below.
  ASSERT_TRUE(axis_open("TestPad.axis[1]", &left_y));
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 12000);
  drain();
  EXPECT_EQ(axis_read(left_y), 12000);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  drain();
  EXPECT_EQ(axis_read(left_y), -32767);

  // A button press and release arrive as the device's button code.
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  // The update between press and release lets SDL see the press as its own state change, so both a
  // press event and a release event come out.
  SDL_JoystickUpdate();
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_RELEASED);
  std::vector<InputEvent> got = drain();
  ASSERT_EQ(got.size(), 2u);
  // SDL's A button is button 0 of the device's button codes.
  EXPECT_EQ(got[0].code, key_device_button(pad_id, 0));
  EXPECT_EQ(got[0].pressed, 1);
  EXPECT_EQ(got[1].pressed, 0);
  EXPECT_STREQ(key_name(got[0].code), "TestPad button 0");

  // Plugged in while running: a second one of the same kind gets "#2".
  int second = attach_pad("Test Pad");
  ASSERT_GE(second, 0);
  drain();
  EXPECT_NE(input_device_find("TestPad#2"), nullptr);
  // Unplugged: its device goes, reading its axis gives 0.
  SDL_JoystickClose(stick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0);
  drain();
  EXPECT_EQ(input_device_find("TestPad"), nullptr);
  EXPECT_EQ(axis_read(left_y), 0);
  axis_close(left_y);
  std::string text = log.text();
  EXPECT_NE(text.find("] DirectInput roll call...\n"), std::string::npos) << text;
  // SDL_CONTROLLER_AXIS_MAX is 6, so axis 5 is the pad's last axis.
  EXPECT_NE(text.find("] Adding axis \"TestPad axis 5\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Killing TestPad\n"), std::string::npos) << text;
}

TEST(GlExtensions, NamesMatchOnlyAsWholeWords) {
  // The names are separated by spaces. The names tested below include a listed name with a suffix
  // added, the start of a listed name, the end of a listed name, and an empty string.
  const char* list = "GL_ARB_multitexture GL_EXT_framebuffer_object_x GL_SGIS_generate_mipmap";
  struct Case {
    const char* name;
    bool listed;
  } cases[] = {{"GL_ARB_multitexture", true},
               {"GL_SGIS_generate_mipmap", true},
               {"GL_EXT_framebuffer_object", false},
               {"GL_ARB_multi", false},
               {"multitexture", false},
               {"", false}};
  for (const Case& c : cases) EXPECT_EQ(gl_extension_listed(list, c.name), c.listed) << c.name;
  EXPECT_FALSE(gl_extension_listed(nullptr, "GL_ARB_multitexture"));
}
