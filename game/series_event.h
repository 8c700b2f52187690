// Series motos started from the menus and the practice tools.
#pragma once

#include <cstdint>

// Starts the next moto of the chosen series.
void series_event_start();
// Starts the next moto of a series without choosing it (practice); false when
// all motos are done or the session did not start.
bool series_moto_start(int32_t index);
