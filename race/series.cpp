// Points series: the ".series" and "_standings" files, round and
// championship scoring, the standings texts and the start of a series moto.
#include "race/series.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/program.h"
#include "physics/bike.h"
#include "platform/log.h"
#include "race/race.h"
#include "track/timing.h"
#include "track/track.h"

// Series loaded at start-up, in file-list order; indices into it are what series_select takes.
GrowArray<Series> series_list;
// -1 when no series is chosen.
int32_t series_chosen = -1;
// The moto being ridden; series_standings_save records a result only while it still equals the
// series' completed count.
int32_t series_chosen_moto = 0;

namespace {

// Matches the "%1023s" width used in series_read; word buffers need WORD_CHARS + 1 bytes for the
// terminator.
constexpr int32_t WORD_CHARS = 1023;
// Longest "_standings" line read (160 numbers need far less).
constexpr int32_t STANDINGS_LINE_CHARS = 8192;

// Grid slots of later motos with more than 14 robots, worst of the previous
// moto first; from entry 20 on the slot is the entry number itself.
const int32_t WIDE_GRID[20] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5,
                               15, 4, 16, 3, 17, 2, 18, 1, 19, 0};
// With at most 14 robots the grid uses every other slot from 6: 6, 8, 10 and so on.
constexpr int32_t NARROW_GRID_ROBOTS = 14;

// Line-up code of a robot rider: LINEUP_ROBOT_NUMBER + its number; numbers
// that cannot form such a code (negative, or past the int range) ride as an
// unnamed robot on the default bike.
int32_t robot_code(int32_t number) {
  if (number < 0 || number > INT32_MAX - LINEUP_ROBOT_NUMBER) return LINEUP_ROBOT_NUMBER - 1;
  return LINEUP_ROBOT_NUMBER + number;
}

// Keeps a stored place within 0..riders so series_lineup meets every rider in its loop; values
// beyond either end join the nearest end.
int32_t clamp_position(int32_t position, int32_t riders) {
  if (position < 0) return 0;
  return position > riders ? riders : position;
}

// A word: a text in double quotes (quotes not kept) or one whitespace-delimited
// word, up to WORD_CHARS characters. False at the end of the input, on an
// unterminated quote or on a longer word.
bool read_word(DataFile* file, char* out) {
  int c;
  do c = data_getc(file);
  while (c != EOF && isspace(c));
  if (c == EOF) return false;
  int32_t n = 0;
  if (c == '"') {
    while ((c = data_getc(file)) != '"') {
      if (c == EOF || n >= WORD_CHARS) return false;
      out[n++] = (char)c;
    }
  } else {
    while (c != EOF && !isspace(c)) {
      if (n >= WORD_CHARS) return false;
      out[n++] = (char)c;
      c = data_getc(file);
    }
  }
  // The buffer must hold WORD_CHARS + 1 bytes, the last one for this terminator.
  out[n] = 0;
  return true;
}

bool read_int(DataFile* file, int32_t* value) {
  int v = 0;
  // On a failed read *value is left unchanged.
  if (data_scanf(file, "%d", &v) != 1) return false;
  *value = v;
  return true;
}

int32_t skill_from_name(const char* name) {
  if (strcmp(name, "Novice") == 0) return SERIES_NOVICE;
  if (strcmp(name, "Amateur") == 0) return SERIES_AMATEUR;
  // Any other word, unknown ones included, means Expert.
  return SERIES_EXPERT;
}

bool read_moto(DataFile* file, char* word, SeriesMoto* moto) {
  // Zeroed first so name stays null when the first word fails; series_read pushes a moto only when
  // its name was allocated.
  memset(moto, 0, sizeof *moto);
  if (!read_word(file, word)) return false;
  char* name = mem_strdup(word);
  if (!name) fatal_out_of_memory();
  moto->name = name;
  if (!read_word(file, word)) return false;
  if (debug_level >= 1) log_printf("  event %s (%s)\n", word, name);
  // A track name not in the track list makes the whole series unreadable.
  moto->track = track_list_find(word);
  if (moto->track < 0) return false;
  if (!read_int(file, &moto->minutes) || !read_int(file, &moto->laps)) return false;
  // SERIES_POINTS_GIVEN moto points, then as many round points, indexed by finishing place.
  for (int32_t i = 0; i < SERIES_POINTS_GIVEN; i++)
    if (!read_int(file, &moto->moto_points[i])) return false;
  for (int32_t i = 0; i < SERIES_POINTS_GIVEN; i++)
    if (!read_int(file, &moto->round_points[i])) return false;
  return true;
}

