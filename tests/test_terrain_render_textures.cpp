// Terrain renderer: ground textures composed in memory (tiles, transition
// fall-back, decals, shading), the toroidal near-texture windows, and the
// shading recomputed after a ground change.
#include <set>
#include <tuple>

#include "tests/gamedata_fixture.h"
#include "tests/terrain_render_fixture.h"
#include "track/deform.h"
#include "track/objects.h"
#include "track/track.h"

namespace {

const uint8_t DIRT[3] = {200, 100, 50};
const uint8_t GRASS[3] = {10, 20, 30};

struct TerrainTextures : TerrainRenderTest {
  // A full mip chain of one colour, kept by the test.
  uint8_t* solid(int size, int channels, const uint8_t* colour) {
    std::vector<uint8_t> level0((size_t)size * size * channels);
    for (size_t k = 0; k < level0.size(); k++) level0[k] = colour[k % channels];
    MipChain chain;
    EXPECT_TRUE(mip_chain_build(level0.data(), size, size, channels, false, &chain));
    pictures.emplace_back(chain.pixels,
                          chain.pixels + mip_chain_bytes(size, size, channels, chain.level_count));
    mip_chain_free(&chain);
    return pictures.back().data();
  }
  void tile(int index, const uint8_t* colour, uint32_t transition) {
    TileType* t = &hf.tiles[index];
    tile_type_defaults(t, false);
    t->transition = transition;
    if (colour) {
      t->pixels = solid(4, 3, colour);
      t->width = t->height = 4;
      t->channels = 3;
    }
  }
  // Flat field of dirt with grass in cell (0, 0); tile 2 has no picture and
  // falls back to dirt, tile 3 has none at all. Shading `shade` everywhere.
  void textured(int n, int size, uint8_t shade) {
    field(n, 1.0f, [](int, int) { return 0.0f; });
    tile(0, DIRT, 0);
    tile(1, GRASS, 1 << 16 | 1 << 8);
    tile(2, nullptr, 0 << 16 | 1 << 8 | 6);
    tile(3, nullptr, 3 << 16 | 3 << 8);
    hf.tile_count = 4;
    size_t cells = (size_t)1 << (2 * n), samples = (size_t)hf.grid_size * hf.grid_size;
    hf.tilemap = (uint8_t*)mem_alloc_zeroed(cells, 1);
    hf.tilemap[0] = 1;
    hf.shading = (uint8_t*)mem_alloc(samples * 3);
    memset(hf.shading, shade, samples * 3);
    hf.shadow = (uint8_t*)mem_alloc_zeroed(samples, 1);
    hf.texture_method = TERRAIN_METHOD_SOFTWARE;
    hf.ground_texture_size = size;
    ASSERT_TRUE(terrain_render_hooks.ground_textures_setup(&hf));
  }
  std::vector<uint8_t> compose(int level, int oi, int oj) {
    std::vector<uint8_t> rgb((size_t)r()->size * r()->size * 3);
    terrain_compose_software(&hf, r()->size, level, oi, oj, rgb.data());
    return rgb;
  }
  void expect_pixel(const std::vector<uint8_t>& rgb, int px, int py, int red, int green, int blue) {
    const uint8_t* p = &rgb[((size_t)py * r()->size + px) * 3];
    EXPECT_EQ(p[0], red) << "pixel " << px << ", " << py;
    EXPECT_EQ(p[1], green) << "pixel " << px << ", " << py;
    EXPECT_EQ(p[2], blue) << "pixel " << px << ", " << py;
  }
  // Textures composed by one refresh from a camera at (x, z).
  int refresh(float x, float z) {
    int before = r()->compositions;
    float camera[3] = {x, 10, z};
    terrain_textures_refresh(&hf, camera);
    return r()->compositions - before;
  }
};

TEST_F(TerrainTextures, ShadingMultipliesTheTileColourDoubled) {
  const struct {
    uint8_t shade;
    int cell_x;  // 0 grass, 1 dirt
    int red, green, blue;
  } cases[] = {
      {128, 0, 10, 20, 30}, {128, 1, 200, 100, 50}, {64, 0, 5, 10, 15},
      {64, 1, 100, 50, 25}, {200, 1, 255, 156, 78}, {0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "shade " << (int)c.shade << " cell " << c.cell_x);
    textured(2, 8, c.shade);
    // Level 0 covers one cell: every pixel is that cell's tile.
    std::vector<uint8_t> rgb = compose(0, 2 * c.cell_x, 0);
    for (int p = 0; p < 64; p++) expect_pixel(rgb, p % 8, p / 8, c.red, c.green, c.blue);
    TearDown();
    SetUp();
  }
}

TEST_F(TerrainTextures, TilesTransitionsAndDecalsOnTheirCells) {
  textured(2, 8, 128);
  hf.tilemap[1 * 4 + 1] = 2;  // cell (1, 1): no picture, base tile dirt
  hf.tilemap[1 * 4 + 0] = 3;  // cell (0, 1): no picture at all
  // An opaque red decal of 1 x 1 centred in cell (1, 0).
  const uint8_t red[4] = {255, 0, 0, 255};
  Decal decal = {};
  decal.pixels = solid(4, 4, red);
  decal.width = decal.height = 4;
  decal.channels = 4;
  decal.x = 3;
  decal.z = 1;
  decal.size = 1;
  decal.aspect = 1;
  decal.cos_angle = 1;
  hf.has_decals = true;
  grow_push(hf.decals, decal);
  decal_buckets_build(&hf);
  // Level 1: cells 0..1 x 0..1, 4 pixels per cell, pixel centres every half sample.
  std::vector<uint8_t> rgb = compose(1, 0, 0);
  expect_pixel(rgb, 1, 1, 10, 20, 30);     // grass
  expect_pixel(rgb, 4, 0, 200, 100, 50);   // dirt, beside the decal
  expect_pixel(rgb, 5, 1, 255, 0, 0);      // decal: x 2.75, z 0.75
  expect_pixel(rgb, 6, 2, 255, 0, 0);      // decal: x 3.25, z 1.25
  expect_pixel(rgb, 7, 2, 200, 100, 50);   // x 3.75: past the decal
  expect_pixel(rgb, 6, 6, 200, 100, 50);   // transition tile drawn with its base
  expect_pixel(rgb, 1, 6, 128, 128, 128);  // no picture: grey
  EXPECT_EQ(render_stats.decals, 1);
  // A texture away from the decal draws none.
  compose(0, 0, 2);
  EXPECT_EQ(render_stats.decals, 1);
}

TEST_F(TerrainTextures, RefreshUploadsTheComposedPixels) {
  textured(3, 8, 64);
  // Windows clipped at the corner: 3 x 3 of level 0, 2 x 2 of levels 1 and 2,
  // the one texture of levels 3 to 5, and the one far texture.
  EXPECT_EQ(refresh(1, 1), 9 + 4 + 4 + 1 + 1 + 1 + 1);
  const GroundTexture& corner = r()->near_textures[0][0];  // level 0, texture (0, 0)
  ASSERT_TRUE(corner.ready);
  ASSERT_EQ(corner.x, 0);
  ASSERT_EQ(corner.z, 0);
  ASSERT_EQ(uploaded[corner.id].size(), 8u * 8 * 3);
  EXPECT_EQ(uploaded[corner.id][0], 5);  // grass at half light
  EXPECT_EQ(uploaded[corner.id][1], 10);
  EXPECT_EQ(uploaded[corner.id][2], 15);
}

// Which (level, column, row) the near windows hold for a camera, clipped to the field.
std::set<std::tuple<int, int, int>> window_set(int n, float x, float z) {
  std::set<std::tuple<int, int, int>> out;
  for (int level = 0; level < TERRAIN_NEAR_LEVELS; level++) {
    int wx, wz, count = level >= n ? 1 : 1 << (n - level);
    terrain_window_for(level, x, z, &wx, &wz);
    for (int tz = wz; tz < wz + 4; tz++)
      for (int tx = wx; tx < wx + 4; tx++)
        if (tx >= 0 && tz >= 0 && tx < count && tz < count) out.insert({level, tx, tz});
  }
  return out;
}

TEST_F(TerrainTextures, WindowsMoveToroidally) {
  textured(8, 8, 128);
  EXPECT_EQ(refresh(100, 100), 6 * 16 + 16);  // every near texture, 4 x 4 far
  EXPECT_EQ(refresh(100, 100), 0);
  const struct {
    float from, to;
    int entered;  // worked by hand from the window rule
  } moves[] = {
      {100, 102, 4 + 4},                      // levels 0 and 1 step by one texture
      {102, 166, 4 + 8 + 16 + 16 + 16 + 16},  // level 5 by one texture, 4 by two, the rest whole
  };
  for (const auto& m : moves) {
    refresh(m.from, 100);
    std::map<uint32_t, int32_t> counts_before = upload_counts;
    auto before = window_set(8, m.from, 100), after = window_set(8, m.to, 100);
    int entered = 0;
    for (const auto& t : after) entered += before.count(t) ? 0 : 1;
    EXPECT_EQ(entered, m.entered);
    EXPECT_EQ(refresh(m.to, 100), m.entered) << "move to " << m.to;
    // Textures that stayed in their window kept their slot and were not composed again.
    for (const auto& [level, tx, tz] : after) {
      const GroundTexture& gt = r()->near_textures[level][(tx & 3) + 4 * (tz & 3)];
      EXPECT_EQ(gt.x, tx);
      EXPECT_EQ(gt.z, tz);
      EXPECT_TRUE(gt.ready);
      if (before.count({level, tx, tz})) {
        EXPECT_EQ(upload_counts[gt.id], counts_before[gt.id]);
      }
    }
  }
}

TEST_F(TerrainTextures, DrawnFansUseTheFinestReadyTexture) {
  textured(6, 8, 128);
  float camera[3] = {40, 30, 40}, down[3] = {0, -1, 0};
  terrain_build_mesh(&hf, camera, down);
  for (int32_t f = 0; f < r()->fans.count; f++) EXPECT_EQ(r()->fans.data[f].level, 6);
  refresh(40, 40);
  terrain_build_mesh(&hf, camera, down);
  bool finest_seen = false;
  for (int32_t f = 0; f < r()->fans.count; f++) {
    const TerrainFan& fan = r()->fans.data[f];
    const TerrainVertex* v = &r()->vertices.data[fan.first];
    finest_seen |= fan.level == 0;
    // Texture coordinates of every vertex lie within the texture.
    for (int32_t k = 0; k < fan.count; k++) {
      EXPECT_GE(v[k].s, 0);
      EXPECT_LE(v[k].s, 1);
      EXPECT_GE(v[k].t, 0);
      EXPECT_LE(v[k].t, 1);
    }
  }
  EXPECT_TRUE(finest_seen);
}

// Shading of sample (5, 5) on a 45-degree slope rising along x: normal
// (-1, 1, 0) / sqrt(2).
TEST_F(TerrainTextures, ShadingFollowsTheLighting) {
  const float r2 = 0.70710678f;
  const struct {
    float sun[3], colour[3], ambient[3];
    uint8_t shadow;
    int red, green, blue;
  } cases[] = {
      // S.n = 0.7071: trunc(255 * (0.7071 + 0.1) / 2) = 102
      {{0, 1, 0}, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0, 102, 102, 102},
      // facing the sun: trunc(255 * 1.1 / 2) = 140
      {{-r2, r2, 0}, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0, 140, 140, 140},
      // sun below the slope: ambient only, trunc(12.75)
      {{1, 0, 0}, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, 0, 12, 12, 12},
      // shadow 102 leaves w = 0.6: trunc(255 * 0.7 / 2) = 89
      {{-r2, r2, 0}, {1, 1, 1}, {0.1f, 0.1f, 0.1f}, 102, 89, 89, 89},
      // coloured sun and ambient, clamped at 255 on the bright side
      {{-r2, r2, 0}, {1, 0.5f, 0}, {0.25f, 0.1f, 0}, 0, 159, 76, 0},
      {{-r2, r2, 0}, {3, 1, 1}, {0, 0, 0}, 0, 255, 127, 127},
  };
  field(3, 1.0f, [](int i, int) { return (float)i; });
  size_t samples = (size_t)hf.grid_size * hf.grid_size;
  hf.shading = (uint8_t*)mem_alloc_zeroed(samples * 3, 1);
  hf.shadow = (uint8_t*)mem_alloc_zeroed(samples, 1);
  for (const auto& c : cases) {
    Lighting lighting = {};
    memcpy(lighting.sun_vector, c.sun, sizeof c.sun);
    memcpy(lighting.sun_color, c.colour, sizeof c.colour);
    memcpy(lighting.ambient, c.ambient, sizeof c.ambient);
    hf.shadow[5 * hf.grid_size + 5] = c.shadow;
    memset(hf.shading, 7, samples * 3);
    terrain_shading_update(&hf, &lighting, 4, 4, 6, 6);
    const uint8_t* s = &hf.shading[(5 * hf.grid_size + 5) * 3];
    EXPECT_EQ(s[0], c.red);
    EXPECT_EQ(s[1], c.green);
    EXPECT_EQ(s[2], c.blue);
    EXPECT_EQ(hf.shading[(7 * hf.grid_size + 7) * 3], 7);  // outside the block
  }
}

TEST_F(TerrainTextures, RegionChangedMarksTheTexturesOverIt) {
  // The current track's ground, so that the entry points see it.
  terrain_free(&track.hf);
  std::swap(hf, track.hf);
  textured(6, 8, 128);
  std::swap(hf, track.hf);
  Lighting saved = track.lighting;
  track.lighting = {};
  track.lighting.sun_vector[1] = 1;
  track.lighting.sun_color[0] = track.lighting.sun_color[1] = track.lighting.sun_color[2] = 1;
  TerrainRenderer* tr = track.hf.renderer;
  float camera[3] = {20, 10, 20}, view[3] = {0, -1, 0};
  terrain_set_camera(camera, view);
  terrain_textures_update();
  // Ready textures over samples 39..41, and the one far texture.
  std::set<std::pair<int, int>> touched;  // (level, slot) of ready textures over the block
  for (int level = 0; level < TERRAIN_NEAR_LEVELS; level++) {
    int side = 2 << level;
    for (int s = 0; s < 16; s++) {
      const GroundTexture& gt = tr->near_textures[level][s];
      if (gt.ready && gt.x * side <= 41 && gt.x * side + side >= 39 && gt.z * side <= 41 &&
          gt.z * side + side >= 39)
        touched.insert({level, s});
    }
  }
  int composed = tr->compositions;
  int passes = tr->passes_done;
  terrain_region_changed(41, 41, 39, 39);
  EXPECT_EQ(track.hf.shading[(40 * track.hf.grid_size + 40) * 3], 127);  // flat: S.n = 1
  terrain_textures_update();
  EXPECT_EQ(tr->compositions - composed, (int)touched.size() + 1);
  EXPECT_GT(touched.size(), 0u);
  // The level-of-detail pass runs again over the changed ground, within budget.
  for (int frame = 0; frame < 1000 && tr->passes_done == passes; frame++)
    terrain_lod_update(TERRAIN_LOD_BUDGET);
  EXPECT_EQ(tr->passes_done, passes + 1);
  terrain_free(&track.hf);
  track.lighting = saved;
}

TEST_F(TerrainTextures, DeformedGroundIsShadedAgainByTheNextFrame) {
  terrain_free(&track.hf);
  std::swap(hf, track.hf);
  textured(6, 8, 128);
  std::swap(hf, track.hf);
  Lighting saved = track.lighting;
  track.lighting = {};
  track.lighting.sun_vector[1] = 1;
  track.lighting.sun_color[0] = track.lighting.sun_color[1] = track.lighting.sun_color[2] = 1;
  TerrainRenderer* tr = track.hf.renderer;
  float camera[3] = {20, 10, 20}, view[3] = {0, -1, 0};
  terrain_set_camera(camera, view);
  terrain_textures_update();
  int composed = tr->compositions;
  int passes = tr->passes_done;
  size_t flank = ((size_t)20 * track.hf.grid_size + 22) * 3;  // 2 ft from the bump's top
  uint8_t before = track.hf.shading[flank];
  // A heap 2 ft high, 4 ft in radius: the shading waits for the frame.
  hf_deform(&track.hf, 20, 20, 4, 2);
  EXPECT_EQ(track.hf.shading[flank], before);
  EXPECT_TRUE(track.hf.changed);
  terrain_lod_update(TERRAIN_LOD_BUDGET);  // the frame: the changes first
  EXPECT_FALSE(track.hf.changed);
  terrain_textures_update();
  EXPECT_LT(track.hf.shading[flank], 110);  // the flank leans away from the sun overhead
  EXPECT_EQ(track.hf.shading[(20 * track.hf.grid_size + 20) * 3], 127);  // the top is level
  // The textures over the heap are composed again a few a frame (the near
  // ones first), until none is left; then a frame composes nothing.
  int frames = 0;
  while (tr->compositions > composed && frames < 100) {
    EXPECT_LE(tr->compositions - composed,
              TERRAIN_DIRTY_NEAR_PER_FRAME + TERRAIN_DIRTY_FAR_PER_FRAME);
    frames++;
    composed = tr->compositions;
    terrain_textures_update();
  }
  EXPECT_GT(frames, 1);
  EXPECT_LT(frames, 100);
  for (int level = 0; level < TERRAIN_NEAR_LEVELS; level++)
    for (const GroundTexture& gt : tr->near_textures[level]) EXPECT_FALSE(gt.dirty) << level;
  EXPECT_GE(tr->max_height, 2.0f);  // the mesh's bounds hold the heap
  for (int frame = 0; frame < 1000 && tr->passes_done == passes; frame++)
    terrain_lod_update(TERRAIN_LOD_BUDGET);
  EXPECT_EQ(tr->passes_done, passes + 1);
  terrain_free(&track.hf);
  track.lighting = saved;
}

}  // namespace

