// The terrain renderer: the ground as a continuous-level-of-detail mesh,
// painted with ground textures composed from the track's tiles, decals and
// shading, in six nested 4 x 4 levels that scroll with the camera plus far
// and low-detail textures.
//
// Its state lives in track.hf.renderer, from terrain_load to terrain_free.
#pragma once

#include <cstdint>

struct HeightField;

// Level-of-detail work allowed per frame.
constexpr int32_t TERRAIN_LOD_BUDGET = 8000;

// Registers the renderer's load and release steps with the terrain loader
// (terrain_render_hooks); called once after GL detection.
void terrain_renderer_install();
// Takes the ground's changes (terrain_changes_apply), continues the
// level-of-detail computation with a work budget (negative = unlimited,
// which also takes every change and makes every ground texture be composed
// again), then refreshes dirty low-detail textures.
void terrain_lod_update(int32_t budget);
// The camera of the scene about to be drawn.
void terrain_set_camera(const float position[3], const float view_direction[3]);
// Composes the ground textures that the camera's movement or changes made stale.
void terrain_textures_update();
// Draws the mesh with the current textures.
void terrain_draw();
// Builds the split tree and the mesh of hf for a camera without drawing (the
// CPU part of terrain_draw, for benchmarks). Returns the triangles the mesh
// would send.
int32_t terrain_build_mesh(HeightField* hf, const float position[3], const float view_direction[3]);
// Samples whose shading is worked out again per frame after ground changes.
constexpr int64_t TERRAIN_SHADING_PER_FRAME = 8192;

// Takes the blocks of samples the ground deformation marked (track/deform.h),
// up to max_samples samples (0 = all; the rest wait their turn): their
// shading and normals are worked out again, and the textures over them are
// composed again within small per-frame budgets. terrain_lod_update calls it
// every frame before the level-of-detail work. Returns the runs of blocks
// taken.
int32_t terrain_changes_apply(int64_t max_samples = TERRAIN_SHADING_PER_FRAME);
// Shading (and normal map) of samples x0..x1, z0..z1 recomputed after a
// ground change; the textures covering them are marked for composition.
void terrain_region_changed(int32_t x0, int32_t z0, int32_t x1, int32_t z1);
