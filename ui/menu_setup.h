// Shared by the menu screen files.
#pragma once

#include <cstdint>

#include "ui/menu_internal.h"

// The set-up screens: Bike Setup, Suspension and Gearing, Advanced
// Stability Setup, Customize Controls, Graphics/Sound, Advanced Graphics,
// Multiplayer.
void menu_run_setup_screen(MenuContext& c, int32_t screen);
void exit_screen(MenuContext& c);
// Picks bike catalogue entry `index` (the bike graphics list follows).
void menu_bike_choose(int32_t index);
void menu_chooser_apply(ChoiceSetting* s, ChooserList list, int32_t entry);
// Plays demo list entry `entry` (Playback Race).
void menu_start_playback(int32_t entry);
