// Textures in GL: every level uploaded reads back as the CPU chain, wrap and
// filter parameters follow the request (and the driver's edge clamping),
// memory is counted, replacing levels changes the pixels, compression is
// used when asked and offered, and the binding helper skips repeated binds.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mem.h"
#include "render/gl.h"
#include "render/gl_texture.h"
#include "render/image.h"
#include "render/render_stats.h"
#include "render/texture.h"
#include "tests/gl_context.h"

namespace {

using GlTextures = GlTest;

// A chain of distinct levels (no averaging: every byte depends on level,
// position and channel, so a wrong level or row shows).
struct Chain {
  // upload.levels points into these buffers. Returning a Chain by value moves the vectors and
  // keeps their storage, but a copy of a Chain would still point at the original's pixels.
  std::vector<std::vector<uint8_t>> levels;
  TextureUpload upload;
};

// Each level halves both sides and stops at 1, so 4x1 with 3 levels gives 4x1, 2x1 and 1x1. Each
// byte is seed + l*37 + i*13 + i/7, truncated to 8 bits; for example, level 1, i = 8 gives 37 +
// 104 + 1 = 142.
Chain make_chain(int w, int h, int channels, int levels, uint8_t seed = 0) {
  Chain c;
  // Zeroing leaves repeat_s, repeat_t and compressed false, and leaves every unused level pointer
  // null.
  memset(&c.upload, 0, sizeof c.upload);
  c.upload.width = w;
  c.upload.height = h;
  c.upload.channels = channels;
  c.upload.level_count = levels;
  for (int l = 0; l < levels; l++) {
    std::vector<uint8_t> px((size_t)w * h * channels);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(seed + l * 37 + i * 13 + i / 7);
    c.levels.push_back(px);
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  // The pointers are filled in only after the loop, once every level's buffer is in place.
  for (int l = 0; l < levels; l++) c.upload.levels[l] = c.levels[l].data();
  return c;
}

// This binds with glBindTexture directly, which bypasses the helper. It then resets the helper's
// record of bindings, so a later gl_bind_texture is not skipped on a record that this raw bind
// made wrong.
std::vector<uint8_t> read_level(uint32_t id, int level, int channels) {
  glBindTexture(GL_TEXTURE_2D, id);
  gl_texture_bindings_reset();
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> px((size_t)w * h * channels);
  // A pack alignment of 1 reads rows tightly, matching the vector size even when a row's byte
  // count is not a multiple of 4, for example 2x1 RGB at 6 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                px.data());
  return px;
}

// This binds and resets in the same way as read_level before it queries the parameter.
GLint parameter(uint32_t id, GLenum name) {
  glBindTexture(GL_TEXTURE_2D, id);
  gl_texture_bindings_reset();
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

TEST_F(GlTextures, EveryLevelReadsBackAsTheChainAndMemoryIsCounted) {
  struct Case {
    int w, h, channels, levels;
  };
  // The cases cover non-square (8x4), one-pixel-high (4x1), RGB and RGBA, and a single-level
  // texture. For example, 8x4 with 4 levels gives 8x4, 4x2, 2x1 and 1x1.
  const Case cases[] = {{8, 4, 4, 4}, {16, 16, 3, 5}, {4, 1, 3, 3}, {2, 2, 4, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + "x" +
                 std::to_string(k.channels));
    Chain c = make_chain(k.w, k.h, k.channels, k.levels);
    uint64_t memory = 0;
    uint32_t id = gl_texture_ops()->create(&c.upload, &memory);
    ASSERT_NE(id, 0u);
    uint64_t bytes = 0;
    for (int l = 0; l < k.levels; l++) {
      EXPECT_EQ(read_level(id, l, k.channels), c.levels[l]) << "level " << l;
      bytes += c.levels[l].size();
    }
    // The counted memory is the sum of the uncompressed level bytes; for 8x4 RGBA with 4 levels
    // that is 128 + 32 + 8 + 4 = 172.
    EXPECT_EQ(memory, bytes);
    GLint internal = 0;
    // This query reads the texture that read_level left bound.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, k.channels == 4 ? GL_RGBA : GL_RGB);
    // MAX_LEVEL must stop at the last uploaded level, levels - 1, so the partial chain is still a
    // complete mipmap set.
    EXPECT_EQ(parameter(id, GL_TEXTURE_MAX_LEVEL), k.levels - 1);
    gl_texture_ops()->destroy(id);
    EXPECT_FALSE(glIsTexture(id));
  }
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlTextures, WrapAndFilterFollowTheRequestAndTheDriver) {
  struct Case {
    bool repeat_s, repeat_t, edge_clamp;
    int levels;
    GLint wrap_s, wrap_t, min_filter;
  };
  const Case cases[] = {
      {true, false, true, 3, GL_REPEAT, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_NEAREST},
      {false, true, true, 1, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_LINEAR},
      {true, true, true, 3, GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_NEAREST},
      {false, false, false, 3, GL_CLAMP, GL_CLAMP, GL_NEAREST_MIPMAP_NEAREST},
      {false, false, false, 1, GL_CLAMP, GL_CLAMP, GL_NEAREST},
  };
  // gl_info.edge_clamp is shared state. Each case overrides it, and it is put back after the loop
  // so later tests see the driver's value.
  bool edge_clamp = gl_info.edge_clamp;
  for (const Case& k : cases) {
    gl_info.edge_clamp = k.edge_clamp;
    Chain c = make_chain(4, 4, 4, k.levels);
    c.upload.repeat_s = k.repeat_s;
    c.upload.repeat_t = k.repeat_t;
    uint64_t memory = 0;
    uint32_t id = gl_texture_ops()->create(&c.upload, &memory);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_S), k.wrap_s);
    EXPECT_EQ(parameter(id, GL_TEXTURE_WRAP_T), k.wrap_t);
    // With edge clamping the minifying filter is linear; without it, nearest. When only one level
    // exists, the mipmap part is dropped.
    EXPECT_EQ(parameter(id, GL_TEXTURE_MIN_FILTER), k.min_filter);
    // The magnifying filter stays linear in every case.
    EXPECT_EQ(parameter(id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    gl_texture_ops()->destroy(id);
  }
  gl_info.edge_clamp = edge_clamp;
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlTextures, ReplacingLevelsChangesThePixelsInPlace) {
  Chain first = make_chain(8, 8, 4, 4, 0);
  // The second chain uses seed 99, so every byte differs from the first by 99 modulo 256 and never
  // matches it.
  Chain second = make_chain(8, 8, 4, 4, 99);
  uint64_t memory = 0;
  uint32_t id = gl_texture_ops()->create(&first.upload, &memory);
  ASSERT_NE(id, 0u);
  gl_texture_ops()->replace_levels(id, &second.upload);
  for (int l = 0; l < 4; l++) EXPECT_EQ(read_level(id, l, 4), second.levels[l]) << l;
  // Replacing levels keeps the same texture name.
  EXPECT_TRUE(glIsTexture(id));
  gl_texture_ops()->destroy(id);
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlTextures, CompressionIsUsedWhenAskedAndOffered) {
  if (!gl_info.texture_compression) GTEST_SKIP() << "the driver offers no texture compression";
  for (int channels : {3, 4}) {
    // 64x64 with 7 levels runs from 64x64 down to 1x1.
    Chain c = make_chain(64, 64, channels, 7);
    c.upload.compressed = true;
    uint64_t memory = 0;
    uint32_t id = gl_texture_ops()->create(&c.upload, &memory);
    ASSERT_NE(id, 0u);
    glBindTexture(GL_TEXTURE_2D, id);
    gl_texture_bindings_reset();
    uint64_t reported = 0, plain = 0;
    bool all_compressed = true;
    for (int l = 0; l < 7; l++) {
      GLint compressed = 0, size = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_COMPRESSED, &compressed);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
      all_compressed = all_compressed && compressed;
      reported += (uint64_t)size;
      plain += c.levels[l].size();
    }
    // When s3tc is offered, every level must be stored compressed. Otherwise the driver may store
    // the levels either way, and both outcomes are checked below.
    if (gl_info.s3tc) {
      EXPECT_TRUE(all_compressed) << channels;
    }
    // The memory count must follow what was actually stored. Compressed levels are counted by the
    // sizes the driver reports and must come to less than the plain bytes. Plain RGB, for example,
    // is (4096 + 1024 + 256 + 64 + 16 + 4 + 1) * 3 = 16383.
    if (all_compressed) {
      EXPECT_EQ(memory, reported) << channels;
      EXPECT_LT(memory, plain) << channels;
    } else {
      EXPECT_EQ(memory, plain) << channels;
    }
    gl_texture_ops()->destroy(id);
  }
  // Not asked: stored as it is.
  Chain c = make_chain(16, 16, 3, 1);
  uint64_t memory = 0;
  uint32_t id = gl_texture_ops()->create(&c.upload, &memory);
  // The flag starts at 1, so a query that writes nothing fails the check.
  GLint compressed = 1;
  glBindTexture(GL_TEXTURE_2D, id);
  gl_texture_bindings_reset();
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  EXPECT_FALSE(compressed);
  gl_texture_ops()->destroy(id);
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlTextures, BindingSkipsTheBoundTextureAndCountsRealBinds) {
  Chain c = make_chain(2, 2, 3, 1);
  uint64_t memory = 0;
  uint32_t a = gl_texture_ops()->create(&c.upload, &memory);
  uint32_t b = gl_texture_ops()->create(&c.upload, &memory);
  render_stats_reset();
  struct Step {
    int unit;
    uint32_t id;
    int binds;  // counted so far
  };
  // The expected counts trace the steps. Binding a on unit 0 counts 1, and repeating it is
  // skipped. Binding b on unit 0 counts 2. Unit 1 keeps its own record, so b there counts 3, and
  // repeating it is skipped. Back on unit 0, b is already bound and is skipped. Binding 0 there is
  // a real change and counts 4.
  const Step steps[] = {{0, a, 1}, {0, a, 1}, {0, b, 2}, {1, b, 3},
                        {1, b, 3}, {0, b, 3}, {0, 0, 4}};
  for (const Step& s : steps) {
    gl_active_texture(s.unit);
    gl_bind_texture(s.id);
    EXPECT_EQ(render_stats.texture_binds, s.binds);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // GL_TEXTURE_BINDING_2D reports the binding of the active unit only.
    EXPECT_EQ((uint32_t)bound, s.id) << "unit " << s.unit;
  }
  // Deleting the bound texture unbinds it: binding 0 then costs nothing.
  gl_bind_texture(a);
  // The count is taken after a has been bound, so any later change comes only from binding 0.
  int32_t before = render_stats.texture_binds;
  gl_texture_ops()->destroy(a);
  gl_bind_texture(0);
  EXPECT_EQ(render_stats.texture_binds, before);
  gl_active_texture(0);
  gl_texture_ops()->destroy(b);
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlTextures, TheCacheUploadsThroughTheGlTable) {
  // texture_upload goes through whichever upload table is installed, and here that is the GL one.
  texture_set_upload_ops(gl_texture_ops());
  std::vector<uint8_t> level0(8 * 8 * 4);
  for (size_t i = 0; i < level0.size(); i++) level0[i] = (uint8_t)(i * 7);
  MipChain chain;
  memset(&chain, 0, sizeof chain);
  ASSERT_TRUE(mip_chain_build(level0.data(), 8, 8, 4, false, &chain));
  // An 8x8 level 0 gives the levels 8x8, 4x4, 2x2 and 1x1.
  ASSERT_EQ(chain.level_count, 4);
  uint64_t memory = 0;
  uint32_t id = texture_upload(&chain, true, true, false, &memory);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(glIsTexture(id));
  // The pixel counts per level are 64 + 16 + 4 + 1 = 85, times 4 channels gives 340 bytes.
  EXPECT_EQ(memory, (uint64_t)(64 + 16 + 4 + 1) * 4);
  for (int l = 0; l < chain.level_count; l++) {
    int32_t w = 0, h = 0;
    const uint8_t* px = mip_level(&chain, l, &w, &h);
    EXPECT_EQ(read_level(id, l, 4), std::vector<uint8_t>(px, px + (size_t)w * h * 4)) << l;
  }
  // texture_unload is given the same memory count that the upload reported.
  texture_unload(id, memory);
  EXPECT_FALSE(glIsTexture(id));
  mip_chain_free(&chain);
}

}  // namespace
