// The roost particle pool: a fixed set of particles on the track's reserved
// billboards, a free list and an active list, and their motion.
#include <cstring>

#include "core/common.h"
#include "track/deform.h"
#include "track/heightfield.h"
#include "track/objects.h"
#include "track/track.h"

static_assert(PARTICLE_COUNT == RESERVED_BILLBOARDS, "one reserved billboard per particle");

ParticlePool particle_pool;

namespace {

// Returns nullptr when there is no object record or the index falls outside the billboard list, so
// the pool still runs on a track without reserved billboards; its particles just have no board to
// move or show.
Billboard* particle_board(TrackObjects* objects, int32_t index) {
  if (!objects || index < 0 || index >= objects->billboards.count) return nullptr;
  return &objects->billboards.data[index];
}

// Adds a signed per-tick change to one colour channel in 32-bit arithmetic and clamps to 0..255,
// so the byte never wraps: 250 + 10 gives 255 and 3 + (-5) gives 0.
inline uint8_t faded(uint8_t value, int8_t fade) {
  int32_t v = (int32_t)value + fade;
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// Zeroing the whole pool also clears the active list and the spawned, dropped and retired
// counters. Texture 0 hides each particle's board until it is spawned again.
void particles_reset(ParticlePool* pool, TrackObjects* objects) {
  memset((void*)pool, 0, sizeof *pool);
  for (int32_t i = 0; i < PARTICLE_COUNT; i++) {
    pool->particles[i].billboard = i;
    // Popped from the top: particle 0 is handed out first.
    pool->free_list[i] = PARTICLE_COUNT - 1 - i;
    if (Billboard* board = particle_board(objects, i)) board->texture = 0;
  }
  pool->free_count = PARTICLE_COUNT;
}

// Fails and counts a drop when no particle is free or the type is null. Otherwise it pops the top
// free index and copies position and velocity. It gives the particle's board the type's size,
// texture and colour, then appends the index to the active list.
bool particle_spawn(ParticlePool* pool, TrackObjects* objects, const RoostType* type,
                    const float position[3], const float velocity[3]) {
  if (pool->free_count <= 0 || !type) {
    pool->dropped++;
    return false;
  }
  int32_t index = pool->free_list[--pool->free_count];
  Particle* p = &pool->particles[index];
  for (int32_t k = 0; k < 3; k++) {
    p->position[k] = position[k];
    p->velocity[k] = velocity[k];
  }
  p->type = type;
  if (Billboard* board = particle_board(objects, p->billboard)) {
    board->x = position[0];
    board->y = position[1];
    board->z = position[2];
    board->size = type->size;
    board->texture = type->texture;
    board->r = type->r;
    board->g = type->g;
    board->b = type->b;
    board->a = type->a;
  }
  // Reset puts every index on the free list, spawn moves one to the active list, and tick moves it
  // back. So each index sits in exactly one of the two lists, and this append cannot pass
  // PARTICLE_COUNT.
  pool->active[pool->active_count++] = index;
  pool->spawned++;
  return true;
}

void particles_tick(ParticlePool* pool, TrackObjects* objects, const HeightField* hf) {
  const float tau = (float)TICK_SECONDS;
  int32_t kept = 0;
  for (int32_t a = 0; a < pool->active_count; a++) {
    int32_t index = pool->active[a];
    Particle* p = &pool->particles[index];
    const RoostType* type = p->type;
    // Position moves with the old velocity before drag and gravity change it. Drag scales each
    // component by 1 - drag * tau, so with drag 2 and tau 0.01 the velocity keeps 98% each tick.
    for (int32_t k = 0; k < 3; k++) p->position[k] += p->velocity[k] * tau;
    float drag = type->drag * tau;
    for (int32_t k = 0; k < 3; k++) p->velocity[k] -= p->velocity[k] * drag;
    p->velocity[1] -= PARTICLE_GRAVITY * tau;
    Billboard* board = particle_board(objects, p->billboard);
    if (board) {
      board->x = p->position[0];
      board->y = p->position[1];
      board->z = p->position[2];
      // Size grows in proportion to tau, but the colour fades are a fixed step per tick.
      board->size += type->grow * tau;
      board->r = faded(board->r, type->fade_r);
      board->g = faded(board->g, type->fade_g);
      board->b = faded(board->b, type->fade_b);
      board->a = faded(board->a, type->fade_a);
    }
    // A particle retires only while falling and below the ground under it. Without a height field
    // or its heights, particles never land and stay active.
    bool landed = p->velocity[1] < 0 && hf && hf->heights &&
                  p->position[1] < hf_height_at(hf, p->position[0], p->position[2]);
    if (landed) {
      if (board) board->texture = 0;
      pool->free_list[pool->free_count++] = index;
      pool->retired++;
    } else {
      // Kept indices are packed to the front in place, so the loop can read and write the same
      // array.
      pool->active[kept++] = index;  // the order of the rest is kept
    }
  }
  pool->active_count = kept;
}

void particles_reset() { particles_reset(&particle_pool, &track.objects); }

void particles_tick() { particles_tick(&particle_pool, &track.objects, &track.hf); }
