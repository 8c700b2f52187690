// The HUD's numbers without a screen: gaps to the neighbour, the lapping
// warning, the results board's rows, times, the start banner, the lean
// indicator and the suspension graph's samples of a landing bike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "race/race.h"
#include "render/scene/hud.h"
#include "tests/bike_fixture.h"
#include "track/timing.h"

namespace {

constexpr int32_t SECOND = 128;  // ticks

// Bikes' gate passages by slot, and a position table over them.
struct RaceTable {
  BikeTiming timing[8] = {};
  const BikeTiming* by_slot[MAX_BIKES] = {};
  const char* numbers[MAX_BIKES] = {};
  std::vector<PositionEntry> entries;
  TimingData gates = {};

  RaceTable() {
    gates.first_lap_count = 4;
    gates.normal_lap_count = 4;
    static const char* const NUMBERS[8] = {"7", "12", "101", "4", "55", "9", "23", "1234567"};
    for (int i = 0; i < 8; i++) {
      by_slot[i] = &timing[i];
      numbers[i] = NUMBERS[i];
    }
  }
  ~RaceTable() {
    for (BikeTiming& t : timing) bike_timing_free(&t);
  }
  // Slot passes positions 0 .. ticks.size()-1 at the given ticks.
  void passes(int32_t slot, const std::vector<int32_t>& ticks) {
    for (size_t q = 0; q < ticks.size(); q++)
      ASSERT_TRUE(bike_timing_credit(&timing[slot], (int32_t)q, ticks[q]));
  }
  void entry(int32_t slot) {
    const BikeTiming& t = timing[slot];
    entries.push_back({slot, t.gate_position, bike_timing_tick(&t, t.gate_position - 1)});
  }
  int32_t gap(int32_t e) const {
    return race_gap_ticks(entries.data(), (int32_t)entries.size(), e, by_slot);
  }
  std::string blue(int32_t viewed) const {
    char text[1100];
    blue_flag_text(&gates, entries.data(), (int32_t)entries.size(), viewed, by_slot, numbers, text,
                   sizeof text);
    return text;
  }
};

std::vector<int32_t> every(int32_t first, int32_t step, int32_t count) {
  std::vector<int32_t> t;
  for (int32_t i = 0; i < count; i++) t.push_back(first + i * step);
  return t;
}

}  // namespace

TEST(HudRace, GapsAreTheLeadersLeadAndEveryoneElsesTimeBehind) {
  RaceTable r;
  r.passes(0, every(100, 100, 6));  // at position 6
  r.passes(1, every(150, 100, 6));  // same position, 50 ticks later
  r.passes(2, every(200, 110, 4));  // two gates behind
  r.entry(0);
  r.entry(1);
  r.entry(2);
  EXPECT_EQ(r.gap(0), 50);   // the leader's lead over the second
  EXPECT_EQ(r.gap(1), -50);  // behind the leader
  // Different positions: both ticks at the smaller position - 1 (3).
  EXPECT_EQ(r.gap(2), (150 + 300) - (200 + 330));
  // One entry, or a missing passage: no gap.
  RaceTable alone;
  alone.passes(0, every(100, 100, 3));
  alone.entry(0);
  EXPECT_EQ(alone.gap(0), 0);
  RaceTable missing;
  missing.passes(0, every(100, 100, 3));
  missing.entries = {{0, 3, 300}, {1, 3, 0}};
  EXPECT_EQ(missing.gap(0), 0);
  EXPECT_EQ(race_place(r.entries.data(), 3, 2), 2);
  EXPECT_EQ(race_place(r.entries.data(), 3, 5), 3);
}

TEST(HudRace, TheBlueFlagWarnsOfRidersAboutToLapTheViewedOne) {
  // Laps of 4 gates after a first lap of 4. The viewed rider (slot 1) has
  // passed 10 positions; its gate at position 7 came at tick T and its
  // latest (position 9) `latest` seconds later. The rider in slot 0 is
  // nearly a lap ahead (position 12, that is the same gate as 7 one lap on)
  // and passed it `behind` seconds after the viewed rider did.
  struct Case {
    double behind, latest;
    const char* text;
  } cases[] = {
      {2.0, 5, " 7 (2.0) "}, {3.0, 5, " 7 (3.0) "}, {3.5, 5, ""},  // too far behind to matter
      {2.0, 20, ""},  // the viewed rider's gate is old news
      {0.0, 5, ""},   // not behind at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.behind) + " s behind, latest after " + std::to_string(c.latest));
    const int32_t T = 5000;
    RaceTable r;
    std::vector<int32_t> viewed = every(T - 7 * 300, 300, 8);  // positions 0..7
    viewed.push_back(T + (int32_t)(c.latest * SECOND) / 2);
    viewed.push_back(T + (int32_t)(c.latest * SECOND));
    r.passes(1, viewed);
    int32_t f = T + (int32_t)(c.behind * SECOND);
    r.passes(0, every(f - 11 * 200, 200, 12));
    r.entry(0);
    r.entry(1);
    EXPECT_EQ(r.blue(1), c.text);
  }
}

