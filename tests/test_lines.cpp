// The robots' LineDatabase: the "ct03" lines files (a table of
// malformed cases), sections, costs, linking, eviction, the planner, and a
// user's lap becoming pieces through the learning step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "autopilot/autopilot.h"
#include "autopilot/lines.h"
#include "core/files.h"
#include "physics/bike.h"
#include "track/timing.h"

namespace {

// Three checkpoints; first lap 0 1 2, normal lap 0 1 2: 3 + 3 sections.
std::unique_ptr<TimingData> three_gates() {
  auto t = std::make_unique<TimingData>();
  timing_init(t.get());
  t->gate_count = 3;
  for (int32_t i = 0; i < 3; i++) {
    // Gates sit at x = 0, 20 and 40 and all face +x; only the x parts of centre and direction are
    // set, so the other components keep whatever timing_init gave them.
    t->gates[i].centre[0] = 20.0f * i;
    t->gates[i].direction[0] = 1;
    t->gates[i].radius = 5;
    t->first_lap[i] = i;
    t->normal_lap[i] = i;
  }
  t->first_lap_count = 3;
  t->normal_lap_count = 3;
  // timing_finish runs only after the gate array, both lap lists and both counts are filled, so it
  // sees the whole layout.
  timing_finish(t.get());
  return t;
}

// Each test gets a database sized from three_gates() in SetUp and freed in TearDown; timing is
// declared before db, so it exists by the time lines_allocate reads it.
struct LinesTest : ::testing::Test {
  std::unique_ptr<TimingData> timing = three_gates();
  LineDatabase db{};
  void SetUp() override { lines_allocate(&db, timing.get()); }
  void TearDown() override { lines_free(&db); }
  // lines_clear comes first, so a table of cases never adds to an earlier case's pieces. The text
  // is parsed as an in-memory file that is closed whether or not lines_read accepted it, and that
  // verdict is returned.
  bool read(const std::string& text) {
    lines_clear(&db);
    DataFile* f = data_open_memory(text.data(), text.size(), false, false);
    bool ok = lines_read(&db, f);
    data_close(f);
    return ok;
  }
  // Counts occupied slots over all section_count sections (6 here), which is the piece total the
  // malformed-file table checks.
  int32_t total() {
    int32_t n = 0;
    for (int32_t s = 0; s < db.section_count; s++) n += lines_occupied(&db, s);
    return n;
  }
};

std::string piece(int32_t points, const std::string& stats = "100 200 0 1000000 1000000 0 0 0",
                  float x0 = 0) {
  std::string out = std::to_string(points) + " " + stats + "\n";
  for (int32_t i = 0; i < points; i++)
    out += "[" + std::to_string(x0 + i * 10.0f) + " 1.5 0.0] 30.0 0.0\n";
  return out;
}

// Six sections, one piece in section 0, the rest empty.
std::string one_piece_file(const std::string& p) { return "ct03 6\n1\n" + p + "0\n0\n0\n0\n0\n"; }

}  // namespace

// Indices below section_count map to themselves, and larger ones fold into the normal-lap range
// 3..5. Traced: 7 → 3 + (7 − 3) % 3 = 4, and 9 → 3 + 6 % 3 = 3. section_of, by contrast, returns
// checkpoints 3 and 7 unchanged.
TEST_F(LinesTest, SizedFromTheTimingCounts) {
  EXPECT_EQ(db.first_section_count, 3);
  EXPECT_EQ(db.normal_section_count, 3);
  EXPECT_EQ(db.section_count, 6);
  EXPECT_EQ(lines_wrap_section(&db, 2), 2);
  EXPECT_EQ(lines_wrap_section(&db, 3), 3);
  EXPECT_EQ(lines_wrap_section(&db, 7), 4);
  EXPECT_EQ(lines_wrap_section(&db, 9), 3);
  EXPECT_EQ(section_of(timing.get(), 0), 0);
  EXPECT_EQ(section_of(timing.get(), 2), 2);
  EXPECT_EQ(section_of(timing.get(), 3), 3);
  EXPECT_EQ(section_of(timing.get(), 7), 7);
}