// Only a moto that gives round points ends a round; motos after the last
// such one belong to no round.
bool ends_round(const Series* s, int32_t moto) { return s->motos.data[moto].round_points[0] != 0; }

// The completed round ending last, or -1.
int32_t latest_completed_round(const Series* s) {
  // Rounds end in moto order, so the last round whose ending moto is below completed is the latest
  // finished one.
  int32_t latest = -1;
  for (int32_t r = 0, first, last; series_round_motos(s, r, &first, &last); r++)
    if (last < s->completed) latest = r;
  return latest;
}

int32_t position_points(const int32_t* table, int32_t position) {
  // Places outside 0..MAX_BIKES-1 earn nothing.
  return position >= 0 && position < MAX_BIKES ? table[position] : 0;
}

int32_t read_standings_line(DataFile* file, char* line) {
  int32_t n = 0;
  int c;
  while ((c = data_getc(file)) != EOF && c != '\n') {
    // The rest of an overlong line is left unread; standings_read stops at it.
    if (n >= STANDINGS_LINE_CHARS - 1) return -1;  // overlong: not a standings line
    line[n++] = (char)c;
  }
  line[n] = 0;
  // Returns the line length, or -1 overlong, -2 last line without '\n', -3 end of input;
  // standings_read stops on any negative.
  return c == '\n' ? n : (n > 0 ? -2 : -3);  // -2 last line without '\n', -3 end of input
}

}  // namespace

// ---------------------------------------------------------------- files

void series_free(Series* series) {
  // The series name is left alone because series_read interns it instead of allocating it.
  if (!series) return;
  for (int32_t m = 0; m < series->motos.count; m++) mem_free(series->motos.data[m].name);
  grow_free(series->motos);
  mem_free(series->standings_path);
  series->standings_path = nullptr;
  // Cleared so a freed series shows no completed motos.
  series->completed = 0;
}

bool series_read(DataFile* file, const char* asset_path, Series* out) {
  if (!file || !out) return false;
  // Filled locally and copied to out only on success, so out is untouched when the file is
  // malformed.
  Series s{};
  char* word = (char*)mem_alloc(WORD_CHARS + 1);
  if (!word) fatal_out_of_memory();
  bool ok = false;
  int32_t moto_count = 0;
  // File order: series name, robot count and skill word, robot numbers, moto count, then each
  // moto.
  if (!read_word(file, word)) goto done;
  s.name = intern_string(word);
  if (debug_level >= 1) {
    const char* shown = asset_path ? asset_path : "";
    // The log shows the asset path without its leading '@'.
    log_printf("series %s (%s)\n", shown[0] == '@' ? shown + 1 : shown, s.name);
  }
  if (data_scanf(file, "%d %1023s", &s.rider_count, word) != 2) goto done;
  // Counts above SERIES_MAX_ROBOTS are refused, since rider_numbers and the per-moto arrays are
  // sized for that many robots plus the user.
  if (s.rider_count < 0 || s.rider_count > SERIES_MAX_ROBOTS) goto done;
  s.skill = skill_from_name(word);
  for (int32_t i = 0; i < s.rider_count; i++)
    if (!read_int(file, &s.rider_numbers[i])) goto done;
  if (!read_int(file, &moto_count) || moto_count < 0) goto done;
  for (int32_t m = 0; m < moto_count; m++) {
    SeriesMoto moto;
    bool read = read_moto(file, word, &moto);
    // A moto whose name was read is kept even when its later fields failed, so series_free
    // releases that name.
    if (moto.name && !grow_push(s.motos, moto)) fatal_out_of_memory();
    if (!read) goto done;
  }
  // Example: asset "@mx.series" gives standings path "@mx.series_standings".
  s.standings_path = join(asset_path ? asset_path : "", "_standings");
  if (!s.standings_path) fatal_out_of_memory();
  ok = true;
done:
  mem_free(word);
  if (!ok) {
    series_free(&s);
    return false;
  }
  *out = s;
  return true;
}

