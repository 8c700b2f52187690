// Terrain renderer on a real GL context (Xvfb with Mesa's software GL): the
// ground composed in memory, uploaded and drawn as fans, read back and looked
// at. The test brings its own small texture upload so the ground textures
// are real GL textures.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>

#include "core/program.h"
#include "platform/platform.h"
#include "render/gl.h"
#include "tests/gl_context.h"
#include "tests/terrain_render_fixture.h"

namespace {

uint32_t gl_create(const TextureUpload* upload, uint64_t* memory) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GLenum format = upload->channels == 4 ? GL_RGBA : GL_RGB;
  glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, upload->width, upload->height, 0, format,
               GL_UNSIGNED_BYTE, upload->levels[0]);
  if (memory) *memory = (uint64_t)upload->width * upload->height * upload->channels;
  return id;
}
void gl_replace(uint32_t id, const TextureUpload* upload) {
  glBindTexture(GL_TEXTURE_2D, id);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, upload->width, upload->height,
                  upload->channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, upload->levels[0]);
}
void gl_destroy(uint32_t id) {
  GLuint name = id;
  glDeleteTextures(1, &name);
}
const TextureUploadOps GL_OPS = {gl_create, gl_replace, gl_destroy};

constexpr int WIDTH = 320, HEIGHT = 240;
const uint8_t DIRT[3] = {200, 100, 50};
const uint8_t GRASS[3] = {40, 160, 30};

// The frames are drawn into a WIDTH x HEIGHT framebuffer object on the test
// program's shared GL context (its window is small).
struct TerrainGl : TerrainRenderTest {
  bool entered = false;
  GLuint target = 0, colour = 0, depth = 0;
  std::vector<uint8_t> pictures_gl[2];  // tile chains

  void SetUp() override {
    bool skip = false;
    std::string why;
    if (!gl_test_context_enter(&skip, &why)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    if (!gl_info.framebuffer_object) GTEST_SKIP() << "no framebuffer objects";
    entered = true;
    gl_initial_state(false);
    glGenRenderbuffersEXT(1, &colour);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, WIDTH, HEIGHT);
    glGenRenderbuffersEXT(1, &depth);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, WIDTH, HEIGHT);
    glGenFramebuffersEXT(1, &target);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, target);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                 colour);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                 depth);
    ASSERT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    TerrainRenderTest::SetUp();
    texture_set_upload_ops(&GL_OPS);
  }
  void TearDown() override {
    if (!entered) return;
    TerrainRenderTest::TearDown();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &target);
    glDeleteRenderbuffersEXT(1, &colour);
    glDeleteRenderbuffersEXT(1, &depth);
  }

  // A rolling field in stripes of dirt and grass four cells wide along x,
  // shading 128 (the tile colours unchanged).
  void ground(int32_t method) {
    terrain_free(&hf);
    field(6, 1.0f, [](int i, int j) { return 2 * sinf(i * 0.1f) + 2 * cosf(j * 0.13f); });
    const uint8_t* colours[2] = {DIRT, GRASS};
    for (int t = 0; t < 2; t++) {
      std::vector<uint8_t> level0(4 * 4 * 3);
      for (size_t k = 0; k < level0.size(); k++) level0[k] = colours[t][k % 3];
      MipChain chain;
      ASSERT_TRUE(mip_chain_build(level0.data(), 4, 4, 3, false, &chain));
      pictures_gl[t].assign(chain.pixels,
                            chain.pixels + mip_chain_bytes(4, 4, 3, chain.level_count));
      mip_chain_free(&chain);
      tile_type_defaults(&hf.tiles[t], false);
      hf.tiles[t].pixels = pictures_gl[t].data();
      hf.tiles[t].width = hf.tiles[t].height = 4;
      hf.tiles[t].channels = 3;
      if (method != TERRAIN_METHOD_SOFTWARE) {
        MipChain one = {4, 4, 3, 1, pictures_gl[t].data()};
        hf.tiles[t].texture = texture_upload(&one, true, true, false, nullptr);
      }
    }
    hf.tile_count = 2;
    size_t samples = (size_t)hf.grid_size * hf.grid_size;
    hf.tilemap = (uint8_t*)mem_alloc_zeroed((size_t)1 << 12, 1);
    for (int cell = 0; cell < 1 << 12; cell++) hf.tilemap[cell] = (uint8_t)((cell % 64) / 4 % 2);
    hf.shading = (uint8_t*)mem_alloc(samples * 3);
    memset(hf.shading, 128, samples * 3);
    hf.shadow = (uint8_t*)mem_alloc_zeroed(samples, 1);
    hf.texture_method = method;
    hf.ground_texture_size = 32;
    ASSERT_TRUE(terrain_render_hooks.ground_textures_setup(&hf));
  }

  static const uint8_t* pixel(const std::vector<uint8_t>& rgb, int x, int y) {
    return &rgb[(y * WIDTH + x) * 3];
  }
  static size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t count = 0;
    for (size_t k = 0; k < a.size(); k++) count += abs(a[k] - b[k]) > 3;
    return count;
  }
  // Every ground pixel near the camera is one of the two tiles, and both show.
  void expect_both_tiles(const std::vector<uint8_t>& rgb) {
    int seen[2] = {0, 0};
    for (int x = 0; x < WIDTH; x++) {
      const uint8_t* near = pixel(rgb, x, HEIGHT - 5);
      bool matched = false;
      for (int t = 0; t < 2; t++) {
        const uint8_t* c = t == 0 ? DIRT : GRASS;
        if (abs(near[0] - c[0]) <= 3 && abs(near[1] - c[1]) <= 3 && abs(near[2] - c[2]) <= 3) {
          seen[t]++;
          matched = true;
        }
      }
      EXPECT_TRUE(matched) << "column " << x << ": " << (int)near[0] << " " << (int)near[1] << " "
                           << (int)near[2];
    }
    EXPECT_GT(seen[0], WIDTH / 8);
    EXPECT_GT(seen[1], WIDTH / 8);
  }

  // Camera at (64, 12, 4) looking along +z, 20 degrees down; one frame read back.
  std::vector<uint8_t> frame() {
    float camera[3] = {64, 12, 4};
    float pitch = 20 * (float)M_PI / 180;
    float view[3] = {0, -sinf(pitch), cosf(pitch)};
    terrain_textures_refresh(&hf, camera);  // before the frame is cleared (method 2 draws in it)
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, target);
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(GL_CLEAR_RED, GL_CLEAR_GREEN, GL_CLEAR_BLUE, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.25 * WIDTH / HEIGHT, 0.25 * WIDTH / HEIGHT, -0.25, 0.25, 0.25, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(20, 1, 0, 0);
    glRotatef(180, 0, 1, 0);
    glTranslatef(-camera[0], -camera[1], -camera[2]);
    render_stats_reset();
    terrain_mesh_build(&hf, camera, view);
    terrain_mesh_draw(&hf);
    // Rows top to bottom, as a screenshot has them.
    std::vector<uint8_t> bottom_up((size_t)WIDTH * HEIGHT * 3), rgb(bottom_up.size());
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glReadBuffer(GL_BACK);
    for (int y = 0; y < HEIGHT; y++)
      memcpy(&rgb[(size_t)y * WIDTH * 3], &bottom_up[(size_t)(HEIGHT - 1 - y) * WIDTH * 3],
             (size_t)WIDTH * 3);
    return rgb;
  }
};

