// Font cutting, measuring, glyph quads and digit painting (no GL here).
#include "render/font.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/mem.h"
#include "core/messages.h"

// Holds the shared fonts: text_width_in falls back to fonts.text, and draw_text_into_image uses
// fonts.digits or fonts.condensed_digits.
Fonts fonts;

// state_colour indexes this table with state & TEXT_PALETTE_MASK; entries 0 to 7 are the eight
// hues at 0.75 intensity, and entries 8 to 15 are the same hues at full intensity.
const float text_palette[16][3] = {
    {0, 0, 0},     {0.75f, 0, 0},     {0, 0.75f, 0},     {0.75f, 0.75f, 0},
    {0, 0, 0.75f}, {0.75f, 0, 0.75f}, {0, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f},
    {0, 0, 0},     {1, 0, 0},         {0, 1, 0},         {1, 1, 0},
    {0, 0, 1},     {1, 0, 1},         {0, 1, 1},         {1, 1, 1},
};

namespace {

// Advance, in line heights, of every character that font_cut does not cut; such characters also
// keep an all-zero glyph rectangle.
constexpr float UNKNOWN_ADVANCE = 2.0f / 3.0f;
// Numbers past this many in one escape sequence are not read as parameters.
constexpr int32_t MAX_ESCAPE_PARAMETERS = 64;

// True when the four RGBA bytes at (x, y) exactly equal the marker colour m; rows are width pixels
// of 4 bytes each.
bool is_marker(const uint8_t* rgba, int32_t width, int32_t x, int32_t y, const uint8_t m[4]) {
  return memcmp(rgba + ((size_t)y * width + x) * 4, m, 4) == 0;
}

// First x >= from in row y holding the marker, or width.
int32_t next_in_row(const uint8_t* rgba, int32_t width, int32_t y, int32_t from,
                    const uint8_t m[4]) {
  for (int32_t x = from; x < width; x++)
    if (is_marker(rgba, width, x, y, m)) return x;
  return width;
}

// First y >= from in column 0 holding the marker, or height.
int32_t next_in_column(const uint8_t* rgba, int32_t width, int32_t height, int32_t from,
                       const uint8_t m[4]) {
  for (int32_t y = from; y < height; y++)
    if (is_marker(rgba, width, 0, y, m)) return y;
  return height;
}

// Turns a marker pixel into fully transparent white.
void clear_pixel(uint8_t* rgba, int32_t width, int32_t x, int32_t y) {
  uint8_t* p = rgba + ((size_t)y * width + x) * 4;
  p[0] = p[1] = p[2] = 255;
  p[3] = 0;
}

// Markers out of the picture: in row 0 and every band's top row (the rows
// marked in column 0), every marker pixel; column 0 after the rows are known,
// the top-left pixel (the reference) last.
void clear_markers(uint8_t* rgba, int32_t width, int32_t height, const uint8_t m[4]) {
  // Row 0 is always scanned, and other rows only when column 0 marks them as a band top; starting
  // x at 1 leaves column 0 intact, so it still identifies the band tops until this pass ends.
  for (int32_t y = 0; y < height; y++) {
    if (y > 0 && !is_marker(rgba, width, 0, y, m)) continue;
    for (int32_t x = 1; x < width; x++)
      if (is_marker(rgba, width, x, y, m)) clear_pixel(rgba, width, x, y);
  }
  for (int32_t y = height - 1; y > 0; y--)
    if (is_marker(rgba, width, 0, y, m)) clear_pixel(rgba, width, 0, y);
  clear_pixel(rgba, width, 0, 0);
}

// RGBA copy of a decoded image's level 0 (mem_alloc'd).
uint8_t* image_rgba(const Image& image) {
  // Images with fewer than 3 channels copy their first channel into R, G and B; alpha comes only
  // from a fourth channel, otherwise it is 255.
  size_t count = (size_t)image.width * image.height;
  uint8_t* rgba = (uint8_t*)mem_alloc_or_die(count * 4);
  for (size_t i = 0; i < count; i++) {
    const uint8_t* s = image.pixels + i * image.channels;
    uint8_t* d = rgba + i * 4;
    if (image.channels >= 3) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    } else {
      d[0] = d[1] = d[2] = s[0];
    }
    d[3] = image.channels == 4 ? s[3] : 255;
  }
  return rgba;
}

// Maps a 0..1 texture coordinate back to a pixel index, e.g. 0.25 * 128 = 32.
int32_t round_product(float coordinate, int32_t size) {
  return (int32_t)lroundf(coordinate * size);
}

