// The fonts without a screen: glyphs cut from marker pictures, measuring,
// the glyph quads and colours a text with escapes turns into, digits painted
// into plate pictures, and the shipped font pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"
#include "render/font.h"
#include "render/texture.h"
#include "tests/gamedata_fixture.h"
#include "tests/test_helpers.h"

namespace {

const uint8_t MARK[4] = {255, 0, 255, 255};

// A transparent white picture with marker pixels at the given places.
struct Picture {
  int32_t w, h;
  uint8_t* rgba;
  Picture(int32_t width, int32_t height) : w(width), h(height) {
    rgba = (uint8_t*)mem_alloc((size_t)w * h * 4);
    for (int32_t i = 0; i < w * h; i++) {
      rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
      rgba[i * 4 + 3] = 0;
    }
  }
  void set(int32_t x, int32_t y, const uint8_t c[4]) { memcpy(rgba + (y * w + x) * 4, c, 4); }
  void mark(int32_t x, int32_t y) { set(x, y, MARK); }
};

void expect_glyph(const Font& f, char c, float l, float t, float r, float b, float advance) {
  SCOPED_TRACE(std::string("glyph ") + c);
  const float* g = f.glyph[(unsigned char)c];
  EXPECT_FLOAT_EQ(g[0], l);
  EXPECT_FLOAT_EQ(g[1], t);
  EXPECT_FLOAT_EQ(g[2], r);
  EXPECT_FLOAT_EQ(g[3], b);
  EXPECT_FLOAT_EQ(f.advance[(unsigned char)c], advance);
}

// The quads of one text: each quad's first corner and colour.
struct Captured {
  struct Quad {
    float x, line, right;
    float colour[4];
    float s0, t0;
  };
  std::vector<Quad> quads;
  std::vector<int> flushes;
  std::vector<uint32_t> first_indices;
};

void capture_flush(TextBatch* batch, void* user) {
  Captured* c = (Captured*)user;
  c->flushes.push_back(batch->quads);
  for (int32_t q = 0; q < batch->quads; q++) {
    Captured::Quad quad;
    // Corner 2 is (x, line), corner 1 is (x + a, line + 1).
    quad.x = batch->positions[(q * 4 + 2) * 3];
    quad.line = batch->positions[(q * 4 + 2) * 3 + 1];
    quad.right = batch->positions[(q * 4 + 1) * 3];
    memcpy(quad.colour, batch->colours + q * 16, sizeof quad.colour);
    quad.s0 = batch->texcoords[q * 8];
    quad.t0 = batch->texcoords[q * 8 + 1];
    c->quads.push_back(quad);
  }
  if (c->first_indices.empty())
    c->first_indices.assign(batch->indices, batch->indices + (batch->quads >= 2 ? 12 : 6));
}

// A font whose letters are 0.5 wide, space 0.25.
Font test_font() {
  Font f = {};
  font_clear(&f);
  for (int c = 33; c < 127; c++) {
    f.advance[c] = 0.5f;
    f.glyph[c][0] = c / 256.0f;
    f.glyph[c][2] = (c + 1) / 256.0f;
    f.glyph[c][3] = 1;
  }
  f.advance[(unsigned char)' '] = 0.25f;
  return f;
}

Captured emit(const Font& f, const char* text, int32_t flags, float r = 0.2f, float g = 0.4f,
              float b = 0.6f, float a = 0.5f) {
  static TextBatch batch;
  Captured c;
  batch.quads = 0;
  batch.flush = capture_flush;
  batch.user = &c;
  text_emit(f, r, g, b, a, text, flags, &batch);
  return c;
}

}  // namespace

// ---------------------------------------------------------------- cutting

