// The wall clock and the precise sleep.
#include <sched.h>
#include <time.h>

#include "platform/platform.h"

ClockValue system_clock_now() {
  // A monotonic millisecond counter, as (seconds, microseconds).
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  uint32_t m = (uint32_t)ms;  // wraps with the counter
  // Resolution is one millisecond: a counter value of 12345 ms becomes 12 seconds and 345000
  // microseconds.
  return {(int32_t)(m / 1000), (int32_t)((m % 1000) * 1000)};
}

static int64_t micros_of(ClockValue t) { return (int64_t)t.seconds * 1000000 + t.micros; }

int64_t clock_diff_micros(ClockValue later, ClockValue earlier) {
  // Brings the difference into plus or minus half of CLOCK_WRAP_MICROS, so a reading taken just
  // after the counter wrapped still counts as later: earlier at 1000 us before the wrap and later
  // at 500 us give 1500, not a large negative.
  int64_t d = (micros_of(later) - micros_of(earlier)) % CLOCK_WRAP_MICROS;
  if (d > CLOCK_WRAP_MICROS / 2) d -= CLOCK_WRAP_MICROS;
  if (d < -CLOCK_WRAP_MICROS / 2) d += CLOCK_WRAP_MICROS;
  return d;
}

double clock_elapsed(ClockValue earlier, ClockValue later) {
  return (double)clock_diff_micros(later, earlier) * 1e-6;
}

ClockValue clock_add_micros(ClockValue t, int64_t micros) {
  int64_t us = (micros_of(t) + micros) % CLOCK_WRAP_MICROS;
  // C++ % keeps the sign of a negative sum, so this moves it back into the period: {1, 500000}
  // plus -2000000 us lands 500000 us before the wrap.
  if (us < 0) us += CLOCK_WRAP_MICROS;
  return {(int32_t)(us / 1000000), (int32_t)(us % 1000000)};
}

void system_sleep_for(int32_t seconds, int32_t micros) {
  ClockValue start = system_clock_now();
  int64_t n = (int64_t)seconds * 1000 + micros / 1000;
  // Sleeps one millisecond short and lets the yield loop below reach the exact time: a request of
  // 5500 us sleeps 4 ms, then spins until 5500 us have passed.
  int64_t coarse = n > 1 ? n - 1 : n;
  if (coarse > 0) {
    timespec ts = {(time_t)(coarse / 1000), (long)(coarse % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  }
  // Measured from the start, so a wrap of the counter during the wait
  // does not stretch it.
  int64_t wait = (int64_t)seconds * 1000000 + micros;
  while (clock_diff_micros(system_clock_now(), start) < wait) sched_yield();
}

// Reads whichever ClockOps table platform.clock points at, such as the system or the headless one.
ClockValue clock_now() { return platform.clock->now(); }

void sleep_for(int32_t seconds, int32_t micros) { platform.clock->sleep(seconds, micros); }

double clock_seconds(ClockValue t) { return t.seconds + t.micros * 1e-6; }

ClockValue clock_from_seconds(double s) {
  int64_t us = (int64_t)(s * 1e6 + (s >= 0 ? 0.5 : -0.5));
  int64_t sec = us / 1000000;
  int64_t rem = us % 1000000;
  // Rounds half away from zero, then floors so micros stays within 0..999999: -1.25 s gives
  // -1250000 us and so {-2, 750000}.
  if (rem < 0) {
    rem += 1000000;
    sec -= 1;
  }
  return {(int32_t)sec, (int32_t)rem};
}

const ClockOps system_clock_ops = {"system", system_clock_now, system_sleep_for};
