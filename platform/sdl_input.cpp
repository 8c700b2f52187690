// SDL2 input: keyboard keys by scan code (so key names do not depend on the
// keyboard layout), typed characters, mouse buttons and the pointer, the
// "Mouse" device behind the mouse-x and mouse-y aliases, and game
// controllers through SDL's game-controller layer, plugged in at start-up or
// while the program runs.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "platform/input.h"
#include "platform/sdl.h"

namespace {

// Both numbers fit in 16 bits; SCAN_MAP is searched linearly.
struct ScanMap {
  int16_t sdl;
  int16_t set1;
};

// SDL scan codes (USB usages) and their set-1 numbers, extended keys with
// 0x100 added.
constexpr ScanMap SCAN_MAP[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_EQUALS, 0x59},
    {SDL_SCANCODE_KP_ENTER, 0x11C},
    {SDL_SCANCODE_RCTRL, 0x11D},
    {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_PRINTSCREEN, 0x137},
    {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145},
    {SDL_SCANCODE_HOME, 0x147},
    {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_LEFT, 0x14B},
    {SDL_SCANCODE_RIGHT, 0x14D},
    {SDL_SCANCODE_END, 0x14F},
    {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_INSERT, 0x152},
    {SDL_SCANCODE_DELETE, 0x153},
    {SDL_SCANCODE_LGUI, 0x15B},
    {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_APPLICATION, 0x15D},
};

// Left, right and middle, numbered 0, 1 and 2 on the Mouse device.
constexpr int32_t MOUSE_BUTTONS = 3;

struct SdlInput {
  bool controllers;       // game-controller enumeration is on
  bool controller_layer;  // SDL's game-controller layer is initialised
  int32_t mouse_device;   // id of the "Mouse" device, -1 when none
};

// Starts with controllers off, the controller layer down and no Mouse device.
SdlInput sdl_input = {false, false, -1};

// A game controller (or a joystick SDL has no controller mapping for).
struct Pad {
  // Null for a joystick SDL has no controller mapping for; such a joystick is opened directly
  // instead.
  SDL_GameController* controller;
  // For a mapped controller this is the controller's own joystick, not opened separately.
  SDL_Joystick* joystick;
  // Pads are matched by instance id in removal and button events, not by device index.
  SDL_JoystickID instance;
  // The registered device name, with any "#n" suffix, for the log line on close.
  char name[DEVICE_NAME_SIZE];
};

// Always reports success, so the stored axis_values are never used for pads. Readings below
// -AXIS_RANGE are raised to it; nothing is capped above.
bool pad_read_axis(int32_t, int32_t index, void* user, int32_t* value) {
  const Pad* pad = (const Pad*)user;
  int32_t v = pad->controller
                  ? SDL_GameControllerGetAxis(pad->controller, (SDL_GameControllerAxis)index)
                  : SDL_JoystickGetAxis(pad->joystick, index);
  *value = v < -AXIS_RANGE ? -AXIS_RANGE : v;
  return true;
}

// A mapped controller's joystick belongs to the controller, so only one of the two is closed.
void close_pad(Pad* pad) {
  if (pad->controller)
    SDL_GameControllerClose(pad->controller);
  else if (pad->joystick)
    SDL_JoystickClose(pad->joystick);
}

// Registry close callback: the Pad allocated in add_pad is freed here, after its SDL handles.
void pad_close(int32_t, void* user) {
  Pad* pad = (Pad*)user;
  log_printf("Killing %s\n", pad->name);
  close_pad(pad);
  mem_free(pad);
}

// Its address marks pad devices, so pad_device casts user to Pad only when ops matches.
constexpr InputDeviceOps PAD_OPS = {"controller", nullptr,       nullptr,
                                    nullptr,      pad_read_axis, pad_close};

// The registered device of a controller instance, or nullptr.
const InputDevice* pad_device(SDL_JoystickID instance) {
  // Linear over the registry, re-reading the count on each pass.
  for (int32_t i = 0; i < input_device_count(); i++) {
    const InputDevice* device = input_device_at(i);
    if (device->ops == &PAD_OPS && ((const Pad*)device->user)->instance == instance) return device;
  }
  return nullptr;
}

