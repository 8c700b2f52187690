// The riding HUD: suspension graph, tachometer with gear, pit board with the
// lapping warning, the replayed rider's name, the lean indicator, the track
// map and the start banner.
#include <epoxy/gl.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/config.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/drivetrain.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/series.h"
#include "render/scene/hud.h"
#include "render/scene/hud_internal.h"
#include "render/text.h"
#include "render/texture.h"
#include "track/track.h"

namespace {

// Each scale is multiplied by overlay.hy when passed to begin_layout, so these parts keep their
// size relative to the screen height.
constexpr float GRAPH_SCALE = 0.23340251273656992f;
constexpr float LEAN_SCALE = 0.9336100509462797f;
constexpr float MAP_SCALE = 0.46680502547313985f;
constexpr float PIT_BOARD_SCALE = 0.6227179039811686f;

// The current modelview is replaced by a translation to (x, y) on the plane z = -1 and a uniform
// scale. The matrix is pushed, so every caller ends with glPopMatrix.
void begin_layout(float x, float y, float scale) {
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(x, y, -1);
  glScalef(scale, scale, scale);
}

// ---------------------------------------------------------------- suspension graph

void graph_box(float cx) {
  // A 2 x 2 box centred on cx. The middle line at y = 1 is the zero of its traces.
  glColor4f(1, 1, 1, 1);
  glBegin(GL_LINE_LOOP);
  glVertex2f(cx - 1, 0);
  glVertex2f(cx + 1, 0);
  glVertex2f(cx + 1, 2);
  glVertex2f(cx - 1, 2);
  glEnd();
  glBegin(GL_LINES);
  glVertex2f(cx - 1, 1);
  glVertex2f(cx + 1, 1);
  glEnd();
}

float clamp1(float v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

// The walk starts at ring_index, the oldest sample, so the newest sample is at the right edge, x =
// cx + 1. The height is 1 + k * value, clamped into the box's 0 .. 2. With weights each vertex
// goes from green (weight 0) to red (weight 1). Without weights the trace keeps the colour already
// set.
void graph_trace(float cx, const float* values, const float* weights, float k) {
  glBegin(GL_LINE_STRIP);
  for (int32_t i = 0; i < SUSPENSION_RING_SIZE; i++) {
    int32_t at = (hud.ring_index + i) % SUSPENSION_RING_SIZE;
    if (weights) {
      float w = weights[at] < 0 ? 0 : weights[at] > 1 ? 1 : weights[at];
      glColor4f(w, 1 - w, 0, 1);
    }
    glVertex2f(cx + 2.0f * i / SUSPENSION_RING_SIZE - 1, 1 + clamp1(k * values[at]));
  }
  glEnd();
}

// The three names start at the box's top right corner in 1/12 units, two text units apart. Their
// colours match the traces: white for the position, green for the high-speed share and red for the
// low-speed share.
void graph_labels(float cx, const char* const names[3]) {
  const float colours[3][3] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}};
  glPushMatrix();
  glTranslatef(cx + 1, 2 - 1.0f / 12, 0);
  glScalef(1.0f / 12, 1.0f / 12, 1);
  for (int32_t i = 0; i < 3; i++) {
    draw_text_plain(colours[i][0], colours[i][1], colours[i][2], 1, names[i]);
    glTranslatef(0, -2, 0);
  }
  glPopMatrix();
}

void suspension_graph() {
  // The graph is anchored at the bottom right corner. The boxes sit 7 and 4 units left of it.
  begin_layout(overlay.hx, -overlay.hy, GRAPH_SCALE * overlay.hy);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_TEXTURE_2D);
  const float shock = -4, fork = -7;
  graph_box(fork);
  graph_trace(fork, hud.rings[RING_FORK_POSITION], nullptr, 1);
  graph_trace(fork, hud.rings[RING_FORK_SPEED], hud.rings[RING_FORK_LOW_SPEED], -0.25f);
  graph_box(shock);
  // The fork's speed trace leaves the last weight colour set, so white is restored before the
  // swingarm trace.
  glColor4f(1, 1, 1, 1);
  graph_trace(shock, hud.rings[RING_SWINGARM_POSITION], nullptr, 1);
  graph_trace(shock, hud.rings[RING_SHOCK_SPEED], hud.rings[RING_SHOCK_LOW_SPEED], -1);
  static const char* const FORK[3] = {" Fork Position", " Fork Speed (High)", " Fork Speed (Low)"};
  static const char* const SHOCK[3] = {" Swingarm Position", " Shock Speed (High)",
                                       " Shock Speed (Low)"};
  graph_labels(fork, FORK);
  graph_labels(shock, SHOCK);
  glPopMatrix();
}

