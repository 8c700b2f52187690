// The menu framework: passes over the open screen, focus, pointer and the
// widgets with their key rules and drawing.
#include "ui/menu.h"

#include <epoxy/gl.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/program.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "render/gl.h"
#include "render/text.h"
#include "ui/console.h"
#include "ui/controls.h"
#include "ui/menu_internal.h"

// Menu state shared by all passes: focus, the widget rectangles from the last pass, the pointer,
// and which choice owns the search text and which buffer owns the text cursor.
MenuState menu;
// menu_reset saves and restores these callbacks, so they survive a reset.
MenuActions menu_actions;

namespace {

// RGBA colours for boxes and text in each widget state.
const float TITLE_BOX[4] = {0, 0, 0, 0.25f}, TITLE_TEXT[4] = {0.9f, 0.9f, 0.9f, 1};
const float FOCUS_BOX[4] = {0.9f, 0.9f, 0.9f, 0.8f}, FOCUS_TEXT[4] = {0, 0, 0, 1};
const float BUTTON_BOX[4] = {0.5f, 0.5f, 0.5f, 0.25f}, BUTTON_TEXT[4] = {0.9f, 0.9f, 0.9f, 0.8f};
const float START_FOCUS_BOX[4] = {0, 1, 0, 0.8f}, START_FOCUS_TEXT[4] = {0.9f, 0.9f, 0.9f, 1};
const float START_BOX[4] = {0, 1, 0, 0.3f}, START_TEXT[4] = {0.9f, 0.9f, 0.9f, 0.8f};
const float ODD_BOX[4] = {0.2f, 0.2f, 0.2f, 0.25f}, EVEN_BOX[4] = {0.3f, 0.3f, 0.3f, 0.25f};
// Padding in text units around each box. Widget rectangles include it, so the pointer hit area
// matches the drawn box.
constexpr float BORDER = 0.125f;

// Drawing is skipped unless there is an open window that draws.
bool draws() { return platform.window && platform.window->draws && platform.window->is_open(); }

// Pixels of one text unit and the left edge of the 4:3 area.
void area_metrics(int32_t lines, float* unit, float* left) {
  // Uses 640x480 until a size is known. At 1280x720 with 32 lines, unit is 22.5 pixels and left is
  // (1280 − 960) / 2 = 160, which centres the 4:3 area.
  float h = (float)(menu.window_height > 0 ? menu.window_height : 480);
  float w = (float)(menu.window_width > 0 ? menu.window_width : 640);
  *unit = h / (float)lines;
  *left = (w - h * 4.0f / 3.0f) * 0.5f;
}

MenuRect pixel_rect(const MenuContext& c, float x0, float line0, float x1, float line1) {
  float unit, left;
  area_metrics(c.lines, &unit, &left);
  return {left + x0 * unit, line0 * unit, left + x1 * unit, line1 * unit};
}

// The comparisons are strict, so a pointer exactly on an edge counts as outside.
bool pointer_inside(const MenuRect& r) {
  return menu.pointer_x > r.x0 && menu.pointer_x < r.x1 && menu.pointer_y > r.y0 &&
         menu.pointer_y < r.y1;
}

// A box around a text line at (x, line) of width w (text units).
void draw_box(const float colour[4], float x, float line, float w) {
  // Lines count downward while drawing y goes up, so line L covers −L to 1 − L, padded by BORDER
  // on every side.
  draw_rect(colour[0], colour[1], colour[2], colour[3], x - BORDER, -line - BORDER, x + w + BORDER,
            1 - line + BORDER);
}

void draw_at(const float colour[4], float x, float line, const char* text) {
  glPushMatrix();
  glTranslatef(x, -line, 0);
  draw_text_plain(colour[0], colour[1], colour[2], colour[3], text);
  glPopMatrix();
}

// Starts a focusable widget: its index and rectangle.
int32_t widget_begin(MenuContext& c, float width) {
  // Each focusable or skipped widget takes the next index in call order. Layout, key and draw
  // passes agree on an index only if the screen emits the same widgets in every pass. Indexes past
  // MENU_MAX_WIDGETS still count but store no rectangle.
  int32_t i = c.index++;
  if (i < MENU_MAX_WIDGETS) {
    c.skip[i] = false;
    menu.rects[i] =
        pixel_rect(c, c.x - BORDER, c.line - BORDER, c.x + width + BORDER, c.line + 1 + BORDER);
  }
  return i;
}

void widget_end(MenuContext& c) { c.line += c.spacing; }

// Printable ASCII runs from 32 to 126.
bool is_printable(int32_t key) { return key >= 32 && key < 127; }

bool is_activation(int32_t key, int32_t index) {
  const MenuKeys& k = menu_keys();
  // Enter, keypad enter and space always activate. cursor-left activates only while the pointer is
  // inside that widget's rectangle from the last pass.
  if (key == k.enter || key == k.keypad_enter || key == ' ') return true;
  return key == k.cursor_left && index >= 0 && index < MENU_MAX_WIDGETS &&
         pointer_inside(menu.rects[index]);
}

// The option text with the search text marked red (last occurrence).
void mark_search(const char* option, char* out, size_t size) {
  // The plain copy comes first, so an empty search or one with no match returns the option
  // unchanged. Only the last match is wrapped: for "Alpine Alps" with search "alp", the marked
  // part is the "Alp" of "Alps".
  snprintf(out, size, "%s", option);
  size_t n = strlen(menu.search);
  if (!n) return;
  const char* last = nullptr;
  for (const char* p = option; *p; p++)
    if (strncasecmp(p, menu.search, n) == 0) last = p;
  if (!last) return;
  snprintf(out, size, "%.*s%c[31m%.*s%c[0m%s", (int)(last - option), option, TEXT_ESCAPE, (int)n,
           last, TEXT_ESCAPE, last + n);
}

void run(MenuContext& c, MenuPass pass, int32_t key) {
  int32_t screen = program.menu_state;
  c = MenuContext{};
  c.pass = pass;
  c.key = key;
  // The suspension screen is laid out on 40 lines and every other screen on 32. The same counts
  // are used in menu_draw.
  c.lines = screen == MENU_SUSPENSION ? 40 : 32;
  c.width = 15;
  c.label_width = 12.5f;
  c.value_width = 13.5f;
  c.spacing = 1.5f;
  menu_run_screen(c, screen);
  // The count is capped at MENU_MAX_WIDGETS, so loops over rects and skip stay inside the arrays.
  menu.widget_count = c.index < MENU_MAX_WIDGETS ? c.index : MENU_MAX_WIDGETS;
}

}  // namespace

