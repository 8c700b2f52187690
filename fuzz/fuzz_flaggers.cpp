// Fuzzes the flaggers reader over arbitrary bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/files.h"
#include "core/mem.h"
#include "fuzz/fuzz_ground.h"
#include "render/texture.h"
#include "track/heightfield.h"
#include "track/objects.h"
#include "track/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DataFile* f = data_open_memory(data, size, false, false);
  if (!f) return 0;
  TrackObjects objects;
  objects_init(&objects);
  // A fixed count of three bounds the valid gate indices.
  const int32_t gate_count = 3;
  flaggers_read(&objects, fixture_ground(), f, gate_count);
  data_close(f);
  int32_t billboards = objects.billboards.count;
  // The starter and lap flagger are checked only against the upper bound.
  if (objects.starter.billboard >= billboards || objects.lap_flagger.billboard >= billboards)
    __builtin_trap();
  for (int32_t i = 0; i < objects.flaggers.count; i++) {
    const Flagger& flagger = objects.flaggers.data[i];
    // Every flagger's billboard must be a valid index into the billboard list.
    if (flagger.billboard < 0 || flagger.billboard >= billboards) __builtin_trap();
    // Each gate entry is -1 or below gate_count.
    for (int32_t gate : flagger.gates)
      if (gate < -1 || gate >= gate_count) __builtin_trap();
  }
  objects_free(&objects);
  // Textures the read loaded are purged once the objects are freed.
  textures_purge(true);
  return 0;
}