// ---------------------------------------------------------------- tachometer

void tachometer(const Bike* bike) {
  // The tachometer uses the same anchor as the graph, moved one unit left and up so the 2 x 2 dial
  // fits the corner.
  begin_layout(overlay.hx, -overlay.hy, GRAPH_SCALE * overlay.hy);
  glTranslatef(-1, 1, 0);
  uint32_t dial = texture_load("!@tach.png");
  if (dial) draw_picture(dial, -1, 1, 1, -1, 0, 0, 1, 1);
  glPushMatrix();
  // Turns = rpm * 0.000046875 - 0.375. The needle stands upright at 8000 rpm and turns clockwise
  // as rpm rises.
  glRotatef(-(float)((bike_rpm(bike) * 0.000046875 - 0.375) * 360), 0, 0, 1);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glColor4f(0.75f, 0, 0, 1);
  glBegin(GL_TRIANGLES);
  glVertex2f(0, 0.75f);
  glVertex2f(-0.1f, 0.25f);
  glVertex2f(0.1f, 0.25f);
  glEnd();
  glPopMatrix();
  uint32_t shifter = texture_load("!@shifter.png");
  if (shifter) {
    // A negative gear shows cell 0. The gear picks a cell of a 3 x 3 grid in the shifter picture:
    // gear 4 is column 1, row 1, and gears above 8 wrap around.
    int32_t gear = bike->gear < 0 ? 0 : bike->gear;
    float column = (float)(gear % 3), row = (float)(gear / 3 % 3);
    const float third = 1.0f / 3;
    draw_picture(shifter, -third, third, third, -third, column * third, row * third,
                 (column + 1) * third, (row + 1) * third);
  }
  glPopMatrix();
}

// ---------------------------------------------------------------- pit board

void pit_board(int32_t slot, const Bike* bike, const HudRace& r) {
  // The pit board is anchored at the bottom left corner.
  begin_layout(-overlay.hx, -overlay.hy, PIT_BOARD_SCALE * overlay.hy);
  uint32_t board = texture_load("!@pitboard.png");
  if (board) draw_picture(board, 0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);
  glTranslatef(0.37109375f, 0.6796875f, 0);
  glScalef(0.0703125f, 0.0703125f, 1);
  draw_text_plain(0, 0, 0, 1, bike->number_text);
  glTranslatef(0, -2, 0);
  glScalef(1.25f, 1.25f, 1);
  char text[64];
  int32_t place = race_place(r.positions, r.position_count, slot);
  int32_t laps = timing_laps_completed(&track.timing, bike->timing.gate_position);
  // The current lap shown is completed laps + 1; time trials show only the place.
  if (race_session.time_trial)
    snprintf(text, sizeof text, "P%d", place + 1);
  else
    snprintf(text, sizeof text, "L%d P%d", laps + 1, place + 1);
  draw_text_plain(0, 0, 0, 1, text);
  glTranslatef(0, -1, 0);
  // %+ prints the leader's lead with a plus sign and the time behind with a minus sign.
  int32_t gap = race_gap_ticks(r.positions, r.position_count, place, r.timing);
  snprintf(text, sizeof text, "%+.1f ", gap * TICK_SECONDS);
  draw_text_plain(0, 0, 0, 1, text);
  glTranslatef(-2, -1, 0);
  int32_t last = 0, best = 0;
  // In a time trial the lap times come from the demo player. Otherwise a last-lap time is looked
  // up only once at least two laps are completed.
  if (race_session.time_trial) {
    last = demo_player.last_lap_ticks;
    best = demo_player.best_lap_ticks;
  } else {
    if (laps >= 2)
      last = bike_lap_ticks(&track.timing, &bike->timing, laps, race_session.length.start_tick);
    bike_best_lap(&track.timing, &bike->timing, race_session.length.start_tick, &best);
  }
  // A zero time leaves its line blank, but the move down still happens so Best keeps its row.
  if (last > 0) {
    format_tenths(text, sizeof text, "Last - ", last * TICK_SECONDS, " ");
    draw_text_plain(0, 0, 0, 1, text);
  }
  glTranslatef(0, -1, 0);
  if (best > 0) {
    format_tenths(text, sizeof text, "Best - ", best * TICK_SECONDS, "");
    draw_text_plain(0, 0, 0, 1, text);
  }
  glPopMatrix();
  // The lapping warning along the bottom of the screen.
  char band[1100];
  blue_flag_text(&track.timing, r.positions, r.position_count, slot, r.timing, r.numbers, band,
                 sizeof band);
  if (band[0]) {
    // A scale of overlay.hy / 15 gives 30 units over the screen height, which makes width the full
    // screen width in those units.
    begin_layout(-overlay.hx, -overlay.hy, overlay.hy / 15);
    float width = 30 * overlay.hx / overlay.hy;
    draw_rect(0, 0.5f, 1, 0.5f, 0, 1, width, 0);
    draw_text_centred(1, 1, 1, 1, 0, width, band);
    glPopMatrix();
  }
}