const MenuKeys& menu_keys() {
  static MenuKeys keys;
  static bool resolved;
  // Key codes are looked up by name once, on first use, and cached for every later call.
  if (!resolved) {
    keys = {key_code("up"),      key_code("down"),      key_code("left"),
            key_code("right"),   key_code("enter"),     key_code("keypad enter"),
            key_code("page up"), key_code("page down"), key_code("cursor-left"),
            key_code("esc")};
    resolved = true;
  }
  return keys;
}

void menu_reset() {
  // Only menu_actions survives the reset. The −1 cursors mean nothing is selected, and 640x480
  // holds until menu_frame reports a real size.
  MenuActions keep = menu_actions;
  menu = MenuState{};
  menu.series_viewed = -1;
  menu.server_history_cursor = -1;
  menu.window_width = 640;
  menu.window_height = 480;
  menu_actions = keep;
}

void menu_frame(int32_t width, int32_t height) {
  // A zero or negative size keeps the previous one. The flag is cleared each frame, so a screen
  // opened in one frame takes keys from the next.
  if (width > 0 && height > 0) {
    menu.window_width = width;
    menu.window_height = height;
  }
  menu.screen_changed_this_frame = false;
}

void menu_open(int32_t screen) {
  // The characters typed with the key that opened a screen stay out of it.
  if (screen != program.menu_state) menu.screen_changed_this_frame = true;
  program.menu_state = screen;
  // Opening a screen puts focus on its first widget and clears any search left over from the
  // previous screen.
  menu.focus = 0;
  menu.search[0] = 0;
  menu.search_owner = nullptr;
}

