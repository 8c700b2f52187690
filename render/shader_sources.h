// GLSL 1.10 sources of the seven shader programs (slots 1..7), written
// against the built-in fixed-function state. Internal to the shader layer.
#pragma once

#include <cstdint>

struct ShaderSource {
  const char* name;      // "lit", "env", ...
  const char* vertex;    // complete source, starting with "#define MAX_BONE 10"
  const char* fragment;  // likewise
};

// Sources of slots 1..7 (index 0 is the fixed-function slot: no sources).
const ShaderSource* shader_source(int32_t slot);
