// The seven shader programs of the model and terrain renderers, the switch
// between them (counted for the render statistics), and the uploads of the
// environment-map matrix and the bone arrays.
//
// Slot 0 is the fixed-function pipeline. Programs are built once after the
// GL context exists and live until shaders_free (or the context's end).
#pragma once

#include <cstdint>

constexpr int32_t MAX_BONE = 10;

enum ShaderSlot : int32_t {
  PROGRAM_FIXED = 0,
  PROGRAM_LIT = 1,
  PROGRAM_ENV = 2,
  PROGRAM_NORM_LIT = 3,
  PROGRAM_NORM_ENV = 4,
  PROGRAM_NORM_SPEC_LIT = 5,
  PROGRAM_TERRAIN_NORMALS = 6,
  PROGRAM_TERRAIN = 7,
  PROGRAM_SLOTS = 8,
};

// Builds slots 1..7 in order and binds their samplers; on any failure
// everything built so far is deleted and false returned.
bool shaders_build();
void shaders_free();
// Makes slot current (0..7); nothing when it already is, else one switch
// counted. A slot whose program is not built (shaders off) is never made
// current: the request is ignored.
void use_program(int32_t slot);
int32_t current_program();
// The GL program of slots 1..7 (0 when not built).
uint32_t program_handle(int32_t slot);
// Uploads the transpose of the row-major 3x3 m as "envmat" to the two
// environment programs (switching to each), then returns to slot 0.
void set_env_matrix(const float m[9]);
// For the current program (slots 1..7): "nbones" = count and, when count > 0,
// the bone centres, translations and row-major rotations (count <= MAX_BONE).
// A count of 0 for a program whose bones are 0 already sends nothing.
void set_bones(int32_t count, const float (*centres)[3], const float (*translations)[3],
               const float (*rotations)[9]);

// How often shaders_build has been called this run.
int32_t shaders_build_calls();
// Tests only: replaces the vertex (or fragment) source of a slot; nullptr
// restores the built-in one.
void shaders_replace_source_for_tests(int32_t slot, bool fragment, const char* source);