// ---------------------------------------------------------------- lean indicator

void lean_indicator(const Bike* bike) {
  const dReal* p = dBodyGetPosition(bike->body[FRAME]);
  const dReal* o = dBodyGetRotation(bike->body[FRAME]);
  // ODE's rotation has four entries per row, so the fourth of each row is skipped to get the
  // row-major 3 x 3.
  const double rotation[9] = {o[0], o[1], o[2], o[4], o[5], o[6], o[8], o[9], o[10]};
  float normal[3];
  hud_ground_normal((float)p[0], (float)p[2], normal);
  double lean = lean_against_ground(rotation, normal);
  double from, to;
  int32_t steps;
  lean_segment(lean, &from, &to, &steps);
  // The indicator turns red beyond the limit and is black otherwise.
  float shade = lean_is_too_far(lean) ? 1.0f : 0.0f;
  begin_layout(0, 0, LEAN_SCALE * overlay.hy);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_TRIANGLE_STRIP);
  // steps + 1 quads are drawn, so even 0 steps shows the segment. The angle a is placed at (sin a,
  // cos a): inner radius 0.5 transparent, outer radius 1 at alpha 0.25.
  for (int32_t i = 0; i <= steps + 1; i++) {
    double a = from + (to - from) * i / (steps + 1);
    float s = (float)sin(a), c = (float)cos(a);
    glColor4f(shade, 0, 0, 0);
    glVertex2f(0.5f * s, 0.5f * c);
    glColor4f(shade, 0, 0, 0.25f);
    glVertex2f(s, c);
  }
  glEnd();
  glDisable(GL_BLEND);
  glPopMatrix();
}

// ---------------------------------------------------------------- map

void map_square(float x, float z, float half) {
  glBegin(GL_TRIANGLE_STRIP);
  glVertex3f(x - half, 0, z - half);
  glVertex3f(x - half, 0, z + half);
  glVertex3f(x + half, 0, z - half);
  glVertex3f(x + half, 0, z + half);
  glEnd();
}

// The position is divided by the height field's world size, so positions from 0 to world_size fall
// on the unit map quad. A missing bike, or a size that is not positive or is NaN, gives false.
bool map_point(const Bike* bike, float* x, float* z) {
  float size = track.hf.world_size;
  if (!bike || !(size > 0)) return false;
  const dReal* p = dBodyGetPosition(bike->body[FRAME]);
  *x = (float)p[0] / size;
  *z = (float)p[2] / size;
  return true;
}

// The arrow points along minus the frame's z axis, projected on the ground and normalised; (ax,
// az) is the crosswise axis. The sizes are divided by scale so the arrow keeps its screen size.
// The larger black arrow is drawn first, and the red one over it leaves a black outline.
void map_arrow(const Bike* bike, float scale) {
  float x, z;
  if (!map_point(bike, &x, &z)) return;
  const dReal* o = dBodyGetRotation(bike->body[FRAME]);
  float bx = (float)o[2], bz = (float)o[10];  // the bike's z axis (towards its rear)
  float length = sqrtf(bx * bx + bz * bz);
  // A z axis with no ground component draws no arrow.
  if (!(length > 0)) return;
  bx /= length, bz /= length;
  float ax = bz, az = -bx;
  float J = 0.0234375f / scale, E = 0.01171875f / scale, K = J + E;
  auto corner = [&](float a, float b) { glVertex3f(x + a * ax + b * bx, 0, z + a * az + b * bz); };
  auto arrow = [&](float tip, float wing, float tail, float tail_half) {
    corner(0, -tip);
    corner(-wing, wing);
    corner(wing, wing);
    corner(0, -tip);
    corner(-tail_half, tail);
    corner(tail_half, tail);
  };
  glBegin(GL_TRIANGLES);
  glColor4f(0, 0, 0, 1);
  arrow(K, K, 2 * J + E, J / 2 + E);
  glColor4f(1, 0, 0, 1);
  arrow(J, J, 2 * J, J / 2);
  glEnd();
}

