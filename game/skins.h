// The skin choice lists: riding gear, helmets, bike graphics for the chosen
// bike model and wheel graphics, built from the pictures of the game data.
//
// Lifetime: built at start-up before the configuration is read, the bike
// graphics list again whenever the bike changes; freed at shutdown.
#pragma once

// Builds the four lists and installs them as the options of `rider_texture`,
// `head_texture`, `bike_texture` and `wheel_texture`. The first option of
// each is "" (the catalogue's own look).
void skin_lists_build();
void skin_lists_free();