TEST(FontCut, CellsFollowTheMarkersBandByBand) {
  // Row 0 markers at x 0 and 6; a second band from y 4 with a marker at x 5.
  Picture p(12, 8);
  p.mark(0, 0);
  p.mark(6, 0);
  p.mark(0, 4);
  p.mark(5, 4);
  // Ink in the marker colour inside a cell is not a marker.
  p.mark(3, 2);
  Font f = {};
  ASSERT_TRUE(font_cut(&f, p.rgba, 12, 8, "ab-c"));
  expect_glyph(f, 'a', 0, 0, 0.5f, 0.5f, 1.5f);
  // The cell reaching a band's right edge is never cut: "b" opens band two,
  // and after its one cell "-" finds it used up and wraps to the first band.
  expect_glyph(f, 'b', 0, 0.5f, 5.0f / 12, 1, 1.25f);
  expect_glyph(f, '-', 0, 0, 0.5f, 0.5f, 1.5f);
  expect_glyph(f, 'c', 0, 0.5f, 5.0f / 12, 1, 1.25f);
  // The space takes the hyphen's width; codes not in the font 2/3.
  EXPECT_FLOAT_EQ(f.advance[(unsigned char)' '], 1.5f);
  EXPECT_FLOAT_EQ(f.advance[(unsigned char)'z'], 2.0f / 3);
  EXPECT_FLOAT_EQ(f.glyph[(unsigned char)'z'][2], 0);
  // Markers cleared, the marker-coloured ink kept, the chain rebuilt.
  ASSERT_EQ(f.pixels.level_count, mip_level_count(12, 8));
  const uint8_t* px = f.pixels.pixels;
  const uint8_t cleared[4] = {255, 255, 255, 0};
  for (auto [x, y] : {std::pair{0, 0}, {6, 0}, {0, 4}, {5, 4}})
    EXPECT_EQ(memcmp(px + (y * 12 + x) * 4, cleared, 4), 0) << x << "," << y;
  EXPECT_EQ(memcmp(px + (2 * 12 + 3) * 4, MARK, 4), 0);
  font_free(&f);
}

TEST(FontCut, ATopRowWithoutMarkersIsOneCellAsWideAsThePicture) {
  Picture p(20, 5);
  p.mark(0, 0);
  Font f = {};
  ASSERT_TRUE(font_cut(&f, p.rgba, 20, 5, "x"));
  expect_glyph(f, 'x', 0, 0, 1, 1, 4);
  font_free(&f);
}

TEST(FontCut, AMissingPictureLeavesNoGlyphsAndSaysSo) {
  TempDir root;
  ScopedEnv home("RT_HOME", root.path.c_str());
  ScopedEnv xdg("XDG_DATA_HOME", (root.path + "/xdg").c_str());
  file_list_free();
  Font f = {};
  EXPECT_FALSE(font_build(&f, "@no-such-font.png", "abc"));
  EXPECT_EQ(f.pixels.level_count, 0);
  EXPECT_FLOAT_EQ(f.advance[(unsigned char)'a'], 2.0f / 3);
  EXPECT_STREQ(message_history_line(message_history, 0), "Can't open font '@no-such-font.png'");
  file_list_free();
}

// ---------------------------------------------------------------- measuring

TEST(TextWidth, TabsLinesAndEscapesFollowTheRules) {
  Font f = test_font();
  struct Case {
    const char* text;
    float width;
  } cases[] = {
      {"", 0},
      {"ab", 1.0f},
      {"a b", 1.25f},
      {"a\tb", 2.0f + 0.5f},      // tab stop at 8 spaces = 2
      {"abcde\tb", 4.0f + 0.5f},  // past the first stop: the second
      {"abc\nde", 1.0f},          // the last line
      {"abc\rd", 0.5f},
      {"\x1b[1;31mab\x1b[0m", 1.0f},
      {"a\x1b[31", 0.5f},  // cut off: the text ends there
      {"a\x1b"
       "Xb",
       1.0f},  // ESC without "[": "X" ends it
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(text_width_in(&f, c.text), c.width) << c.text;
}

// ---------------------------------------------------------------- colours

TEST(TextColour, EscapesSetThePaletteBoldAndCallerColours) {
  Font f = test_font();
  struct Case {
    const char* text;
    int32_t flags;
    float r, g, b;
  } cases[] = {
      {"\x1b[1;31mX", TEXT_PLAIN, 1, 0, 0},
      {"\x1b[31mX", TEXT_PLAIN, 0.75f, 0, 0},
      {"\x1b[31m\x1b[mX", TEXT_PLAIN, 0.2f, 0.4f, 0.6f},
      {"\x1b[31m\x1b[0mX", TEXT_PLAIN, 0.2f, 0.4f, 0.6f},
      {"\x1b[1mX", TEXT_PLAIN, 0.45f, 0.65f, 0.85f},  // bold caller colour
      {"\x1b[1;22mX", TEXT_PLAIN, 0.2f, 0.4f, 0.6f},
      {"\x1b[1;37mX", TEXT_PLAIN, 1, 1, 1},
      {"\x1b[44mX", TEXT_PLAIN, 0.2f, 0.4f, 0.6f},   // background: not in a text pass
      {"\x1b[31mX", TEXT_SHADOW, 0.2f, 0.4f, 0.6f},  // foreground: not in a shadow pass
      {"\x1b[44mX", TEXT_SHADOW, 0, 0, 0.75f},
      {"\x1b[31;99mX", TEXT_PLAIN, 0.75f, 0, 0},    // unknown codes change nothing
      {"\x1b[31KX", TEXT_PLAIN, 0.2f, 0.4f, 0.6f},  // not "m": nothing
      {"\x1b[31mX", TEXT_PLAIN | TEXT_RAW, 0.2f, 0.4f, 0.6f},
      {"X", 3, 0.75f, 0.75f, 0},  // palette index from the flags
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " flags " + std::to_string(c.flags));
    Captured out = emit(f, c.text, c.flags);
    ASSERT_EQ(out.quads.size(), 1u);
    EXPECT_FLOAT_EQ(out.quads[0].colour[0], c.r);
    EXPECT_FLOAT_EQ(out.quads[0].colour[1], c.g);
    EXPECT_FLOAT_EQ(out.quads[0].colour[2], c.b);
    EXPECT_FLOAT_EQ(out.quads[0].colour[3], 0.5f);  // alpha is always the caller's
    EXPECT_FLOAT_EQ(out.quads[0].x, 0);             // escapes take no room
  }
}