// The map is anchored at the top right corner, moved one unit left so the unit quad ends at the
// right edge. The 90-degree turn about x sends map z downwards.
void track_map(int32_t slot, const HudRace& r) {
  if (!track.map_texture) return;
  // A map_scale that is not positive counts as 1.
  float scale = settings.map_scale > 0 ? settings.map_scale : 1;
  begin_layout(overlay.hx, overlay.hy, scale * MAP_SCALE * overlay.hy);
  glTranslatef(-1, 0, 0);
  glRotatef(90, 1, 0, 0);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  hud_bind_texture(track.map_texture);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 0);
  glVertex3f(0, 0, 0);
  glTexCoord2f(0, 1);
  glVertex3f(0, 0, 1);
  glTexCoord2f(1, 0);
  glVertex3f(1, 0, 0);
  glTexCoord2f(1, 1);
  glVertex3f(1, 0, 1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glColor4f(0, 0, 0, 1);
  float x, z;
  // Each bike gets a black square twice the size of its coloured one, which gives the coloured
  // squares a border.
  for (int32_t s = 0; s < MAX_BIKES; s++)
    if (map_point(program.slots[s].bike, &x, &z)) map_square(x, z, 1 / (64 * scale));
  // The table is walked from the back so the leader's square is drawn last, on top. Finished bikes
  // are grey, the leader green and the others white. Bikes not in the table keep only the black
  // square.
  for (int32_t i = r.position_count - 1; i >= 0; i--) {
    const Bike* bike = program.slots[r.positions[i].slot].bike;
    if (!map_point(bike, &x, &z)) continue;
    if (bike->timing.finished)
      glColor4f(0.25f, 0.25f, 0.25f, 1);
    else if (i == 0)
      glColor4f(0, 1, 0, 1);
    else
      glColor4f(1, 1, 1, 1);
    map_square(x, z, 1 / (128 * scale));
  }
  // The viewed bike's arrow is drawn over all squares.
  map_arrow(program.slots[slot].bike, scale);
  glDisable(GL_BLEND);
  glPopMatrix();
}

// ---------------------------------------------------------------- banner and name

void start_banner() {
  float alpha = start_banner_alpha(program.tick);
  if (alpha <= 0) return;
  begin_layout(0, 0, 0.1f);
  // The chosen moto's name is shown only when the series and moto indices are valid. Otherwise the
  // track's name is shown, with the race length on the line below.
  if (series_chosen >= 0 && series_chosen < series_list.count && series_chosen_moto >= 0 &&
      series_chosen_moto < series_list.data[series_chosen].motos.count) {
    const char* name = series_list.data[series_chosen].motos.data[series_chosen_moto].name;
    draw_text_centred_shadowed(1, 1, 1, alpha, -10, 10, name ? name : "");
  } else {
    draw_text_centred_shadowed(1, 1, 1, alpha, -10, 10, track.long_name ? track.long_name : "");
    char length[64];
    race_length_text(&race_session.length, length, sizeof length);
    glTranslatef(0, -1, 0);
    draw_text_centred_shadowed(1, 1, 1, alpha, -10, 10, length);
  }
  glPopMatrix();
}

}  // namespace

void riding_hud(int32_t slot) {
  // An out-of-range or empty slot gives no bike; then only the track map and the start banner are
  // drawn.
  const Bike* bike = slot >= 0 && slot < MAX_BIKES ? program.slots[slot].bike : nullptr;
  HudRace r;
  hud_race_tables(&r);
  if (bike) {
    if (hud.graph_on) suspension_graph();
    tachometer(bike);
    pit_board(slot, bike, r);
    const char* name = hud_replayed_name(slot);
    if (name && *name) {
      // The replayed rider's name goes on the second line from the bottom of the 30-line layout.
      hud_text_layout(30);
      glTranslatef(0, -28, 0);
      draw_text_centred_shadowed(1, 1, 1, 1, 0, 30 * overlay.hx / overlay.hy, name);
      glPopMatrix();
    }
    // The lean indicator is drawn only when the lean_indicator setting's index is 1.
    if (settings.lean_indicator.index == 1) lean_indicator(bike);
  }
  track_map(slot, r);
  start_banner();
}
