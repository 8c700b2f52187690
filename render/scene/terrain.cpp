// The terrain renderer's entry points: its steps in the terrain load, the
// per-frame level-of-detail work, the camera, the texture refresh, drawing,
// and keeping shading and textures current after the ground changed.
#include "render/scene/terrain.h"

#include "render/gl.h"
#include "render/scene/terrain_internal.h"
#include "track/deform.h"
#include "track/track.h"

namespace {

bool setup_lod(HeightField* hf) {
  // Shader rendering also needs the track's dynamic lighting, which is read
  // before the ground.
  terrain_render_hooks.shaders = gl_switches.terrain_shaders && track.lighting.dynamic_lighting;
  return terrain_renderer_create(hf);
}

bool setup_textures(HeightField* hf) { return terrain_textures_create(hf); }

void release(HeightField* hf) { terrain_renderer_destroy(hf); }

void order(int32_t* low, int32_t* high) {
  if (*low > *high) {
    int32_t t = *low;
    *low = *high;
    *high = t;
  }
}

}  // namespace

void terrain_renderer_install() {
  terrain_render_hooks.lod_setup = setup_lod;
  terrain_render_hooks.ground_textures_setup = setup_textures;
  terrain_render_hooks.release = release;
  // Framebuffer objects count only when creating one works.
  bool framebuffers = false;
  uint32_t framebuffer = 0;
  if (gl_switches.framebuffer_objects && terrain_framebuffer_create(&framebuffer)) {
    framebuffers = true;
    terrain_framebuffer_delete(framebuffer);
  }
  terrain_render_hooks.framebuffer_objects = framebuffers;
  terrain_render_hooks.shaders = gl_switches.terrain_shaders;
}

void terrain_lod_update(int32_t budget) {
  // The ground's changes first (an edit that must show at once takes them
  // all), so that the pass and the textures see them.
  terrain_changes_apply(budget < 0 ? 0 : TERRAIN_SHADING_PER_FRAME);
  HeightField* hf = &track.hf;
  TerrainRenderer* r = hf->renderer;
  if (!r) return;
  if (budget < 0) {
    // An edit that must show at once: a whole fresh pass, every texture anew.
    r->pass_running = false;
    terrain_lod_step(hf, -1);
    terrain_textures_mark_all(hf);
  } else if (r->pass_running || r->heights_changed) {
    terrain_lod_step(hf, budget);
  }
  terrain_low_refresh(hf);
}

void terrain_set_camera(const float position[3], const float view_direction[3]) {
  TerrainRenderer* r = track.hf.renderer;
  if (!r) return;
  for (int32_t k = 0; k < 3; k++) {
    r->camera[k] = position[k];
    r->view[k] = view_direction[k];
  }
  r->have_camera = true;
}

void terrain_textures_update() {
  TerrainRenderer* r = track.hf.renderer;
  if (r && r->have_camera) terrain_textures_refresh(&track.hf, r->camera);
}

void terrain_draw() {
  TerrainRenderer* r = track.hf.renderer;
  if (!r || !r->have_camera) return;
  terrain_mesh_build(&track.hf, r->camera, r->view);
  terrain_mesh_draw(&track.hf);
}

int32_t terrain_build_mesh(HeightField* hf, const float position[3],
                           const float view_direction[3]) {
  TerrainRenderer* r = hf->renderer;
  if (!r) return 0;
  terrain_mesh_build(hf, position, view_direction);
  return r->vertices.count - r->fans.count;  // one triangle per border vertex
}

namespace {

void region_changed(int32_t x0, int32_t z0, int32_t x1, int32_t z1, bool deferred) {
  HeightField* hf = &track.hf;
  if (!hf->heights) return;
  order(&x0, &x1);
  order(&z0, &z1);
  terrain_shading_update(hf, &track.lighting, x0, z0, x1, z1);
  TerrainRenderer* r = hf->renderer;
  if (!r) return;
  int32_t g = hf->grid_size;
  for (int32_t j = z0 < 0 ? 0 : z0; j <= z1 && j < g; j++)
    for (int32_t i = x0 < 0 ? 0 : x0; i <= x1 && i < g; i++) {
      float h = hf->heights[(size_t)j * (size_t)g + (size_t)i];
      if (h < r->min_height) r->min_height = h;
      if (h > r->max_height) r->max_height = h;
    }
  terrain_textures_mark(hf, x0, z0, x1, z1, deferred);
  r->heights_changed = true;
}

}  // namespace

void terrain_region_changed(int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
  region_changed(x0, z0, x1, z1, false);
}

int32_t terrain_changes_apply(int64_t max_samples) {
  int32_t blocks = 0;
  // Shading and normals at once; the textures over the change are composed
  // again a few a frame (the ground's shape shows at once through the mesh).
  hf_take_changes(
      &track.hf,
      [](int32_t x0, int32_t z0, int32_t x1, int32_t z1, void* context) {
        region_changed(x0, z0, x1, z1, true);
        (*(int32_t*)context)++;
      },
      &blocks, max_samples);
  return blocks;
}
