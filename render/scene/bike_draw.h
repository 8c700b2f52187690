// Bikes and riders on screen: the rigid parts of each bike at the places of
// its physics bodies, the rider skinned by nine bones posed from the physics
// (render/scene/bike_pose.h), the helmet looking where the bike goes, the
// number plates, and an additive pass of the sky's reflection on the
// reflective meshes. Drawing never changes the simulation.
//
// Assets: a BikeAssets record holds the models and textures one bike is
// drawn with. They come from the model and texture caches (render/model.h,
// render/texture.h), which own and free them; the record only points at
// them and is refreshed whenever its bike's asset names or the cache
// generation change, so it never points at a purged model. The scene keeps
// one record per bike slot (bike_slot_assets). The number plate texture is
// the record's own: painted from the rider number in the plate colours of
// the bike texture when the record loads, deleted when it is cleared.
#pragma once

#include <cstdint>

#include "physics/catalogue.h"

struct Bike;
struct Model;

// The texture groups of a bike.
enum BikeDrawGroup : int32_t {
  GROUP_BIKE = 0,    // frame, forks, swingarm, side and front plates
  GROUP_WHEEL = 1,   // both wheels
  GROUP_RIDER = 2,   // rider body, first-person body, rider plate
  GROUP_HELMET = 3,  // head
  BIKE_DRAW_GROUPS = 4,
};

// Rider modes of bike_draw.
enum RiderMode : int32_t {
  RIDER_SEEN_FROM_OUTSIDE = 0,
  RIDER_FIRST_PERSON_HIDDEN = 1,
  RIDER_FIRST_PERSON_SHOWN = 2,
};

struct BikeGroupMaps {
  uint32_t texture;  // 0 = none
  uint32_t normal_map;
  uint32_t specular_map;
};

struct BikeAssets {
  // What the record was loaded for (nullptr = nothing loaded).
  const Bike* bike;
  const char* model_names[BIKE_MODEL_COUNT];  // the bike's interned names
  const char* texture_names[4];               // by BikeTextureRole
  int32_t generation;                         // texture and model generation
  // Loaded assets; nullptr / 0 where missing.
  const Model* models[BIKE_MODEL_COUNT];
  BikeGroupMaps groups[BIKE_DRAW_GROUPS];
  uint32_t plate_texture;  // owned; 0 = none
  uint64_t plate_memory;
};

// The bike opacity: 1 for ordinary bikes; the scene sets it for a fading
// ghost and back to 1 afterwards.
extern float bike_draw_opacity;
// Per bike slot, the assets of the bike in it.
extern BikeAssets bike_slot_assets[];

// Loads the models and textures of a bike into assets (with the skin
// variants and fallbacks to the catalogue's default textures), unless the
// record is already current for it. Missing models stay nullptr (warned once
// at load).
void bike_assets_update(BikeAssets* assets, const Bike* bike);
// Forgets what a record points at (the caches own it) and deletes its plate.
void bike_assets_clear(BikeAssets* assets);
// Session start: every slot's record refreshed for the bike in it.
void bike_assets_session_start();

// Draws one bike with its rider (rider_mode: RiderMode) seen from eye, with
// the GL model-view matrix holding the camera. assets must be current for
// the bike (bike_assets_update).
void bike_draw(const Bike* bike, const BikeAssets* assets, int32_t rider_mode, const float eye[3]);
