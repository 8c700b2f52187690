// Rider-number textures painted from the digit fonts.
#include <cstring>

#include "core/mem.h"
#include "render/font.h"
#include "render/texture.h"

namespace {

// Overwrites the outer ring of pixels of one row-major RGBA level (4 bytes per pixel) with white
// at alpha 0. It expects w and h of at least 1, and corner pixels are written twice. With w=4 and
// h=3 the loops touch pixels 0..3 and 8..11 (top and bottom rows), then the first and last pixel
// of each row.
void clear_border(uint8_t* level, int32_t w, int32_t h) {
  static const uint8_t clear[4] = {255, 255, 255, 0};
  for (int32_t x = 0; x < w; x++) {
    memcpy(level + (size_t)x * 4, clear, 4);
    memcpy(level + ((size_t)(h - 1) * w + x) * 4, clear, 4);
  }
  for (int32_t y = 0; y < h; y++) {
    memcpy(level + (size_t)y * w * 4, clear, 4);
    memcpy(level + ((size_t)y * w + (w - 1)) * 4, clear, 4);
  }
}

}  // namespace

bool mask_picture(const char* text, int32_t width, int32_t height, const uint8_t light[3],
                  const uint8_t dark[3], MipChain* out) {
  // The output is zeroed before any check, so on every false return the caller holds an empty
  // chain.
  memset(out, 0, sizeof *out);
  if (width <= 0 || height <= 0 || width > IMAGE_MAX_DIMENSION || height > IMAGE_MAX_DIMENSION)
    return false;
  size_t count = (size_t)width * height;
  uint8_t* rgba = (uint8_t*)mem_alloc(count * 4);
  if (!rgba) return false;
  // The canvas starts as transparent white, and the text drawing then marks the glyph pixels.
  for (size_t i = 0; i < count; i++) {
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
    rgba[i * 4 + 3] = 0;
  }
  draw_text_into_image(rgba, width, height, 1, 1, 1, 1, text);
  // Each colour channel v in 0..255 is mapped linearly from dark (v=0) to light (v=255), and alpha
  // is kept. With dark 0, light 200 and v 128 the result is 200*128/255 = 100 in integer division.
  // When light is below dark, the difference is negative and the division truncates toward zero.
  for (size_t i = 0; i < count; i++)
    for (int32_t k = 0; k < 3; k++) {
      int32_t v = rgba[i * 4 + k];
      rgba[i * 4 + k] = (uint8_t)(dark[k] + (light[k] - dark[k]) * v / 255);
    }
  bool ok = mip_chain_build(rgba, width, height, 4, false, out);
  // The working image is released before ok is checked, so the success path and the failure path
  // both free it.
  mem_free(rgba);
  if (!ok) return false;
  // Each mip level is a separate image, so every level gets its own transparent border.
  for (int32_t level = 0; level < out->level_count; level++) {
    int32_t w, h;
    uint8_t* pixels = mip_level(out, level, &w, &h);
    clear_border(pixels, w, h);
  }
  return true;
}

uint32_t texture_from_mask(const char* text, int32_t width, int32_t height, const uint8_t light[3],
                           const uint8_t dark[3], uint64_t* memory) {
  if (memory) *memory = 0;
  MipChain chain;
  // On failure this returns 0, and *memory stays 0 because it was cleared above.
  if (!mask_picture(text, width, height, light, dark, &chain)) return 0;
  uint32_t id = texture_upload(&chain, false, false, false, memory);
  mip_chain_free(&chain);
  return id;
}
