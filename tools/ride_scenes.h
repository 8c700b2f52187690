// Standard scenes of many bikes on rabbithill, shared by the physics
// benchmark and the whole-tick identity test:
// - the start pile-up: rows of 20 bikes behind the starting gates, which stay
//   up, at half throttle with a slow weave;
// - a race in progress: the bikes spread around the lap with the starting
//   gates dropped long ago, launched at riding speed, each steering for the
//   next timing gate of the lap and holding a target speed.
//
// The scene is set up on a fresh ride (ride_init) with the track loaded; the
// controllers read their state from the RideScene record, which must outlive
// the ride.
#pragma once

#include <cstdint>

#include "core/common.h"

struct Ride;
struct Bike;
struct RideScene;

enum RideSceneKind : int32_t { RIDE_SCENE_PILE_UP, RIDE_SCENE_RACE, RIDE_SCENE_COUNT };

// Per-bike state of the race scene's driver.
struct RaceDriver {
  const RideScene* scene;
  int32_t index;        // the bike's index in the scene
  int32_t target;       // lap entry (index into lap_gates) the bike heads for
  double target_speed;  // ft/s
};

struct RideScene {
  RideSceneKind kind;
  // The lap as checkpoint centres in the order of the normal lap.
  double lap_x[256], lap_z[256];
  int32_t lap_count;
  RaceDriver drivers[MAX_BIKES];
};

// Ticks the scene runs before it is measured or compared (settling and
// getting going).
constexpr int32_t RIDE_SCENE_SETTLE_TICKS = 128;

// "pile-up" or "race".
const char* ride_scene_name(RideSceneKind kind);

// Adds `bikes` bikes (1..MAX_BIKES) for the scene to a fresh ride on the
// loaded track. The race scene needs the track's timing gates (false
// without them, or when a bike cannot be created).
bool ride_scene_setup(Ride* ride, RideScene* scene, RideSceneKind kind, int32_t bikes);

// The race scene's controller (user data: the bike's RaceDriver inside the
// RideScene): throttle towards the target speed, steering for the next lap
// checkpoint, which advances when the bike is within 20 ft of it.
void ride_scene_race_controller(const Bike* bike, int32_t tick, void* user,
                                float out[CONTROL_SLOT_COUNT]);