TEST(TextColour, MalformedEscapesNeverReadPastTheEnd) {
  Font f = test_font();
  // Escapes cut off by the end: the text ends there.
  EXPECT_EQ(emit(f, "ab\x1b", TEXT_PLAIN).quads.size(), 2u);
  EXPECT_EQ(emit(f, "ab\x1b[", TEXT_PLAIN).quads.size(), 2u);
  EXPECT_EQ(emit(f, "ab\x1b[1;3", TEXT_PLAIN).quads.size(), 2u);
  // A long list of parameters: the first 64 count, the rest are skipped
  // with the sequence.
  std::string many = "\x1b[";
  for (int i = 0; i < 200; i++) many += "31;";
  many += "32mX";
  Captured c = emit(f, many.c_str(), TEXT_PLAIN);
  ASSERT_EQ(c.quads.size(), 1u);
  EXPECT_FLOAT_EQ(c.quads[0].colour[0], 0.75f);
  // Huge numbers, a parameter that is not a number.
  Captured huge = emit(f, "\x1b[99999999999999999999mX\x1b[;32mY", TEXT_PLAIN);
  ASSERT_EQ(huge.quads.size(), 2u);
  EXPECT_FLOAT_EQ(huge.quads[0].colour[0], 0.2f);
  EXPECT_FLOAT_EQ(huge.quads[1].colour[1], 0.4f);  // list ended at ";": a reset
}

// ---------------------------------------------------------------- layout

TEST(TextQuads, PlacesLinesTabsAndBatches) {
  Font f = test_font();
  EXPECT_TRUE(emit(f, "   ", TEXT_PLAIN).quads.empty());
  EXPECT_TRUE(emit(f, " \t\r\n ", TEXT_PLAIN).flushes.empty());

  Captured tab = emit(f, "a\tb", TEXT_PLAIN);
  ASSERT_EQ(tab.quads.size(), 2u);
  EXPECT_FLOAT_EQ(tab.quads[1].x, 8 * 0.25f);

  Captured lines = emit(f, "ab\ncd e\rf", TEXT_PLAIN);
  ASSERT_EQ(lines.quads.size(), 6u);
  EXPECT_FLOAT_EQ(lines.quads[0].line, 0);
  EXPECT_FLOAT_EQ(lines.quads[2].line, -1);
  EXPECT_FLOAT_EQ(lines.quads[2].x, 0);
  EXPECT_FLOAT_EQ(lines.quads[4].x, 1.25f);  // "c", "d", a space
  EXPECT_FLOAT_EQ(lines.quads[5].x, 0);      // after the carriage return
  EXPECT_FLOAT_EQ(lines.quads[0].right, 0.5f);
  EXPECT_FLOAT_EQ(lines.quads[1].s0, 'b' / 256.0f);

  // 300 glyphs: one full batch and the rest; triangles (3rd, 2nd, 1st),
  // (3rd, 4th, 2nd) of each quad.
  std::string long_text(300, 'x');
  Captured many = emit(f, long_text.c_str(), TEXT_PLAIN);
  EXPECT_EQ(many.flushes, (std::vector<int>{256, 44}));
  EXPECT_EQ(many.first_indices, (std::vector<uint32_t>{2, 1, 0, 2, 3, 1, 6, 5, 4, 6, 7, 5}));
  EXPECT_FLOAT_EQ(many.quads[299].x, 299 * 0.5f);

  // A code outside the font advances 2/3 with an empty glyph.
  Captured odd = emit(f, "\x80x", TEXT_PLAIN);
  ASSERT_EQ(odd.quads.size(), 2u);
  EXPECT_FLOAT_EQ(odd.quads[1].x, 2.0f / 3);
}