void menu_key(int32_t code) {
  int32_t screen = program.menu_state;
  // A negative menu_state means no menu is open. Keys are dropped in the frame in which the screen
  // changed.
  if (screen < 0 || menu.screen_changed_this_frame) return;
  if (screen == MENU_CONSOLE) {
    console_key(code);
    return;
  }
  if (screen == MENU_EXIT) {
    // On the exit screen any key except esc quits. Esc does nothing here.
    if (code != menu_keys().esc) program.quit = true;
    return;
  }
  MenuContext c;
  // A layout pass first refreshes widget_count, the skip flags and the rectangles, so the focus
  // moves and the key pass work on the current widgets.
  run(c, PASS_LAYOUT, 0);
  int32_t count = menu.widget_count;
  if (count <= 0) return;
  const MenuKeys& k = menu_keys();
  if (code == k.up || code == k.down) {
    // Up and down step over skipped entries. If the walk runs off either end, focus stays where it
    // is, so down on the last widget does nothing.
    int32_t step = code == k.down ? 1 : -1;
    int32_t f = menu.focus + step;
    while (f >= 0 && f < count && c.skip[f]) f += step;
    if (f >= 0 && f < count) menu.focus = f;
  }
  // The clamp covers a screen that now has fewer widgets than the old focus index.
  if (menu.focus >= count) menu.focus = count - 1;
  if (menu.focus < 0) menu.focus = 0;
  // The key pass also gets up and down, after focus has already moved.
  run(c, PASS_KEY, code);
  // If the key opened another screen, further keys in this frame are dropped.
  if (program.menu_state != screen) menu.screen_changed_this_frame = true;
}

void menu_pointer(int32_t x, int32_t y, bool button) {
  menu.pointer_x = x;
  menu.pointer_y = y;
  menu.pointer_button = button;
}

void menu_hover() {
  if (program.menu_state < 0 || capture_active()) return;
  // Focus follows the pointer only after it has moved since the last check. The first position
  // recorded never moves focus. After that, the first non-skipped widget under the pointer wins.
  if (menu.pointer_x == menu.hover_x && menu.pointer_y == menu.hover_y) return;
  bool first = !menu.hover_known;
  menu.hover_known = true;
  menu.hover_x = menu.pointer_x;
  menu.hover_y = menu.pointer_y;
  if (first) return;  // where the pointer rests at start is no move
  if (program.menu_state == MENU_CONSOLE || program.menu_state == MENU_EXIT) return;
  MenuContext c;
  run(c, PASS_LAYOUT, 0);
  for (int32_t i = 0; i < menu.widget_count; i++) {
    if (!c.skip[i] && pointer_inside(menu.rects[i])) {
      menu.focus = i;
      return;
    }
  }
}

void menu_draw() {
  int32_t screen = program.menu_state;
  if (screen < 0 || !draws()) return;
  MenuContext c;
  if (screen == MENU_CONSOLE) {
    console_draw();
    return;
  }
  int32_t lines = screen == MENU_SUSPENSION ? 40 : 32;
  hud_text_layout(lines);
  float aspect = overlay.hy > 0 ? overlay.hx / overlay.hy : 4.0f / 3.0f;
  float full = lines * aspect;
  draw_rect(0.2f, 0.2f, 0.2f, 0.5f, 0, 1, full, 1 - (float)lines);
  // Centres the menu area horizontally: the offset is half of the full width minus
  // menu_area_width.
  glTranslatef((full - menu_area_width(lines)) * 0.5f, 0, 0);
  run(c, PASS_DRAW, 0);
  glPopMatrix();
  // The version text in the bottom-right corner.
  hud_text_layout(32);
  glTranslatef(0, -31, 0);
  // The text is right-aligned 0.25 units from the right edge of the 32-line layout, on its last
  // line.
  draw_text_right(0.75f, 0.75f, 0.75f, 1, 32 * aspect - 0.25f, program.build_text);
  glPopMatrix();
}