int32_t standings_read(Series* series, DataFile* file) {
  if (!series) return 0;
  series->completed = 0;
  // A null file reads nothing: completed stays 0 and only the overall places are recomputed.
  char* line = file ? (char*)mem_alloc(STANDINGS_LINE_CHARS) : nullptr;
  if (file && !line) fatal_out_of_memory();
  // Each line holds one place per robot plus one for the user, the user last.
  int32_t riders = series->rider_count + 1;
  while (line && series->completed < series->motos.count) {
    if (read_standings_line(file, line) < 0) break;
    int32_t positions[MAX_BIKES];
    int32_t n = 0;
    const char* p = line;
    // Places are 1-based in the file and stored 0-based. Example with 2 robots: "3 1 2" gives {2,
    // 0, 1}.
    while (n < riders) {
      char* end = nullptr;
      long v = strtol(p, &end, 10);
      // A missing, non-numeric or out-of-range number ends the line early and the check below ends
      // the reading there.
      if (end == p || v < 1 || v > riders) break;
      positions[n++] = (int32_t)v - 1;
      p = end;
    }
    // Reading stops at the first incomplete line; motos before it stay completed, later lines are
    // ignored.
    if (n < riders) break;
    memcpy(series->motos.data[series->completed].positions, positions,
           sizeof(int32_t) * (size_t)riders);
    series->completed++;
  }
  mem_free(line);
  series_overall_positions_update(series);
  return series->completed;
}

bool standings_write(const Series* series, DataFile* file) {
  if (!series || !file) return false;
  bool ok = true;
  for (int32_t m = 0; m < series->completed && m < series->motos.count; m++) {
    for (int32_t r = 0; r <= series->rider_count; r++)
      ok &= data_printf(file, "%d ", series->motos.data[m].positions[r] + 1) >= 0;
    ok &= data_puts(file, "\n") >= 0;
  }
  return ok;
}

void series_list_load() {
  if (!grow_init(series_list)) fatal_out_of_memory();
  static const char SUFFIX[] = ".series";
  const size_t suffix_length = sizeof SUFFIX - 1;
  for (const char* const* names = file_list(); names && *names; names++) {
    size_t n = strlen(*names);
    // Only names ending in ".series" are read; the "@" prefix is added before opening.
    if (n < suffix_length || strcmp(*names + n - suffix_length, SUFFIX) != 0) continue;
    char* asset = join("@", *names);
    if (!asset) fatal_out_of_memory();
    DataFile* file = data_open(asset, "rb");
    Series s;
    bool ok = file && series_read(file, asset, &s);
    data_close(file);
    mem_free(asset);
    // A series that fails to read is skipped without notice; the others still load.
    if (!ok) continue;
    DataFile* standings = data_open(s.standings_path, "rb");
    // A missing standings file leaves the series with no completed motos.
    standings_read(&s, standings);
    data_close(standings);
    if (!grow_push(series_list, s)) fatal_out_of_memory();
  }
  // Loading clears any earlier choice, since old indices may no longer match.
  series_chosen = -1;
}

void series_list_free() {
  for (int32_t i = 0; i < series_list.count; i++) series_free(&series_list.data[i]);
  grow_free(series_list);
  series_chosen = -1;
  series_chosen_moto = 0;
}

// ---------------------------------------------------------------- scoring

int32_t series_round_count(const Series* series) {
  if (!series) return 0;
  int32_t rounds = 0;
  for (int32_t m = 0; m < series->motos.count; m++)
    if (ends_round(series, m)) rounds++;
  return rounds;
}

// Round r runs from the moto after round r-1's ending moto to its own. Example: round points at
// motos 1 and 3 give round 0 = 0..1 and round 1 = 2..3.
bool series_round_motos(const Series* series, int32_t round, int32_t* first, int32_t* last) {
  if (!series || round < 0) return false;
  int32_t start = 0, r = 0;
  for (int32_t m = 0; m < series->motos.count; m++) {
    if (!ends_round(series, m)) continue;
    if (r == round) {
      if (first) *first = start;
      if (last) *last = m;
      return true;
    }
    r++;
    start = m + 1;
  }
  return false;
}

void series_overall_positions_update(Series* series) {
  if (!series) return;
  int32_t riders = series->rider_count + 1;
  for (int32_t r = 0, first, last; series_round_motos(series, r, &first, &last); r++) {
    // Rounds run in moto order, so the first unfinished round ends the loop.
    if (last >= series->completed) break;
    int32_t points[MAX_BIKES] = {};
    for (int32_t m = first; m <= last; m++)
      for (int32_t i = 0; i < riders; i++)
        points[i] +=
            position_points(series->motos.data[m].moto_points, series->motos.data[m].positions[i]);
    // Overall places of a round are stored only on its ending moto, where the scoring below reads
    // them.
    const int32_t* final_positions = series->motos.data[last].positions;
    // More points first, then the better place in the last moto; full ties in rider order.
    int32_t order[MAX_BIKES];
    for (int32_t i = 0; i < riders; i++) order[i] = i;
    // Stable, so riders tied on points and last-moto place stay in rider order, the user last.
    std::stable_sort(order, order + riders, [&](int32_t a, int32_t b) {
      return points[a] > points[b] ||
             (points[a] == points[b] && final_positions[a] < final_positions[b]);
    });
    // Example: order {2, 0, 1} makes rider 2 first (0), rider 0 second (1) and rider 1 third (2).
    for (int32_t k = 0; k < riders; k++) series->motos.data[last].overall_positions[order[k]] = k;
  }
}

