// The menu screens that start races: main menu, New Race, the chooser,
// Playback Race, Points Series, Time Trial and the exit screen.
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/program.h"
#include "race/demo.h"
#include "race/series.h"
#include "render/gl.h"
#include "render/text.h"
#include "ui/menu_internal.h"
#include "ui/menu_setup.h"

namespace {

const float WHITE[4] = {1, 1, 1, 1};
const float RED[4] = {1, 0, 0, 1};
const float BAND[4] = {0, 0, 0, 0.5f};
const float ROW_BAND[4] = {1, 1, 1, 0.25f};
const float USER_NUMBER[4] = {0.75f, 0.75f, 1, 1};

// The track list as a choice (descriptions), following program.selected_track.
ChoiceSetting track_choice = {"Track", nullptr, 0, 0, false, nullptr};
// The texts are the track list's descriptions, gathered so that track_choice.options can point at
// one array.
GrowArray<const char*> track_texts;

// Called at the start of every track_widget call, so each pass sees the current track list and
// selection. The array is rebuilt only when its count differs from the track list's.
void track_choice_sync() {
  if (track_texts.count != program.track_list.count) {
    grow_free(track_texts);
    for (int32_t i = 0; i < program.track_list.count; i++)
      grow_push(track_texts, program.track_list.data[i].description);
  }
  // Re-pointed on every call, so the choice always uses the array's current storage, even right
  // after a rebuild.
  track_choice.options = track_texts.data;
  track_choice.count = track_texts.count;
  // No selection (negative) shows the first track without selecting it; program.selected_track
  // itself changes only through track_choice_apply.
  track_choice.index = program.selected_track >= 0 ? program.selected_track : 0;
}

// An out-of-range index is ignored. Otherwise the selection is kept both in program state and, by
// name, in the config.
void track_choice_apply() {
  if (track_choice.index < 0 || track_choice.index >= program.track_list.count) return;
  program.selected_track = track_choice.index;
  config_set_selected_track(program.track_list.data[track_choice.index].name);
}

// Returns nullptr when nothing valid is selected, which makes start_session return false.
const char* selected_track_name() {
  int32_t t = program.selected_track;
  if (t < 0 || t >= program.track_list.count) return nullptr;
  return program.track_list.data[t].name;
}

// A start closes the menu, then starts the session.
bool start_session(const int32_t* lineup, bool playback, bool record, int32_t ticks, int32_t laps,
                   int32_t skill) {
  const char* track = selected_track_name();
  // The menu is closed before the checks, so a start that fails still leaves the menu closed.
  program.menu_state = MENU_NONE;
  if (!menu_actions.session_start || !track) return false;
  return menu_actions.session_start(track, lineup, playback, record, ticks, laps, skill);
}

// The value is truncated to whole minutes before scaling: 2.9 gives 2 * 60 * TICKS_PER_SECOND
// ticks.
int32_t minutes_ticks() { return (int32_t)settings.minutes.value * 60 * TICKS_PER_SECOND; }

void back_button(MenuContext& c, const char* text, int32_t screen) {
  if (menu_button(c, text)) menu_open(screen);
}

// The "Track" choice: keys go to the choice, activation opens the chooser.
void track_widget(MenuContext& c, int32_t screen) {
  track_choice_sync();
  // r == 1 means left or right changed the option, which is stored at once. r == 2 means
  // activation: the chooser opens and later returns to `screen`.
  int r = menu_choice(c, &track_choice, "Track", true);
  if (r == 1) track_choice_apply();
  if (r == 2) menu_open_chooser("Choose Track", &track_choice, CHOOSE_TRACK, screen);
}

// ---------------------------------------------------------------- screens

void main_menu(MenuContext& c) {
  // The table order is the focus order of the buttons.
  static const struct {
    const char* text;
    int32_t screen;
  } buttons[] = {
      {"New Race", MENU_NEW_RACE},
      {"Playback Race", MENU_PLAYBACK},
      {"Points Series", MENU_SERIES_LIST},
      {"Time Trial", MENU_TIME_TRIAL},
      {"Multiplayer", MENU_MULTIPLAYER},
      {"Bike Setup", MENU_BIKE_SETUP},
      {"Graphics/Sound Setup", MENU_GRAPHICS},
      {"Customize Controls", MENU_CONTROLS},
      {"Quit", MENU_EXIT},
  };
  c.width = 14;
  c.spacing = 2;
  menu_place(c, (menu_area_width(32) - c.width) * 0.5f, 8);
  for (const auto& b : buttons)
    if (menu_button(c, b.text)) menu_open(b.screen);
  if (c.pass == PASS_DRAW) {
    // The notice fades out during the tenth second (40-line layout across
    // the whole window).
    double alpha = 10 - program.clock;
    alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    if (alpha > 0) {
      // Leaves the 32-line menu layout for a 40-line one. `full` is the window width in text units
      // from the overlay's aspect, for example 40 * 16 / 9 (about 71.1) on a 16:9 window, or 4:3
      // when overlay.hy is 0.
      glPopMatrix();
      hud_text_layout(40);
      float full = 40 * (overlay.hy > 0 ? overlay.hx / overlay.hy : 4.0f / 3.0f);
      glTranslatef(0, -37, 0);
      draw_text_centred(1, 1, 1, (float)alpha, 0, full,
                        "Although this software depicts real objects and places, it is not");
      glTranslatef(0, -1, 0);
      draw_text_centred(1, 1, 1, (float)alpha, 0, full,
                        "endorsed by or affiliated with any of the subjects depicted.");
      // Restores a 32-line layout so that the caller's own pop still matches.
      glPopMatrix();
      hud_text_layout(32);  // popped by the caller
    }
  }
}

void new_race(MenuContext& c) {
  menu_title(c, "New Race", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  // On Start, the line-up is built from the gate slot choices; entries past GATE_SLOT_COUNT stay
  // 0. The return skips laying out the rest of the screen for this pass.
  if (menu_start_button(c, "Start")) {
    int32_t lineup[MAX_BIKES] = {};
    for (int32_t i = 0; i < GATE_SLOT_COUNT; i++) lineup[i] = settings.slots[i].index;
    start_session(lineup, false, settings.record.index == 1, minutes_ticks(),
                  (int32_t)settings.laps.value, settings.skill.index);
    // The next race's gates: the line-up turned by the "--rotate-lineup" count.
    int32_t n = run_options.rotate_lineup % MAX_BIKES;
    // Negative counts are normalised: -1 becomes MAX_BIKES - 1. Each entry moves n places forward,
    // so with n = 1 gate 0's choice goes to gate 1 and the last entry wraps to gate 0.
    if (n < 0) n += MAX_BIKES;
    int32_t rotated[MAX_BIKES];
    for (int32_t i = 0; i < MAX_BIKES; i++) rotated[(i + n) % MAX_BIKES] = lineup[i];
    for (int32_t i = 0; i < GATE_SLOT_COUNT; i++) choice_select(&settings.slots[i], rotated[i]);
    return;
  }
  // The race's values in the right column; the 40 gates in two columns below.
  menu_place(c, 16, 1);
  c.spacing = 1.25f;
  track_widget(c, MENU_NEW_RACE);
  menu_choice(c, &settings.record, nullptr, false);
  menu_choice(c, &settings.skill, nullptr, false);
  menu_number(c, &settings.minutes, nullptr);
  menu_number(c, &settings.laps, nullptr);
  // The narrower widths apply only to the gate columns and are restored afterwards, so they do not
  // carry past this screen's gate block.
  float save_label = c.label_width, save_value = c.value_width;
  c.label_width = 4.5f;
  c.value_width = 8;
  c.spacing = 1.15f;
  for (int32_t i = 0; i < GATE_SLOT_COUNT; i++) {
    if (i % 20 == 0) menu_place(c, i < 20 ? 15.5f : 29.5f, 8);
    menu_choice(c, &settings.slots[i], settings.slots[i].label, false);
  }
  c.label_width = save_label;
  c.value_width = save_value;
}

void chooser(MenuContext& c) {
  ChoiceSetting* s = menu.chooser_choice;
  // Without a choice to edit, the chooser falls back to the main menu.
  if (!s) {
    menu_open(MENU_MAIN);
    return;
  }
  int32_t total = s->count;
  // Pages = ceil(total / 20), and at least 1: 41 entries give 3 pages, 0 entries give 1. The
  // clamps keep a stored page valid after the list shrinks.
  int32_t pages = total > 0 ? (total + MENU_PAGE_ENTRIES - 1) / MENU_PAGE_ENTRIES : 1;
  if (menu.chooser_page >= pages) menu.chooser_page = pages - 1;
  if (menu.chooser_page < 0) menu.chooser_page = 0;
  menu_title(c, menu.chooser_title ? menu.chooser_title : "", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  if (menu_button(c, "Cancel")) {
    menu_open(menu.chooser_return);
    return;
  }
  menu_place(c, 16, 1);
  c.spacing = 1.3f;
  // The button is counted on every page but acts only when a previous page exists.
  if (menu_button(c, "Prev Page") && menu.chooser_page > 0) menu.chooser_page--;
  for (int32_t i = 0; i < MENU_PAGE_ENTRIES; i++) {
    int32_t entry = menu.chooser_page * MENU_PAGE_ENTRIES + i;
    // Slots past the end are counted as skipped widgets, so every page has the same widget count
    // and "Next Page" keeps the same index.
    if (entry >= total) {
      menu_skip(c);
      continue;
    }
    if (menu_list_entry(c, s->options[entry], i % 2 == 1)) {
      // Returns to the screen that opened the chooser and applies the entry by list kind. The
      // return ends this pass.
      menu_open(menu.chooser_return);
      menu_chooser_apply(s, menu.chooser_list, entry);
      return;
    }
  }
  if (menu_button(c, "Next Page") && menu.chooser_page + 1 < pages) menu.chooser_page++;
}

void playback(MenuContext& c) {
  menu_title(c, "Playback Race", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  menu_place(c, 16, 1);
  c.spacing = 1.3f;
  menu_choice(c, &settings.playback_mode, nullptr, false);
  int32_t total = program.demo_list.count;
  int32_t pages = total > 0 ? (total + MENU_PAGE_ENTRIES - 1) / MENU_PAGE_ENTRIES : 1;
  // The page lives in program.demo_page, so it is still valid the next time this screen opens.
  if (program.demo_page >= pages) program.demo_page = pages - 1;
  if (program.demo_page < 0) program.demo_page = 0;
  if (menu_button(c, "Prev Page") && program.demo_page > 0) program.demo_page--;
  for (int32_t i = 0; i < MENU_PAGE_ENTRIES; i++) {
    int32_t entry = program.demo_page * MENU_PAGE_ENTRIES + i;
    if (entry >= total) {
      menu_skip(c);
      continue;
    }
    if (menu_list_entry(c, program.demo_list.data[entry].short_name, i % 2 == 1)) {
      menu_start_playback(entry);
      return;
    }
  }
  if (menu_button(c, "Next Page") && program.demo_page + 1 < pages) program.demo_page++;
}

void series_list_screen(MenuContext& c) {
  menu_title(c, "Points Series", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  menu_place(c, 16, 1);
  c.spacing = 1.3f;
  int32_t total = series_list.count;
  int32_t pages = total > 0 ? (total + MENU_PAGE_ENTRIES - 1) / MENU_PAGE_ENTRIES : 1;
  if (program.series_page >= pages) program.series_page = pages - 1;
  if (program.series_page < 0) program.series_page = 0;
  if (menu_button(c, "Prev Page") && program.series_page > 0) program.series_page--;
  for (int32_t i = 0; i < MENU_PAGE_ENTRIES; i++) {
    int32_t entry = program.series_page * MENU_PAGE_ENTRIES + i;
    if (entry >= total) {
      menu_skip(c);
      continue;
    }
    if (menu_list_entry(c, series_list.data[entry].name, i % 2 == 1)) {
      // The chosen series index is stored for series_screen, which checks it again.
      menu.series_viewed = entry;
      menu_open(MENU_SERIES);
      return;
    }
  }
  if (menu_button(c, "Next Page") && program.series_page + 1 < pages) program.series_page++;
}

// The standings below the series screen's buttons.
void series_standings(MenuContext& c, const Series* s) {
  // Draw pass only. The standings hold no widgets, so the layout and key passes are unaffected.
  if (c.pass != PASS_DRAW) return;
  char text[1024];
  glPushMatrix();
  glTranslatef(2.33f, 0, 0);
  float top = 12;
  menu_band(c, 0, top, 38, top + 1, BAND);
  series_standings_title(s, text, sizeof text);
  menu_label(c, text, 0, top, 38, 1, WHITE);
  int32_t rounds = series_round_count(s);
  int32_t order[MAX_BIKES + 1];
  int32_t riders = series_standings_order(s, order);
  glTranslatef(0, -(top + 1.5f), 0);
  // Scaled by 2/3, the table's 57 units cover the same 38 units as the title band above it.
  glScalef(2.0f / 3, 2.0f / 3, 1);
  float line = 0;
  // Rounds are shown in blocks of 8 columns: 19 rounds give blocks of 8, 8 and 3. With 0 rounds
  // the loop still runs once (header, numbers and totals), and then the break ends it.
  for (int32_t first = 0; first < rounds || first == 0; first += 8) {
    int32_t block = rounds - first < 8 ? rounds - first : 8;
    menu_band(c, 0, line, 57, line + 1, BAND);
    menu_label(c, "No.", 0, line, 3, 1, WHITE);
    menu_label(c, "Total", 3, line, 3, 1, WHITE);
    for (int32_t j = 0; j < block; j++) {
      snprintf(text, sizeof text, "Rd %d", first + j + 1);
      menu_label(c, text, 6 + 6 * j, line, 6, 1, WHITE);
    }
    line += 1;
    for (int32_t r = 0; r < riders; r++) {
      int32_t rider = order[r];
      if (r % 2 == 1) menu_band(c, 0, line, 57, line + 1, ROW_BAND);
      series_rider_number_text(s, rider, text, sizeof text);
      // The rider whose index equals rider_count is the user; that row shows the number setting's
      // text in its own colour.
      bool user = rider == s->rider_count;
      menu_label(c, user ? settings.number.text : text, 0, line, 3, 1, user ? USER_NUMBER : WHITE);
      snprintf(text, sizeof text, "%d", series_rider_total(s, rider));
      menu_label(c, text, 3, line, 3, 1, WHITE);
      for (int32_t j = 0; j < block; j++) {
        series_round_cell(s, first + j, rider, text, sizeof text);
        menu_label(c, text, 6 + 6 * j, line, 6, 1, WHITE);
      }
      line += 1;
    }
    line += 0.5f;
    if (block <= 0) break;
  }
  glPopMatrix();
}

void series_screen(MenuContext& c) {
  int32_t v = menu.series_viewed;
  // An index that is no longer valid, such as after the list shrank, leads back to the list.
  if (v < 0 || v >= series_list.count) {
    menu_open(MENU_SERIES_LIST);
    return;
  }
  Series* s = &series_list.data[v];
  menu_title(c, s->name, 0.5f, 1, 20);
  menu_place(c, 0.5f, 3);
  c.width = 16;
  back_button(c, "Back to Points Series List", MENU_SERIES_LIST);
  // Both start buttons close the menu first. A moto starts only while s->completed <
  // s->motos.count; "Enter" passes true to count it in the standings, while "Practice" passes
  // false.
  if (menu_start_button(c, "Enter Next Event")) {
    program.menu_state = MENU_NONE;
    if (s->completed < s->motos.count && menu_actions.series_start)
      menu_actions.series_start(v, true);
    return;
  }
  if (menu_button(c, "Practice Next Event")) {
    program.menu_state = MENU_NONE;
    if (s->completed < s->motos.count && menu_actions.series_start)
      menu_actions.series_start(v, false);
    return;
  }
  if (menu_button(c, "Reset Points")) series_reset_points(v);
  series_standings(c, s);
}

void time_trial(MenuContext& c) {
  menu_title(c, "Time Trial", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  if (menu_start_button(c, "Start")) {
    // A time trial: a null line-up, no recording, no time limit and 1000 laps.
    start_session(nullptr, false, false, 0, 1000, settings.skill.index);
    return;
  }
  menu_place(c, 16, 1);
  track_widget(c, MENU_TIME_TRIAL);
  menu_number(c, &settings.ghost_fade_distance, nullptr);
  menu_choice(c, &settings.time_trial_abort, nullptr, false);
}

}  // namespace

// Clearing options and count keeps the choice from pointing at freed storage. A later sync
// rebuilds the texts whenever the track list is not empty.
void menu_lists_free() {
  grow_free(track_texts);
  track_choice.options = nullptr;
  track_choice.count = 0;
}

void menu_open_chooser(const char* title, ChoiceSetting* s, ChooserList list, int32_t back) {
  menu.chooser_title = title;
  menu.chooser_choice = s;
  menu.chooser_list = list;
  menu.chooser_return = back;
  // Opens on the page holding the current option: index 45 opens page 2. A null choice opens page
  // 0.
  menu.chooser_page = s && s->index > 0 ? s->index / MENU_PAGE_ENTRIES : 0;
  menu_open(MENU_CHOOSER);
}

// Bikes are applied only through menu_bike_choose. Tracks are selected and then also stored as the
// program's and config's track. Any other list only selects.
void menu_chooser_apply(ChoiceSetting* s, ChooserList list, int32_t entry) {
  if (list == CHOOSE_BIKE) {
    menu_bike_choose(entry);
  } else if (list == CHOOSE_TRACK) {
    choice_select(s, entry);
    track_choice_apply();
  } else {
    choice_select(s, entry);
  }
}

// Playback of demo list entry `entry`.
void menu_start_playback(int32_t entry) {
  if (entry < 0 || entry >= program.demo_list.count) return;
  const char* path = program.demo_list.data[entry].path;
  // The extra 2 bytes hold the "@" prefix and the terminator.
  size_t n = strlen(path) + 2;
  char* asset = (char*)mem_alloc(n);
  if (!asset) fatal_out_of_memory();
  snprintf(asset, n, "@%s", path);
  int32_t lineup[MAX_BIKES] = {};
  bool record = false;
  if (settings.playback_mode.index == 1) {  // "Race Against"
    // "Race Against" puts the human at the first gate whose slot is SLOT_HUMAN, or at gate 0 when
    // no slot is.
    int32_t gate = 0;
    for (int32_t i = 0; i < GATE_SLOT_COUNT; i++) {
      if (settings.slots[i].index == SLOT_HUMAN) {
        gate = i;
        break;
      }
    }
    lineup[gate] = LINEUP_HUMAN;
    record = settings.record.index == 1;
    // The message treats this demo as the file a recording writes, so recording while playing it
    // is turned off.
    if (record && strcmp(asset, "@demos/default.rtdemo") == 0) {
      print_message("Can't record and play from same file - recording disabled");
      record = false;
    }
  }
  // The interned name outlives `asset`, which is freed right after.
  const char* demo = intern_string(asset);
  mem_free(asset);
  // The menu closes before the header is read, so a demo that cannot be read leaves the menu
  // closed and prints a message.
  program.menu_state = MENU_NONE;
  const char* track = nullptr;
  if (!demo_read_header(demo, &track) || !track) {
    // At most 200 characters of the name are printed.
    print_messagef("Can't play demo '%.200s'", demo);
    return;
  }
  if (menu_actions.set_playback_demo) menu_actions.set_playback_demo(demo);
  if (menu_actions.session_start)
    menu_actions.session_start(track, lineup, true, record, 0, 10, settings.skill.index);
}

void menu_run_screen(MenuContext& c, int32_t screen) {
  switch (screen) {
    case MENU_MAIN: main_menu(c); break;
    case MENU_NEW_RACE: new_race(c); break;
    case MENU_CHOOSER: chooser(c); break;
    case MENU_PLAYBACK: playback(c); break;
    case MENU_SERIES_LIST: series_list_screen(c); break;
    case MENU_SERIES: series_screen(c); break;
    case MENU_TIME_TRIAL: time_trial(c); break;
    case MENU_EXIT: exit_screen(c); break;
    // Any screen not listed here goes to the setup screens' dispatcher.
    default: menu_run_setup_screen(c, screen); break;
  }
  (void)RED;
}