// ---------------------------------------------------------------- digits into pictures

namespace {

// Digit fonts of 10 x 10 (normal) and 5 x 10 (condensed) cells, each glyph
// inked black at full alpha except its top row and left column.
void make_digit_font(Font* font, int32_t cell) {
  const uint8_t black[4] = {0, 0, 0, 255};
  Picture p(cell * 10 + 1, 10);
  for (int d = 0; d < 10; d++) {
    p.mark(d * cell, 0);
    for (int y = 1; y < 10; y++)
      for (int x = d * cell + 1; x < (d + 1) * cell; x++) p.set(x, y, black);
  }
  p.mark(cell * 10, 0);
  ASSERT_TRUE(font_cut(font, p.rgba, p.w, p.h, "0123456789"));
}

struct DigitFonts : testing::Test {
  void SetUp() override {
    make_digit_font(&fonts.digits, 10);
    make_digit_font(&fonts.condensed_digits, 5);
  }
  void TearDown() override {
    font_free(&fonts.digits);
    font_free(&fonts.condensed_digits);
  }
  static std::vector<uint8_t> blank(int32_t w, int32_t h) {
    std::vector<uint8_t> image((size_t)w * h * 4, 255);
    for (size_t i = 3; i < image.size(); i += 4) image[i] = 0;
    return image;
  }
  // Inked columns and rows (alpha > 0) as a bounding box.
  static void ink_box(const std::vector<uint8_t>& image, int32_t w, int32_t h, int box[4]) {
    box[0] = w, box[1] = h, box[2] = -1, box[3] = -1;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (image[(y * w + x) * 4 + 3] > 0) {
          box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
          box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
        }
  }
};

}  // namespace

TEST_F(DigitFonts, DigitsArePaintedCentredAndBlendedByTheirAlpha) {
  std::vector<uint8_t> image = blank(64, 32);
  draw_text_into_image(image.data(), 64, 32, 1, 1, 1, 1, "01");
  // 20 x 10 pixels of glyphs from (22, 11); each glyph's ink from its second
  // row and column.
  int box[4];
  ink_box(image, 64, 32, box);
  EXPECT_EQ(box[0], 23);
  EXPECT_EQ(box[1], 12);
  EXPECT_EQ(box[2], 41);
  EXPECT_EQ(box[3], 20);
  const uint8_t* inked = &image[(12 * 64 + 23) * 4];
  EXPECT_EQ(inked[0], 0);
  EXPECT_EQ(inked[3], 255);
  // Half alpha: half the ink, alpha squared (0.25) over a clear pixel; the
  // colour multipliers scale the source colour (black stays black).
  std::vector<uint8_t> half = blank(64, 32);
  draw_text_into_image(half.data(), 64, 32, 0.5f, 1, 1, 0.5f, "0");
  const uint8_t* p = &half[(12 * 64 + 28) * 4];
  EXPECT_EQ(p[0], 128);
  EXPECT_EQ(p[3], 64);
}

