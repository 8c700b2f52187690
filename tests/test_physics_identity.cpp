// The whole physics tick, bit for bit: many bikes on rabbithill in the start
// pile-up and in a race in progress (tools/ride_scenes.h), with a hash of
// every body's position, rotation and velocities taken every 16 ticks and at
// the end. The expected values are what the collision code produced before
// it was reworked for speed; any change of any result bit changes them, so a
// change that is meant to keep every result must keep these values (demos
// play back only with bit-identical physics).
//
// The full size (160 bikes, 1024 ticks after settling) runs in the normal
// build; the smaller size (40 bikes, 256 ticks) runs in every build, the
// sanitizer builds included.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "physics/bike.h"
#include "tests/bike_fixture.h"
#include "tools/ride.h"
#include "tools/ride_scenes.h"
#include "track/track.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// FNV-1a, 64 bits, over raw bytes.
void hash_bytes(uint64_t* h, const void* data, size_t size) {
  const uint8_t* p = (const uint8_t*)data;
  for (size_t k = 0; k < size; k++) {
    *h ^= p[k];
    *h *= 0x100000001b3ull;
  }
}

void hash_bodies(uint64_t* h, const Ride& ride) {
  for (int32_t i = 0; i < ride.count; i++) {
    const Bike* bike = ride.slots[i].bike;
    for (int32_t b = 0; b < BIKE_BODY_COUNT; b++) {
      dBodyID body = bike->body[b];
      hash_bytes(h, dBodyGetPosition(body), 3 * sizeof(dReal));
      hash_bytes(h, dBodyGetQuaternion(body), 4 * sizeof(dReal));
      hash_bytes(h, dBodyGetLinearVel(body), 3 * sizeof(dReal));
      hash_bytes(h, dBodyGetAngularVel(body), 3 * sizeof(dReal));
    }
  }
}

struct IdentityCase {
  RideSceneKind scene;
  int32_t bikes;
  int32_t ticks;      // after RIDE_SCENE_SETTLE_TICKS
  uint64_t expected;  // recorded before the collision rework
};

class PhysicsIdentity : public BikeWorld {
 protected:
  void SetUp() override {
    BikeWorld::SetUp();
    track.hf.heights = nullptr;
    track = Track{};
    ASSERT_TRUE(ride_load_track("rabbithill"));
  }
  void TearDown() override {
    ride_unload_track();
    heights.clear();
    BikeWorld::TearDown();
  }

  // Runs the case and returns the hash of every 16th tick's state and the end state.
  uint64_t run(const IdentityCase& c) {
    Ride ride;
    ride_init(&ride);
    RideScene* scene = (RideScene*)mem_alloc_or_die(sizeof(RideScene));
    bool ok = ride_scene_setup(&ride, scene, c.scene, c.bikes);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ride.count, c.bikes);
    uint64_t h = 0xcbf29ce484222325ull;
    int32_t total = RIDE_SCENE_SETTLE_TICKS + c.ticks;
    for (int32_t t = 0; ok && t < total; t++) {
      ride_step(&ride);
      if (t % 16 == 15) hash_bodies(&h, ride);
    }
    hash_bodies(&h, ride);
    ride_free(&ride);
    mem_free(scene);
    return h;
  }

  void check(const IdentityCase* cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
      const IdentityCase& c = cases[k];
      uint64_t h = run(c);
      printf("IDENTITY %s %d bikes %d ticks: 0x%016" PRIx64 "\n", ride_scene_name(c.scene), c.bikes,
             c.ticks, h);
      EXPECT_EQ(h, c.expected) << ride_scene_name(c.scene) << ", " << c.bikes << " bikes, "
                               << c.ticks << " ticks";
    }
  }
};

TEST_F(PhysicsIdentity, SmallScenesKeepEveryBit) {
  const IdentityCase cases[] = {
      {RIDE_SCENE_PILE_UP, 40, 256, 0xf218bb20aa4b87d5ull},
      {RIDE_SCENE_RACE, 40, 256, 0xea616ff78029bf42ull},
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(PhysicsIdentity, FullScenesKeepEveryBit) {
  if (SANITIZED) GTEST_SKIP() << "160 bikes for 1024 ticks: the normal build only";
  const IdentityCase cases[] = {
      {RIDE_SCENE_PILE_UP, 160, 1024, 0xf296991a9fcfe17cull},
      {RIDE_SCENE_RACE, 160, 1024, 0xa733043b3cc58f2dull},
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
