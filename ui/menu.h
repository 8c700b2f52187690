// The menus: immediate-mode screens drawn over the current view. Every frame
// the open screen lays out its widgets from the settings they edit (and draws
// them when the window draws); every key press goes to the open screen, which
// moves the focus and acts on the focused widget. Headless runs lay out and
// handle keys exactly as a window does; they only skip the drawing.
//
// The open screen is program.menu_state (-1 = none). Starting races and
// switching the video mode belong to the program's top, which installs them
// in `menu_actions`.
//
// Lifetime: `menu` lives for the whole run.
#pragma once

#include <cstdint>

struct ChoiceSetting;

enum MenuScreen : int32_t {
  MENU_NONE = -1,
  MENU_MAIN = 0,
  MENU_NEW_RACE = 1,
  MENU_CHOOSER = 2,
  MENU_PLAYBACK = 3,
  MENU_SERIES_LIST = 4,
  MENU_SERIES = 5,
  MENU_TIME_TRIAL = 6,
  MENU_BIKE_SETUP = 7,
  MENU_SUSPENSION = 8,
  MENU_STABILITY = 9,
  MENU_CONTROLS = 10,
  MENU_GRAPHICS = 11,
  MENU_ADVANCED_GRAPHICS = 12,
  MENU_MULTIPLAYER = 13,
  MENU_CONSOLE = 16,
  MENU_EXIT = 18,
};

constexpr int32_t MENU_MAX_WIDGETS = 64;
constexpr int32_t MENU_PAGE_ENTRIES = 20;
constexpr int32_t MENU_SEARCH_MAX = 63;

// Window pixels, y from the top.
struct MenuRect {
  float x0, y0, x1, y1;
};

// Which list the chooser pages through.
enum ChooserList : int32_t { CHOOSE_TRACK, CHOOSE_BIKE, CHOOSE_SKIN };

struct MenuState {
  int32_t focus;
  // The chooser (screen 2).
  const char* chooser_title;
  ChoiceSetting* chooser_choice;
  ChooserList chooser_list;
  int32_t chooser_return;
  int32_t chooser_page;
  // Points series: the series being viewed (index into series_list).
  int32_t series_viewed;
  // Type-ahead search of the focused choice.
  char search[MENU_SEARCH_MAX + 1];
  const void* search_owner;
  // Text field cursor and the field it belongs to.
  int32_t text_cursor;
  const void* text_owner;
  // Server history cursor of the Multiplayer screen (-1 = the typed text).
  int32_t server_history_cursor;
  char server_typed[128];
  // Widget rectangles of the last layout, for the pointer.
  MenuRect rects[MENU_MAX_WIDGETS];
  int32_t widget_count;
  // Pointer.
  int32_t pointer_x, pointer_y;
  int32_t hover_x, hover_y;  // position of the last hover test
  bool hover_known;          // a first position was seen
  bool pointer_button;
  // The window's client size of this frame.
  int32_t window_width, window_height;
  // A key changed the screen this frame: later keys of the frame are dropped.
  bool screen_changed_this_frame;
};

extern MenuState menu;

// What the menus ask of the program's top.
struct MenuActions {
  // Starts a session; lineup nullptr = time trial.
  bool (*session_start)(const char* track, const int32_t* lineup, bool demo_playback,
                        bool record_demo, int32_t time_limit_ticks, int32_t laps,
                        int32_t robot_skill);
  // The demo the next playback session plays (asset path).
  void (*set_playback_demo)(const char* path);
  // Starts the next moto of series index; enter = count it in the standings.
  void (*series_start)(int32_t index, bool enter);
  // Sets the window for video mode row index (windowed or full screen).
  void (*switch_video_mode)(int32_t index);
  // "forcereload".
  void (*force_reload)();
  // GL texts for the Graphics screen ("" when unknown).
  const char* gl_vendor;
  const char* gl_renderer;
  const char* gl_version;
  bool framebuffer_objects, shaders;
};
extern MenuActions menu_actions;

// Shutdown: the lists the screens built (the track choice's texts).
void menu_lists_free();
// Back to the start state (focus 0, pages 0, no search).
void menu_reset();
// Once a frame before any key of the frame: the window's client size.
void menu_frame(int32_t width, int32_t height);
// A key press for the open screen (the pseudo key MENU_DRAG_KEY = pointer
// moved with its button held).
constexpr int32_t MENU_DRAG_KEY = 16;
void menu_key(int32_t code);
// The pointer (window pixels) and its button.
void menu_pointer(int32_t x, int32_t y, bool button);
// The focus follows the pointer when it moved since the last test.
void menu_hover();
// Draws the open screen (GL context current, after the HUD).
void menu_draw();
// Opens a screen (-1 closes the menu) with focus 0; later keys of the frame
// are dropped.
void menu_open(int32_t screen);

// Choice handling shared with tests: the choice's next option containing
// text (case ignored) from `from` on, or -1.
int32_t choice_find(const ChoiceSetting* c, const char* text, int32_t from);