// Pixel rectangle of a glyph of a font with pixels.
void glyph_pixels(const Font& font, unsigned char c, int32_t* x, int32_t* y, int32_t* w,
                  int32_t* h) {
  const float* g = font.glyph[c];
  *x = round_product(g[0], font.width);
  *y = round_product(g[1], font.height);
  *w = round_product(g[2], font.width) - *x;
  *h = round_product(g[3], font.height) - *y;
}

// Pixel width sum and greatest height of the glyphs, used to centre digits; escape sequences add
// nothing, and a sequence cut off by the end of the text ends the scan.
void measure_digits(const Font& font, const char* text, int32_t* total, int32_t* tallest) {
  *total = 0;
  *tallest = 0;
  for (const char* p = text; p && *p;) {
    if (*p == TEXT_ESCAPE) {
      p = text_escape_end(p);
      continue;
    }
    int32_t x, y, w, h;
    glyph_pixels(font, (unsigned char)*p, &x, &y, &w, &h);
    *total += w;
    if (h > *tallest) *tallest = h;
    p++;
  }
}

uint8_t blend_byte(float value) {
  float v = roundf(value * 255);
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Next stop strictly right of x, with stops every 8 spaces: for a space of 0.5 the step is 4, so
// x=3 gives 4 and x=4 gives 8; a zero-width space leaves x unchanged.
float tab_stop(float x, float space) {
  float step = 8 * space;
  return step > 0 ? (floorf(x / step) + 1) * step : x;
}

// The colour escape at p (an ESC) applied to *state; returns the character
// after the sequence or nullptr when the text ends inside it.
const char* apply_escape(const char* p, int32_t* state) {
  const char* end = text_escape_end(p);
  // Sequences that are not CSI, and every sequence in raw text, are stepped over without any
  // effect.
  if (!end || (*state & TEXT_RAW) || p[1] != '[') return end;
  int32_t values[MAX_ESCAPE_PARAMETERS];
  int32_t count = 0;
  const char* q = p + 2;
  while (count < MAX_ESCAPE_PARAMETERS && *q >= '0' && *q <= '9') {
    int32_t v = 0;
    while (*q >= '0' && *q <= '9') {
      // Once a value reaches 100000, further digits are consumed but ignored.
      if (v < 100000) v = v * 10 + (*q - '0');
      q++;
    }
    values[count++] = v;
    if (*q != ';') break;
    q++;
  }
  // Only sequences ending in 'm' change colour; the parameters of any other sequence are parsed
  // and dropped. "ESC[m" with no numbers goes back to the caller's colour.
  if (end[-1] != 'm') return end;
  if (count == 0) *state = TEXT_CALLER_COLOUR;
  for (int32_t i = 0; i < count; i++) {
    int32_t code = values[i];
    // Bold is read again for each code, so in "ESC[1;31m" the 1 sets bold and the 31 then keeps it
    // alongside palette index 1.
    int32_t bold = *state & TEXT_BOLD;
    // Codes 30 to 37 apply only outside the shadow pass, and 40 to 47 only in it; either one
    // replaces the whole state with the palette index plus bold, which drops the caller-colour
    // flag.
    if (code == 0)
      *state = TEXT_CALLER_COLOUR;
    else if (code == 1)
      *state |= TEXT_BOLD;
    else if (code == 22)
      *state &= ~TEXT_BOLD;
    else if (code >= 30 && code <= 37 && !(*state & TEXT_SHADOW_PASS))
      *state = (code - 30) | bold;
    else if (code >= 40 && code <= 47 && (*state & TEXT_SHADOW_PASS))
      *state = (code - 40) | bold;
  }
  return end;
}

void state_colour(int32_t state, const float caller[3], float out[3]) {
  // Bold brightens the caller's colour by 0.25 per channel, capped at 1; palette colours are used
  // unchanged.
  if (state & TEXT_CALLER_COLOUR) {
    for (int32_t k = 0; k < 3; k++) {
      float v = caller[k] + ((state & TEXT_BOLD) ? 0.25f : 0.0f);
      out[k] = (state & TEXT_BOLD) && v > 1 ? 1 : v;
    }
  } else {
    memcpy(out, text_palette[state & TEXT_PALETTE_MASK], sizeof(float) * 3);
  }
}

void batch_flush(TextBatch* batch) {
  // The count is reset even when there is no flush callback, so the quads are then discarded.
  if (batch->quads > 0 && batch->flush) batch->flush(batch, batch->user);
  batch->quads = 0;
}

void batch_quad(TextBatch* batch, const Font& font, unsigned char c, float x, float line,
                const float colour[3], float alpha) {
  // Flushing first keeps the quad index below TEXT_BATCH_QUADS.
  if (batch->quads == TEXT_BATCH_QUADS) batch_flush(batch);
  int32_t q = batch->quads++;
  float a = font.advance[c];
  const float* g = font.glyph[c];
  // The quad is sized in line units: it is one advance wide and one line tall, with its top at
  // line + 1; the glyph's top texture row g[1] maps to the top corners.
  const float corners[4][2] = {{x, line + 1}, {x + a, line + 1}, {x, line}, {x + a, line}};
  const float tex[4][2] = {{g[0], g[1]}, {g[2], g[1]}, {g[0], g[3]}, {g[2], g[3]}};
  for (int32_t k = 0; k < 4; k++) {
    float* p = batch->positions + (q * 4 + k) * 3;
    p[0] = corners[k][0], p[1] = corners[k][1], p[2] = 0;
    batch->texcoords[(q * 4 + k) * 2] = tex[k][0];
    batch->texcoords[(q * 4 + k) * 2 + 1] = tex[k][1];
    float* col = batch->colours + (q * 4 + k) * 4;
    col[0] = colour[0], col[1] = colour[1], col[2] = colour[2], col[3] = alpha;
  }
  // Triangles (3rd, 2nd, 1st) and (3rd, 4th, 2nd).
  const uint32_t order[6] = {2, 1, 0, 2, 3, 1};
  for (int32_t k = 0; k < 6; k++) batch->indices[q * 6 + k] = (uint32_t)(q * 4) + order[k];
}

}  // namespace

