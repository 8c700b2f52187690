// The statistics HUD (results board, info lines, render counters, message
// lines), the HUD's state and the suspension graph's sampling.
#include <epoxy/gl.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/messages.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/drivetrain.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/gl_texture.h"
#include "render/render_stats.h"
#include "render/scene/hud.h"
#include "render/scene/hud_internal.h"
#include "render/text.h"
#include "track/track.h"

// Shared HUD state: the graph and render-stats switches, each render counter's peak, and the
// suspension rings with their write index. hud_reset zeroes all of it.
HudState hud;

namespace {

// Returns the low term's share of low + |speed| * high, so the share falls as speed grows. For
// example, low 4, high 2 and speed -1 give 4 / (4 + 2) = 0.667. A sum of zero or less returns 0
// instead of dividing by it.
float low_speed_weight(double low, double high, double speed) {
  double sum = low + fabs(speed) * high;
  return sum > 0 ? (float)(low / sum) : 0.0f;
}

// Moves the current matrix down one text line. Every row below is placed this way, so the calls
// must match the lines drawn.
void line_down() { glTranslatef(0, -1, 0); }

// ---------------------------------------------------------------- results board

// Returns whether a board was drawn.
bool results_board(int32_t slot, const HudRace& r) {
  // Final results come from the session's stored table; otherwise the live positions are used.
  // Nothing is drawn until the table has an entry whose leader has timing and has finished.
  bool final_results = race_session.results_final;
  const PositionEntry* table = final_results ? race_session.results : r.positions;
  int32_t count = final_results ? race_session.result_count : r.position_count;
  if (count < 1) return false;
  const BikeTiming* leader = r.timing[table[0].slot];
  if (!leader || !leader->finished) return false;
  // Static so the MAX_BIKES rows stay off the stack. results_rows refills it on every call, and n
  // is how many rows it wrote.
  static ResultRow rows[MAX_BIKES];
  int32_t n = results_rows(&track.timing, table, count, final_results,
                           race_session.length.start_tick, r.timing, r.numbers, rows, MAX_BIKES);
  glTranslatef(0.25f, -0.25f, 0);
  draw_rect(0, 0, 0, 0.25f, 0, 1, 19, -0.5f);
  draw_text_centred_shadowed(1, 1, 1, 1, 0, 19,
                             final_results ? "Final Results" : "Unofficial Results");
  line_down();
  glPushMatrix();
  glScalef(0.5f, 0.5f, 1);
  // Column spans are in half-size units because of the 0.5 scale. This puts each heading's right
  // edge on its column's right-aligned value: Lap's 12.5 is 6.25 at full size, and BLap's 38 is
  // 19.
  static const struct {
    const char* text;
    float left, right;
  } HEADS[] = {{"Pos.", 0, 4},     {"No.", 4, 8},         {"Lap", 8, 12.5f},
               {"Gap", 12.5f, 23}, {"Best Time", 23, 33}, {"BLap", 33, 38}};
  for (const auto& h : HEADS) draw_text_centred_shadowed(1, 1, 1, 1, h.left, h.right, h.text);
  glPopMatrix();
  line_down();
  for (int32_t i = 0; i < n; i++) {
    // Every second row gets a light stripe.
    if (i % 2 == 1) draw_rect(1, 1, 1, 0.25f, 0, 0, 19, 1);
    // The row of the slot this HUD is drawn for is full white; the others are 0.75 grey.
    float c = rows[i].slot == slot ? 1.0f : 0.75f;
    draw_text_right(c, c, c, 1, 1.5f, rows[i].place);
    draw_text_right(c, c, c, 1, 4, rows[i].number);
    draw_text_right(c, c, c, 1, 6.25f, rows[i].laps);
    draw_text_right(c, c, c, 1, 11, rows[i].gap);
    draw_text_right(c, c, c, 1, 16.5f, rows[i].best);
    draw_text_right(c, c, c, 1, 19, rows[i].best_lap);
    line_down();
  }
  // Only final results show the total race time and the penalties.
  if (final_results) {
    char text[96];
    glTranslatef(0, -1, 0);
    char total[32];
    // Measured from the start tick to the winner's last gate tick.
    format_thousandths(total, sizeof total,
                       (table[0].last_gate_tick - race_session.length.start_tick) * TICK_SECONDS);
    snprintf(text, sizeof text, "Total Race Time: %s", total);
    draw_text_shadowed(0.75f, 0.75f, 0.75f, 1, text);
    line_down();
    glPushMatrix();
    glScalef(0.5f, 0.5f, 1);
    for (int32_t i = 0; i < count; i++) {
      const BikeTiming* t = r.timing[table[i].slot];
      if (!t) continue;
      // own is the tick at which the bike itself reached its last gate. A later tick in the
      // results table means time was added, and the difference is the penalty shown.
      int32_t own = bike_timing_tick(t, t->gate_position - 1);
      if (table[i].last_gate_tick <= own) continue;
      const char* number = r.numbers[table[i].slot];
      // snprintf returns the length it wanted, which can run past the buffer when output is
      // truncated. Each append therefore first checks that the offset is still inside text.
      int32_t n_text = snprintf(text, sizeof text, "%3s penalized ", number ? number : "");
      // Laps lost are the laps counted at the bike's own gate position minus those counted at its
      // results entry's position. Only a positive count is written.
      int32_t lost = timing_laps_completed(&track.timing, t->gate_position) -
                     timing_laps_completed(&track.timing, table[i].gate_position);
      if (lost > 0 && n_text > 0 && n_text < (int32_t)sizeof text)
        n_text += snprintf(text + n_text, sizeof text - n_text, "%d %s ", lost,
                           lost == 1 ? "lap" : "laps");
      if (n_text > 0 && n_text < (int32_t)sizeof text)
        snprintf(text + n_text, sizeof text - n_text, "%.2f seconds for cutting track",
                 (table[i].last_gate_tick - own) * TICK_SECONDS);
      draw_text_shadowed(1, 0, 0, 1, text);
      line_down();
    }
    glPopMatrix();
  }
  return true;
}

void render_stat_line(const char* label, int32_t value, int32_t maximum) {
  char text[96];
  snprintf(text, sizeof text, "%s - %d max=%d", label, value, maximum);
  draw_text_grey(text);
  line_down();
}

// values and LABELS must stay in the same order, with RENDER_MAXIMA entries each.
void render_stat_lines() {
  const int32_t values[RENDER_MAXIMA] = {
      render_stats.ground_triangles, render_stats.model_triangles, render_stats.billboards,
      render_stats.decals,           render_stats.texture_binds,   render_stats.program_switches};
  static const char* const LABELS[RENDER_MAXIMA] = {"Ground polygons", "Model polygons",
                                                    "Billboards",      "Decals",
                                                    "Texture Changes", "Shader Changes"};
  for (int32_t k = 0; k < RENDER_MAXIMA; k++) {
    // Peaks only grow; hud_render_stats_restart or hud_reset clears them.
    if (values[k] > hud.render_maxima[k]) hud.render_maxima[k] = values[k];
    render_stat_line(LABELS[k], values[k], hud.render_maxima[k]);
  }
}

void info_lines(int32_t slot) {
  char text[96];
  FrameStats& f = program.frame_stats;
  if (settings.draw_fps) {
    // Shows the rate of the longest step since the last draw, which is the lowest frame rate. A
    // longest step of 0.02 shows 50, and a zero step shows 0.
    snprintf(text, sizeof text, "FPS - %d", f.longest_step > 0 ? (int)(1 / f.longest_step) : 0);
    draw_text_grey(text);
    line_down();
  }
  // Reset even when the FPS line is hidden, so each draw starts a fresh window of steps.
  f.longest_step = 0;
  f.shortest_step = 1;
  if (settings.draw_time) {
    int32_t ticks = program.tick - race_session.length.start_tick;
    // Before the start tick the clock shows 0 rather than a negative time.
    format_tenths(text, sizeof text, "Time - ", (ticks > 0 ? ticks : 0) * TICK_SECONDS, " ");
    draw_text_grey(text);
    line_down();
  }
  // An out-of-range slot counts as no bike, which hides the speed and dab lines.
  const Bike* bike = slot >= 0 && slot < MAX_BIKES ? program.slots[slot].bike : nullptr;
  if (settings.draw_speed && bike) {
    const dReal* v = dBodyGetLinearVel(bike->body[FRAME]);
    // Magnitude of the frame body's velocity, then scaled by the constant.
    double speed = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    snprintf(text, sizeof text, "Speed - %.2f", speed * 0.6818182);
    draw_text_grey(text);
    line_down();
  }
  // Either the HUD switch or the run option shows the counters.
  if (hud.render_stats_on || run_options.draw_render_stats) render_stat_lines();
  if (bike && settings.sticky_dab.index == 1 && bike->dab_latch) {
    draw_text_grey("Dabbing!");
    line_down();
  }
}

}  // namespace

