// Fuzzes font cutting and text: the first bytes give a small picture's size,
// the next ones its pixels (markers included), the rest is text with any
// escapes, measured, turned into glyph quads and painted into a plate.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/mem.h"
#include "render/font.h"
#include "render/texture.h"

namespace {

void ignore(TextBatch*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int32_t w = 1 + data[0] % 32, h = 1 + data[1] % 16;
  size_t bytes = (size_t)w * h * 4;
  data += 2, size -= 2;
  uint8_t* rgba = (uint8_t*)mem_alloc(bytes);
  if (!rgba) return 0;
  for (size_t i = 0; i < bytes; i++) rgba[i] = i < size ? data[i] : 0;
  size_t used = bytes < size ? bytes : size;
  std::string text((const char*)data + used, size - used);
  font_cut(&fonts.digits, rgba, w, h, "0123456789");
  // The text font shares the digit font's glyphs for the text calls.
  Font* f = &fonts.text;
  memcpy(f->glyph, fonts.digits.glyph, sizeof f->glyph);
  memcpy(f->advance, fonts.digits.advance, sizeof f->advance);
  volatile float width = text_width(text.c_str());
  (void)width;
  static TextBatch batch;
  batch.quads = 0;
  batch.flush = ignore;
  for (int32_t flags : {TEXT_PLAIN, TEXT_SHADOW, TEXT_PLAIN | TEXT_RAW})
    text_emit(*f, 1, 1, 1, 1, text.c_str(), flags, &batch);
  const uint8_t light[3] = {255, 255, 255}, dark[3] = {0, 0, 0};
  MipChain chain;
  if (mask_picture(text.c_str(), 1 + (int32_t)(size % 40), 1 + (int32_t)(size % 23), light, dark,
                   &chain))
    mip_chain_free(&chain);
  font_free(&fonts.digits);
  return 0;
}
