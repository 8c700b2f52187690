// The headless back-end: a virtual clock that sleeping advances at once, and
// a window that always counts as drawable but never draws.
#include "platform/platform.h"

namespace {

// Virtual time since zero, moved only by sleeping and the set and advance calls; headless_now
// wraps it on reading like the system counter.
int64_t virtual_micros = 0;

// Wraps like the system's millisecond counter.
ClockValue headless_now() { return clock_add_micros({0, 0}, virtual_micros); }

void headless_sleep(int32_t seconds, int32_t micros) {
  int64_t d = (int64_t)seconds * 1000000 + micros;
  // Sleeping returns at once after moving the clock, so waits finish without real delay; zero or
  // negative requests change nothing.
  if (d > 0) virtual_micros += d;
}

struct HeadlessWindow {
  bool open;
  int32_t width;
  int32_t height;
};

HeadlessWindow headless_window;

// The zero entry ends the list, as in display_modes_collect.
const DisplayMode headless_modes[] = {{640, 480, 32, 60}, {0, 0, 0, 0}};

// Title, flags and the trailing parameters are ignored, and opening never fails; a size of zero or
// less becomes 640 by 480.
bool headless_open(const char* title, int32_t width, int32_t height, int32_t flags, int32_t,
                   int32_t, int32_t, int32_t) {
  log_printf("Creating window\n");
  headless_window.open = true;
  headless_window.width = width > 0 ? width : 640;
  headless_window.height = height > 0 ? height : 480;
  return true;
}

void headless_close() {
  // Closing twice logs only once.
  if (!headless_window.open) return;
  headless_window.open = false;
  log_printf("Window shutdown complete\n");
}

bool headless_is_open() { return headless_window.open; }

bool headless_frame_begin(FrameRect* rect) {
  if (!headless_window.open) return false;
  *rect = {0, headless_window.width, headless_window.height};
  return true;
}

bool headless_frame_end() { return headless_window.open; }

// Resizes even while closed; flags are ignored.
void headless_set_mode(int32_t width, int32_t height, int32_t flags) {
  headless_window.width = width > 0 ? width : 640;
  headless_window.height = height > 0 ? height : 480;
}

const DisplayMode* headless_display_modes() { return headless_modes; }

void headless_pump() {}

}  // namespace

void headless_clock_set(ClockValue t) { virtual_micros = (int64_t)t.seconds * 1000000 + t.micros; }

// Unlike headless_sleep, this also takes a negative step.
void headless_clock_advance_us(int64_t micros) { virtual_micros += micros; }

const ClockOps headless_clock_ops = {"headless", headless_now, headless_sleep};

const WindowOps headless_window_ops = {
    "headless",           headless_open,
    headless_close,       headless_is_open,
    headless_frame_begin, headless_frame_end,
    headless_set_mode,    headless_display_modes,
    headless_pump,        false,
};
