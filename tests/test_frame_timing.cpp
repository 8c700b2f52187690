#include <gtest/gtest.h>

#include <vector>

#include "core/config.h"
#include "core/program.h"
#include "game/frame_timing.h"
#include "game/main_loop.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "ui/controls.h"

namespace {

struct FrameFixture : testing::Test {
  FrameStats stats;
  void SetUp() override {
    platform_use_headless();
    headless_clock_set({10, 0});
    run_options_init(run_options);
    program_init(program);
    settings_init_defaults();
    input_queue_clear();
    headless_input_reset();
    stats = program.frame_stats;
    frame_timer_start(main_loop_state.timer);
  }
  void TearDown() override {
    main_loop_hooks = {};
    input_queue_clear();
  }
  // One frame whose own work took `work` seconds; returns the ticks it ran.
  int64_t frame(double work, const FrameTimingParams& params) {
    headless_clock_advance_us((int64_t)(work * 1e6 + 0.5));
    frame_timing_step(main_loop_state.timer, stats, params, &program.clock);
    int64_t before = program.ticks_run;
    main_loop_run_ticks(main_loop_state.timer.frame_start);
    return program.ticks_run - before;
  }
  // The throttle value of every tick of one frame of `work` seconds.
  std::vector<float> throttle_over_frame(double work, int64_t expected_ticks) {
    std::vector<float> throttle;
    main_loop_hooks.user = &throttle;
    main_loop_hooks.after_controls = [](int64_t, const float* c, void* user) {
      ((std::vector<float>*)user)->push_back(c[THROTTLE]);
    };
    FrameTimingParams p = {};
    EXPECT_EQ(frame(work, p), expected_ticks);
    return throttle;
  }
};

using FrameTiming = FrameFixture;

}  // namespace

TEST_F(FrameTiming, LongFrameAddsAtMostSixteenTicks) {
  FrameTimingParams p = {};
  EXPECT_EQ(frame(0.5, p), 16);
  EXPECT_DOUBLE_EQ(stats.longest_step, MAX_FRAME_SECONDS);
  EXPECT_DOUBLE_EQ(program.clock, MAX_FRAME_SECONDS);
  EXPECT_EQ(stats.histogram[7], 1);  // 0.5 s is past the last bound
}

TEST_F(FrameTiming, ShortFrameSleepsUntilOneTickHasPassed) {
  FrameTimingParams p = {};
  ClockValue before = clock_now();
  EXPECT_EQ(frame(0.001, p), 1);
  double waited = clock_seconds(clock_now()) - clock_seconds(before);
  EXPECT_NEAR(waited, TICK_SECONDS, 1.5e-6);
  EXPECT_NEAR(stats.shortest_step, TICK_SECONDS, 1.5e-6);
  EXPECT_EQ(stats.histogram[0], 1);
}

TEST_F(FrameTiming, LockFpsFeedsExactlyOnePeriodPerFrame) {
  FrameTimingParams p = {};
  p.lock_fps = 30;
  int64_t total = 0;
  int fours = 0, fives = 0;
  for (int i = 0; i < 30; i++) {
    int64_t ticks = frame(0.002, p);
    EXPECT_TRUE(ticks == 4 || ticks == 5) << ticks;
    fours += ticks == 4;
    fives += ticks == 5;
    total += ticks;
  }
  EXPECT_EQ(total, 128);  // 30 frames of 1/30 s are exactly one second
  EXPECT_GT(fours, 0);
  EXPECT_GT(fives, 0);
  EXPECT_NEAR(clock_seconds(clock_now()), 11.0, 1e-5);  // paced at 30 frames a second
}

TEST_F(FrameTiming, WarpFeedsHundredTicks) {
  FrameTimingParams p = {};
  p.warp = true;
  EXPECT_EQ(frame(0.0, p), 100);
}

TEST_F(FrameTiming, HistogramBuckets) {
  struct Case {
    double seconds;
    int bucket;
  } cases[] = {{0.0, 0},          {TICK_SECONDS * 0.99, 0},
               {TICK_SECONDS, 1}, {TICK_SECONDS * 3, 2},
               {0.05, 3},         {0.0625, 4},
               {0.4, 6},          {0.6, 7}};
  for (const Case& c : cases) {
    FrameStats s = {};
    frame_stats_count(s, c.seconds);
    EXPECT_EQ(s.histogram[c.bucket], 1) << c.seconds;
  }
}