// Opens the joystick at an SDL device index and registers it.
void add_pad(int32_t index) {
  // index is an SDL device index. An instance that is already registered is skipped, so a second
  // added event for the same pad does nothing.
  SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
  if (instance < 0 || pad_device(instance)) return;
  const char* instance_name = SDL_JoystickNameForIndex(index);
  if (!instance_name) instance_name = "Controller";
  Pad pad = {};
  const char* product = nullptr;
  int32_t axes = 0, buttons = 0;
  // Mapped pads report SDL's fixed controller axis and button counts; other joysticks report their
  // own.
  if (SDL_IsGameController(index)) {
    pad.controller = SDL_GameControllerOpen(index);
    if (pad.controller) {
      pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
      product = SDL_GameControllerName(pad.controller);
      axes = SDL_CONTROLLER_AXIS_MAX;
      buttons = SDL_CONTROLLER_BUTTON_MAX;
    }
  } else {
    pad.joystick = SDL_JoystickOpen(index);
    if (pad.joystick) {
      product = SDL_JoystickName(pad.joystick);
      axes = SDL_JoystickNumAxes(pad.joystick);
      buttons = SDL_JoystickNumButtons(pad.joystick);
    }
  }
  // Covers both a failed joystick open and a mapped pad whose controller failed to open.
  if (!pad.joystick) {
    log_printf("Can't create \"%s\"\n", instance_name);
    return;
  }
  if (!product) product = instance_name;
  pad.instance = SDL_JoystickInstanceID(pad.joystick);
  log_printf("%s (%s)\n", instance_name, product);
  log_printf("%d axes, %d keys\n", (int)axes, (int)buttons);
  // The Pad is registered before it is filled, because input_device_add only stores the pointer.
  // On failure the SDL handles and the block are both released and no device refers to them.
  Pad* stored = (Pad*)mem_alloc(sizeof(Pad));
  int32_t id = stored ? input_device_add(product, axes, buttons, &PAD_OPS, stored) : -1;
  if (id < 0) {
    close_pad(&pad);
    mem_free(stored);
    return;
  }
  *stored = pad;
  const InputDevice* device = input_device_by_id(id);
  // The registry may have shortened the product name or added "#n", so the final name is copied
  // back.
  snprintf(stored->name, sizeof stored->name, "%s", device->name);
  // The logged names have the same form input_axis_list_name builds.
  for (int32_t i = 0; i < device->axes; i++)
    log_printf("Adding axis \"%.200s axis %d\"\n", device->name, (int)i);
}

// Unknown instances are ignored. Removal runs pad_close through the registry, which frees the Pad.
void remove_pad(SDL_JoystickID instance) {
  const InputDevice* device = pad_device(instance);
  if (device) input_device_remove(device->id);
}

void queue_pad_button(SDL_JoystickID instance, int32_t button, bool pressed, ClockValue now,
                      bool from_controller_layer) {
  const InputDevice* device = pad_device(instance);
  // Buttons outside the per-device key range are dropped.
  if (!device || button < 0 || button >= KEY_DEVICE_BUTTONS) return;
  // A mapped controller reports through the controller layer only.
  bool mapped = ((const Pad*)device->user)->controller != nullptr;
  // SDL reports a mapped controller's presses both as joystick and as controller events; this
  // keeps only the controller one. Unmapped pads use only joystick events.
  if (mapped != from_controller_layer) return;
  input_queue_event(key_device_button(device->id, button), pressed, now);
}

// The characters a key types besides text: Backspace, Tab, Enter, Esc.
int32_t control_character(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return '\t';
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return '\r';
    case SDL_SCANCODE_ESCAPE: return 27;
    default: return -1;
  }
}

void key_event(const SDL_KeyboardEvent& key, ClockValue now) {
  bool pressed = key.type == SDL_KEYDOWN;
  int32_t set1 = sdl_scancode_to_set1(key.keysym.scancode);
  // The scan event is queued on press and release; keys without a set-1 code give none.
  if (set1 >= 0) input_queue_event(KEY_SCAN_BASE + set1, pressed, now);
  // Control characters come only on press and not while Alt or Ctrl is held, and they are queued
  // as presses with no release.
  if (!pressed || (key.keysym.mod & (KMOD_ALT | KMOD_CTRL))) return;
  int32_t c = control_character(key.keysym.scancode);
  if (c >= 0) input_queue_event(c, true, now);
}

// Typed text: every character below 256 (UTF-8 decoded).
void text_event(const char* text, ClockValue now) {
  const unsigned char* p = (const unsigned char*)text;
  while (*p) {
    uint32_t c = *p++;
    // "é" (bytes C3 A9): the lead byte gives extra 1 and low bits 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9 is queued. "€" decodes to 0x20AC and is dropped.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    for (; extra > 0 && (*p & 0xC0) == 0x80; extra--) c = (c << 6) | (*p++ & 0x3F);
    // A sequence cut short by a non-continuation byte leaves extra above 0 and is dropped; the
    // interrupting byte starts the next character.
    if (extra == 0 && c < 256) input_queue_event((int32_t)c, true, now);
  }
}