int32_t series_rider_total(const Series* series, int32_t rider) {
  if (!series || rider < 0 || rider > series->rider_count) return 0;
  int32_t total = 0;
  for (int32_t r = 0, first, last; series_round_motos(series, r, &first, &last); r++) {
    if (last >= series->completed) break;
    const SeriesMoto& m = series->motos.data[last];
    // Round points are given by the overall place of the round, not by single motos.
    total += position_points(m.round_points, m.overall_positions[rider]);
  }
  return total;
}

// The order array must take rider_count + 1 entries; the count written is returned.
int32_t series_standings_order(const Series* series, int32_t* order) {
  if (!series || !order) return 0;
  int32_t riders = series->rider_count + 1;
  int32_t totals[MAX_BIKES], latest[MAX_BIKES];
  int32_t round = latest_completed_round(series);
  int32_t last = -1;
  if (round >= 0) series_round_motos(series, round, nullptr, &last);
  for (int32_t i = 0; i < riders; i++) {
    totals[i] = series_rider_total(series, i);
    // With no round completed every latest place is 0, so equal totals fall back to rider order.
    latest[i] = last >= 0 ? series->motos.data[last].overall_positions[i] : 0;
  }
  // Most points first, then the better place in the latest round; full ties in rider order.
  for (int32_t i = 0; i < riders; i++) order[i] = i;
  std::stable_sort(order, order + riders, [&](int32_t a, int32_t b) {
    return totals[a] > totals[b] || (totals[a] == totals[b] && latest[a] < latest[b]);
  });
  return riders;
}

// ---------------------------------------------------------------- standings texts

void series_standings_title(const Series* series, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!series) return;
  if (series->completed < series->motos.count)
    snprintf(out, size, "Next Event: %.900s", series->motos.data[series->completed].name);
  else
    snprintf(out, size, "%.900s Final Standings", series->name ? series->name : "");
}

void series_rider_number_text(const Series* series, int32_t rider, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!series || rider < 0 || rider > series->rider_count) return;
  // The index one past the last robot is the user, shown with SERIES_USER_NUMBER.
  if (rider == series->rider_count)
    snprintf(out, size, "%s", SERIES_USER_NUMBER);
  else
    snprintf(out, size, "%d", series->rider_numbers[rider]);
}

void series_round_cell(const Series* series, int32_t round, int32_t rider, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "-");
  int32_t first, last;
  if (!series || rider < 0 || rider > series->rider_count ||
      !series_round_motos(series, round, &first, &last) || first >= series->completed)
    return;
  const SeriesMoto& end = series->motos.data[last];
  bool complete = last < series->completed;
  int32_t points = position_points(end.round_points, end.overall_positions[rider]);
  // A one-moto round shows its points and the overall place, e.g. "25 (1)".
  if (complete && first == last) {
    snprintf(out, size, "%d (%d)", points, end.overall_positions[rider] + 1);
    return;
  }
  // "%d (a-b-c)" for a finished round, "- (a-b-)" while it runs.
  char text[MAX_BIKES * 12 + 32];
  // snprintf returns the untruncated length, so once n reaches the buffer size nothing more is
  // written.
  int32_t n =
      complete ? snprintf(text, sizeof text, "%d (", points) : snprintf(text, sizeof text, "- (");
  // A running round lists only the motos already ridden. Example: places 2 and 1 give "- (2-1-)";
  // a finished round with places 2, 1, 3 and 20 points gives "20 (2-1-3)".
  int32_t done = complete ? last : series->completed - 1;
  for (int32_t m = first; m <= done && n < (int32_t)sizeof text; m++)
    n += snprintf(text + n, sizeof text - (size_t)n, m == first ? "%d" : "-%d",
                  series->motos.data[m].positions[rider] + 1);
  if (n < (int32_t)sizeof text) snprintf(text + n, sizeof text - (size_t)n, complete ? ")" : "-)");
  snprintf(out, size, "%s", text);
}

// ---------------------------------------------------------------- events

