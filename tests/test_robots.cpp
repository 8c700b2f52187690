// Robot riders in a real session on the shipped practice track: robots ride
// their trained lines from the grid, and a user's lap (the user's bike
// steered by the computed controller) becomes pieces of line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "autopilot/autopilot.h"
#include "autopilot/lines.h"
#include "core/config.h"
#include "core/files.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/session.h"
#include "physics/bike.h"
#include "physics/world.h"
#include "race/race.h"
#include "tests/practice_loop.h"
#include "tests/test_helpers.h"
#include "track/shape.h"
#include "track/track.h"

namespace {

struct RobotSession : ::testing::Test {
  TempDir home;
  ScopedEnv env_rt{"RT_HOME", RT_BINARY_DIR};
  ScopedEnv env_xdg{"XDG_DATA_HOME", home.path.c_str()};
  void SetUp() override {
    file_list_free();
    settings_init_defaults();
    program_init(program);
    physics_world_create();
  }
  void TearDown() override {
    session_free();
    track = Track{};
    physics_world_destroy();
    shape_cache_free();
    file_list_free();
  }
  int32_t pieces() {
    int32_t n = 0;
    for (int32_t s = 0; s < line_db.section_count; s++) n += lines_occupied(&line_db, s);
    return n;
  }
};

}  // namespace

// Two robots from the grid: both get their personalities and lines, ride
// through the first gates within 20 s of the drop and do not crash.
TEST_F(RobotSession, RobotsRideTheirTrainedLinesFromTheGrid) {
  std::array<int32_t, MAX_BIKES> lineup{};
  lineup[0] = lineup[1] = LINEUP_ROBOT;
  ASSERT_TRUE(session_start("practice", lineup.data(), false, false, 0, 3, 1));
  ASSERT_GT(pieces(), 0) << "no trained lines for practice";
  int32_t end = race_session.length.start_tick + 20 * TICKS_PER_SECOND;
  while (program.tick < end) simulate_tick();
  for (int32_t s = 0; s < 2; s++) {
    const Bike* bike = program.slots[s].bike;
    ASSERT_NE(bike, nullptr);
    EXPECT_EQ(program.slots[s].kind, ROBOT);
    EXPECT_GE(autopilots[s].personality, PERSONALITY_BASTIAN);
    EXPECT_GT(autopilots[s].picks, 3) << s;
    EXPECT_GE(bike->timing.gate_position, 5) << s;
    EXPECT_EQ(bike->crash_count, 0) << s;
  }
  // Passing a section credits the piece that was ridden.
  int32_t tested = 0;
  for (int32_t s = 0; s < line_db.section_count; s++)
    for (int32_t j = 0; j < SEGMENT_SLOTS; j++) tested += lines_slot(&line_db, s, j)->tested;
  EXPECT_GT(tested, 0);
}

// The user's bike, steered along the practice loop's centre line by the
// same computed controller the trainer uses, rides a lap; its sections
// become new pieces.
TEST_F(RobotSession, AUsersLapBecomesPieces) {
  std::array<int32_t, MAX_BIKES> lineup{};
  lineup[0] = LINEUP_HUMAN;
  ASSERT_TRUE(session_start("practice", lineup.data(), false, false, 0, 3, 1));
  Bike* bike = program.slots[0].bike;
  ASSERT_NE(bike, nullptr);
  EXPECT_EQ(autopilots[0].personality, PERSONALITY_NONE);
  int32_t before = pieces();
  // The computed line: the loop's centre line every 10 ft from the bike on.
  AutoPilot pilot{};
  const dReal* p = dBodyGetPosition(bike->body[FRAME]);
  double s0 = practice_loop::nearest(p[0], p[2]);
  for (double s = s0; s < s0 + 2 * practice_loop::LENGTH; s += 10) {
    double x, z;
    practice_loop::point(s, &x, &z);
    grow_push(pilot.line, LinePoint{(float)x, 0, (float)z, 35, 0});
  }
  int32_t laps_wanted = 1;
  int32_t limit = race_session.length.start_tick + 60 * TICKS_PER_SECOND;
  while (program.tick < limit &&
         timing_laps_completed(&track.timing, bike->timing.gate_position) < laps_wanted) {
    autopilot_race_sync();
    if (program.tick >= race_session.length.start_tick) autopilot_follow(0, bike, &pilot, true);
    simulate_tick();
  }
  grow_free(pilot.line);
  EXPECT_GE(timing_laps_completed(&track.timing, bike->timing.gate_position), 1);
  EXPECT_EQ(bike->crash_count, 0);
  EXPECT_GE(pieces(), before + 8) << "a lap of 12 sections offers 11 of them";
}
