// The program-wide platform record and signal handling.
#include "platform/platform.h"

#include <csignal>

#include "platform/sdl.h"

// Starts on the system clock with the headless window and input, no audio and no quit signal,
// until a platform_use_ function replaces the tables.
Platform platform = {
    &system_clock_ops, &headless_window_ops, &headless_input_ops, nullptr, false, 0, nullptr};

void platform_use_system() {
  platform.clock = &system_clock_ops;
  platform.window = &headless_window_ops;
  platform.input = &headless_input_ops;
  platform.headless = false;
}

void platform_use_sdl() {
  platform.clock = &system_clock_ops;
  platform.window = &sdl_window_ops;
  platform.input = &sdl_input_ops;
  platform.headless = false;
}

void platform_use_headless() {
  platform.clock = &headless_clock_ops;
  platform.window = &headless_window_ops;
  platform.input = &headless_input_ops;
  platform.headless = true;
  // Every switch to headless restarts the virtual clock at zero.
  headless_clock_set({0, 0});
}

// Does nothing but store into the volatile sig_atomic_t flag; the program acts on it later.
static void on_quit_signal(int) { platform.quit_signal = 1; }

void platform_install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Audio is closed before the window.
void platform_emergency_close() {
  // The audio device registers its own close; the window closes through its table.
  if (platform.audio && platform.audio_close) platform.audio_close();
  if (platform.window && platform.window->is_open && platform.window->is_open())
    platform.window->close();
}
