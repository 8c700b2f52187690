// Terrain renderer: level-of-detail values (hand-worked and incremental),
// split bits and the fan mesh (density falling with distance, no cracks, the
// whole field covered once).
#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "tests/terrain_render_fixture.h"

namespace {

using TerrainLod = TerrainRenderTest;
using TerrainMesh = TerrainRenderTest;

constexpr double HALF_DIAGONAL = 0.70710678;
constexpr double REACH = 3.1622777 * 0.50048828125;

double squared(double v) { return v * v; }

// n = 2 (9 x 9 samples, spacing 1, world 8), flat but for one bump of 3 at
// sample (1, 1), inside node (2, 0, 0) and node (1, 0, 0); d = 0.5.
TEST_F(TerrainLod, ValuesFollowTheFormulaOnATinyField) {
  field(2, 1.0f, [](int i, int j) { return i == 1 && j == 1 ? 3.0f : 0.0f; });
  const double d = 0.5, e = 3;
  double bump2 = squared(e / d + 2 * HALF_DIAGONAL);  // level 2, size 2
  double flat2 = squared(2 * HALF_DIAGONAL);
  double flat1 = squared(4 * HALF_DIAGONAL);                // level 1, size 4
  double bump1_error = squared(e / d + 4 * HALF_DIAGONAL);  // above its child
  // Level 1 nodes are raised by their neighbours' error values.
  double bump1 = std::max(bump1_error, squared(sqrt(flat1) + 4 * REACH));
  double beside1 = squared(sqrt(bump1_error) + 4 * REACH);
  double root = std::max(squared(e / d + 8 * HALF_DIAGONAL), beside1);  // its children's
  struct Case {
    int level, a, b;
    double value;
  } cases[] = {
      {2, 0, 0, bump2},   {2, 1, 0, flat2},   {2, 3, 3, flat2},   {1, 0, 0, bump1},
      {1, 1, 0, beside1}, {1, 0, 1, beside1}, {1, 1, 1, beside1}, {0, 0, 0, root},
  };
  EXPECT_FLOAT_EQ(terrain_node_error(&hf, 2, 0, 0), 3.0f);
  EXPECT_FLOAT_EQ(terrain_node_error(&hf, 2, 1, 1), 0.0f);
  for (const Case& c : cases)
    EXPECT_NEAR(r()->lod[terrain_node_index(c.level, c.a, c.b)], c.value, c.value * 1e-5)
        << "node " << c.level << " " << c.a << " " << c.b;
}

// The diagonal alternates with the node's parity: a tent along the (0, 0) -
// (n, n) diagonal is planar for an even node, whose diagonal runs along it,
// and off by 2 at (3, 1) for the odd node beside it.
TEST_F(TerrainLod, NodeErrorUsesTheParityDiagonal) {
  field(1, 1.0f, [](int i, int j) { return fmaxf(0.0f, 4.0f - 2.0f * (float)std::abs(i - j)); });
  EXPECT_FLOAT_EQ(terrain_node_error(&hf, 1, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(terrain_node_error(&hf, 1, 1, 0), 2.0f);
}

TEST_F(TerrainLod, BudgetedPassEndsWithTheWholePassValues) {
  field(5, 0.75f, hills);
  // Change the ground, then compare a budgeted pass with a fresh whole one.
  for (int32_t k = 0; k < hf.grid_size * hf.grid_size; k += 7) hf.heights[k] += (k % 5) * 0.3f;
  const std::vector<float> before(r()->lod, r()->lod + r()->node_count);
  for (int64_t budget : {1, 37, 8000}) {
    int32_t steps = 0;
    bool done = false;
    while (!done && steps < 10000000) {
      done = terrain_lod_step(&hf, budget);
      steps++;
      if (!done) {  // the values in use stay until the pass completes
        ASSERT_EQ(0, memcmp(r()->lod, before.data(), before.size() * sizeof(float)));
      }
    }
    ASSERT_TRUE(done);
    EXPECT_GT(steps, 1) << "budget " << budget;
    std::vector<float> budgeted(r()->lod, r()->lod + r()->node_count);
    HeightField whole = {};
    make_field(&whole, 5, 0.75f, [&](int i, int j) { return hf.heights[j * hf.grid_size + i]; });
    ASSERT_TRUE(terrain_renderer_create(&whole));
    EXPECT_EQ(0, memcmp(budgeted.data(), whole.renderer->lod, budgeted.size() * sizeof(float)))
        << "budget " << budget;
    terrain_renderer_destroy(&whole);
    mem_free(whole.heights);
    // Restore the values in use for the next budget.
    memcpy(r()->lod, before.data(), before.size() * sizeof(float));
  }
}

TEST_F(TerrainLod, PassCostsTheWorkUnits) {
  // n = 0: one node of 3 x 3 samples: 2 triangles (20) and 9 samples.
  field(0, 1.0f, [](int, int) { return 0.0f; });
  EXPECT_FALSE(terrain_lod_step(&hf, 20 + 6));  // two of the three rows
  EXPECT_TRUE(terrain_lod_step(&hf, 1));        // the last row
}

// Triangles per unit area, by rings of distance from the camera.
TEST_F(TerrainMesh, DensityFallsWithDistance) {
  derived.terrain_detail = 0.05;
  field(8, 1.0f, hills);
  float cx = 300, cz = 200;
  std::vector<Tri> tris = mesh_from(cx, cz);
  const int RINGS = 5;
  const double RING = 40;
  double count[RINGS] = {};
  for (const Tri& t : tris) {
    double x = (t.p[0][0] + t.p[1][0] + t.p[2][0]) / 3.0 - cx;
    double z = (t.p[0][1] + t.p[1][1] + t.p[2][1]) / 3.0 - cz;
    int ring = (int)(sqrt(x * x + z * z) / RING);
    if (ring < RINGS) count[ring]++;
  }
  double density[RINGS];
  for (int k = 0; k < RINGS; k++) density[k] = count[k] / (M_PI * RING * RING * (2 * k + 1));
  for (int k = 1; k < RINGS; k++) EXPECT_LT(density[k], density[k - 1]) << "ring " << k;
  EXPECT_GT(density[0], 8 * density[RINGS - 1]);
  // The finest triangles (legs of one sample) lie at the camera.
  int finest = 1 << 20;
  for (const Tri& t : tris) {
    if (std::abs(t.p[0][0] - (int)cx) > 3 || std::abs(t.p[0][1] - (int)cz) > 3) continue;
    int extent = std::max(std::abs(t.p[1][0] - t.p[0][0]), std::abs(t.p[1][1] - t.p[0][1]));
    finest = std::min(finest, extent);
  }
  EXPECT_EQ(finest, 1);
}

// Every triangle's edges hold no other mesh vertex (no T-junction), and the
// triangles cover the field exactly once.
TEST_F(TerrainMesh, NoCracksFromAnyCameraSpot) {
  derived.terrain_detail = 0.125 / 90;
  field(7, 1.0f, hills);
  float w = hf.world_size;
  const float spots[][2] = {{w / 2, w / 2}, {0, 0},         {w, 0},     {0, w},
                            {w, w},         {w / 2, 0},     {0, w / 3}, {w * 0.9f, w * 0.27f},
                            {-40, w / 2},   {w + 300, -200}};
  for (const auto& spot : spots) {
    std::vector<Tri> tris = mesh_from(spot[0], spot[1]);
    ASSERT_FALSE(tris.empty());
    std::set<std::pair<int, int>> vertices;
    long long area2 = 0;
    for (const Tri& t : tris) {
      for (const auto& p : t.p) vertices.insert({p[0], p[1]});
      long long cross = (long long)(t.p[1][0] - t.p[0][0]) * (t.p[2][1] - t.p[0][1]) -
                        (long long)(t.p[1][1] - t.p[0][1]) * (t.p[2][0] - t.p[0][0]);
      area2 += cross < 0 ? -cross : cross;
    }
    int cracks = 0;
    for (const Tri& t : tris)
      for (int e = 0; e < 3; e++) {
        const int32_t* a = t.p[e];
        const int32_t* b = t.p[(e + 1) % 3];
        int dx = b[0] - a[0], dz = b[1] - a[1];
        int steps = std::max(std::abs(dx), std::abs(dz));
        ASSERT_TRUE(dx == 0 || dz == 0 || std::abs(dx) == std::abs(dz));  // grid directions
        for (int s = 1; s < steps; s++)
          if (vertices.count({a[0] + dx / steps * s, a[1] + dz / steps * s})) cracks++;
      }
    EXPECT_EQ(cracks, 0) << "camera at " << spot[0] << ", " << spot[1];
    long long side = hf.grid_size - 1;
    EXPECT_EQ(area2, 2 * side * side) << "camera at " << spot[0] << ", " << spot[1];
  }
}

// Values raised along one chain of nodes only (no neighbour rule) leave a
// two-level step: the debug check reports it.
TEST_F(TerrainMesh, DebugCheckReportsACrack) {
  derived.terrain_detail = 1e9;  // flat values: only the camera windows split
  field(6, 1.0f, [](int, int) { return 0.0f; });
  LogCapture log;
  debug_level = 1;
  mesh_from(8, 8);
  EXPECT_EQ(log.text().find("Found a crack!"), std::string::npos);
  // A far node at the deepest level and its ancestors forced fine.
  for (int level = 0; level <= 6; level++) {
    int a = 100 >> (7 - level), b = 100 >> (7 - level);
    r()->lod[terrain_node_index(level, a, b)] = 1e12f;
  }
  mesh_from(8, 8);
  debug_level = 0;
  EXPECT_NE(log.text().find("Found a crack!\n"), std::string::npos);
}

TEST_F(TerrainMesh, ViewCullDropsTheGroundBehindTheCamera) {
  field(6, 1.0f, hills);
  float camera[3] = {10, 20, 64};
  const struct { float view[3]; } views[] = {{{1, 0, 0}}, {{-1, 0, 0}}};
  int32_t fans[2];
  for (int k = 0; k < 2; k++) {
    terrain_build_mesh(&hf, camera, views[k].view);
    fans[k] = r()->fans.count;
    ASSERT_GT(fans[k], 0);
    // Each kept fan reaches to the camera's side of x = 10 that is in view.
    for (int32_t f = 0; f < r()->fans.count; f++) {
      const TerrainFan& fan = r()->fans.data[f];
      float low = 1e9f, high = -1e9f;
      for (int32_t v = fan.first; v < fan.first + fan.count; v++) {
        low = fminf(low, r()->vertices.data[v].x);
        high = fmaxf(high, r()->vertices.data[v].x);
      }
      if (k == 0)
        EXPECT_GE(high, 10) << "fan " << f;
      else
        EXPECT_LE(low, 10) << "fan " << f;
    }
  }
  EXPECT_GT(fans[0], fans[1]);
}

TEST_F(TerrainMesh, FansTurnNearestChildFirst) {
  derived.terrain_detail = 1e9;  // only the camera windows split
  field(5, 1.0f, [](int, int) { return 0.0f; });
  float camera[3] = {41.3f, 10, 38.6f}, down[3] = {0, -1, 0};
  terrain_build_mesh(&hf, camera, down);
  ASSERT_GT(r()->fans.count, 0);
  // The first fan drawn is the finest node holding the camera.
  const TerrainVertex& first = r()->vertices.data[r()->fans.data[0].first];
  EXPECT_LE(fabsf(first.x - camera[0]), 1.0f);
  EXPECT_LE(fabsf(first.z - camera[2]), 1.0f);
}

}  // namespace
