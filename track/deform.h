// Ground deformation (erosion's height-change kernel, also the editor's) and
// the roost particle pool with its motion rules.
//
// The kernel changes heights in place and marks the changed samples in blocks
// (HeightField::change_blocks); the terrain renderer takes the marked blocks
// once per frame to update shading, normals, textures and level of detail.
//
// The particle pool holds RESERVED_BILLBOARDS particles, each tied to one of
// the track's reserved billboards; it is rebuilt at every session start.
#pragma once

#include <cstdint>

#include "track/tiles.h"

struct HeightField;
struct TrackObjects;

// Side of a change block, in samples.
constexpr int32_t TERRAIN_CHANGE_BLOCK = 8;
// Gravity on particles (units/s^2).
constexpr float PARTICLE_GRAVITY = 32.0f;

// ---------------------------------------------------------------- deformation

// Raises (amount > 0) or lowers the ground around (x, z): every grid sample
// within radius gets amount * w, w = 2s^3 - 3s^2 + 1 with s = distance / radius
// (distances in samples). Nothing when amount is 0 or not finite, radius is not
// positive, or the field is deform_locked. max_height / min_height grow to
// hold the new heights; the samples are marked changed and change_count
// advances. Returns the volume added (sum of height changes x spacing^2).
double hf_deform(HeightField* hf, float x, float z, float radius, float amount);
// The sum of the kernel's weights over the samples inside the grid around
// (x, z): hf_deform changes the volume by amount x this x spacing^2.
double hf_deform_weight_sum(const HeightField* hf, float x, float z, float radius);
// Moves dirt: lowers the ground around (x, z) by amount at the centre and
// heaps exactly the volume taken around (to_x, to_z) (the kernel's weights add
// up a little differently around the two points, and at the grid's edge).
// Nothing when amount is not positive, the field is deform_locked, or the
// heap would lie wholly outside the grid. Returns the volume moved.
double hf_deform_moved(HeightField* hf, float x, float z, float to_x, float to_z, float radius,
                       float amount);
// The same on the current track (track.hf).
double terrain_deform(float x, float z, float radius, float amount);

// Marks samples x0..x1, z0..z1 changed (clamped into the grid).
void hf_mark_changed(HeightField* hf, int32_t x0, int32_t z0, int32_t x1, int32_t z1);
// Hands the marked blocks to visit (sample bounds, inclusive) and clears their
// marks: each run of neighbouring marked blocks in a row of blocks as one
// rectangle, row by row. With max_samples > 0 it stops once runs of that many
// samples were handed out; the rest stay marked and the next call goes on
// from the row of blocks after the last one taken, so every part of the
// field gets its turn.
void hf_take_changes(HeightField* hf,
                     void (*visit)(int32_t x0, int32_t z0, int32_t x1, int32_t z1, void* context),
                     void* context, int64_t max_samples = 0);

// ---------------------------------------------------------------- particles

constexpr int32_t PARTICLE_COUNT = 2000;

struct Particle {
  float position[3];
  float velocity[3];
  int32_t billboard;      // index into the track's billboards (0..PARTICLE_COUNT-1)
  const RoostType* type;  // the roost parameters it came from (the track's tile)
};

struct ParticlePool {
  Particle particles[PARTICLE_COUNT];
  int32_t free_list[PARTICLE_COUNT];  // indices of free particles, a stack
  int32_t free_count;
  int32_t active[PARTICLE_COUNT];  // indices of particles in the air, oldest first
  int32_t active_count;
  // Statistics (tests and benchmarks): spawned, dropped for lack of a free
  // particle, retired on landing.
  int64_t spawned, dropped, retired;
};

extern ParticlePool particle_pool;

// Every particle free, the reserved billboards' pictures cleared (objects may
// be nullptr), statistics zeroed.
void particles_reset(ParticlePool* pool, TrackObjects* objects);
// Takes a free particle (false when none: the particle is dropped) and starts
// it at position with velocity; its billboard gets the position, the type's
// size, texture and colour.
bool particle_spawn(ParticlePool* pool, TrackObjects* objects, const RoostType* type,
                    const float position[3], const float velocity[3]);
// One tick of motion for every particle in the air: position, drag, gravity,
// billboard growth and fading; a particle moving down below the ground is
// retired (billboard picture cleared, back to the free list).
void particles_tick(ParticlePool* pool, TrackObjects* objects, const HeightField* hf);

// The same on the current track and the program's pool.
void particles_reset();
void particles_tick();