namespace {

class ShippedTerrain : public ShippedGameData {
 protected:
  HeightField hf = {};
  DerivedSettings saved = derived;
  void SetUp() override {
    ShippedGameData::SetUp();
    terrain_render_hooks = {};
    terrain_renderer_install();
    derived.terrain_detail = 0.125 / 70;
    derived.ground_texture_size = 128;
    derived.ground_levels_skipped = 0;
    uploaded.clear();
    upload_counts.clear();
    texture_set_upload_ops(&CAPTURE_OPS);
  }
  void TearDown() override {
    terrain_free(&hf);
    terrain_render_hooks = {};
    texture_set_upload_ops(nullptr);
    derived = saved;
    ShippedGameData::TearDown();
  }
};

// The shipped track's ground: what a rider sees at the start line.
TEST_F(ShippedTerrain, StartLineShowsOnTheDirtAndTheMeshStaysModest) {
  ASSERT_TRUE(terrain_load(&hf, "@rabbithill/", 0));
  // Samples 320..336 x 1792..1808 (8 ft squares at spacing 0.5): the start
  // line decal, 2.5 ft wide, runs along z at x = 163 ft over the dirt.
  std::vector<uint8_t> rgb(128 * 128 * 3);
  terrain_compose_software(&hf, 128, 3, 320, 1792, rgb.data());
  auto at = [&](int px, int py) { return &rgb[((size_t)py * 128 + px) * 3]; };
  // Column means: the paint is worn in places.
  auto column_mean = [&](int px, int channel) {
    int sum = 0;
    for (int py = 0; py < 128; py++) sum += at(px, py)[channel];
    return sum / 128;
  };
  int line[3], dirt[3];
  for (int c = 0; c < 3; c++) {
    line[c] = column_mean(48, c);   // x = 163 ft
    dirt[c] = column_mean(104, c);  // x = 166.5 ft
  }
  EXPECT_GT(line[0] + line[1] + line[2], dirt[0] + dirt[1] + dirt[2] + 150);
  EXPECT_GT(dirt[0], dirt[2] + 20);       // brown
  EXPECT_LT(abs(line[0] - line[2]), 40);  // white paint, shaded
  // Grass near the field's corner is green.
  terrain_compose_software(&hf, 128, 5, 64, 64, rgb.data());
  const uint8_t* grass = at(64, 64);
  EXPECT_GT(grass[1], grass[0] + 20);
  EXPECT_GT(grass[1], grass[2] + 20);
  // A rider's view down the start straight.
  float camera[3] = {163, hf_height_at(&hf, 163, 900) + 6, 900}, view[3] = {0, -0.3f, -1};
  int32_t triangles = terrain_build_mesh(&hf, camera, view);
  EXPECT_GT(triangles, 1000);
  EXPECT_LT(triangles, 60000);
}

}  // namespace
