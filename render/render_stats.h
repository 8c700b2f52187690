// Counters of one drawn scene, for the render statistics on the HUD. The
// scene resets them when it starts; each renderer adds what it sends to GL.
//
// Lifetime: program-wide (render_stats), whole run.
#pragma once

#include <cstdint>

struct RenderStats {
  int32_t ground_triangles;  // terrain fan triangles (one per border vertex sent)
  int32_t model_vertices;    // every mesh drawn adds its vertex count
  int32_t model_triangles;   // ... and its triangle count
  int32_t billboards;        // billboards drawn
  int32_t decals;            // decals drawn into ground textures
  int32_t texture_binds;     // texture binds that changed the bound texture
  int32_t program_switches;  // shader program slot changes
};

extern RenderStats render_stats;

// Clears every counter (start of a scene).
void render_stats_reset();