TEST_F(FrameTiming, ConnectedClockScaling) {
  struct Case {
    int32_t server, local, start;
    double factor;
  } cases[] = {
      {101, 100, 0, 1.0},    // exactly one behind: no change
      {117, 100, 0, 1.125},  // 16 ticks behind after the start: capped
      {105, 100, 0, 1 + 0.125 * 8 * 4 / 128.0},
      {105, 100, 200, 1 + 3 * 4 / 128.0},  // before the start
      {300, 100, 200, 4.0},
      {100, 100, 0, 0.5 + 0.5 * (1 - 1 / 128.0)},  // one tick ahead
      {0, 500, 0, 0.5},
  };
  for (const Case& c : cases) {
    FrameTimingParams p = {};
    p.connected = true;
    p.server_tick = c.server;
    p.local_tick = c.local;
    p.start_tick = c.start;
    EXPECT_NEAR(connected_clock_scale(TICK_SECONDS, p), TICK_SECONDS * c.factor, 1e-12)
        << c.server << " " << c.local;
  }
  FrameTimingParams offline = {};
  EXPECT_DOUBLE_EQ(connected_clock_scale(0.1, offline), 0.1);
}

TEST_F(FrameTiming, KeyEventIsAppliedOnTheTickItsTimeBelongsTo) {
  bindings_resolve();
  int32_t x = key_code("x");
  ASSERT_GT(x, 0);
  ASSERT_EQ(settings.bindings[BIND_THROTTLE].key_code, x);
  // The frame covers 10.0 .. 10.1 s: 13 ticks with deadlines 10 + k/128.
  input_queue_event(x, true, clock_from_seconds(10.030));    // due at tick 4
  input_queue_event(x, false, clock_from_seconds(10.0625));  // exactly tick 8's deadline
  std::vector<float> expected = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(throttle_over_frame(0.1, 13), expected);
}

TEST_F(FrameTiming, LastTickOfTheFrameTakesEveryQueuedEvent) {
  bindings_resolve();
  int32_t x = key_code("x");
  input_queue_event(x, true, clock_from_seconds(10.5));  // later than the frame's end
  std::vector<float> expected = {0, 0, 0, 1};
  EXPECT_EQ(throttle_over_frame(0.03, 4), expected);
}

// The clock is a 32-bit millisecond counter and wraps every 2^32 ms; a frame
// across the wrap is a normal frame.
TEST(ClockWrap, DifferencesAndOffsetsTakeTheShortWayRound) {
  const ClockValue last = {4294967, 295000};  // the last millisecond before the wrap
  struct Case {
    ClockValue later, earlier;
    int64_t micros;
  };
  const Case cases[] = {
      {{0, 0}, last, 1000},      {{0, 6000}, last, 7000},         {last, {0, 6000}, -7000},
      {{10, 500}, {10, 0}, 500}, {{4294967, 0}, {0, 0}, -296000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_diff_micros(c.later, c.earlier), c.micros);
    ClockValue back = clock_add_micros(c.earlier, c.micros);
    EXPECT_EQ(back.seconds, c.later.seconds);
    EXPECT_EQ(back.micros, c.later.micros);
  }
  EXPECT_DOUBLE_EQ(clock_elapsed(last, {0, 6000}), 0.007);
}

TEST_F(FrameTiming, FrameAcrossTheClockWrapIsANormalStep) {
  headless_clock_set({4294967, 295000});  // 1 ms before the counter wraps
  frame_timer_start(main_loop_state.timer);
  FrameTimingParams p = {};
  // 2 ms of work crosses the wrap: the frame sleeps the rest of one tick.
  EXPECT_EQ(frame(0.002, p), 1);
  ClockValue now = clock_now();
  EXPECT_EQ(now.seconds, 0);
  EXPECT_NEAR(now.micros, 6812.5, 1.0);  // 1/128 s after the frame began
  EXPECT_NEAR(stats.longest_step, TICK_SECONDS, 1.5e-6);
  // The next frames go on as usual.
  EXPECT_EQ(frame(0.5, p), 16);
  EXPECT_DOUBLE_EQ(stats.longest_step, MAX_FRAME_SECONDS);
}

TEST_F(FrameTiming, KeyEventsAcrossTheClockWrapKeepTheirTicks) {
  bindings_resolve();
  int32_t x = key_code("x");
  headless_clock_set({4294967, 246000});  // 50 ms before the wrap
  frame_timer_start(main_loop_state.timer);
  input_queue_event(x, true, {4294967, 276000});  // 30 ms in: tick 4
  input_queue_event(x, false, {0, 12500});        // 62.5 ms in: tick 8's deadline
  std::vector<float> expected = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(throttle_over_frame(0.1, 13), expected);
}