// The cursor axes take absolute window coordinates, while the Mouse axes add up relative motion
// and are never reset here.
void mouse_motion(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  input_set_cursor(x, y);
  const InputDevice* mouse = input_device_by_id(sdl_input.mouse_device);
  if (!mouse) return;
  input_device_set_axis(mouse->id, 0, mouse->axis_values[0] + dx);
  input_device_set_axis(mouse->id, 1, mouse->axis_values[1] + dy);
}

void mouse_button(const SDL_MouseButtonEvent& button, ClockValue now) {
  bool pressed = button.type == SDL_MOUSEBUTTONDOWN;
  // The cursor moves to the button position before the press is queued.
  input_set_cursor(button.x, button.y);
  // Codes in left, middle, right order; the Mouse device numbers them left,
  // right, middle.
  int32_t code = -1, device_button = -1;
  switch (button.button) {
    case SDL_BUTTON_LEFT: code = KEY_MOUSE_LEFT, device_button = 0; break;
    case SDL_BUTTON_MIDDLE: code = KEY_MOUSE_MIDDLE, device_button = 2; break;
    case SDL_BUTTON_RIGHT: code = KEY_MOUSE_RIGHT, device_button = 1; break;
    default: return;
  }
  // The generic mouse code is queued even when no Mouse device exists.
  input_queue_event(code, pressed, now);
  if (input_device_by_id(sdl_input.mouse_device))
    input_queue_event(key_device_button(sdl_input.mouse_device, device_button), pressed, now);
}

void sdl_enumerate(bool controllers) {
  // Registered on every enumerate; if a "Mouse" device is still listed, this one becomes
  // "Mouse#2".
  sdl_input.mouse_device = input_device_add("Mouse", 2, MOUSE_BUTTONS, nullptr, nullptr);
  sdl_input.controllers = controllers;
  if (!controllers) {
    log_printf("DirectInput disabled\n");
    return;
  }
  // The controller layer is started once and stays up until sdl_input_shutdown.
  if (!sdl_input.controller_layer) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
      log_printf("Can't start game controllers: %s\n", SDL_GetError());
      return;
    }
    sdl_input.controller_layer = true;
  }
  log_printf("DirectInput roll call...\n");
  // Walks device indexes 0..count-1; add_pad skips pads already registered.
  for (int32_t i = 0; i < SDL_NumJoysticks(); i++) add_pad(i);
  log_printf("End of DirectInput roll call\n");
}

}  // namespace

// Linear search; returns -1 for scan codes absent from SCAN_MAP.
int32_t sdl_scancode_to_set1(int32_t sdl_scancode) {
  for (const ScanMap& m : SCAN_MAP)
    if (m.sdl == sdl_scancode) return m.set1;
  return -1;
}

void sdl_input_event(const SDL_Event& event, ClockValue now) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: key_event(event.key, now); break;
    case SDL_TEXTINPUT: text_event(event.text.text, now); break;
    case SDL_MOUSEMOTION:
      mouse_motion(event.motion.x, event.motion.y, event.motion.xrel, event.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: mouse_button(event.button, now); break;
    case SDL_JOYDEVICEADDED:
      // Hot-plugged joysticks are added only when controllers were enabled and the layer started.
      if (sdl_input.controllers && sdl_input.controller_layer) add_pad(event.jdevice.which);
      break;
    // Here which holds an instance id; for the added event above it is a device index.
    case SDL_JOYDEVICEREMOVED: remove_pad(event.jdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      queue_pad_button(event.cbutton.which, event.cbutton.button,
                       event.type == SDL_CONTROLLERBUTTONDOWN, now, true);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      queue_pad_button(event.jbutton.which, event.jbutton.button, event.type == SDL_JOYBUTTONDOWN,
                       now, false);
      break;
    default: break;
  }
}

// Leaves pads alone: devices must be closed first, so their close callbacks run while the layer is
// still up.
void sdl_input_shutdown() {
  sdl_input.mouse_device = -1;
  sdl_input.controllers = false;
  if (sdl_input.controller_layer) {
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    sdl_input.controller_layer = false;
  }
}

// No poll or scan_name entries, because SDL events reach sdl_input_event through the window's
// pump.
const InputOps sdl_input_ops = {"sdl", nullptr, sdl_enumerate, nullptr};
