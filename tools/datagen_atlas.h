// Where the generated models take their colours from: the regions of the
// bike, wheel, rider and helmet pictures (fractions of the picture, v from
// the top). The skin pictures paint these regions; the models map onto them.
#pragma once

#include "tools/datagen_mesh.h"

constexpr int32_t DG_SKIN_SIZE = 256;  // every skin picture is this square

// Bike picture.
constexpr UvRect BT_SHROUD = {0, 0, 0.5f, 0.375f};         // main colour with the graphics
constexpr UvRect BT_SIDE_PANEL = {0.5f, 0, 1, 0.375f};     // number background (side plates)
constexpr UvRect BT_PLASTIC = {0, 0.375f, 0.25f, 0.5f};    // plain main colour
constexpr UvRect BT_FENDER = {0.25f, 0.375f, 0.5f, 0.5f};  // fenders
constexpr UvRect BT_FRAME = {0.5f, 0.375f, 0.75f, 0.5f};
constexpr UvRect BT_SEAT = {0.75f, 0.375f, 1, 0.5f};
constexpr UvRect BT_ENGINE = {0, 0.5f, 0.25f, 0.625f};       // cases
constexpr UvRect BT_CYLINDER = {0.25f, 0.5f, 0.5f, 0.625f};  // finned barrel and head
constexpr UvRect BT_PIPE = {0.5f, 0.5f, 0.75f, 0.625f};      // header and expansion chamber
constexpr UvRect BT_SILENCER = {0.75f, 0.5f, 1, 0.625f};
constexpr UvRect BT_BLACK = {0, 0.625f, 0.25f, 0.75f};  // rubber and black plastic
constexpr UvRect BT_FORK_TUBE = {0.25f, 0.625f, 0.5f, 0.75f};
constexpr UvRect BT_ALLOY = {0.5f, 0.625f, 0.75f, 0.75f};  // swingarm, clamps, bar
constexpr UvRect BT_RADIATOR = {0.75f, 0.625f, 1, 0.75f};
constexpr UvRect BT_FRONT_PLATE = {0, 0.75f, 0.25f, 1};  // number background (front plate)
constexpr UvRect BT_TANK = {0.25f, 0.75f, 0.5f, 1};      // main colour, tank and scoops
constexpr UvRect BT_ACCENT = {0.5f, 0.75f, 0.75f, 1};    // second colour
constexpr UvRect BT_CHAIN = {0.75f, 0.75f, 1, 1};

// Wheel picture.
constexpr UvRect WT_TREAD = {0, 0, 0.5f, 0.5f};
constexpr UvRect WT_SIDEWALL = {0.5f, 0, 1, 0.5f};
constexpr UvRect WT_RIM = {0, 0.5f, 0.25f, 0.75f};
constexpr UvRect WT_SPOKE = {0.25f, 0.5f, 0.5f, 0.75f};
constexpr UvRect WT_HUB = {0.5f, 0.5f, 0.75f, 0.75f};
constexpr UvRect WT_DISC = {0.75f, 0.5f, 1, 0.75f};
constexpr UvRect WT_SPROCKET = {0, 0.75f, 0.25f, 1};

// Rider picture.
constexpr UvRect RT_JERSEY_FRONT = {0, 0, 0.5f, 0.5f};
constexpr UvRect RT_JERSEY_BACK = {0.5f, 0, 1, 0.5f};  // light panel for the number
constexpr UvRect RT_SLEEVE = {0, 0.5f, 0.5f, 0.75f};
constexpr UvRect RT_PANTS = {0.5f, 0.5f, 1, 0.75f};
constexpr UvRect RT_GLOVE = {0, 0.75f, 0.25f, 1};
constexpr UvRect RT_BOOT = {0.25f, 0.75f, 0.5f, 1};
constexpr UvRect RT_DARK = {0.5f, 0.75f, 0.75f, 1};  // neck brace, belt
constexpr UvRect RT_KNEE = {0.75f, 0.75f, 1, 1};

// Helmet picture.
constexpr UvRect HT_SHELL = {0, 0, 1, 0.5f};  // wraps around the shell
constexpr UvRect HT_PEAK = {0, 0.5f, 0.5f, 0.75f};
constexpr UvRect HT_LENS = {0.5f, 0.5f, 0.75f, 0.75f};
constexpr UvRect HT_STRAP = {0.75f, 0.5f, 1, 0.75f};
constexpr UvRect HT_CHIN = {0, 0.75f, 0.25f, 1};
constexpr UvRect HT_LINING = {0.25f, 0.75f, 0.5f, 1};

// The middle of a region, kept clear of its neighbours in the smaller mip levels.
inline UvRect uv_inner(UvRect r) {
  float du = (r.u1 - r.u0) * 0.125f, dv = (r.v1 - r.v0) * 0.125f;
  return {r.u0 + du, r.v0 + dv, r.u1 - du, r.v1 - dv};
}