void font_clear(Font* font) {
  for (int32_t c = 0; c < 256; c++) {
    font->glyph[c][0] = font->glyph[c][1] = font->glyph[c][2] = font->glyph[c][3] = 0;
    font->advance[c] = UNKNOWN_ADVANCE;
  }
}

void font_free(Font* font) { mip_chain_free(&font->pixels); }

// Takes ownership of rgba and frees it on every path. The top-left pixel's colour is the marker:
// markers in a band's top row divide glyph cells, and markers in column 0 start the next band.
bool font_cut(Font* font, uint8_t* rgba, int32_t width, int32_t height, const char* characters) {
  font_free(font);
  font_clear(font);
  font->width = width;
  font->height = height;
  if (!rgba || width <= 0 || height <= 0) {
    mem_free(rgba);
    return false;
  }
  uint8_t m[4];
  memcpy(m, rgba, 4);
  int32_t x0 = 0, y0 = 0;
  int32_t x1 = next_in_row(rgba, width, 0, 1, m);
  int32_t y1 = next_in_column(rgba, width, height, 1, m);
  for (const char* p = characters; p && *p; p++) {
    unsigned char c = (unsigned char)*p;
    // When the band row has no further marker, the next character goes to the next band, and after
    // the last band it wraps to the first. The strip after a row's last marker never becomes a
    // glyph.
    if (x1 == width) {
      y0 = y1 == height ? 0 : y1;
      x0 = 0;
      x1 = next_in_row(rgba, width, y0, 1, m);
      y1 = next_in_column(rgba, width, height, y0 + 1, m);
    }
    font->glyph[c][0] = (float)x0 / width;
    font->glyph[c][1] = (float)y0 / height;
    font->glyph[c][2] = (float)x1 / width;
    font->glyph[c][3] = (float)y1 / height;
    // The advance is the cell's width over its height, e.g. a 12 by 24 cell advances 0.5 line.
    font->advance[c] = (float)(x1 - x0) / (float)(y1 - y0);
    x0 = x1;
    x1 = next_in_row(rgba, width, y0, x0 + 1, m);
  }
  // Space always takes the advance of '-', whatever cell was cut for it.
  font->advance[(unsigned char)' '] = font->advance[(unsigned char)'-'];
  // Markers are removed before the mip levels are built, so they are not sampled as ink.
  clear_markers(rgba, width, height, m);
  bool ok = mip_chain_build(rgba, width, height, 4, false, &font->pixels);
  mem_free(rgba);
  return ok;
}

bool font_build(Font* font, const char* name, const char* characters) {
  // The font is cleared before reading, so a failed read leaves every character with an empty
  // glyph and the default advance.
  font_free(font);
  font_clear(font);
  Image image = {};
  if (!image_read(name, &image)) {
    print_messagef("Can't open font '%.512s'", name);
    return false;
  }
  uint8_t* rgba = image_rgba(image);
  int32_t width = image.width, height = image.height;
  image_free(&image);
  return font_cut(font, rgba, width, height, characters);
}

// ---------------------------------------------------------------- measuring

const char* text_escape_end(const char* p) {
  // Skips the ESC, an optional '[', and then bytes up to a final byte in '@'..'~'. "ESC[31m" ends
  // after 'm', and "ESCx" ends after 'x'; the result is nullptr when the string ends first.
  const char* q = p + 1;
  if (*q == '[') q++;
  while (*q && !(*q >= '@' && *q <= '~')) q++;
  return *q ? q + 1 : nullptr;
}

