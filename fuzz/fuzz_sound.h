// Shared by the engine sound fuzz targets: a working folder with two sample
// files the inputs can name ("a.raw", "b.raw"), and a run of the synthesis
// over a profile at speeds and loads across the table.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/mem.h"
#include "sound/engine_sound.h"

inline void fuzz_sound_folder() {
  static bool done = false;
  if (done) return;
  done = true;
  // The target's own empty folder (fuzz_isolate.cpp), removed at exit.
  const char* dir = getenv("RT_HOME");
  if (!dir || chdir(dir) != 0) abort();
  for (const char* name : {"a.raw", "b.raw"}) {
    FILE* f = fopen(name, "wb");
    if (!f) abort();
    for (int32_t i = 0; i < (name[0] == 'a' ? 3000 : 17); i++) {
      int16_t v = (int16_t)((i * 7919) & 0xffff);
      fwrite(&v, 2, 1, f);
    }
    fclose(f);
  }
}

// Synthesizes a few blocks with the profile; traps on a sample out of range.
inline void fuzz_sound_run(const SoundProfile& profile) {
  static EngineSound sound;
  if (!sound.history) sound.history = (float*)mem_alloc_zeroed(ENGINE_RING, sizeof(float));
  sound.profile = profile;
  sound.write_position = ENGINE_START_WRITE;
  sound.phase = 0;
  sound.cycle_frequency = 10;
  sound.last_rpm = 1000;
  sound.cycle_count = 0;
  const SoundCell& first = sound_table_cell(profile.table, 0, 0);
  for (EngineChannel& ch : sound.channel) ch = EngineChannel{first.samples, first.count, 0, 0, 0};
  const double rpms[] = {0, 900, 3000, 12000, 1e9, -5};
  for (int32_t i = 0; i < 6; i++) {
    engine_sound_synthesize(&sound, 2000, rpms[i], i / 5.0);
    for (int32_t k = 0; k < ENGINE_RING; k += 97) {
      float v = sound.history[k];
      if (!(v >= -16 && v <= 16)) __builtin_trap();
    }
  }
}