// Wrong header, empty text and a section count other than 6 reject the whole file. Damage inside
// an accepted file costs only the damaged entry: the bad point line drops the second piece but
// keeps the first, while truncated, negative, oversized and NaN entries leave nothing. A file that
// stops before its last sections is still accepted with what it had.
TEST_F(LinesTest, MalformedFilesLoadAsThePartSays) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    int32_t pieces;
  } cases[] = {
      {"good", one_piece_file(piece(4)), true, 1},
      {"wrong header", "ct02 6\n1\n" + piece(4) + "0\n0\n0\n0\n0\n", false, 0},
      {"no header", "", false, 0},
      {"wrong section count", "ct03 7\n1\n" + piece(4) + "0\n0\n0\n0\n0\n0\n", false, 0},
      {"bad point line",
       "ct03 6\n2\n" + piece(3) +
           "3 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n[oops] 1 2\n[1 2 3] 4 5\n" +
           "0\n0\n0\n0\n0\n",
       true, 1},
      {"truncated piece", "ct03 6\n1\n4 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 5\n", true, 0},
      {"negative point count", "ct03 6\n1\n-4 1 2 3 4 5 6 7 8\n", true, 0},
      {"huge point count", "ct03 6\n1\n999999999 1 2 3 4 5 6 7 8\n", true, 0},
      {"nan point", one_piece_file("2 1 2 0 1 1 0 0 0\n[nan 0 0] 1 1\n[0 0 0] 1 1\n"), true, 0},
      {"missing sections", "ct03 6\n1\n" + piece(4), true, 1},
  };
  // read() clears between cases, so each pieces count stands for that case alone.
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.text), c.accepted) << c.name;
    EXPECT_EQ(total(), c.pieces) << c.name;
  }
}

// Section 0 declares 47 entries, more than SEGMENT_SLOTS. The surplus must still be consumed, or
// section 1's "1" count line would be read as part of a point. Each entry starts at a different
// x0, so no two entries are identical.
TEST_F(LinesTest, EntriesBeyondTheLastSlotAreParsedAndDiscarded) {
  std::string text = "ct03 6\n47\n";
  for (int32_t i = 0; i < 47; i++) text += piece(3, "100 200 0 1000000 1000000 0 0 0", (float)i);
  text += "1\n" + piece(2) + "0\n0\n0\n0\n";
  EXPECT_TRUE(read(text));
  EXPECT_EQ(lines_occupied(&db, 0), SEGMENT_SLOTS);
  EXPECT_EQ(lines_occupied(&db, 1), 1);  // the reader kept its place
}

