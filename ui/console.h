// The chat/console line: a one-line text entry over the message history. A
// line starting with "/" or "\" is a console command; any other line is a
// chat message for the race server.
//
// Lifetime: `console` lives for the whole run.
#pragma once

#include <cstdint>

constexpr int32_t CONSOLE_LINE_MAX = 119;
constexpr int32_t CONSOLE_HISTORY = 100;
constexpr int32_t CONSOLE_SCROLL_MAX = 950;
constexpr double CHAT_SPAM_SECONDS = 2.0;

struct ConsoleState {
  char line[CONSOLE_LINE_MAX + 1];
  char history[CONSOLE_HISTORY][CONSOLE_LINE_MAX + 1];  // newest first
  int32_t history_count;
  int32_t history_cursor;             // -1 = the line being edited
  char edited[CONSOLE_LINE_MAX + 1];  // kept while stepping through the history
  int32_t scroll;                     // message lines scrolled back
  double last_chat;                   // program clock of the last chat line
  bool chatted;
};
extern ConsoleState console;

void console_reset();
// A key press while the line is open.
void console_key(int32_t code);
// Runs one line; false when it is not taken (an unknown command).
bool console_execute(const char* line);
// The chat screen: the message lines and the entry line.
void console_draw();