void series_lineup(const Series* series, int32_t moto, int32_t lineup[MAX_BIKES]) {
  if (!lineup) return;
  for (int32_t i = 0; i < MAX_BIKES; i++) lineup[i] = LINEUP_EMPTY;
  if (!series) return;
  int32_t robots = series->rider_count;
  if (robots < 0 || robots > SERIES_MAX_ROBOTS) return;
  // Moto 0, or an index past the last moto, uses the file's order: robots in their listed order,
  // the user right behind them.
  if (moto <= 0 || moto - 1 >= series->motos.count) {
    for (int32_t k = 0; k < robots; k++) lineup[k] = robot_code(series->rider_numbers[k]);
    lineup[robots] = LINEUP_HUMAN;
    return;
  }
  // Later motos grid by the previous moto's places, worst first, so the winner takes the last grid
  // slot placed.
  const int32_t* previous = series->motos.data[moto - 1].positions;
  int32_t placed = 0;
  auto grid_slot = [&](int32_t j) {
    if (robots <= NARROW_GRID_ROBOTS) return 6 + 2 * j;
    return j < 20 ? WIDE_GRID[j] : j;
  };
  // Places run from worst to best; at the same place robots go before the user. Example with 3
  // robots: places 3, 2, 1, 0 take slots 6, 8, 10 and 12.
  for (int32_t p = robots; p >= 0; p--) {
    for (int32_t k = 0; k < robots; k++)
      if (clamp_position(previous[k], robots) == p)
        lineup[grid_slot(placed++)] = robot_code(series->rider_numbers[k]);
    if (clamp_position(previous[robots], robots) == p) lineup[grid_slot(placed++)] = LINEUP_HUMAN;
  }
}

void series_select(int32_t index) {
  if (index < 0 || index >= series_list.count) {
    series_chosen = -1;
    series_chosen_moto = 0;
    return;
  }
  series_chosen = index;
  // The next moto to ride is the first one not yet completed.
  series_chosen_moto = series_list.data[index].completed;
}

void series_reset_points(int32_t index) {
  // Only the in-memory count is reset; the standings file keeps its lines until the next save
  // writes over it.
  if (index >= 0 && index < series_list.count) series_list.data[index].completed = 0;
}

void series_standings_save() {
  Series* s = series_chosen >= 0 && series_chosen < series_list.count
                  ? &series_list.data[series_chosen]
                  : nullptr;
  int32_t moto = series_chosen_moto;
  // The choice is cleared first, so each selection saves at most one result.
  series_select(-1);
  // Saved only when the ridden moto is still the next one, so a moto is never recorded twice or
  // past the series' end.
  if (!s || moto != s->completed || moto < 0 || moto >= s->motos.count) return;

  int32_t riders = s->rider_count;
  int32_t* positions = s->motos.data[moto].positions;
  // Everyone starts in last place; riders not found in the table keep it.
  for (int32_t i = 0; i <= riders; i++) positions[i] = riders;

  bool final = race_session.results_final;
  // Final results carry penalties; before that the live position table is used.
  const PositionEntry* table = final ? race_session.results : race_session.positions;
  int32_t count = final ? race_session.result_count : race_session.position_count;
  if (count > MAX_BIKES) count = MAX_BIKES;
  const BikeTiming* bikes[MAX_BIKES];
  int32_t bike_count = 0;
  // Passages of the whole field, which cutting_penalty compares against.
  for (int32_t i = 0; i < race_session.position_count && i < MAX_BIKES; i++) {
    int32_t slot = race_session.positions[i].slot;
    if (slot >= 0 && slot < MAX_BIKES && program.slots[slot].bike)
      bikes[bike_count++] = &program.slots[slot].bike->timing;
  }
  int32_t next = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t slot = table[i].slot;
    const Bike* bike = slot >= 0 && slot < MAX_BIKES ? program.slots[slot].bike : nullptr;
    if (!bike) continue;
    if (slot == race_session.local_slot) {
      // Before final results the user's place counts only after finishing without a cutting
      // penalty; otherwise the user stays last.
      bool counts = final || (bike->timing.finished && cutting_penalty(&track.timing, &bike->timing,
                                                                       bikes, bike_count) <= 0);
      if (counts) positions[riders] = next++;
      continue;
    }
    for (int32_t k = 0; k < riders; k++) {
      char number[16];
      snprintf(number, sizeof number, "%d", s->rider_numbers[k]);
      // Robots are matched by their number as decimal text; every robot whose number matches takes
      // the next place.
      if (strcmp(number, bike->number_text) == 0) positions[k] = next++;
    }
  }

  // Counting the moto first lets the overall update and the file take it in.
  s->completed++;
  series_overall_positions_update(s);
  DataFile* file = data_open(s->standings_path, "wb");
  if (!file) return;
  standings_write(s, file);
  data_close(file);
}