// ---------------------------------------------------------------- state

void hud_reset() { memset(&hud, 0, sizeof hud); }
void hud_toggle_graph() { hud.graph_on = !hud.graph_on; }
// Turns the counters on and starts their peaks again from zero, whatever the run option says.
void hud_render_stats_restart() {
  memset(hud.render_maxima, 0, sizeof hud.render_maxima);
  hud.render_stats_on = true;
}

// Writes one sample into every ring at ring_index, then advances the index modulo
// SUSPENSION_RING_SIZE so the oldest sample is overwritten.
void suspension_graph_sample_bike(const Bike* bike) {
  int32_t i = hud.ring_index;
  const BikeInfo& info = bike->info;
  const BikeSetup& su = bike->setup;
  dJointID slider = bike->joint[FORK_SLIDER];
  double p = dJointGetSliderPosition(slider), v = dJointGetSliderPositionRate(slider);
  // Fork position is the negated slider position as a fraction of the fork's travel. Zero travel
  // gives 0.
  hud.rings[RING_FORK_POSITION][i] = info.fork_travel > 0 ? (float)(-p / info.fork_travel) : 0;
  hud.rings[RING_FORK_SPEED][i] = (float)v;
  // A negative speed uses the compression settings; zero or positive uses rebound.
  hud.rings[RING_FORK_LOW_SPEED][i] =
      v < 0 ? low_speed_weight(su.fork_ls_compression, su.fork_hs_compression, v)
            : low_speed_weight(su.fork_ls_rebound, su.fork_hs_rebound, v);
  dJointID pivot = bike->joint[SWINGARM_PIVOT];
  double a = dJointGetHingeAngle(pivot), rate = dJointGetHingeAngleRate(pivot);
  // Swingarm angle as a fraction of its maximum, clamped to 0..1 so linkage_curve only ever sees
  // that range.
  double u = info.swingarm_max_angle > 0 ? -a / info.swingarm_max_angle : 0;
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  // Shock speed is the hinge rate times the linkage's leverage at that position. Its sign picks
  // compression or rebound just as the fork's does.
  double w = rate * linkage_curve(bike, u).leverage;
  hud.rings[RING_SWINGARM_POSITION][i] = (float)u;
  hud.rings[RING_SHOCK_SPEED][i] = (float)w;
  hud.rings[RING_SHOCK_LOW_SPEED][i] =
      w < 0 ? low_speed_weight(su.shock_ls_compression, su.shock_hs_compression, w)
            : low_speed_weight(su.shock_ls_rebound, su.shock_hs_rebound, w);
  hud.ring_index = (i + 1) % SUSPENSION_RING_SIZE;
}

