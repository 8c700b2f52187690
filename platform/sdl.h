// The SDL2 back-end of the platform layer: the window with its GL context
// (sdl_window.cpp), keyboard, mouse and game controllers (sdl_input.cpp), and
// the display-mode rules the window follows (display_modes.cpp, no SDL calls).
#pragma once

#include <cstdint>

#include "platform/platform.h"

union SDL_Event;

extern const WindowOps sdl_window_ops;
extern const InputOps sdl_input_ops;

// ---------------------------------------------------------------- display modes
constexpr int32_t MAX_DISPLAY_MODES = 128;

// Depths a listed mode may have: 8, 15, 16, 24, 32.
bool display_depth_usable(int32_t depth);
// The mode list: the desktop mode first, then every offered mode with a
// usable depth, without duplicates (same width, height and depth), at most
// MAX_DISPLAY_MODES, ended by a zero entry in out (capacity
// MAX_DISPLAY_MODES + 1). Logs "Registry mode is ..." for the desktop and
// "Found mode ..." for the others ("(ignored)" for unusable depths).
// Returns the number of modes listed.
int32_t display_modes_collect(const DisplayMode& desktop, const DisplayMode* offered,
                              int32_t offered_count, DisplayMode* out);
// Full screen at a requested size: among the listed modes (zero-terminated)
// at least that large, the one with the smallest (width - requested width) +
// (height - requested height); the desktop mode when none is, or when the
// request is 0 x 0.
DisplayMode display_mode_for_fullscreen(const DisplayMode* modes, int32_t width, int32_t height,
                                        const DisplayMode& desktop);
// Red, green and blue bits requested for a colour depth (32 is asked as 24).
void gl_colour_bits(int32_t depth, int32_t* red, int32_t* green, int32_t* blue);

// ---------------------------------------------------------------- input
// Set-1 scan code (0..0x1FF, 0x100 for extended keys) of an SDL scan code;
// -1 for keys without one.
int32_t sdl_scancode_to_set1(int32_t sdl_scancode);
// An SDL event that is not the window's own, stamped with the pump's clock.
void sdl_input_event(const SDL_Event& event, ClockValue now);
// Closes the game-controller layer (after the devices are closed).
void sdl_input_shutdown();