// ---------------------------------------------------------------- widgets

void menu_place(MenuContext& c, float x, float line) {
  c.x = x;
  c.line = line;
}

// widget_begin has already advanced c.index, so the current widget is index − 1. These tests are
// meaningful only between widget_begin and widget_end.
bool menu_focused(const MenuContext& c) { return c.index - 1 == menu.focus; }

bool menu_activates(const MenuContext& c) {
  return c.pass == PASS_KEY && menu_focused(c) && is_activation(c.key, c.index - 1);
}

// Titles, labels and bands are not widgets. They take no index, do not move c.line, and only draw.
void menu_title(MenuContext& c, const char* text, float x, float line, float width) {
  if (c.pass != PASS_DRAW) return;
  draw_box(TITLE_BOX, x, line, width);
  draw_at(TITLE_TEXT, x, line, text);
}

void menu_label(MenuContext& c, const char* text, float x, float line, float width, int align,
                const float colour[4]) {
  if (c.pass != PASS_DRAW || !text) return;
  float left = x;
  // align 1 centres the text in width, align 2 ends it at x, and any other value starts it at x.
  if (align == 1) left = x + (width - text_width(text)) * 0.5f;
  if (align == 2) left = x - text_width(text);
  glPushMatrix();
  glTranslatef(left, -line, 0);
  draw_text_shadowed(colour[0], colour[1], colour[2], colour[3], text);
  glPopMatrix();
}

void menu_band(MenuContext& c, float x0, float line0, float x1, float line1,
               const float colour[4]) {
  if (c.pass == PASS_DRAW)
    draw_rect(colour[0], colour[1], colour[2], colour[3], x0, -line0, x1, -line1);
}

// Shared body of the three button kinds. It returns true only in the key pass, and only for the
// focused widget when it is activated.
static bool plain_button(MenuContext& c, const char* text, const float* box, const float* ink,
                         const float* focus_box, const float* focus_ink, float width) {
  widget_begin(c, width);
  bool focused = menu_focused(c);
  if (c.pass == PASS_DRAW) {
    draw_box(focused ? focus_box : box, c.x, c.line, width);
    draw_at(focused ? focus_ink : ink, c.x + 0.25f, c.line, text);
  }
  bool hit = menu_activates(c);
  widget_end(c);
  return hit;
}

bool menu_button(MenuContext& c, const char* text) {
  return plain_button(c, text, BUTTON_BOX, BUTTON_TEXT, FOCUS_BOX, FOCUS_TEXT, c.width);
}

bool menu_start_button(MenuContext& c, const char* text) {
  return plain_button(c, text, START_BOX, START_TEXT, START_FOCUS_BOX, START_FOCUS_TEXT, c.width);
}

bool menu_list_entry(MenuContext& c, const char* text, bool odd) {
  // The entry spans both columns plus their 0.5 gap, so it lines up with the label and value
  // pairs.
  return plain_button(c, text, odd ? ODD_BOX : EVEN_BOX, BUTTON_TEXT, FOCUS_BOX, FOCUS_TEXT,
                      c.label_width + c.value_width + 0.5f);
}

// Takes an index so numbering stays the same across passes, but it can never be focused. Up and
// down step over it, hover ignores it, and its rectangle is empty.
void menu_skip(MenuContext& c) {
  int32_t i = c.index++;
  if (i < MENU_MAX_WIDGETS) {
    c.skip[i] = true;
    menu.rects[i] = {0, 0, 0, 0};
  }
  widget_end(c);
}