void suspension_graph_sample() {
  int32_t v = program.viewed_slot;
  // Samples only while the graph is on and the viewed slot holds a bike.
  if (!hud.graph_on || v < 0 || v >= MAX_BIKES || !program.slots[v].bike) return;
  suspension_graph_sample_bike(program.slots[v].bike);
}

// ---------------------------------------------------------------- helpers

void hud_race_tables(HudRace* r) {
  // Pointers into each bike in slot order, with nullptr for empty slots. They are valid only while
  // those bikes exist.
  r->positions = race_session.positions;
  r->position_count = race_session.position_count;
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    const Bike* bike = program.slots[s].bike;
    r->timing[s] = bike ? &bike->timing : nullptr;
    r->numbers[s] = bike ? bike->number_text : nullptr;
  }
}

void hud_ground_normal(float x, float z, float out[3]) {
  float spacing = track.hf.spacing;
  // Written as !(spacing > 0) so that NaN also falls back to a straight-up normal.
  if (!(spacing > 0)) {
    out[0] = 0, out[1] = 1, out[2] = 0;
    return;
  }
  // Uses the nearest grid vertex: with spacing 2, x 5 gives lroundf(2.5) = 3.
  terrain_vertex_normal((int32_t)lroundf(x / spacing), (int32_t)lroundf(z / spacing), out);
}

void hud_bind_texture(uint32_t id) { gl_bind_texture(id); }

const char* hud_replayed_name(int32_t slot) {
  // Only a replayed slot has a name, and only while a demo file is open.
  if (slot < 0 || slot >= MAX_BIKES || program.slots[slot].kind != REPLAYED) return nullptr;
  if (!demo_player.stream.file) return nullptr;
  // Finds the demo bike mapped to this slot, bounded by both the header's count and MAX_BIKES.
  for (int32_t i = 0; i < demo_player.header.bike_count && i < MAX_BIKES; i++)
    if (demo_player.slots[i] == slot) return demo_player.header.bikes[i].name;
  return nullptr;
}

// ---------------------------------------------------------------- drawing

void statistics_hud(int32_t slot) {
  HudRace r;
  hud_race_tables(&r);
  hud_text_layout(50);
  // The board's translations stay inside this push, so the info lines start from the layout's
  // origin.
  glPushMatrix();
  bool board = results_board(slot, r);
  glPopMatrix();
  // What follows goes beside the board.
  if (board) glTranslatef(19.5f, 0, 0);
  // The board is 19 wide after its 0.25 offset, so the 19.5 shift puts these lines just past its
  // right edge.
  info_lines(slot);
  const MessageHistory& h = message_history;
  // back runs from visible - 1 down to 0, so the line at the largest back index is drawn at the
  // top.
  for (int32_t back = h.visible - 1; back >= 0; back--) {
    draw_text_grey(message_history_line(h, back));
    line_down();
  }
  glPopMatrix();
}

void hud_centred_line(int32_t line_from_top, const char* text) {
  hud_text_layout(30);
  glTranslatef(0, (float)-line_from_top, 0);
  // Centred over a span of 30 scaled by overlay.hx / overlay.hy.
  draw_text_centred_shadowed(1, 1, 1, 1, 0, 30 * overlay.hx / overlay.hy, text);
  glPopMatrix();
}
