// Feeds arbitrary bytes to the ".braap" reader, then plays the profile it
// made (tables named in the input are read from the working folder).
#include <cstddef>
#include <cstdint>

#include "core/files.h"
#include "fuzz/fuzz_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_sound_folder();
  DataFile* file = data_open_memory(data, size, false, false);
  if (!file) return 0;
  SoundProfile profile;
  sound_profile_default(&profile, size > 0 && data[0] & 1 ? "125" : "450f");
  braap_read(&profile, file);
  data_close(file);
  if (profile.bias_count < 1 || profile.bias_count > SOUND_LIST_MAX || profile.scale_count < 1 ||
      profile.scale_count > SOUND_LIST_MAX || !profile.table)
    __builtin_trap();
  fuzz_sound_run(profile);
  sound_tables_free();
  return 0;
}
