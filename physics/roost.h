// The wheels' work on the ground: erosion (marks queued while the wheel
// pushes, dirt moved once the bike has gone on) and roost (particles thrown by
// a touching wheel with the tile's roost parameters). Both are steps of the
// physics tick: roost before the world step, erosion after it.
#pragma once

#include <cstdint>

struct Bike;
struct RoostType;

// Entries taken from the erosion queue per bike and tick.
constexpr int32_t EROSION_ENTRIES_PER_TICK = 4;
// Ground within this horizontal distance of the bike's frame is never changed.
constexpr double EROSION_KEEP_DISTANCE = 10.0;
// Spread of a wheel rolling without spin, and the wheels' largest spread.
constexpr double ROOST_ROLLING_ANGLE = 0.049087387;  // pi / 64
constexpr double ROOST_FRONT_MAX_ANGLE = 0.3926991;  // pi / 8
constexpr double ROOST_REAR_MAX_ANGLE = 6.283185307179586;

// After the world step, for a bike that is not replayed, with strength =
// the "--erode" value (> 0): queues the marks of both touching wheels, then
// moves the dirt of at most 4 queued marks that lie 10 units or more from the
// bike. Returns the number of marks whose dirt moved.
int32_t erosion_tick(Bike* bike, double strength);

// What one queued mark does: the cut point (x, z), the deposit point, the
// height moved at the kernel's centre and its radius; moved = false when the
// deposit lies too far uphill (nothing changes).
struct ErosionMove {
  float x, z;
  float target_x, target_z;
  float amount;
  float radius;
  bool moved;
};
// Applies one mark (x, z, fx, fz) to the current track's ground: cut around
// (x, z), the same volume heaped around the point pushed back along the force.
ErosionMove erosion_apply(float x, float z, float fx, float fz, double strength);

// Roost of one bike for this tick at rate R (0..1000): the front wheel with a
// spread of at most pi/8, the rear with at most 2 pi. simulated = the wheel
// contacts of this tick's collisions are current; otherwise (replayed bikes)
// each wheel is tested against the ground first. Returns particles spawned.
int32_t roost_emit(Bike* bike, bool simulated, int32_t rate, int32_t tick);