TEST(HudRace, TheBlueFlagListsOnlyRidersAheadAndStaysBounded) {
  RaceTable r;
  const int32_t T = 5000;
  std::vector<int32_t> viewed = every(T - 7 * 300, 300, 8);
  viewed.push_back(T + 100);
  viewed.push_back(T + 200);
  r.passes(7, viewed);
  for (int s = 0; s < 7; s++) r.passes(s, every(T + 64 + s - 11 * 200, 200, 12));
  for (int s = 0; s < 8; s++) r.entry(s);
  std::string text = r.blue(7);
  EXPECT_EQ(text.find(" 7 (0.5) "), 0u);
  // A long number is cut to five characters.
  RaceTable long_number;
  long_number.passes(0, every(T + 64 - 11 * 200, 200, 12));
  long_number.passes(7, viewed);
  long_number.entry(0);
  long_number.entry(7);
  long_number.numbers[0] = "1234567";
  EXPECT_EQ(long_number.blue(7), " 12345 (0.5) ");
  // Nobody is ahead of the leader.
  EXPECT_EQ(r.blue(0), "");
  // A small buffer takes the riders that fit whole.
  char small[12];
  blue_flag_text(&r.gates, r.entries.data(), 8, 7, r.by_slot, r.numbers, small, sizeof small);
  EXPECT_STREQ(small, " 7 (0.5) ");
}

TEST(HudRace, ResultRowsShowPlaceNumberLapsGapAndBestLap) {
  RaceTable r;
  // Slots 0 and 1 finished (four laps of four gates after the first lap).
  r.passes(0, every(1000, 640, 20));
  r.passes(1, every(1128, 640, 20));
  r.passes(2, every(1500, 700, 12));
  r.timing[0].finished = r.timing[1].finished = true;
  r.entry(0);
  r.entry(1);
  r.entry(2);
  ResultRow rows[8];
  int32_t n = results_rows(&r.gates, r.entries.data(), 3, false, 0, r.by_slot, r.numbers, rows, 8);
  ASSERT_EQ(n, 2);  // the unfinished rider is not on the unofficial board
  EXPECT_STREQ(rows[0].place, "1");
  EXPECT_STREQ(rows[0].number, "  7");
  EXPECT_STREQ(rows[0].laps, "L5");
  EXPECT_STREQ(rows[0].gap, "  0.000");  // the leader
  EXPECT_STREQ(rows[1].gap, "  1.000");
  EXPECT_STREQ(rows[0].best, "0:20.000");  // 4 gates of 640 ticks
  EXPECT_STREQ(rows[0].best_lap, "(2)");
  n = results_rows(&r.gates, r.entries.data(), 3, true, 0, r.by_slot, r.numbers, rows, 8);
  ASSERT_EQ(n, 3);  // final: everyone
  EXPECT_STREQ(rows[2].laps, "L3");
  EXPECT_EQ(results_rows(&r.gates, r.entries.data(), 3, true, 0, r.by_slot, r.numbers, rows, 1), 1);
}

