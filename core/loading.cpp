/*
 * Shows loading progress on the title view and records how long each step took.
 * show_loading_message is the single path: it drops pending input, zeroes the controls, measures
 * the gap since the previous message, and draws one frame through the installed draw callback. The
 * log, spinner and done variants build their line and pass it through that path. All state lives
 * in one file-level record, and loading_reset_stats zeroes it.
 */
#include "core/loading.h"

#include <cstdio>
#include <cstring>

#include "core/program.h"
#include "platform/input.h"
#include "platform/platform.h"

namespace {

struct LoadingState {
  bool have_last;
  ClockValue last_time;
  char last_text[80];
  double max_delay;
  char max_delay_text[80];
  ClockValue spinner_time;
  bool spinner_shown;
  int32_t spinner_phase;
};

LoadingState loading;
void (*loading_draw)(const char* text) = nullptr;

}  // namespace

void loading_set_draw(void (*draw)(const char* text)) { loading_draw = draw; }

void show_loading_message(const char* text) {
  InputEvent event;
  // Draining every queued event and zeroing the controls means input given during a load does not
  // carry into the controls afterwards.
  while (input_next(&event)) {
  }
  for (float& c : program.controls) c = 0;

  ClockValue now = clock_now();
  // The first message after start or reset has no predecessor, so its gap is 0 and it cannot
  // become the maximum.
  double gap = loading.have_last ? clock_elapsed(loading.last_time, now) : 0;
  if (loading.have_last && gap > loading.max_delay) {
    loading.max_delay = gap;
    // The saved text is the message shown before the gap, the step that was slow. Example: A at 0
    // s and B at 3 s give max_delay 3 and text A.
    memcpy(loading.max_delay_text, loading.last_text, sizeof loading.last_text);
  }
  loading.have_last = true;
  loading.last_time = now;
  // "%.79s" keeps at most 79 characters plus the NUL in the 80-byte buffer.
  snprintf(loading.last_text, sizeof loading.last_text, "%.79s", text);

  FrameRect rect;
  // frame_end is called only after frame_begin succeeds. With no open window, only the timing is
  // kept.
  if (platform.window->is_open() && platform.window->frame_begin(&rect)) {
    if (platform.window->draws && loading_draw) loading_draw(text);
    platform.window->frame_end();
  }
}

void log_loading_message(const char* text) {
  show_loading_message(text);
  // Empty text is still shown, but nothing is logged.
  if (text[0]) log_printf("%s\n", text);
}

void log_loading_message_reset_spinner(const char* text) {
  loading.spinner_phase = 0;
  loading.spinner_shown = false;
  log_loading_message(text);
}

void loading_spinner(const char* text) {
  ClockValue now = clock_now();
  // Updates at most every 0.125 s. The first call after a reset always draws because spinner_shown
  // is false.
  if (loading.spinner_shown && clock_elapsed(loading.spinner_time, now) < 0.125) return;
  loading.spinner_shown = true;
  loading.spinner_time = now;
  static const char* const dots[4] = {"", ".", "..", "..."};
  char line[80];
  // Cutting the text at 64 characters leaves room for up to three dots within 80 bytes.
  snprintf(line, sizeof line, "%.64s%s", text, dots[loading.spinner_phase]);
  // The phase cycles 0→1→2→3→0, giving "", ".", "..", "...".
  loading.spinner_phase = (loading.spinner_phase + 1) % 4;
  show_loading_message(line);
}

void loading_done(const char* text) {
  char line[80];
  snprintf(line, sizeof line, "%.64s...done", text);
  show_loading_message(line);
}

double loading_max_delay() { return loading.max_delay; }
const char* loading_max_delay_text() { return loading.max_delay_text; }
// Value-initialising the record clears the statistics, the last text and the spinner state
// together.
void loading_reset_stats() { loading = LoadingState{}; }
const char* loading_last_text() { return loading.last_text; }
