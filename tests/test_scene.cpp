// The scene's bookkeeping without a window: billboard depth keys and their
// radix sort, the gate marks of crashed bikes and the flaggers' pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "physics/bike.h"
#include "race/race.h"
#include "render/scene/scene.h"
#include "track/objects.h"
#include "track/timing.h"

namespace {

// The sorted order must list the keys ascending, equal keys by index.
void expect_sorted_like_std(const std::vector<uint32_t>& keys) {
  // Both buffers get one slot more than there are keys, and the unused slots start at -1; after
  // the sort only the first n entries of order are compared, so an empty input still hands the
  // sort valid pointers.
  int32_t n = (int32_t)keys.size();
  std::vector<int32_t> order(n + 1, -1), scratch(n + 1, -1);
  radix_sort_keys(keys.data(), n, order.data(), scratch.data());
  std::vector<int32_t> want(n);
  for (int32_t i = 0; i < n; i++) want[i] = i;
  // A stable sort of the indices by key is the reference: ascending keys, with equal keys kept in
  // index order.
  std::stable_sort(want.begin(), want.end(),
                   [&](int32_t a, int32_t b) { return keys[a] < keys[b]; });
  order.resize(n);
  EXPECT_EQ(order, want);
}

TEST(BillboardSort, RadixOrderMatchesStdSort) {
  // A fixed seed gives the same keys on every run, so a failing case can be repeated.
  std::mt19937 random(7);
  struct Case {
    const char* name;
    int32_t count;
    uint32_t mask;  // which bits vary
    uint32_t base;
  } cases[] = {
      {"empty", 0, 0, 0},
      {"one", 1, 0xFFFFFFFF, 0},
      {"all equal", 50, 0, 1u << 24},
      {"depth keys", 3000, 0x00FFFFFF, 1u << 24},
      {"full range", 2000, 0xFFFFFFFF, 0},
      {"few distinct (many ties)", 1000, 0x00030003, 1u << 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> keys(c.count);
    // Each key is base plus the random bits the mask lets through. With base 1<<24 and mask
    // 0x00030003, only 2 low bits of each of two bytes vary, so there are at most 16 distinct keys
    // among 1000 and ties dominate. Mask 0 with count 50 gives fifty copies of 1<<24.
    for (uint32_t& k : keys) k = c.base + (random() & c.mask);
    expect_sorted_like_std(keys);
  }
}

TEST(BillboardSort, DepthKeysGrowWithDistanceAlongTheView) {
  const float axis[3] = {0, 0, -1}, eye[3] = {5, 2, 5};
  const float near[3] = {5, 2, 4}, far[3] = {9, 7, -95}, behind[3] = {5, 2, 6};
  // The view looks down -z from z=5. The near point is 1 unit along it, which gives 1<<24 plus
  // 1024, so the key rises 1024 per unit. The far point's x and y offsets do not count: only its
  // 100 units along the axis do.
  uint32_t k_near = billboard_depth_key(axis, eye, near, 0);
  uint32_t k_far = billboard_depth_key(axis, eye, far, 0);
  EXPECT_EQ(k_near, (1u << 24) + 1024);
  EXPECT_EQ(k_far, (1u << 24) + 100 * 1024);
  EXPECT_LT(billboard_depth_key(axis, eye, behind, 0), 1u << 24);
  // The last argument adds to the distance: 1 + 0.5 units gives 1.5 * 1024 = 1536.
  EXPECT_EQ(billboard_depth_key(axis, eye, near, 0.5f), (1u << 24) + 1536);
  // Far beyond the key range: clamped, not wrapped.
  const float very_far[3] = {5, 2, -1e7f};
  // 1e7 units times 1024 is far above 2^32, so the key is clamped to the largest value.
  EXPECT_EQ(billboard_depth_key(axis, eye, very_far, 0), 0xFFFFFFFFu);
  const float very_behind[3] = {5, 2, 1e7f};
  EXPECT_EQ(billboard_depth_key(axis, eye, very_behind, 0), 0u);
}

// Three gates; the first lap passes 0, 1, 2; the normal lap 0, marker+1, 2.
struct GateMarks : testing::Test {
  TimingData timing;
  std::unique_ptr<Bike> bike_a{new Bike()}, bike_b{new Bike()};
  Bike* bikes[MAX_BIKES] = {};
  PositionEntry positions[2] = {};

  void SetUp() override {
    timing_init(&timing);
    timing.gate_count = 3;
    // Gate positions 0..2 follow the first lap. Later positions cycle through the normal lap:
    // position p uses entry (p - 3) mod 3.
    int32_t first[] = {0, 1, 2}, normal[] = {0, GATE_NO_SPLIT + 1, 2};
    memcpy(timing.first_lap, first, sizeof first);
    memcpy(timing.normal_lap, normal, sizeof normal);
    timing.first_lap_count = timing.normal_lap_count = 3;
    timing_finish(&timing);
    // Bikes sit at slots 4 and 9, and the position entries name those slots, so an index that
    // mixed up place and slot would miss them.
    bikes[4] = bike_a.get();
    bikes[9] = bike_b.get();
    positions[0].slot = 4;
    positions[1].slot = 9;
  }
  void TearDown() override { timing_free(&timing); }
  std::vector<int32_t> marks() const {
    std::vector<int32_t> m;
    for (int32_t g = 0; g < timing.gate_count; g++) m.push_back(timing.gates[g].marked);
    return m;
  }
};

TEST_F(GateMarks, ACrashedBikeMarksItsNextGateUntilItRidesOn) {
  bike_a->crashed_flag = 1;
  bike_a->timing.gate_position = 1;
  gates_mark(&timing, positions, 2, bikes, nullptr);
  EXPECT_EQ(marks(), (std::vector<int32_t>{0, 1, 0}));
  // Next frame, back on the bike: the mark is gone.
  bike_a->crashed_flag = 0;
  // The marks are rebuilt on every call rather than added to, so once the bike is riding again
  // gate 1 is clear.
  gates_mark(&timing, positions, 2, bikes, nullptr);
  EXPECT_EQ(marks(), (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(GateMarks, LaterLapsWrapIntoTheNormalLapAndTheMarkerNamesAGate) {
  const struct {
    int32_t gate_position;
    std::vector<int32_t> want;
  } cases[] = {
      {0, {1, 0, 0}},
      {2, {0, 0, 1}},
      {4, {0, 1, 0}},  // second lap, entry GATE_NO_SPLIT + 1
      {8, {0, 0, 1}},
  };
  bike_b->crashed_flag = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gate_position);
    // Tracing the last two cases: position 4 is normal-lap entry 1, GATE_NO_SPLIT + 1, which marks
    // gate 1. Position 8 is entry (8 - 3) mod 3 = 2, which marks gate 2.
    bike_b->timing.gate_position = c.gate_position;
    gates_mark(&timing, positions, 2, bikes, nullptr);
    EXPECT_EQ(marks(), c.want);
  }
}

TEST_F(GateMarks, FinishedSkippedAndRidingBikesMarkNothing) {
  bike_a->crashed_flag = 1;
  bike_a->timing.gate_position = 0;
  bike_a->timing.finished = true;
  bike_b->crashed_flag = 1;
  bike_b->timing.gate_position = 2;
  bool skip[MAX_BIKES] = {};
  // The skip array is indexed by slot, not by place.
  skip[9] = true;
  timing.gates[1].marked = 1;  // last frame's mark
  gates_mark(&timing, positions, 2, bikes, skip);
  EXPECT_EQ(marks(), (std::vector<int32_t>{0, 0, 0}));
  // Without the skip list, bike_b at position 2 marks gate 2. bike_a is finished, so it still
  // marks nothing.
  gates_mark(&timing, positions, 2, bikes, nullptr);
  EXPECT_EQ(marks(), (std::vector<int32_t>{0, 0, 1}));
}

TEST_F(GateMarks, FlaggersWaveAtMarkedGatesAndTheLapFlaggerFollowsTheLeader) {
  TrackObjects objects;
  objects_init(&objects);
  for (int32_t i = 0; i < 3; i++) {
    Billboard board = {};
    grow_push(objects.billboards, board);
  }
  // Billboard 0 shows texture 12 while a gate in its list (only gate 2) is marked, and texture 11
  // otherwise.
  Flagger f = {0, 11, 12, {2, -1, -1, -1}};
  grow_push(objects.flaggers, f);
  objects.lap_flagger.billboard = 1;
  for (int32_t i = 0; i < LAP_FLAGGER_TEXTURES; i++) objects.lap_flagger.textures[i] = 20 + i;
  RaceLength length = {};
  length.race_laps = 4;
  length.half_way_lap = 2;

  timing.gates[2].marked = 1;
  flaggers_update(&objects, &timing, 0, false, &length, 0);
  EXPECT_EQ(objects.billboards.data[0].texture, 12u);
  EXPECT_EQ(objects.billboards.data[1].texture, 20u);
  timing.gates[2].marked = 0;
  const struct {
    int32_t laps;
    bool finished;
    uint32_t texture;
  } cases[] = {{1, false, 21}, {2, false, 20}, {3, false, 22}, {4, true, 23}};
  for (const auto& c : cases) {
    flaggers_update(&objects, &timing, c.laps, c.finished, &length, 0);
    EXPECT_EQ(objects.billboards.data[0].texture, 11u);
    EXPECT_EQ(objects.billboards.data[1].texture, c.texture) << c.laps;
  }
  objects_free(&objects);
}

TEST(Starter, WalksToItsSecondPointOverItsDurationFromTheStart) {
  TrackObjects objects;
  objects_init(&objects);
  TimingData timing;
  timing_init(&timing);
  Billboard board = {};
  grow_push(objects.billboards, board);
  StarterFlagger& st = objects.starter;
  st.billboard = 0;
  st.x1 = 10, st.y1 = 1, st.z1 = 20;
  st.x2 = 30, st.y2 = 5, st.z2 = 20;
  st.duration = 2;
  objects.lap_flagger.billboard = -1;
  RaceLength length = {};
  length.start_tick = 1000;
  const struct {
    int32_t tick;
    float x, y;
  } cases[] = {{0, 10, 1}, {1000, 10, 1}, {1128, 20, 3}, {1256, 30, 5}, {5000, 30, 5}};
  for (const auto& c : cases) {
    flaggers_update(&objects, &timing, 0, false, &length, c.tick);
    EXPECT_FLOAT_EQ(objects.billboards.data[0].x, c.x) << c.tick;
    EXPECT_FLOAT_EQ(objects.billboards.data[0].y, c.y) << c.tick;
    EXPECT_FLOAT_EQ(objects.billboards.data[0].z, 20) << c.tick;
  }
  objects_free(&objects);
}

}  // namespace
