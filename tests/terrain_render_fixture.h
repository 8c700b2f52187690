// Fixture of the terrain renderer tests: a height field built in memory with
// the renderer's load steps installed, uploads captured by texture id, and
// the mesh's triangles read back as sample coordinates.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/config.h"
#include "render/render_stats.h"
#include "render/scene/terrain.h"
#include "render/scene/terrain_internal.h"
#include "render/texture.h"
#include "tests/heightfield_fixture.h"

namespace {

// Level-0 pixels of the last upload into each texture id.
std::map<uint32_t, std::vector<uint8_t>> uploaded;
std::map<uint32_t, int32_t> upload_counts;
uint32_t next_test_id = 1;

uint32_t capture_create(const TextureUpload* upload, uint64_t* memory) {
  if (memory) *memory = (uint64_t)upload->width * upload->height * upload->channels;
  return next_test_id++;
}
void capture_replace(uint32_t id, const TextureUpload* upload) {
  size_t bytes = (size_t)upload->width * upload->height * upload->channels;
  uploaded[id].assign(upload->levels[0], upload->levels[0] + bytes);
  upload_counts[id]++;
}
void capture_destroy(uint32_t) {}
const TextureUploadOps CAPTURE_OPS = {capture_create, capture_replace, capture_destroy};

struct Tri {
  int32_t p[3][2];  // sample coordinates
};

struct TerrainRenderTest : testing::Test {
  HeightField hf = {};
  DerivedSettings saved_derived = derived;
  std::vector<std::vector<uint8_t>> pictures;  // tile and decal chains (not owned by hf)

  void SetUp() override {
    derived.terrain_detail = 0.5;
    derived.ground_levels_skipped = 0;
    terrain_render_hooks = {};
    terrain_renderer_install();
    uploaded.clear();
    upload_counts.clear();
    texture_set_upload_ops(&CAPTURE_OPS);
    render_stats_reset();
  }
  void TearDown() override {
    terrain_free(&hf);
    terrain_render_hooks = {};
    texture_set_upload_ops(nullptr);
    derived = saved_derived;
  }
  TerrainRenderer* r() { return hf.renderer; }

  // Heights from a function of the sample, then the renderer's first pass.
  template <typename F>
  void field(int n, float spacing, F height) {
    make_field(&hf, n, spacing, height);
    ASSERT_TRUE(terrain_render_hooks.lod_setup(&hf));
  }

  // Triangles of the mesh for a camera looking straight down from above.
  std::vector<Tri> mesh_from(float x, float z) {
    float camera[3] = {x, r()->max_height + 50, z}, down[3] = {0, -1, 0};
    terrain_build_mesh(&hf, camera, down);
    std::vector<Tri> out;
    for (int32_t f = 0; f < r()->fans.count; f++) {
      const TerrainFan& fan = r()->fans.data[f];
      auto at = [&](int32_t v, int32_t* p) {
        const TerrainVertex& tv = r()->vertices.data[v];
        p[0] = (int32_t)lroundf(tv.x / hf.spacing);
        p[1] = (int32_t)lroundf(tv.z / hf.spacing);
      };
      for (int32_t k = 1; k + 1 < fan.count; k++) {
        Tri t;
        at(fan.first, t.p[0]);
        at(fan.first + k, t.p[1]);
        at(fan.first + k + 1, t.p[2]);
        out.push_back(t);
      }
    }
    return out;
  }
};

// Rolling hills with sharper bumps.
inline float hills(int i, int j) {
  return 6 * sinf(i * 0.05f) * cosf(j * 0.07f) + 1.5f * sinf(i * 0.4f + j * 0.3f);
}

}  // namespace
