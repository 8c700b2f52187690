// Shared by the menu files: the pass that runs a screen and the widgets.
//
// A screen is one function that calls the widget functions in focus order.
// It runs in three passes: layout (counting the widgets and keeping their
// rectangles), key (the focused widget acts on the key and reports it) and
// draw. Positions are in text units of the screen's layout: x from the left
// edge of the centred 4:3 area, y as a line number from the top.
#pragma once

#include <cstdint>

#include "ui/menu.h"

struct ChoiceSetting;
struct NumberSetting;
struct TextSetting;
struct KeyBinding;

enum MenuPass : int32_t { PASS_LAYOUT, PASS_KEY, PASS_DRAW };

struct MenuContext {
  MenuPass pass;
  int32_t key;  // PASS_KEY
  int32_t index;
  int32_t lines;  // layout height in text lines
  float x, line;  // next widget
  float width;    // buttons
  float label_width, value_width;
  float spacing;  // lines from one widget to the next
  bool skip[MENU_MAX_WIDGETS];
};

// The fixed menu keys, looked up once.
struct MenuKeys {
  int32_t up, down, left, right, enter, keypad_enter, page_up, page_down, cursor_left, esc;
};
const MenuKeys& menu_keys();

// Width of the 4:3 area in text units for a layout of n lines.
inline float menu_area_width(int32_t lines) { return lines * 4.0f / 3.0f; }

void menu_place(MenuContext& c, float x, float line);

// Not focusable: a text in a box (title colours).
void menu_title(MenuContext& c, const char* text, float x, float line, float width);
// Plain text at a place (draw pass only), colour and alignment: 0 left,
// 1 centred over width, 2 right-aligned at x.
void menu_label(MenuContext& c, const char* text, float x, float line, float width, int align,
                const float colour[4]);
void menu_band(MenuContext& c, float x0, float line0, float x1, float line1, const float colour[4]);

bool menu_button(MenuContext& c, const char* text);
bool menu_start_button(MenuContext& c, const char* text);
bool menu_list_entry(MenuContext& c, const char* text, bool odd);
// An empty list slot: counted, skipped by "up" and "down", never drawn.
void menu_skip(MenuContext& c);
// Returns 1 when the option changed, 2 when the chooser should open (only
// when opens_chooser is set).
int menu_choice(MenuContext& c, ChoiceSetting* s, const char* label, bool opens_chooser);
// True when the value changed.
bool menu_number(MenuContext& c, NumberSetting* s, const char* label);
// A text field over buffer (max characters); true when the text changed.
// Keys the field does not use are returned through *unused when not null.
bool menu_text_field(MenuContext& c, const char* label, char* buffer, int32_t max,
                     bool* unused = nullptr);
// True when activated ("enter", "keypad enter", a click inside it).
bool menu_binding_row(MenuContext& c, KeyBinding* b);

// Activation test of the focused widget for the key pass.
bool menu_activates(const MenuContext& c);
bool menu_focused(const MenuContext& c);

// The screens.
void menu_run_screen(MenuContext& c, int32_t screen);
// Opens the chooser over a choice.
void menu_open_chooser(const char* title, ChoiceSetting* s, ChooserList list, int32_t back);
// The chooser's entry count and texts.
int32_t chooser_entry_count();
const char* chooser_entry_text(int32_t index);
