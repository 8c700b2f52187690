// The head-up displays drawn over the scene: the riding HUD (suspension
// graph, tachometer with gear, pit board, lapping-warning band, replayed
// rider's name, lean indicator, track map, start banner) and the statistics
// HUD (results board, info lines, render counters, message lines). The main
// loop picks which of them a view mode shows.
//
// The numbers behind them (gaps, the blue-flag list, results rows, the lean
// angle, the banner) are plain functions of the race state so that they can
// be checked without a screen; riding_hud and statistics_hud draw them.
//
// Lifetime: `hud` lives for the whole run; the rings keep their samples while
// the graph is off.
#pragma once

#include <cstddef>
#include <cstdint>

struct Bike;
struct BikeTiming;
struct PositionEntry;
struct TimingData;

constexpr int32_t SUSPENSION_RING_SIZE = 1024;

enum SuspensionRing : int32_t {
  RING_FORK_POSITION = 0,
  RING_FORK_SPEED = 1,
  RING_FORK_LOW_SPEED = 2,  // the low-speed share of the fork's damping (0 .. 1)
  RING_SWINGARM_POSITION = 3,
  RING_SHOCK_SPEED = 4,
  RING_SHOCK_LOW_SPEED = 5,
  SUSPENSION_RINGS = 6,
};

enum RenderMaximum : int32_t {
  MAX_GROUND_POLYGONS,
  MAX_MODEL_POLYGONS,
  MAX_BILLBOARDS,
  MAX_DECALS,
  MAX_TEXTURE_CHANGES,
  MAX_SHADER_CHANGES,
  RENDER_MAXIMA,
};

struct HudState {
  float rings[SUSPENSION_RINGS][SUSPENSION_RING_SIZE];
  int32_t ring_index;    // next entry to write
  bool graph_on;         // "togglegraph"
  bool render_stats_on;  // "renderstats" (or "--draw-render-stats")
  int32_t render_maxima[RENDER_MAXIMA];
};

extern HudState hud;

// Back to the start state: rings zero, graph and render statistics off.
void hud_reset();
// "togglegraph".
void hud_toggle_graph();
// "renderstats": maxima back to 0 and the display on.
void hud_render_stats_restart();

// One tick's suspension sample of bike at the ring index (then the index
// moves on, wrapping after 1023).
void suspension_graph_sample_bike(const Bike* bike);
// The simulation tick's sample: the viewed slot's bike while the graph is on.
void suspension_graph_sample();

// ---------------------------------------------------------------- race numbers

// Timing of the bike in each slot (nullptr for empty slots), for the table
// functions below.
typedef const BikeTiming* const* TimingBySlot;

// Gap in ticks of table entry e to its neighbour (the entry one place ahead,
// the second for the first): positive for the leader's lead, negative for
// the time behind the rider ahead; 0 with fewer than two entries or a
// missing passage.
int32_t race_gap_ticks(const PositionEntry* entries, int32_t count, int32_t e, TimingBySlot timing);
// Index of slot in the table, or count when it is not there.
int32_t race_place(const PositionEntry* entries, int32_t count, int32_t slot);
// The lapping warning for the viewed slot: " %.5s (%.1f) " per rider about to
// lap it, with number_by_slot giving each slot's rider number. Empty when
// nobody is.
void blue_flag_text(const TimingData* gates, const PositionEntry* entries, int32_t count,
                    int32_t viewed_slot, TimingBySlot timing, const char* const* number_by_slot,
                    char* out, size_t size);

// "%d:%02d.%d" of seconds (tenths).
void format_tenths(char* out, size_t size, const char* prefix, double seconds, const char* suffix);
// "%d:%02d.%03d" of seconds.
void format_thousandths(char* out, size_t size, double seconds);

struct ResultRow {
  int32_t slot;
  char place[12];     // "%d"
  char number[12];    // "%3s"
  char laps[16];      // "L%d"
  char gap[24];       // "%7.3f"
  char best[24];      // "%d:%02d.%03d"
  char best_lap[16];  // "(%d)"
};

// The results board's rows: every entry whose bike has finished (all when
// final). Returns the number of rows written (at most max_rows).
int32_t results_rows(const TimingData* gates, const PositionEntry* entries, int32_t count,
                     bool final_results, int32_t start_tick, TimingBySlot timing,
                     const char* const* number_by_slot, ResultRow* rows, int32_t max_rows);

// ---------------------------------------------------------------- riding numbers

// Alpha of the start banner at tick (full until 2 s, gone from 3 s).
float start_banner_alpha(int32_t tick);
// The lean against the ground: the ground normal in the frame body's axes
// (rotation row-major, columns the body axes) gives atan2(n.x, n.y).
double lean_against_ground(const double frame_rotation[9], const float ground_normal[3]);
// Whether a lean angle shows the indicator red (beyond 36 degrees).
bool lean_is_too_far(double lean);
// The indicator's ring segment: start and end angle, steps k.
void lean_segment(double lean, double* from, double* to, int32_t* steps);

// ---------------------------------------------------------------- drawing

// After the scene, with its projection: the riding HUD of the viewed slot.
void riding_hud(int32_t slot);
// The statistics HUD (results board, info lines, message lines).
void statistics_hud(int32_t slot);
// The name of the rider a REPLAYED slot plays, nullptr when none.
const char* hud_replayed_name(int32_t slot);
// The centred notices of the frame on the 30-line layout: "Paused", the
// warm-up line and the key camera's name display (line_from_top 1 is the
// second line from the top, 28 the second from the bottom).
void hud_centred_line(int32_t line_from_top, const char* text);
