// Fuzzes the game-data folder as the program finds it: the input's first
// bytes are the platform-options variable, the rest a ".saf" archive placed
// in the (otherwise empty) game-data folder. The file list is built from it,
// every member is opened through the list and read, every member is loaded
// as a texture (pictures by content, "LINK" alias chains, ".info" side
// files), and the track list reads the "desc" of every track directory.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/program.h"
#include "game/startup.h"
#include "platform/log.h"
#include "render/texture.h"

namespace {

constexpr int32_t MAX_MEMBERS = 24;

void read_all(const char* name) {
  DataFile* file = data_open(name, "rb");
  if (!file) return;
  char buffer[4096];
  size_t total = 0;
  while (total < (1 << 20)) {
    size_t n = data_read(file, buffer, sizeof buffer);
    if (n == 0) break;
    total += n;
  }
  data_close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t options = data[0] % 48;
  if (options + 1 > size) return 0;
  std::string text((const char*)data + 1, options);
  setenv("VOLG_OPTIONS", text.c_str(), 1);
  options_reset();
  option_bool("dinput", 1);
  option_int("mmx", 1);
  data += 1 + options, size -= 1 + options;

  std::string archive = std::string(getenv("RT_HOME")) + "/fuzz.saf";
  FILE* out = fopen(archive.c_str(), "wb");
  if (!out) return 0;
  size_t written = fwrite(data, 1, size, out);
  fclose(out);
  if (written != size) return 0;

  file_list_free();
  int32_t count = file_list_count();
  for (int32_t i = 0; i < count && i < MAX_MEMBERS; i++) {
    std::string name = std::string("@") + file_list()[i];
    read_all(name.c_str());
    texture_load(name.c_str());
  }
  program_init(program);
  track_list_build();
  track_list_free();
  textures_purge(true);
  file_list_free();
  remove(archive.c_str());
  return 0;
}