int32_t choice_find(const ChoiceSetting* s, const char* text, int32_t from) {
  size_t n = strlen(text);
  for (int32_t k = 0; k < s->count; k++) {
    // Searches in a cycle from from, which may be past the end. With count 5 and from 3 it checks
    // 3, 4, 0, 1, 2. An empty text returns the first option checked; if no option contains the
    // text, the result is −1.
    int32_t i = (from + k) % s->count;
    for (const char* p = s->options[i]; *p; p++)
      if (strncasecmp(p, text, n) == 0) return i;
    if (n == 0) return i;
  }
  return -1;
}

// Label in a title box, value in a button box.
static void draw_pair(const MenuContext& c, bool focused, const char* label, const char* value) {
  draw_box(TITLE_BOX, c.x, c.line, c.label_width);
  draw_at(TITLE_TEXT, c.x, c.line, label);
  float vx = c.x + c.label_width + 0.5f;
  draw_box(focused ? FOCUS_BOX : BUTTON_BOX, vx, c.line, c.value_width);
  draw_at(focused ? FOCUS_TEXT : BUTTON_TEXT, vx + 0.25f, c.line, value);
}

// Returns 0 when nothing happened, 1 when the value changed, and 2 when a chooser is asked for.
// The first key on this choice takes over the shared search buffer and clears a search left by
// another choice.
int menu_choice(MenuContext& c, ChoiceSetting* s, const char* label, bool opens_chooser) {
  widget_begin(c, c.label_width + 0.5f + c.value_width);
  bool focused = menu_focused(c);
  int result = 0;
  if (c.pass == PASS_DRAW) {
    char shown[256];
    if (focused && menu.search_owner == s)
      mark_search(choice_text(s), shown, sizeof shown);
    else
      snprintf(shown, sizeof shown, "%s", choice_text(s));
    draw_pair(c, focused, label ? label : s->label, shown);
  } else if (c.pass == PASS_KEY && focused && s->count > 0) {
    const MenuKeys& k = menu_keys();
    int32_t key = c.key;
    if (menu.search_owner != s) {
      menu.search[0] = 0;
      menu.search_owner = s;
    }
    bool activate = key == k.enter || key == k.keypad_enter ||
                    (key == k.cursor_left && pointer_inside(menu.rects[c.index - 1]));
    // With opens_chooser, activation returns 2 and leaves the value alone. Without it, activation
    // acts like right.
    if (activate && opens_chooser) {
      result = 2;
    } else if (key == k.right || activate) {
      // From an unknown value both directions select option 0. Otherwise the index wraps: with 4
      // options, left from index 0 gives 3.
      choice_select(s, s->unknown ? 0 : (s->index + 1) % s->count);
      menu.search[0] = 0;
      result = 1;
    } else if (key == k.left) {
      choice_select(s, s->unknown ? 0 : (s->index + s->count - 1) % s->count);
      menu.search[0] = 0;
      result = 1;
    } else if (key == 8) {
      menu.search[0] = 0;
    } else if (key == '\t' && menu.search[0]) {
      // Tab moves to the next option that contains the search text, starting after the current one
      // and wrapping around.
      int32_t i = choice_find(s, menu.search, s->index + 1);
      if (i >= 0 && i != s->index) {
        choice_select(s, i);
        result = 1;
      }
    } else if (is_printable(key)) {
      size_t n = strlen(menu.search);
      if (n < MENU_SEARCH_MAX) {
        menu.search[n] = (char)key;
        menu.search[n + 1] = 0;
        // The search includes the current option, so an option that still matches stays selected.
        // A character that leaves no match is removed again.
        int32_t i = choice_find(s, menu.search, s->unknown ? 0 : s->index);
        if (i < 0) {
          menu.search[n] = 0;  // nothing contains it: dropped again
        } else if (i != s->index || s->unknown) {
          choice_select(s, i);
          result = 1;
        }
      }
    }
  }
  widget_end(c);
  return result;
}

