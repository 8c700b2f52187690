// Shared by the HUD's drawing files.
#pragma once

#include <cstdint>

#include "core/common.h"

struct BikeTiming;
struct PositionEntry;

// The race tables of this frame with each slot's timing and rider number.
struct HudRace {
  const PositionEntry* positions;
  int32_t position_count;
  const BikeTiming* timing[MAX_BIKES];  // nullptr for empty slots
  const char* numbers[MAX_BIKES];       // rider number texts, nullptr for empty slots
};

void hud_race_tables(HudRace* r);
// The ground's normal at the grid sample nearest to x, z.
void hud_ground_normal(float x, float z, float out[3]);
void hud_bind_texture(uint32_t id);