float text_width_in(const Font* font, const char* text) {
  if (!font) font = &fonts.text;
  // The result is the width after the last '\r' or '\n', not the widest line; tabs use the same
  // stops as text_emit.
  float x = 0, space = font->advance[(unsigned char)' '];
  for (const char* p = text; p && *p;) {
    unsigned char c = (unsigned char)*p;
    if (c == TEXT_ESCAPE) {
      p = text_escape_end(p);
      continue;
    }
    if (c == '\t')
      x = tab_stop(x, space);
    else if (c == '\n' || c == '\r')
      x = 0;
    else
      x += font->advance[c];
    p++;
  }
  return x;
}

float text_width(const char* text) { return text_width_in(&fonts.text, text); }

// ---------------------------------------------------------------- glyph quads

bool text_is_blank(const char* text) {
  for (const char* p = text; p && *p; p++)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  return true;
}

void text_emit(const Font& font, float red, float green, float blue, float alpha, const char* text,
               int32_t flags, TextBatch* batch) {
  // Blank or null text produces no quads and no call to flush.
  if (text_is_blank(text)) return;
  const float caller[3] = {red, green, blue};
  // x is measured in line heights, and each '\n' moves one line down by lowering line by 1; spaces
  // advance x without emitting a quad.
  float x = 0, line = 0, space = font.advance[(unsigned char)' '];
  // The caller's flags seed the state, so raw, shadow-pass and caller-colour settings hold from
  // the first character.
  int32_t state = flags;
  for (const char* p = text; p && *p;) {
    unsigned char c = (unsigned char)*p;
    if (c == TEXT_ESCAPE) {
      // Raw text keeps its flag through the sequence (nothing is interpreted).
      p = apply_escape(p, &state);
      continue;
    }
    p++;
    if (c == ' ') {
      x += space;
    } else if (c == '\r') {
      x = 0;
    } else if (c == '\n') {
      x = 0;
      line -= 1;
    } else if (c == '\t') {
      x = tab_stop(x, space);
    } else {
      float colour[3];
      state_colour(state, caller, colour);
      batch_quad(batch, font, c, x, line, colour, alpha);
      x += font.advance[c];
    }
  }
  batch_flush(batch);
}

// ---------------------------------------------------------------- digits into pictures

void draw_text_into_image(uint8_t* rgba, int32_t w, int32_t h, float red, float green, float blue,
                          float alpha, const char* text) {
  const Font* font = &fonts.digits;
  if (!rgba || font->pixels.level_count == 0) return;
  int32_t total, tallest;
  measure_digits(*font, text, &total, &tallest);
  // The condensed font is used when the digits are wider than 9/8 of the image: for w=64 the limit
  // is 72, so a total of 80 switches fonts if condensed digits are loaded.
  if (9 * w / 8 < total && fonts.condensed_digits.pixels.level_count > 0) {
    font = &fonts.condensed_digits;
    measure_digits(*font, text, &total, &tallest);
  }
  if (!text || !*text) return;
  const float multiplier[3] = {red, green, blue};
  const uint8_t* source = font->pixels.pixels;
  // Centring uses the measured size of whichever font was chosen.
  int32_t x = w / 2 - total / 2, y = h / 2 - tallest / 2;
  for (const char* p = text; *p; p++) {
    int32_t sx, sy, gw, gh;
    glyph_pixels(*font, (unsigned char)*p, &sx, &sy, &gw, &gh);
    for (int32_t j = 0; j < gh; j++) {
      int32_t dy = y + j, row = sy + j;
      // Pixels outside either the target image or the font picture are skipped.
      if (dy < 0 || dy >= h || row < 0 || row >= font->height) continue;
      for (int32_t i = 0; i < gw; i++) {
        int32_t dx = x + i, column = sx + i;
        if (dx < 0 || dx >= w || column < 0 || column >= font->width) continue;
        // The source is read at 4 bytes per pixel with a stride of font->width, matching the RGBA
        // data that font_cut builds from.
        const uint8_t* s = source + ((size_t)row * font->width + column) * 4;
        uint8_t* d = rgba + ((size_t)dy * w + dx) * 4;
        float a = s[3] / 255.0f * alpha;
        for (int32_t k = 0; k < 3; k++)
          d[k] = blend_byte(d[k] / 255.0f * (1 - a) + s[k] / 255.0f * multiplier[k] * a);
        d[3] = blend_byte(a * a + d[3] / 255.0f * (1 - a));
      }
    }
    x += gw;
  }
}
