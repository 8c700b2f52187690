// Ruts and roost: the height-change kernel, erosion from the wheel-mark ring,
// roost and splash particles, and the particle pool.
#include <cmath>
#include <vector>

#include "core/random.h"
#include "physics/collide.h"
#include "physics/rider_control.h"
#include "physics/roost.h"
#include "tests/bike_fixture.h"
#include "track/deform.h"
#include "track/objects.h"

namespace {

double volume(const HeightField* hf) {
  double sum = 0;
  size_t count = (size_t)hf->grid_size * (size_t)hf->grid_size;
  for (size_t k = 0; k < count; k++) sum += hf->heights[k];
  return sum * hf->spacing * hf->spacing;
}

class Ruts : public BikeWorld {
 protected:
  std::vector<uint8_t> tilemap;
  void SetUp() override {
    BikeWorld::SetUp();
    random_seed(5489);
    // One dirt tile everywhere: default erosion, one roost kind.
    tile_type_defaults(&track.hf.tiles[0], false);
    track.hf.tile_count = 1;
    int32_t cells = 1 << track.hf.size_log2;
    tilemap.assign((size_t)cells * cells, 0);
    track.hf.tilemap = tilemap.data();
    track.objects = TrackObjects{};
    billboards_reserve(&track.objects);
    particles_reset();
  }
  void TearDown() override {
    particles_reset(&particle_pool, nullptr);
    grow_free(track.objects.billboards);
    track.objects = TrackObjects{};
    mem_free(track.hf.change_blocks);
    track.hf.change_blocks = nullptr;
    track.hf.tilemap = nullptr;
    track.hf.tile_count = 0;
    BikeWorld::TearDown();
  }
  // New ground for the running test: the old ground's change marks are
  // freed and the dirt tile laid again.
  void reground(const std::function<double(double, double)>& height) {
    mem_free(track.hf.change_blocks);
    set_ground(height);
    tile_type_defaults(&track.hf.tiles[0], false);
    track.hf.tile_count = 1;
    track.hf.tilemap = tilemap.data();
  }
  RoostType* roost_kind(int32_t r, int32_t kind) {
    RoostType* t = &track.hf.tiles[0].roost[r];
    roost_type_defaults(t, false);
    t->kind = kind;
    return t;
  }
  // The rear wheel touching flat ground, spinning forward at omega (rad/s)
  // while the bike stands: the tyre slips backwards over the ground.
  void spin_rear(Bike* b, double omega) {
    for (int32_t body = 0; body < BIKE_BODY_COUNT; body++) {
      dBodySetLinearVel(b->body[body], 0, 0, 0);
      dBodySetAngularVel(b->body[body], 0, 0, 0);
    }
    // Facing -z, rolling forward turns the wheel about -x.
    Vec3 axle =
        vec3(dBodyGetRotation(b->body[REAR_WHEEL])[0], dBodyGetRotation(b->body[REAR_WHEEL])[4],
             dBodyGetRotation(b->body[REAR_WHEEL])[8]);
    Vec3 w = axle * -omega;
    dBodySetAngularVel(b->body[REAR_WHEEL], w.x, w.y, w.z);
    bike_collide(b);
  }
};

// ---------------------------------------------------------------- kernel

TEST_F(Ruts, KernelLowersTheCentreByTheAmountAndFadesToTheRadius) {
  HeightField* hf = &track.hf;  // 1 ft spacing, flat at 0
  int32_t before = hf->change_count;
  double added = hf_deform(hf, 100, 100, 4, -0.5f);
  EXPECT_FLOAT_EQ(hf_sample(hf, 100, 100), -0.5f);
  // s = 0.5: w = 2/8 - 3/4 + 1 = 0.5.
  EXPECT_FLOAT_EQ(hf_sample(hf, 102, 100), -0.25f);
  EXPECT_FLOAT_EQ(hf_sample(hf, 104, 100), 0.0f);  // at the radius: w = 0
  EXPECT_FLOAT_EQ(hf_sample(hf, 100, 96), 0.0f);
  EXPECT_EQ(hf->change_count, before + 1);
  EXPECT_NEAR(added, -0.5 * hf_deform_weight_sum(hf, 100, 100, 4), 1e-5);
  EXPECT_LE(hf->min_height, -0.5f);
  // Marked for the renderer, then taken once.
  int32_t blocks = 0;
  hf_take_changes(
      hf, [](int32_t, int32_t, int32_t, int32_t, void* c) { (*(int32_t*)c)++; }, &blocks);
  EXPECT_GE(blocks, 1);
  int32_t again = 0;
  hf_take_changes(
      hf, [](int32_t, int32_t, int32_t, int32_t, void* c) { (*(int32_t*)c)++; }, &again);
  EXPECT_EQ(again, 0);
}

TEST_F(Ruts, ChangesAreTakenInRunsAndInTurnsUnderALimit) {
  HeightField* hf = &track.hf;  // 257 samples a side: 33 x 33 blocks of 8
  hf_mark_changed(hf, 0, 0, hf->grid_size - 1, hf->grid_size - 1);
  struct Seen {
    int64_t samples = 0;
    int32_t runs = 0;
    int32_t first_row = -1;
  };
  auto visit = [](int32_t x0, int32_t z0, int32_t x1, int32_t z1, void* c) {
    Seen* seen = (Seen*)c;
    if (seen->first_row < 0) seen->first_row = z0;
    seen->samples += (int64_t)(x1 - x0 + 1) * (z1 - z0 + 1);
    seen->runs++;
  };
  Seen a, b, all;
  hf_take_changes(hf, visit, &a, 1000);  // one row of blocks: 8 x 257 samples
  EXPECT_EQ(a.runs, 1);                  // a whole row of marked blocks is one run
  EXPECT_EQ(a.samples, 8 * 257);
  EXPECT_TRUE(hf->changed);
  hf_take_changes(hf, visit, &b, 1000);
  EXPECT_EQ(b.first_row, 8);  // the next call goes on where the last one stopped
  hf_take_changes(hf, visit, &all);
  EXPECT_EQ(a.samples + b.samples + all.samples, 257 * 257);  // each sample once
  EXPECT_FALSE(hf->changed);
}

TEST_F(Ruts, KernelDoesNothingWhenLockedOrZeroAndClipsAtTheEdge) {
  HeightField* hf = &track.hf;
  hf->deform_locked = true;
  EXPECT_EQ(hf_deform(hf, 100, 100, 4, 1), 0.0);
  EXPECT_EQ(hf_sample(hf, 100, 100), 0.0f);
  hf->deform_locked = false;
  EXPECT_EQ(hf_deform(hf, 100, 100, 4, 0), 0.0);
  EXPECT_EQ(hf->change_count, 0);
  // Half the kernel hangs over the corner: only samples inside change.
  double added = hf_deform(hf, 0.25f, 0.25f, 4, 1);
  EXPECT_GT(added, 0);
  EXPECT_NEAR(added, hf_deform_weight_sum(hf, 0.25f, 0.25f, 4), 1e-5);
  EXPECT_LT(hf_deform_weight_sum(hf, 0.25f, 0.25f, 4), hf_deform_weight_sum(hf, 50, 50, 4) / 2);
}

TEST_F(Ruts, ErosionConservesTheVolumeOfDirt) {
  HeightField* hf = &track.hf;
  reground([](double x, double z) { return 0.02 * x + 0.5 * sin(z * 0.1); });
  double start = volume(hf), moved = 0;
  int32_t moves = 0;
  for (int32_t k = 0; k < 2000; k++) {
    float x = 4 + (float)(random_unit() * 248), z = 4 + (float)(random_unit() * 248);
    float a = (float)(random_unit() * 6.2831853), f = 60 + (float)(random_unit() * 200);
    ErosionMove m = erosion_apply(x, z, f * cosf(a), f * sinf(a), 100);
    if (!m.moved) continue;
    moves++;
    moved += m.amount * hf_deform_weight_sum(hf, m.x, m.z, m.radius);
  }
  EXPECT_GT(moves, 1000);
  EXPECT_GT(moved, 100.0);  // cubic feet cut and heaped again
  // Only float rounding of the heights remains: far below one part in 10^5 of
  // what was moved.
  EXPECT_NEAR(volume(hf), start, moved * 1e-5);
}

TEST_F(Ruts, ErosionCutsAtTheMarkAndHeapsBehindIt) {
  HeightField* hf = &track.hf;
  // Force 150 (V = 1) pushing the wheel towards -z: dirt goes 2 ft towards +z.
  ErosionMove m = erosion_apply(100, 100, 0, -150, 100);
  ASSERT_TRUE(m.moved);
  EXPECT_FLOAT_EQ(m.target_x, 100);
  EXPECT_FLOAT_EQ(m.target_z, 102);
  EXPECT_NEAR(m.amount, 100.0 / 2048, 1e-7);  // about 0.049 at the centre
  EXPECT_LT(hf_sample(hf, 100, 98), 0);
  EXPECT_GT(hf_sample(hf, 100, 104), 0);
  // A deposit that would climb more than max_slope x displacement: no change.
  reground([](double, double z) { return z > 101 ? 5.0 : 0.0; });
  int32_t changes = hf->change_count;
  m = erosion_apply(100, 99.5f, 0, -150, 100);  // the heap would land 2.5 ft up
  EXPECT_FALSE(m.moved);
  EXPECT_EQ(hf->change_count, changes);
  EXPECT_EQ(hf_sample(hf, 100, 99), 0.0f);
}

// ---------------------------------------------------------------- erosion from the ring

TEST_F(Ruts, GroundNearTheBikeIsKeptAndTheRingEmptiesAsItRidesAway) {
  Bike* b = add_bike(nullptr, 128, 128, 0);
  WheelMarkRing* ring = &b->wheel_marks;
  for (int32_t k = 0; k < 6; k++) wheel_mark_push(ring, WheelMark{128, 126.0f + (float)k, 0, -150});
  EXPECT_EQ(erosion_tick(b, 100), 0);  // every mark lies under the bike
  EXPECT_EQ(wheel_marks_count(ring), 6);
  EXPECT_EQ(track.hf.change_count, 0);
  bike_translate(b, 0, 0, -30);        // ridden on
  EXPECT_EQ(erosion_tick(b, 100), 4);  // at most four a tick
  EXPECT_EQ(wheel_marks_count(ring), 2);
  EXPECT_EQ(erosion_tick(b, 100), 2);
  EXPECT_TRUE(wheel_marks_empty(ring));
  // With strength 0 nothing ever happens.
  wheel_mark_push(ring, WheelMark{128, 128, 0, -150});
  float h = hf_sample(&track.hf, 128, 128);
  EXPECT_EQ(erosion_tick(b, 0), 0);
  EXPECT_EQ(hf_sample(&track.hf, 128, 128), h);
}

TEST_F(Ruts, RidingCutsRutsAndTheRingDoesNotFill) {
  Bike* b = add_bike(nullptr, 128, 200, 0);
  physics_state.erosion = 100;
  BikeSlot slots[1] = {};
  slots[0].bike = b;
  slots[0].kind = LOCAL_RIDER;
  double start = volume(&track.hf);
  int32_t most = 0;
  for (int32_t t = 0; t < 128 * 3; t++) {
    float controls[CONTROL_SLOT_COUNT] = {};
    controls[THROTTLE] = 1;
    controls_apply(b, controls);
    physics_tick(slots, 1);
    physics_state.tick++;
    int32_t n = wheel_marks_count(&b->wheel_marks);
    if (n > most) most = n;
  }
  float lowest = 0;
  for (int32_t k = 0; k < track.hf.grid_size * track.hf.grid_size; k++)
    lowest = fminf(lowest, track.hf.heights[k]);
  EXPECT_LT(lowest, -0.01f);                    // a rut was cut
  EXPECT_LT(most, 200);                         // the ring is drained, never near full
  EXPECT_NEAR(volume(&track.hf), start, 1e-3);  // and the dirt is all still there
}

// ---------------------------------------------------------------- particles

TEST_F(Ruts, ParticlesFlyFadeAndLand) {
  RoostType* t = roost_kind(0, 1);
  t->drag = 0.5f;
  t->grow = 4;
  t->fade_a = -2;
  t->texture = 77;  // what the scene's billboard pass draws it with
  float p[3] = {100, 1, 100}, v[3] = {0, 16, -8};
  ASSERT_TRUE(particle_spawn(&particle_pool, &track.objects, t, p, v));
  const Billboard& board = track.objects.billboards.data[0];
  EXPECT_EQ(board.size, t->size);
  EXPECT_EQ(board.texture, 77u);
  EXPECT_EQ(board.extra, 1.0f);  // a square picture
  float vy = 16, y = 1, size = t->size;
  int32_t ticks = 0;
  while (particle_pool.active_count > 0 && ticks < 1000) {
    particles_tick();
    ticks++;
    y += vy / 128;
    vy -= vy * (0.5f / 128);
    vy -= 32.0f / 128;
    size += 4.0f / 128;
    if (particle_pool.active_count > 0) {
      EXPECT_NEAR(board.y, y, 1e-3);
      EXPECT_NEAR(board.size, size, 1e-4);
      EXPECT_EQ(board.a, (uint8_t)std::max(0, 255 - 2 * ticks));
    }
  }
  // Up and down again: about 2 x 16 / 32 s plus the fall from 1 ft.
  EXPECT_GT(ticks, 128);
  EXPECT_LT(ticks, 150);
  EXPECT_EQ(particle_pool.retired, 1);
  EXPECT_EQ(particle_pool.free_count, PARTICLE_COUNT);
  EXPECT_EQ(board.texture, 0u);
  // Below the ground but still rising: kept until it falls.
  float under[3] = {100, -1, 100}, up[3] = {0, 4, 0};
  particle_spawn(&particle_pool, &track.objects, t, under, up);
  particles_tick();
  EXPECT_EQ(particle_pool.active_count, 1);
}

TEST_F(Ruts, SpinningRearWheelThrowsRoostBackwardsAndUp) {
  RoostType* t = roost_kind(0, 1);
  t->count = 3;
  t->randomize = 0;
  Bike* b = add_bike(nullptr, 128, 128, 0);  // facing -z
  run_ticks(64);                             // settled onto its wheels
  spin_rear(b, 60);
  ASSERT_GT(b->wheel_contact[WHEEL_REAR].depth, 0);
  int32_t n = roost_emit(b, true, 1000, 0);
  // Three of the rear wheel; the front wheel does not slip (no roost).
  EXPECT_EQ(n, 3);
  ASSERT_EQ(particle_pool.active_count, 3);
  Vec3 centre = pos(b, REAR_WHEEL);
  for (int32_t k = 0; k < 3; k++) {
    const Particle& p = particle_pool.particles[particle_pool.active[k]];
    EXPECT_GT(p.velocity[2], 1.0f) << k;    // thrown backwards (+z)
    EXPECT_GE(p.velocity[1], -1e-3f) << k;  // and not into the ground
    // Started on the tyre, behind the contact point at most by the spread.
    double dz = p.position[2] - centre.z;
    EXPECT_GE(dz, -1e-3) << k;
  }
  // R = 150: 1 or 2 per kind each tick, 2 in about half of them.
  t->count = 10;
  int32_t twos = 0;
  for (int32_t tick = 0; tick < 400; tick++) {
    particles_reset();
    int32_t got = roost_emit(b, true, 150, tick);
    ASSERT_TRUE(got == 1 || got == 2) << got;
    twos += got == 2;
  }
  EXPECT_GT(twos, 150);
  EXPECT_LT(twos, 250);
  // Rate 0: nothing.
  particles_reset();
  EXPECT_EQ(roost_emit(b, true, 0, 0), 0);
}

TEST_F(Ruts, SplashGoesUpAndToBothSides) {
  RoostType* t = roost_kind(0, 2);
  t->count = 4;
  t->randomize = 0;
  Bike* b = add_bike(nullptr, 128, 128, 0);
  run_ticks(64);
  for (int32_t body = 0; body < BIKE_BODY_COUNT; body++)
    dBodySetLinearVel(b->body[body], 0, 0, -20);  // rolling through water towards -z
  bike_collide(b);
  ASSERT_GT(b->wheel_contact[WHEEL_REAR].depth, 0);
  ASSERT_GT(b->wheel_contact[WHEEL_FRONT].depth, 0);
  EXPECT_EQ(roost_emit(b, true, 1000, 7), 8);  // both wheels, no slip needed
  int32_t left = 0, right = 0;
  for (int32_t k = 0; k < particle_pool.active_count; k++) {
    const Particle& p = particle_pool.particles[particle_pool.active[k]];
    // (n +- e) L scaled by u31 x vscale: up, sideways, never along the wheel's path.
    EXPECT_GE(p.velocity[1], 0) << k;
    EXPECT_NEAR(p.velocity[2], 0, 0.05 * std::fabs(p.velocity[1]) + 1e-3) << k;
    EXPECT_NEAR(std::fabs(p.velocity[0]), p.velocity[1], 0.05 * p.velocity[1] + 1e-3) << k;
    (p.velocity[0] < 0 ? left : right)++;
  }
  EXPECT_EQ(left, 4);
  EXPECT_EQ(right, 4);
}

TEST_F(Ruts, PoolLimitHoldsUnderFortySpinningBikes) {
  RoostType* t = roost_kind(0, 1);
  t->count = 10;
  for (int32_t i = 0; i < 40; i++) add_bike(nullptr, 20 + 5.0 * (i % 20), 60 + 40.0 * (i / 20), 0);
  run_ticks(64);
  physics_state.roost_rate = 1000;
  BikeSlot slots[40] = {};
  for (int32_t i = 0; i < 40; i++) {
    slots[i].bike = bikes[(size_t)i];
    slots[i].kind = LOCAL_RIDER;
  }
  int32_t served_first[40] = {};
  for (int32_t tick = 0; tick < 40; tick++) {
    for (int32_t i = 0; i < 40; i++) spin_rear(bikes[(size_t)i], 80);
    physics_state.tick = tick;
    int64_t before = particle_pool.spawned;
    // The roost step of the physics tick, by hand to keep the wheels spinning.
    for (int32_t k = 0; k < 40; k++) {
      int32_t s = (k + tick % 40) % 40;
      int32_t got = roost_emit(slots[s].bike, true, 1000, tick);
      if (k == 0 && got > 0) served_first[s]++;
    }
    particles_tick();
    EXPECT_LE(particle_pool.active_count, PARTICLE_COUNT);
    EXPECT_EQ(particle_pool.active_count + particle_pool.free_count, PARTICLE_COUNT);
    EXPECT_LE(particle_pool.spawned - before, 400);  // 10 a wheel at most
  }
  EXPECT_EQ(particle_pool.spawned - particle_pool.retired, particle_pool.active_count);
  EXPECT_GT(particle_pool.dropped, 0);  // the pool ran out and new ones were dropped
  // Every bike was first in the rotation once.
  for (int32_t i = 0; i < 40; i++) EXPECT_EQ(served_first[i], 1) << i;
}

}  // namespace