TEST_F(DigitFonts, ANumberWiderThanNineEighthsOfThePictureUsesTheCondensedFont) {
  // Three digits are 30 pixels: too wide for 9/8 of 24, so 15 condensed.
  std::vector<uint8_t> image = blank(24, 16);
  draw_text_into_image(image.data(), 24, 16, 1, 1, 1, 1, "123");
  int box[4];
  ink_box(image, 24, 16, box);
  EXPECT_EQ(box[0], 12 - 7 + 1);
  EXPECT_EQ(box[2], 12 - 7 + 14);
  // Two digits (20) fit within 9/8 of 24 (27): the normal font, clipped to
  // the picture without writing outside it.
  std::vector<uint8_t> tight = blank(18, 16);
  draw_text_into_image(tight.data(), 18, 16, 1, 1, 1, 1, "12");
  ink_box(tight, 18, 16, box);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 17);
  // Nothing without the digit font, and nothing for an empty text.
  font_free(&fonts.digits);
  std::vector<uint8_t> none = blank(24, 16);
  draw_text_into_image(none.data(), 24, 16, 1, 1, 1, 1, "1");
  EXPECT_EQ(none, blank(24, 16));
}

TEST_F(DigitFonts, ThePlateTakesItsColoursAndClearEdgesOnEveryLevel) {
  const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  MipChain chain;
  ASSERT_TRUE(mask_picture("7", 32, 32, red, blue, &chain));
  ASSERT_EQ(chain.level_count, 6);
  const uint8_t* px = chain.pixels;
  // Digit ink (source black) in the dark colour, the rest in the light one.
  const uint8_t* ink = px + (14 * 32 + 16) * 4;
  EXPECT_EQ(ink[0], 0);
  EXPECT_EQ(ink[2], 255);
  EXPECT_EQ(ink[3], 255);
  const uint8_t* paper = px + (4 * 32 + 4) * 4;
  EXPECT_EQ(paper[0], 255);
  EXPECT_EQ(paper[2], 0);
  EXPECT_EQ(paper[3], 0);
  const uint8_t clear[4] = {255, 255, 255, 0};
  for (int32_t level = 0; level < chain.level_count; level++) {
    int32_t w, h;
    const uint8_t* l = mip_level(&chain, level, &w, &h);
    for (int32_t x = 0; x < w; x++) {
      EXPECT_EQ(memcmp(l + x * 4, clear, 4), 0) << level;
      EXPECT_EQ(memcmp(l + ((h - 1) * w + x) * 4, clear, 4), 0) << level;
    }
  }
  mip_chain_free(&chain);
  EXPECT_FALSE(mask_picture("7", 0, 32, red, blue, &chain));
}

// ---------------------------------------------------------------- shipped fonts

using ShippedFonts = ShippedGameData;

TEST_F(ShippedFonts, TheFontPicturesCutIntoEveryCharacter) {
  char chars[100];
  int n = 0;
  for (int c = 33; c <= 126; c++) chars[n++] = (char)c;
  chars[n] = 0;
  Font text = {};
  ASSERT_TRUE(font_build(&text, "@font.png", chars));
  for (int c = 33; c <= 126; c++) {
    EXPECT_GT(text.glyph[c][2], text.glyph[c][0]) << (char)c;
    EXPECT_GT(text.advance[c], 0.1f) << (char)c;
    EXPECT_LT(text.advance[c], 1.5f) << (char)c;
  }
  EXPECT_GT(text.advance[(unsigned char)'W'], text.advance[(unsigned char)'i']);
  EXPECT_FLOAT_EQ(text.advance[(unsigned char)' '], text.advance[(unsigned char)'-']);
  font_free(&text);

  // A real plate: two digits centred in the normal font, five in the
  // condensed one still inside the plate.
  ASSERT_TRUE(font_build(&fonts.digits, "@numbers.png", "0123456789"));
  ASSERT_TRUE(font_build(&fonts.condensed_digits, "@numbers-condensed.png", "0123456789"));
  const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  for (const char* number : {"42", "12345"}) {
    SCOPED_TRACE(number);
    MipChain chain;
    ASSERT_TRUE(mask_picture(number, 128, 128, white, black, &chain));
    int left = 128, right = -1, top = 128, bottom = -1, dark = 0;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        const uint8_t* p = chain.pixels + (y * 128 + x) * 4;
        if (p[3] < 128 || p[0] > 64) continue;
        dark++;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    EXPECT_GT(dark, 500);
    EXPECT_NEAR((left + right) / 2.0, 63.5, 6);
    EXPECT_NEAR((top + bottom) / 2.0, 63.5, 8);
    EXPECT_GT(bottom - top, 60);
    mip_chain_free(&chain);
  }
  font_free(&fonts.digits);
  font_free(&fonts.condensed_digits);
}
