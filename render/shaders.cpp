// Fixed-function only until the programs are written: nothing is built and
// only slot 0 is ever current.
#include "render/shaders.h"

#include "render/render_stats.h"

namespace {
int32_t current_slot = 0;
}

bool shaders_build() { return false; }
void shaders_free() { current_slot = 0; }

void use_program(int32_t slot) {
  if (slot == current_slot) return;
  current_slot = slot;
  render_stats.program_switches++;
}

int32_t current_program() { return current_slot; }
uint32_t program_handle(int32_t) { return 0; }
void set_env_matrix(const float*) {}
void set_bones(int32_t, const float (*)[3], const float (*)[3], const float (*)[9]) {}