// The fields traced here are tested 200000, sum_first 2000000000, sum_total 4000000000 and crashes
// 300000. After reduction every counter and sum must be within its limit, while sum_first / tested
// stays at 10000 and sum_total / tested at 20000 to within 1, so the halving has to apply to
// numerators and tested together.
TEST_F(LinesTest, HugeStatisticsAreHalvedKeepingTheAverages) {
  EXPECT_TRUE(read(one_piece_file(piece(3, "100 200 200000 90 180 2000000000 4000000000 300000"))));
  const LineSegment* s = lines_slot(&db, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_LE(s->tested, LINE_COUNT_LIMIT);
  EXPECT_LE(s->crashes, LINE_COUNT_LIMIT);
  EXPECT_LE(s->sum_total, LINE_SUM_LIMIT);
  EXPECT_GT(s->tested, 0);
  EXPECT_NEAR((double)s->sum_first / s->tested, 10000.0, 1.0);
  EXPECT_NEAR((double)s->sum_total / s->tested, 20000.0, 1.0);
}

// mkstemp creates a unique empty file, which is closed at once so lines_save_as can write it by
// path. The second database is allocated from the same timing, so its section layout matches the
// saved one. Point count, counters, crashes and a point coordinate must all survive the trip.
TEST_F(LinesTest, WritesAndReadsBackTheSameFile) {
  EXPECT_TRUE(read(one_piece_file(piece(4, "100 200 7 90 180 700 1400 2"))));
  char path[] = "/tmp/rt_lines_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(lines_save_as(&db, path));
  DataFile* f = data_open_path(path, "r");
  ASSERT_NE(f, nullptr);
  LineDatabase again{};
  lines_allocate(&again, timing.get());
  EXPECT_TRUE(lines_read(&again, f));
  data_close(f);
  unlink(path);
  const LineSegment* a = lines_slot(&db, 0, 0);
  const LineSegment* b = lines_slot(&again, 0, 0);
  EXPECT_EQ(b->point_count, 4);
  EXPECT_EQ(b->tested, a->tested);
  EXPECT_EQ(b->sum_total, a->sum_total);
  EXPECT_EQ(b->crashes, 2);
  EXPECT_FLOAT_EQ(b->points[3].x, a->points[3].x);
  lines_free(&again);
}

// On a cleared segment, modes 0 and 2 report LINE_NO_TIME and mode 3 reports 0. After the
// assignments, the average first time is 800 / 8 = 100, which is the base for modes 0 and 2. Mode
// 2's crash term is four times mode 0's (512 = 4 × 128).
TEST_F(LinesTest, CostsPerChoiceMode) {
  LineSegment s{};
  segment_clear(&s);
  EXPECT_EQ(segment_cost(&s, 0), LINE_NO_TIME);
  EXPECT_EQ(segment_cost(&s, 2), LINE_NO_TIME);
  EXPECT_EQ(segment_cost(&s, 3), 0);
  s.tested = 8;
  s.sum_first = 800;
  s.crashes = 2;
  EXPECT_EQ(segment_cost(&s, 0), 100 + 128);       // r = 0.2 of five seconds
  EXPECT_EQ(segment_cost(&s, 2), 100 + 512);       // r * 4
  EXPECT_EQ(segment_cost(&s, 3), 1000 * (5 + 4));  // bit length of 16 is 5
  s.sum_total = 1600;
  // The average total is 1600 / 8 = 200, and 128 is added on top.
  EXPECT_EQ(segment_expected_cost(&s), 2 * 640 / 10 + 200);
  s.tested = 0;
  s.crashes = 0;
  s.total_time = 400;
  // With nothing tested, the expected cost falls back to total_time: 400 + 100 = 500.
  EXPECT_EQ(segment_expected_cost(&s), 500);
}

// Each LinePoint lists three coordinates, then speed, then one more value. Segment a ends at x =
// 20 at speed 30, heading +x. Continuing at third coordinate 0.5 links, at 20 it does not, and
// dropping to speed 10 fails the speed rule quoted below.
TEST_F(LinesTest, LinkingFollowsTheTurningCircle) {
  LinePoint a_pts[3] = {{0, 0, 0, 30, 0}, {10, 0, 0, 30, 0}, {20, 0, 0, 30, 0}};
  LinePoint on[2] = {{30, 0, 0.5f, 30, 0}, {40, 0, 1, 30, 0}};
  LinePoint off[2] = {{30, 0, 20, 30, 0}, {40, 0, 20, 30, 0}};
  LinePoint slow[2] = {{30, 0, 0, 10, 0}, {40, 0, 0, 10, 0}};
  // Only the pointer to the array is stored, so the local point arrays must outlive the segments
  // built from them.
  auto seg = [](LinePoint* p, int32_t n) {
    LineSegment s{};
    s.points = p;
    s.point_count = n;
    return s;
  };
  LineSegment a = seg(a_pts, 3), b = seg(on, 2), c = seg(off, 2), d = seg(slow, 2);
  EXPECT_TRUE(segments_link(&a, &b));
  EXPECT_FALSE(segments_link(&a, &c));
  EXPECT_FALSE(segments_link(&a, &d));  // 30 > 10 + 15
}

// A user's lap through the learning step: each section recorded and ended
// in sequence becomes a piece with its one- and two-section times; the same
// recording offered again is refused as a duplicate.
TEST_F(LinesTest, AUsersLapBecomesPieces) {
  // learn_section fills the global line_db, so it is reallocated against this test's timing. The
  // autopilot globals and the race are reset, with the race starting at tick 0 on the same timing.
  lines_free(&line_db);
  lines_allocate(&line_db, timing.get());
  autopilot_reset_all();
  autopilot_race = AutoPilotRace{};
  autopilot_race.timing = timing.get();
  autopilot_race.start_tick = 0;
  auto bike = std::make_unique<Bike>();
  AutoPilot& ap = autopilots[0];
  // For checkpoint q, this pushes three points 10 apart into one of two record buffers, chosen by
  // section parity. It then credits the bike with passing q at time 100 × (q + 1) and calls
  // learn_section for autopilot 0.
  auto ride_section_and_pass = [&](int32_t q, float base) {
    int32_t sec = section_of(timing.get(), q);
    for (int32_t k = 0; k < 3; k++)
      grow_push(ap.record[sec % 2], LinePoint{base + 10.0f * k, 1, 0, 30, 0});
    bike_timing_credit(&bike->timing, q, 100 * (q + 1));
    learn_section(0, bike.get(), q);
  };
  // Five passes give pieces in sections 0..3 but none in section 4. A section's piece is stored
  // only once the next pass supplies its two-section time, and the pass after checkpoint 4 never
  // comes.
  for (int32_t q = 0; q < 5; q++) ride_section_and_pass(q, 30.0f * q);
  for (int32_t s = 0; s < 4; s++) EXPECT_EQ(lines_occupied(&line_db, s), 1) << s;
  EXPECT_EQ(lines_occupied(&line_db, 4), 0);
  // Section 0 was passed at 100 and section 1 at 200, hence first_time 100 and total_time 200.
  const LineSegment* first = lines_slot(&line_db, 0, 0);
  EXPECT_EQ(first->first_time, 100);
  EXPECT_EQ(first->total_time, 200);
  EXPECT_EQ(first->point_count, 3);
  // The same riding again: duplicates, nothing added.
  bike_timing_reset(&bike->timing);
  // Only bike timing and autopilot state are reset, and line_db keeps its pieces, so the identical
  // ride is compared against them and refused.
  autopilot_reset_all();
  for (int32_t q = 0; q < 5; q++) ride_section_and_pass(q, 30.0f * q);
  for (int32_t s = 0; s < 4; s++) EXPECT_EQ(lines_occupied(&line_db, s), 1) << s;
  // One speed differs by more than the tolerance: a new piece.
  bike_timing_reset(&bike->timing);
  autopilot_reset_all();
  // Only sections 0 and 1 are ridden, with the middle point at speed 30.1 instead of 30. That
  // counts as different, so section 0 gains a second piece.
  for (int32_t q = 0; q < 2; q++) {
    int32_t sec = section_of(timing.get(), q);
    for (int32_t k = 0; k < 3; k++)
      grow_push(ap.record[sec % 2],
                LinePoint{30.0f * q + 10.0f * k, 1, 0, k == 1 ? 30.1f : 30.0f, 0});
    bike_timing_credit(&bike->timing, q, 100 * (q + 1));
    learn_section(0, bike.get(), q);
  }
  EXPECT_EQ(lines_occupied(&line_db, 0), 2);
  // The global database, the autopilot buffers and the bike timing are all released, so later
  // tests start from empty state.
  lines_free(&line_db);
  autopilot_free_all();
  bike_timing_free(&bike->timing);
}
