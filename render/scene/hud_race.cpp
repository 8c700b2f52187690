// The race numbers the HUD shows: gaps, places, the lapping warning, the
// results board's rows, times, the lean indicator and the start banner.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "race/race.h"
#include "render/scene/hud.h"
#include "track/timing.h"

namespace {

// Ticks after the viewed rider's gate within which a lapping rider is still
// worth a warning.
constexpr int32_t BLUE_FLAG_STALE_TICKS = (int32_t)(15 / TICK_SECONDS);
constexpr size_t BLUE_FLAG_MAX_CHARS = 1024;

int32_t tick_at(const BikeTiming* timing, int32_t position) {
  return timing ? bike_timing_tick(timing, position) : -1;
}

}  // namespace

// The neighbour is the entry one place ahead, or entries[1] when e is 0. With e outside 0 ..
// count-1 or fewer than two entries there is nothing to compare, so the result is 0.
int32_t race_gap_ticks(const PositionEntry* entries, int32_t count, int32_t e,
                       TimingBySlot timing) {
  if (count < 2 || e < 0 || e >= count) return 0;
  const PositionEntry& me = entries[e];
  const PositionEntry& other = entries[e == 0 ? 1 : e - 1];
  int32_t c, d;
  // At the same gate count, the two riders' latest gate ticks are compared directly.
  if (me.gate_position == other.gate_position) {
    c = me.last_gate_tick;
    d = other.last_gate_tick;
  } else {
    // Otherwise they are compared at the latest gate both have passed. Example: positions 5 and 7
    // give p = 4, and each rider's tick at gate 4 is looked up.
    int32_t p =
        (me.gate_position < other.gate_position ? me.gate_position : other.gate_position) - 1;
    c = tick_at(timing[me.slot], p);
    d = tick_at(timing[other.slot], p);
  }
  // A tick below 1 counts as a missing passage; this includes the -1 from tick_at for an empty
  // slot. d - c is negative when the neighbour passed first.
  return c >= 1 && d >= 1 ? d - c : 0;
}

// Linear search of the table. When the slot is absent the result is count, so callers showing
// place + 1 display count + 1.
int32_t race_place(const PositionEntry* entries, int32_t count, int32_t slot) {
  for (int32_t i = 0; i < count; i++)
    if (entries[i].slot == slot) return i;
  return count;
}

void blue_flag_text(const TimingData* gates, const PositionEntry* entries, int32_t count,
                    int32_t viewed_slot, TimingBySlot timing, const char* const* number_by_slot,
                    char* out, size_t size) {
  // With no room for even the terminator, out is left untouched.
  if (!out || size == 0) return;
  out[0] = 0;
  if (count < 2 || viewed_slot < 0 || viewed_slot >= MAX_BIKES || !timing[viewed_slot]) return;
  const BikeTiming* viewed = timing[viewed_slot];
  int32_t first = gates->first_lap_count, lap = gates->normal_lap_count;
  int32_t l = viewed->gate_position;
  // No warning until the viewed rider has passed at least the first lap's gates, or when a lap has
  // no gates.
  if (lap <= 0 || l < first) return;
  int32_t own_last = tick_at(viewed, l - 1);
  int32_t place = race_place(entries, count, viewed_slot);
  // The text never exceeds BLUE_FLAG_MAX_CHARS characters, even when out is larger.
  size_t used = 0, limit = size < BLUE_FLAG_MAX_CHARS + 1 ? size : BLUE_FLAG_MAX_CHARS + 1;
  // Only riders ahead of the viewed one in the table are checked.
  for (int32_t i = 0; i < place; i++) {
    int32_t h = entries[i].gate_position;
    if (h <= l) continue;
    // q is the gate, one before the rider's position taken back by the fewest whole laps that
    // bring it to at most l. Example: h = 25, l = 12, lap = 10 gives (12 / 10 + 1) = 2 laps, so q
    // = 4. For h = 22 it gives q = 11, the viewed rider's latest gate.
    int32_t q = h - lap * ((h - l - 1) / lap + 1) - 1;
    int32_t a = tick_at(viewed, q);
    int32_t f = entries[i].last_gate_tick;
    // a is when the viewed rider passed that gate, and f is when the rider ahead passed his latest
    // gate. The passage must exist and must not be older than BLUE_FLAG_STALE_TICKS before the
    // viewed rider's latest gate.
    if (a < 0 || f < a || own_last - a > BLUE_FLAG_STALE_TICKS) continue;
    double g = (f - a) * TICK_SECONDS;
    // Only riders at most 3 seconds behind the viewed one at that point are listed.
    if (!(g > 0 && g <= 3)) continue;
    const char* number = number_by_slot[entries[i].slot];
    char piece[32];
    int n = snprintf(piece, sizeof piece, " %.5s (%.1f) ", number ? number : "", g);
    // Appending stops at the first piece that would reach the limit, so the text always ends after
    // a whole piece. The memcpy also copies the piece's terminator.
    if (n < 0 || used + (size_t)n >= limit) break;
    memcpy(out + used, piece, (size_t)n + 1);
    used += (size_t)n;
  }
}

