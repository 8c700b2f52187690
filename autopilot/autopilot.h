// Robot riders: each bike slot's AutoPilot record, the
// per-tick learning step that records riders' laps into the LineDatabase and
// credits robots' runs (`autopilot_observe`), and the driver that writes a
// robot's controls (`drive_robot`).
//
// A robot writes only the bike's control record (steer, throttle, brakes,
// clutch, dab, gear and the set-up's steering-lock values and riding aids), the
// same fields a user's input writes through controls_apply; the physics does
// the rest exactly as for a user's bike.
//
// Lifetime: `autopilots` is program-wide, one record per bike slot; session
// start clears them all (autopilot_reset_all), buffers are freed by the next
// reset or autopilot_free_all.
#pragma once

#include <cstdint>

#include "autopilot/lines.h"
#include "core/common.h"
#include "core/mem.h"
#include "core/program.h"

struct Bike;
struct TimingData;
struct Vec3;

// Personality indexes.
enum : int32_t {
  PERSONALITY_NONE = 0,
  PERSONALITY_BASTIAN = 1,
  PERSONALITY_CORVIN = 2,
  PERSONALITY_TOBIAH = 3,
  PERSONALITY_TESTER = 4,
  PERSONALITY_COUNT = 5,
};

struct Personality {
  const char* name;
  int32_t near_mode, far_mode;
  float gap_threshold;  // seconds
  float reaction_min, reaction_max;
};
extern const Personality PERSONALITIES[PERSONALITY_COUNT];

struct AutoPilot {
  // ---- learning
  GrowArray<LinePoint> record[2];  // recording buffers by section parity
  bool cancel[2];
  int32_t picked[4];  // piece ids of the last four sections (section mod 4)
  int32_t personality;
  int32_t last_gate_tick;  // tick of the last gate passage (crash charging)
  // ---- driving
  GrowArray<LinePoint> line;  // followed line
  int32_t line_index;
  int32_t next_section;
  int32_t last_advance_tick;
  int32_t recovery;
  float start_time;
  float throttle_memory;
  int32_t lean_limited_tick;
  bool finish_scaled;
  // ---- counters for reports and tests
  int32_t picks;
  int32_t stuck_ticks;      // recovery ticks at walking pace (backing away after 2 s)
  float last_target_speed;  // target speed of the last tick (debug log)
  float last_line_speed;    // line speed before traffic (debug log)
};

extern AutoPilot autopilots[MAX_BIKES];

// What the auto pilot needs of the race: the timing, the current tick, the
// race's ready and gate-drop ticks, the bike slots, the position board.
struct AutoPilotRace {
  const TimingData* timing;
  int32_t tick;
  int32_t start_tick;             // gate drop
  BikeSlot* slots;                // MAX_BIKES
  const int32_t* position_slots;  // slots in race order (leader first)
  int32_t position_count;
  bool learning;  // whether learned statistics may change (always in memory)
};
extern AutoPilotRace autopilot_race;

// Personality by name (1..4); unknown names log and give 1.
int32_t personality_find(const char* name);

// Every slot back to a fresh record (buffers freed).
void autopilot_reset_all();
void autopilot_free_all();
// Hands the bike in slot to the auto pilot with a personality.
void autopilot_take_over(int32_t slot, Bike* bike, int32_t personality);

// ---------------------------------------------------------------- learning

// The gate-progress step for the bike in slot (after its gate
// test for this tick): recording, crash accounting, learning and crediting
// at split gates. previous_position = the bike's gate position before the
// gate test of this tick.
void autopilot_observe(int32_t slot, Bike* bike, int32_t previous_position);

// Offers the recording of a section to the database as a human's (exposed
// for tests): the learn step for a split gate passed in sequence.
void learn_section(int32_t slot, Bike* bike, int32_t gate_position);

// ---------------------------------------------------------------- driving

// Writes the robot's controls for this tick (nothing for personality 0).
void drive_robot(int32_t slot, Bike* bike);
// Drives the bike along ap->line without picking pieces (advance: move the
// cursor first): normal driving, recovery, or the stop at the end of the
// line. drive_robot's own driving, and the training tool's computed rider.
void autopilot_follow(int32_t slot, Bike* bike, AutoPilot* ap, bool advance);
// The realignment's target from the lines (installed as the physics'
// realign_target_hook): a robot's followed line at its cursor; any other
// bike the fastest learned piece of its section, 4 points past the one
// nearest its frame. False when no line serves (the gate target then).
bool autopilot_realign_target(const Bike* bike, Vec3* target);
// Fractional position of the bike along its followed line.
double line_progress(const AutoPilot* ap, const Bike* bike);
// Throttle, brakes and clutch for speed v and target s.
void speed_control(Bike* bike, double v, double s);