TEST(HudRace, TimesBannerAndLean) {
  char text[64];
  format_tenths(text, sizeof text, "Last - ", 83.47, " ");
  EXPECT_STREQ(text, "Last - 1:23.4 ");
  format_tenths(text, sizeof text, "", -5, "");
  EXPECT_STREQ(text, "0:00.0");
  format_thousandths(text, sizeof text, 3725.0078125);
  EXPECT_STREQ(text, "62:05.007");

  struct BannerCase {
    double seconds;
    float alpha;
  } banner[] = {{0, 1}, {2, 1}, {2.5, 0.5f}, {2.75, 0.25f}, {3, 0}, {60, 0}};
  for (const BannerCase& b : banner)
    EXPECT_FLOAT_EQ(start_banner_alpha((int32_t)(b.seconds * SECOND)), b.alpha) << b.seconds;

  // Upright bike, the ground tilted about the bike's z axis.
  const double upright[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct LeanCase {
    double degrees;
    bool red;
  } lean[] = {{0, false}, {30, false}, {-30, false}, {40, true}, {-40, true}};
  for (const LeanCase& c : lean) {
    SCOPED_TRACE(c.degrees);
    double a = c.degrees * M_PI / 180;
    const float ground[3] = {(float)sin(a), (float)cos(a), 0};
    double angle = lean_against_ground(upright, ground);
    EXPECT_NEAR(angle, a, 1e-6);
    EXPECT_EQ(lean_is_too_far(angle), c.red);
    double from, to;
    int32_t steps;
    lean_segment(angle, &from, &to, &steps);
    EXPECT_NEAR(fabs(to - from), fabs(a), 1e-6);  // the segment spans the lean
    EXPECT_EQ(steps, (int32_t)floor(fabs(a) * 62 / (2 * M_PI)));
  }
  // A bike leaned 40 degrees on flat ground reads the same as the ground
  // tilted under an upright bike.
  double b = 40 * M_PI / 180;
  const double leaned[9] = {cos(b), -sin(b), 0, sin(b), cos(b), 0, 0, 0, 1};
  const float flat[3] = {0, 1, 0};
  EXPECT_NEAR(fabs(lean_against_ground(leaned, flat)), b, 1e-6);
}

// ---------------------------------------------------------------- suspension graph

class SuspensionGraph : public BikeWorld {};

// The fork pushed in by hand (the lower leg moved up the slider) and the
// swing arm turned up about its pivot, both moving: the samples are the
// travel shares, the speeds and the low-speed shares of the damping.
TEST_F(SuspensionGraph, SamplesFollowTheJointsAndTheRingWraps) {
  hud_reset();
  Bike* bike = add_bike();
  ASSERT_NE(bike, nullptr);
  dJointID slider = bike->joint[FORK_SLIDER], pivot = bike->joint[SWINGARM_PIVOT];
  dVector3 axis;
  dJointGetSliderAxis(slider, axis);
  double p0 = dJointGetSliderPosition(slider);
  // Move the lower leg along the axis by a third of the travel, in the
  // direction that shortens the fork, and give it a compressing speed.
  double travel = bike->info.fork_travel, d = travel / 3;
  dBodyID lower = bike->body[FORK_LOWER];
  const dReal* now = dBodyGetPosition(lower);
  const double at[3] = {now[0], now[1], now[2]};
  dBodySetPosition(lower, at[0] + d * axis[0], at[1] + d * axis[1], at[2] + d * axis[2]);
  double sign = dJointGetSliderPosition(slider) < p0 ? 1 : -1;
  if (sign < 0)
    dBodySetPosition(lower, at[0] - d * axis[0], at[1] - d * axis[1], at[2] - d * axis[2]);
  dBodySetLinearVel(lower, sign * 3 * axis[0], sign * 3 * axis[1], sign * 3 * axis[2]);
  double p = dJointGetSliderPosition(slider), v = dJointGetSliderPositionRate(slider);
  ASSERT_LT(p, -0.9 * d);
  ASSERT_LT(v, -1);
  // Turn the swing arm up by half its range about the hinge axis.
  dVector3 hinge;
  dJointGetHingeAxis(pivot, hinge);
  double a0 = dJointGetHingeAngle(pivot);
  dMatrix3 turn, turned;
  double angle = bike->info.swingarm_max_angle / 2;
  dBodyID arm = bike->body[SWINGARM];
  for (double direction : {1.0, -1.0}) {
    dRFromAxisAndAngle(turn, hinge[0], hinge[1], hinge[2], direction * angle);
    dMultiply0(turned, turn, dBodyGetRotation(arm), 3, 3, 3);
    dMatrix3 keep;
    memcpy(keep, dBodyGetRotation(arm), sizeof keep);
    dBodySetRotation(arm, turned);
    if (dJointGetHingeAngle(pivot) < a0) break;
    dBodySetRotation(arm, keep);
  }
  double a = dJointGetHingeAngle(pivot);
  ASSERT_LT(a, a0 - angle * 0.9);

  for (int32_t tick = 0; tick < SUSPENSION_RING_SIZE + 10; tick++)
    suspension_graph_sample_bike(bike);
  EXPECT_EQ(hud.ring_index, 10);
  int32_t i = 9;
  const BikeSetup& su = bike->setup;
  EXPECT_FLOAT_EQ(hud.rings[RING_FORK_POSITION][i], (float)(-p / travel));
  EXPECT_NEAR(hud.rings[RING_FORK_POSITION][i], 1.0 / 3, 0.05);
  EXPECT_FLOAT_EQ(hud.rings[RING_FORK_SPEED][i], (float)v);
  EXPECT_FLOAT_EQ(hud.rings[RING_FORK_LOW_SPEED][i],
                  (float)(su.fork_ls_compression /
                          (su.fork_ls_compression + fabs(v) * su.fork_hs_compression)));
  double u = -a / bike->info.swingarm_max_angle;
  EXPECT_NEAR(hud.rings[RING_SWINGARM_POSITION][i], u, 1e-6);
  EXPECT_NEAR(u, 0.5, 0.1);
  for (int32_t k : {RING_FORK_LOW_SPEED, RING_SHOCK_LOW_SPEED}) {
    EXPECT_GE(hud.rings[k][i], 0);
    EXPECT_LE(hud.rings[k][i], 1);
  }
  // The graph samples only while it is on and a bike is viewed.
  suspension_graph_sample();
  EXPECT_EQ(hud.ring_index, 10);
  hud_toggle_graph();
  EXPECT_TRUE(hud.graph_on);
  hud_reset();
  EXPECT_EQ(hud.ring_index, 0);
}
