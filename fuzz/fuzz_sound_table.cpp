// Feeds arbitrary bytes to the sound-table reader; a table that loads is
// played across its rows and columns.
#include <cstddef>
#include <cstdint>

#include "core/files.h"
#include "fuzz/fuzz_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sound_folder();
  DataFile* file = data_open_memory(data, size, false, false);
  if (!file) return 0;
  SoundTable* table = sound_table_read(file, "fuzz.soundtable");
  data_close(file);
  if (!table) return 0;
  for (int32_t i = 0; i < table->rows * table->columns; i++) {
    const SoundCell& c = table->cells[i];
    if (c.period < 1 || c.count < 1 || !c.samples) __builtin_trap();
    for (int32_t r = 0; r < c.remap_count; r++)
      if (c.remap[r] < 0 || c.remap[r] >= c.period) __builtin_trap();
  }
  SoundProfile profile;
  sound_profile_default(&profile, "450f");
  profile.table = table;
  fuzz_sound_run(profile);
  sound_table_destroy(table);
  return 0;
}