TEST_F(TerrainGl, GroundFillsTheLowerFrameWithItsTexture) {
  ground(TERRAIN_METHOD_SOFTWARE);
  std::vector<uint8_t> arrays = frame();
  EXPECT_EQ(render_stats.ground_triangles, r()->vertices.count - r()->fans.count);
  EXPECT_GT(render_stats.ground_triangles, 100);
  EXPECT_GT(render_stats.texture_binds, 0);
  image_write_png_rgb((std::string(testing::TempDir()) + "terrain_gl.png").c_str(), arrays.data(),
                      WIDTH, HEIGHT);
  // Rows are top to bottom: sky colour at the top, the tiles below.
  const uint8_t* sky = pixel(arrays, WIDTH / 2, 2);
  EXPECT_NEAR(sky[0], GL_CLEAR_RED * 255, 2);
  EXPECT_NEAR(sky[2], GL_CLEAR_BLUE * 255, 2);
  expect_both_tiles(arrays);
  // Immediate mode draws the same picture.
  run_options.no_vertex_arrays = true;
  std::vector<uint8_t> immediate = frame();
  run_options.no_vertex_arrays = false;
  EXPECT_LT(differing(arrays, immediate), arrays.size() / 1000);
}

// The ground textures drawn with GL, copied from the frame (method 2) or
// drawn straight into the texture (method 3), look like the ones composed in
// memory.
TEST_F(TerrainGl, GlCompositionMatchesTheSoftwareOne) {
  ground(TERRAIN_METHOD_SOFTWARE);
  std::vector<uint8_t> software = frame();
  for (int32_t method : {TERRAIN_METHOD_COPY, TERRAIN_METHOD_DIRECT}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    if (method == TERRAIN_METHOD_DIRECT && !gl_info.framebuffer_object) continue;
    ground(method);
    std::vector<uint8_t> drawn = frame();
    image_write_png_rgb(
        (std::string(testing::TempDir()) + "terrain_gl_" + std::to_string(method) + ".png").c_str(),
        drawn.data(), WIDTH, HEIGHT);
    EXPECT_GT(r()->compositions, 0);
    expect_both_tiles(drawn);
    EXPECT_LT(differing(software, drawn), software.size() / 100);
  }
}

}  // namespace