// The time is truncated to tenths, and zero or negative seconds show as 0:00.0. Example: 83.47 s
// gives 834 tenths, which prints "1:23.4".
void format_tenths(char* out, size_t size, const char* prefix, double seconds, const char* suffix) {
  int64_t tenths = seconds > 0 ? (int64_t)(seconds * 10) : 0;
  snprintf(out, size, "%s%d:%02d.%d%s", prefix, (int)(tenths / 600), (int)(tenths / 10 % 60),
           (int)(tenths % 10), suffix);
}

// The time is truncated to milliseconds. Example: 83.4567 s gives 83456 ms, which prints
// "1:23.456".
void format_thousandths(char* out, size_t size, double seconds) {
  int64_t ms = seconds > 0 ? (int64_t)(seconds * 1000) : 0;
  snprintf(out, size, "%d:%02d.%03d", (int)(ms / 60000), (int)(ms / 1000 % 60), (int)(ms % 1000));
}

int32_t results_rows(const TimingData* gates, const PositionEntry* entries, int32_t count,
                     bool final_results, int32_t start_tick, TimingBySlot timing,
                     const char* const* number_by_slot, ResultRow* rows, int32_t max_rows) {
  int32_t n = 0;
  for (int32_t i = 0; i < count && n < max_rows; i++) {
    const PositionEntry& e = entries[i];
    const BikeTiming* t = timing[e.slot];
    // Empty slots are skipped, and so are unfinished bikes unless final_results. place still comes
    // from the table index, so the place numbers can skip values.
    if (!t || (!final_results && !t->finished)) continue;
    ResultRow& r = rows[n++];
    memset(&r, 0, sizeof r);
    r.slot = e.slot;
    const char* number = number_by_slot[e.slot];
    snprintf(r.place, sizeof r.place, "%d", i + 1);
    snprintf(r.number, sizeof r.number, "%3s", number ? number : "");
    snprintf(r.laps, sizeof r.laps, "L%d", timing_laps_completed(gates, e.gate_position));
    int32_t gap = race_gap_ticks(entries, count, i, timing);
    // Only time behind the rider ahead is shown; the leader's positive lead prints as 0.000.
    snprintf(r.gap, sizeof r.gap, "%7.3f", (gap < 0 ? -gap : 0) * TICK_SECONDS);
    int32_t best_ticks = 0;
    // best receives the lap number shown in brackets, and best_ticks receives its time.
    int32_t best = bike_best_lap(gates, t, start_tick, &best_ticks);
    format_thousandths(r.best, sizeof r.best, best_ticks * TICK_SECONDS);
    snprintf(r.best_lap, sizeof r.best_lap, "(%d)", best);
  }
  return n;
}

// Example: at 2.5 s, a = 0.5. Before 2 s, including negative ticks, a is clamped to 1.
float start_banner_alpha(int32_t tick) {
  double t = tick * TICK_SECONDS;
  if (t >= 3) return 0;
  double a = 3 - t;
  return (float)(a < 0 ? 0 : a > 1 ? 1 : a);
}

// x and y are the normal projected on the body's x and y axes, the first two columns of r. The
// result is 0 when the normal lies along the body's up axis.
double lean_against_ground(const double r[9], const float n[3]) {
  double x = r[0] * n[0] + r[3] * n[1] + r[6] * n[2];
  double y = r[1] * n[0] + r[4] * n[1] + r[7] * n[2];
  return atan2(x, y);
}

// fabs makes the limit the same for both sides.
bool lean_is_too_far(double lean) { return fabs(lean) > 0.6283185307179586; }

// Both arcs span |lean| and start from the horizontal: the left one for lean >= 0 and the right
// one otherwise. Example: lean 0.3 gives from -1.2708, to -1.5708 and steps floor(0.3 * 9.8676) =
// 2.
void lean_segment(double lean, double* from, double* to, int32_t* steps) {
  const double half_pi = 1.5707963267948966;
  if (lean >= 0) {
    *from = lean - half_pi;
    *to = -half_pi;
  } else {
    *from = half_pi;
    *to = lean + half_pi;
  }
  *steps = (int32_t)floor(fabs(*to - *from) * 9.867606471697512);
}
