// Feeds arbitrary bytes to the robots' lines-file reader ("ct03") over a
// four-section course, then prunes, plans and prices whatever was read.
#include <cstddef>
#include <cstdint>

#include "autopilot/lines.h"
#include "core/files.h"
#include "track/timing.h"

// The timing is static and built on the first input only, so every later input reuses the same
// finished course instead of paying for timing_finish again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TimingData timing;
  static bool ready = false;
  if (!ready) {
    timing_init(&timing);
    // Two gates 20 units apart along x, both facing +x with radius 5; the first and normal laps
    // both visit gate 0 then gate 1.
    timing.gate_count = 2;
    for (int32_t i = 0; i < 2; i++) {
      timing.gates[i].centre[0] = 20.0f * i;
      timing.gates[i].direction[0] = 1;
      timing.gates[i].radius = 5;
      timing.first_lap[i] = i;
      timing.normal_lap[i] = i;
    }
    timing.first_lap_count = timing.normal_lap_count = 2;
    timing_finish(&timing);
    ready = true;
  }
  // Each input gets a fresh database sized from the shared timing, and it is freed on both return
  // paths, including when the memory file cannot be opened.
  LineDatabase db{};
  lines_allocate(&db, &timing);
  DataFile* file = data_open_memory(data, size, false, false);
  if (!file) {
    lines_free(&db);
    return 0;
  }
  lines_read(&db, file);
  data_close(file);
  for (int32_t s = 0; s < db.section_count; s++) {
    // These checks run on whatever the reader kept; segment_cost is called in each of the four
    // modes only to see that it runs without fault.
    if (lines_occupied(&db, s) > SEGMENT_SLOTS) __builtin_trap();
    for (int32_t j = 0; j < SEGMENT_SLOTS; j++) {
      const LineSegment* seg = lines_slot(&db, s, j);
      if (seg->point_count < 0 || (seg->point_count > 0 && !seg->points)) __builtin_trap();
      if (seg->tested > LINE_COUNT_LIMIT || seg->crashes > LINE_COUNT_LIMIT ||
          seg->sum_total > LINE_SUM_LIMIT)
        __builtin_trap();
      for (int32_t mode = 0; mode < 4; mode++) segment_cost(seg, mode);
    }
  }
  prune_crowded_sections(&db);
  plan_best_laps(&db);
  ChainResult chain;
  // The chain is freed whether chain_costs reports success or not.
  if (chain_costs(&db, 1, 8, 3, &chain))
    chain_free(&chain);
  else
    chain_free(&chain);
  lines_free(&db);
  return 0;
}
