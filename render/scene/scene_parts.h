// The passes of one scene (render/scene/scene.cpp runs them in order).
// Needs the window's GL context, the model-view matrix holding the camera.
#pragma once

#include <cstdint>

// Binds a 2-D texture unless it is bound already (counted when it changes).
void scene_bind_texture(uint32_t id);
// Forgets the bound texture (after another renderer bound its own).
void scene_bind_reset();

// Bikes with their riders (render/scene/bike_draw.h) in every occupied slot.
// opaque: the fully opaque bikes; otherwise the ghosts that are partly faded.
void scene_draw_bikes(const float eye[3], const float rotation[9], int32_t viewed_slot,
                      bool opaque);
// The track's statues.
void scene_draw_statues(const float eye[3], const float rotation[9]);
// Billboards and roost particles, back to front, facing the camera.
void scene_draw_billboards(const float eye[3], const float rotation[9]);
// Lens flares of the track lighting whose source is not hidden.
void scene_draw_lens_flares(const float eye[3], const float rotation[9]);