bool menu_number(MenuContext& c, NumberSetting* s, const char* label) {
  // The value box is 5.5 units wide and starts label + 0.5. The bar starts 0.5 after the box, at
  // label + 6.5, and ends at the end of the value column.
  float bar_x0 = c.x + c.label_width + 6.5f, bar_x1 = c.x + c.label_width + 0.5f + c.value_width;
  widget_begin(c, c.label_width + 0.5f + c.value_width);
  bool focused = menu_focused(c);
  bool changed = false;
  if (c.pass == PASS_DRAW) {
    char value[32];
    snprintf(value, sizeof value, "%.2f", s->value);
    draw_box(TITLE_BOX, c.x, c.line, c.label_width);
    draw_at(TITLE_TEXT, c.x, c.line, label ? label : s->label);
    float vx = c.x + c.label_width + 0.5f;
    draw_box(focused ? FOCUS_BOX : BUTTON_BOX, vx, c.line, 5.5f);
    draw_at(focused ? FOCUS_TEXT : BUTTON_TEXT, vx + 0.25f, c.line, value);
    draw_box(focused ? FOCUS_BOX : BUTTON_BOX, bar_x0, c.line, bar_x1 - bar_x0);
    double range = s->max - s->min;
    // The fill fraction is clamped to 0..1. With min 0, max 10 and value 2.5, a quarter of the bar
    // is filled.
    float f = range > 0 ? (float)((s->value - s->min) / range) : 0;
    if (f < 0) f = 0;
    if (f > 1) f = 1;
    const float* fill = focused ? FOCUS_TEXT : BUTTON_TEXT;
    draw_rect(fill[0], fill[1], fill[2], 0.6f, bar_x0, 0.25f - c.line,
              bar_x0 + f * (bar_x1 - bar_x0), 0.75f - c.line);
  } else if (c.pass == PASS_KEY && focused) {
    const MenuKeys& k = menu_keys();
    double old = s->value;
    if (c.key == k.left) number_assign(s, s->value - s->step);
    if (c.key == k.right) number_assign(s, s->value + s->step);
    // A click or drag sets the value from the pointer's x on the bar, snapped to step. A 15-pixel
    // margin outside the bar lets both ends be reached. With min 0, max 1 and step 0.1, t = 0.43
    // gives round(4.3) = 4, which is 0.4.
    if (c.key == k.cursor_left || c.key == MENU_DRAG_KEY) {
      MenuRect bar = pixel_rect(c, bar_x0, c.line, bar_x1, c.line + 1);
      MenuRect row = menu.rects[c.index - 1];
      bool in_row = menu.pointer_y > row.y0 && menu.pointer_y < row.y1;
      if (in_row && menu.pointer_x >= bar.x0 - 15 && menu.pointer_x <= bar.x1 + 15 &&
          bar.x1 > bar.x0 && s->step > 0) {
        double t = (menu.pointer_x - bar.x0) / (double)(bar.x1 - bar.x0);
        number_assign(s, s->min + s->step * std::round(t * (s->max - s->min) / s->step));
      }
    }
    // True only if the value really differs from the one before the key.
    changed = s->value != old;
  }
  widget_end(c);
  return changed;
}

