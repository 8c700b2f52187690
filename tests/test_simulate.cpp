// The simulation tick's race bookkeeping: which bikes are timed through the
// gates.
#include <gtest/gtest.h>

#include "core/program.h"
#include "game/main_loop.h"
#include "physics/bike.h"
#include "physics/world.h"
#include "race/race.h"
#include "tests/bike_fixture.h"
#include "track/timing.h"
#include "track/track.h"

namespace {

// Real bikes on flat ground and a course of two gates: the bikes ride
// across gate 0 at (128, 100), passing it towards -z; gate 1, the finish, is
// far away.
class SimulateTick : public BikeWorld {
 protected:
  void SetUp() override {
    BikeWorld::SetUp();
    for (BikeSlot& s : program.slots) s = {};
    race_session_reset();
    race_session.local_slot = NO_LOCAL_SLOT;
    race_session.length.race_laps = 1000;
    TimingData& tm = track.timing;
    timing_init(&tm);
    tm.gate_count = 2;
    tm.gates[0] = TimingGate{{128, 0, 100}, {0, 0, -1}, 5, 0};
    tm.gates[1] = TimingGate{{20, 0, 20}, {1, 0, 0}, 5, 0};
    for (int32_t k = 0; k < 2; k++) tm.first_lap[k] = tm.normal_lap[k] = k;
    tm.first_lap_count = tm.normal_lap_count = 2;
    timing_finish(&tm);
    ASSERT_TRUE(tm.active);
  }
  void TearDown() override {
    for (BikeSlot& s : program.slots) s = {};
    race_session_reset();
    timing_init(&track.timing);
    program.tick = 0;
    BikeWorld::TearDown();
  }
};

}  // namespace

// Replayed bikes (demo riders, the practice ghost) are timed through the
// gates where their snapshots take them; one without a snapshot stands where
// it was made and is not timed.
TEST_F(SimulateTick, ReplayedBikesRideThroughTheGates) {
  // Two snapshots of a bike 30 ft apart, on either side of the gate.
  Bike* played = add_bike(nullptr, 128, 115);
  add_state_to_history(1, bike_state_pack(played), 10);
  bike_place(played, 128, 85, 0);
  dJointGroupEmpty(contact_group);
  add_state_to_history(1, bike_state_pack(played), 40);
  bike_place(played, 128, 115, 0);
  dJointGroupEmpty(contact_group);
  bike_disable(played);
  program.slots[1] = {played, REPLAYED, nullptr};
  // A replayed bike without snapshots, made inside the gate's zone.
  Bike* idle = add_bike(nullptr, 128, 97);
  bike_disable(idle);
  program.slots[2] = {idle, REPLAYED, nullptr};
  for (program.tick = 10; program.tick < 40;) simulate_tick();
  EXPECT_EQ(played->timing.gate_position, 1);
  int32_t crossed = bike_timing_tick(&played->timing, 0);
  EXPECT_GT(crossed, 10);
  EXPECT_LT(crossed, 40);
  EXPECT_EQ(idle->timing.gate_position, 0);
}