bool menu_text_field(MenuContext& c, const char* label, char* buffer, int32_t max, bool* unused) {
  widget_begin(c, c.label_width + 0.5f + c.value_width);
  bool focused = menu_focused(c);
  bool changed = false;
  if (unused) *unused = false;
  int32_t length = (int32_t)strlen(buffer);
  // There is one shared edit cursor. The focused field claims it, starting at the end of its text;
  // an unfocused field keeps whatever cursor it was last given.
  if (menu.text_owner != buffer) {
    if (focused || c.pass == PASS_KEY) {
      // A field taking its first key starts with the cursor at the end.
      if (focused) {
        menu.text_owner = buffer;
        menu.text_cursor = length;
      }
    }
  }
  int32_t& cursor = menu.text_cursor;
  if (menu.text_owner == buffer) {
    // The cursor is clamped in case the buffer was changed from outside since the last key.
    if (cursor > length) cursor = length;
    if (cursor < 0) cursor = 0;
  }
  if (c.pass == PASS_DRAW) {
    draw_box(TITLE_BOX, c.x, c.line, c.label_width);
    draw_at(TITLE_TEXT, c.x, c.line, label);
    float vx = c.x + c.label_width + 0.5f;
    draw_box(focused ? FOCUS_BOX : BUTTON_BOX, vx, c.line, c.value_width);
    if (focused && menu.text_owner == buffer) {
      char before[256];
      snprintf(before, sizeof before, "%.*s", cursor, buffer);
      float cx = vx + 0.25f + text_width(before);
      // The cursor block sits under the character at the cursor, or is one space wide at the end
      // of the text.
      char under[2] = {buffer[cursor] ? buffer[cursor] : ' ', 0};
      float w = text_width(under);
      draw_rect(0.5f, 0.5f, 0.5f, 1, cx, -c.line, cx + (w > 0 ? w : 0.5f), 1 - c.line);
    }
    glPushMatrix();
    glTranslatef(vx + 0.25f, -c.line, 0);
    const float* ink = focused ? FOCUS_TEXT : BUTTON_TEXT;
    draw_text(ink[0], ink[1], ink[2], ink[3], buffer, TEXT_PLAIN | TEXT_RAW);
    glPopMatrix();
  } else if (c.pass == PASS_KEY && focused) {
    const MenuKeys& k = menu_keys();
    int32_t key = c.key;
    if (key == k.left) {
      if (cursor > 0) cursor--;
    } else if (key == k.right) {
      if (cursor < length) cursor++;
    } else if (key == 8) {
      if (cursor > 0) {
        // Key 8 removes the character before the cursor. The move covers length − cursor + 1
        // bytes, so the terminator comes along.
        memmove(buffer + cursor - 1, buffer + cursor, (size_t)(length - cursor + 1));
        cursor--;
        changed = true;
      }
    } else if (key == 127) {
      // Key 127 removes the character at the cursor and leaves the cursor where it is.
      if (cursor < length) {
        memmove(buffer + cursor, buffer + cursor + 1, (size_t)(length - cursor));
        changed = true;
      }
    } else if (is_printable(key)) {
      // The buffer holds up to max characters plus the terminator. With max 3, "abc", cursor 1 and
      // a typed x, length is cut to 2, giving "ab", and the insert gives "axb". A cursor at max
      // inserts nothing.
      if (cursor < max) {
        if (length >= max) length = max - 1;  // the last character falls off a full field
        buffer[length] = 0;
        memmove(buffer + cursor + 1, buffer + cursor, (size_t)(length - cursor + 1));
        buffer[cursor] = (char)key;
        cursor++;
        changed = true;
      }
    } else if (unused) {
      *unused = true;
    }
  }
  widget_end(c);
  return changed;
}

// Returns true on activation. While this binding is being captured the value shows a prompt;
// otherwise an axis name is shown in place of the key name.
bool menu_binding_row(MenuContext& c, KeyBinding* b) {
  widget_begin(c, c.label_width + 0.5f + c.value_width);
  bool focused = menu_focused(c);
  bool hit = false;
  if (c.pass == PASS_DRAW) {
    char value[300];
    if (capture_binding() == b)
      snprintf(value, sizeof value, "Press a key or move an axis");
    else if (b->axis_name)
      snprintf(value, sizeof value, "%s", b->axis_name);
    else
      snprintf(value, sizeof value, "%s", b->key_name ? b->key_name : "");
    draw_pair(c, focused, b->label, value);
  } else if (c.pass == PASS_KEY && focused) {
    const MenuKeys& k = menu_keys();
    hit = c.key == k.enter || c.key == k.keypad_enter ||
          (c.key == k.cursor_left && pointer_inside(menu.rects[c.index - 1]));
  }
  widget_end(c);
  return hit;
}
