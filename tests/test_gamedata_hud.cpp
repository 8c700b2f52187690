// The generated fonts and HUD pictures: each loads through the program's
// image reader and texture layer, the font sheets cut by the font module's
// glyph-cutting rules give one inked glyph box per character, the plate
// digits are dark ink, and the dial, gear display, pit board and title show
// what the HUD draws over them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "render/image.h"
#include "render/texture.h"
#include "tests/gamedata_fixture.h"
#include "tests/test_helpers.h"
#include "tools/datagen.h"

namespace {

const std::string BIN = RT_BINARY_DIR;

using GameDataHud = ShippedGameData;

struct Picture {
  Image img = {};
  bool ok;
  explicit Picture(const char* name) { ok = image_read(name, &img); }
  ~Picture() { image_free(&img); }
  const uint8_t* at(int x, int y) const {
    return img.pixels + ((size_t)y * img.width + x) * img.channels;
  }
};

struct GlyphBox {
  int x0, y0, x1, y1;
};

// The glyph-cutting rules of the font module: the top-left pixel is the
// marker; markers in column 0 start bands, markers in a band's top row start
// cells; a cell reaching the right edge ends the band.
std::vector<GlyphBox> cut_glyphs(const Picture& p, int count) {
  const int W = p.img.width, H = p.img.height;
  auto is_marker = [&](int x, int y) { return memcmp(p.at(x, y), p.at(0, 0), 4) == 0; };
  auto next_x = [&](int from, int row) {
    for (int x = from; x < W; x++)
      if (is_marker(x, row)) return x;
    return W;
  };
  auto next_y = [&](int from) {
    for (int y = from; y < H; y++)
      if (is_marker(0, y)) return y;
    return H;
  };
  std::vector<GlyphBox> boxes;
  int x0 = 0, y0 = 0, x1 = next_x(1, 0), y1 = next_y(1);
  for (int i = 0; i < count; i++) {
    if (x1 == W) {
      y0 = y1 == H ? 0 : y1;
      x0 = 0;
      x1 = next_x(1, y0);
      y1 = next_y(y0 + 1);
    }
    boxes.push_back({x0, y0, x1, y1});
    x0 = x1;
    x1 = next_x(x0 + 1, y0);
  }
  return boxes;
}

// Ink of a box: pixels with alpha, leaving out the marker row and column.
struct Ink {
  int pixels = 0;
  int min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1;
  double mean_colour = 0;  // of the inked pixels' red channel
};
Ink ink_in(const Picture& p, const GlyphBox& b) {
  Ink ink;
  for (int y = b.y0 + 1; y < b.y1; y++)
    for (int x = b.x0 + 1; x < b.x1; x++) {
      const uint8_t* px = p.at(x, y);
      if (px[3] < 128) continue;
      ink.pixels++;
      ink.mean_colour += px[0];
      ink.min_x = std::min(ink.min_x, x), ink.max_x = std::max(ink.max_x, x);
      ink.min_y = std::min(ink.min_y, y), ink.max_y = std::max(ink.max_y, y);
    }
  if (ink.pixels) ink.mean_colour /= ink.pixels;
  return ink;
}

}  // namespace

TEST_F(GameDataHud, EveryHudPictureLoadsFromTheTextureArchive) {
  struct Case {
    const char* name;
    int width, height, channels;
  };
  const Case cases[] = {{DG_FONT, 1024, 256, 4},
                        {DG_NUMBERS, 512, 128, 4},
                        {DG_NUMBERS_CONDENSED, 512, 128, 4},
                        {DG_HUD_TACH, 256, 256, 4},
                        {DG_HUD_SHIFTER, 256, 256, 4},
                        {DG_HUD_PITBOARD, 256, 256, 4},
                        {DG_HUD_TITLE, 1024, 512, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p(c.name);
    ASSERT_TRUE(p.ok) << image_last_error();
    EXPECT_EQ(p.img.width, c.width);
    EXPECT_EQ(p.img.height, c.height);
    EXPECT_EQ(p.img.channels, c.channels);
    // The program loads these with "!" (full detail).
    EXPECT_NE(texture_load((std::string("!") + c.name).c_str()), 0u);
    const FileEntry* e = file_list_find(dg_file(c.name));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(strstr(e->path, "textures.saf"), nullptr) << e->path;
  }
}

TEST_F(GameDataHud, FontSheetsCutIntoInkedGlyphsOfTheirCharacters) {
  struct Case {
    const char* name;
    const char* chars;
    bool dark_ink;
    int min_height;  // of the cells
  };
  const Case cases[] = {{DG_FONT, DG_FONT_CHARS, false, 32},
                        {DG_NUMBERS, "0123456789", true, 100},
                        {DG_NUMBERS_CONDENSED, "0123456789", true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p(c.name);
    ASSERT_TRUE(p.ok);
    int count = (int)strlen(c.chars);
    std::vector<GlyphBox> boxes = cut_glyphs(p, count);
    ASSERT_EQ((int)boxes.size(), count);
    for (int i = 0; i < count; i++) {
      SCOPED_TRACE(std::string("character ") + c.chars[i]);
      const GlyphBox& b = boxes[i];
      EXPECT_GE(b.y1 - b.y0, c.min_height);
      EXPECT_LT(b.x0, b.x1);
      // No box is reused or overlaps the one before it in its band.
      if (i > 0 && boxes[i - 1].y0 == b.y0) {
        EXPECT_EQ(boxes[i - 1].x1, b.x0);
      } else if (i > 0) {
        EXPECT_GT(b.y0, boxes[i - 1].y0);
        EXPECT_EQ(b.x0, 0);
      }
      Ink ink = ink_in(p, b);
      EXPECT_GT(ink.pixels, 8);
      // Ink colour: white for the text font (tinted when drawn), dark for
      // the plate digits (the plate's foreground colour).
      if (c.dark_ink)
        EXPECT_LT(ink.mean_colour, 40);
      else
        EXPECT_GT(ink.mean_colour, 215);
      // Advance of a sensible text width.
      double advance = double(b.x1 - b.x0) / (b.y1 - b.y0);
      EXPECT_GT(advance, 0.15);
      EXPECT_LT(advance, 1.2);
    }
    if (!c.dark_ink) {
      // Proportional: "W" wider than "i", "g" reaching lower than "a", "'" high up.
      auto box_of = [&](char ch) { return boxes[strchr(c.chars, ch) - c.chars]; };
      EXPECT_GT(box_of('W').x1 - box_of('W').x0, 2 * (box_of('i').x1 - box_of('i').x0));
      EXPECT_GT(ink_in(p, box_of('g')).max_y - box_of('g').y0,
                ink_in(p, box_of('a')).max_y - box_of('a').y0 + 4);
      EXPECT_LT(ink_in(p, box_of('\'')).max_y - box_of('\'').y0,
                (box_of('a').y1 - box_of('a').y0) / 2);
    }
  }
}

// A rider number is painted at the digit font's pixel size into a 128x128
// plate: two digits fit in the normal font, three at most just overflow its
// padding, and four switch to the condensed font (wider than 9/8 of the
// plate) and fit there.
TEST_F(GameDataHud, PlateDigitWidthsFitTheNumberPlate) {
  Picture normal(DG_NUMBERS), condensed(DG_NUMBERS_CONDENSED);
  ASSERT_TRUE(normal.ok && condensed.ok);
  std::vector<GlyphBox> n = cut_glyphs(normal, 10), c = cut_glyphs(condensed, 10);
  int widest_n = 0, widest_c = 0;
  for (int i = 0; i < 10; i++) {
    widest_n = std::max(widest_n, n[i].x1 - n[i].x0);
    widest_c = std::max(widest_c, c[i].x1 - c[i].x0);
    EXPECT_LT(c[i].x1 - c[i].x0, n[i].x1 - n[i].x0);
    // Tall digits: the ink fills most of the plate height.
    Ink ink = ink_in(normal, n[i]);
    EXPECT_GT(ink.max_y - ink.min_y, 80) << i;
  }
  const int plate = 128;
  EXPECT_LE(2 * widest_n, plate);
  EXPECT_LE(3 * widest_n, 9 * plate / 8);  // three digits keep the normal font
  EXPECT_GT(4 * widest_n, 9 * plate / 8);  // four take the condensed one
  EXPECT_LE(4 * widest_c, plate);
}

// Opaque dial inside its circle, clear corners; the red zone sits where the
// needle points at 12000 to 16000 rpm and not at low engine speeds.
TEST_F(GameDataHud, TachometerDialHasItsScaleAndRedZone) {
  Picture p(DG_HUD_TACH);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.at(2, 2)[3], 0);
  EXPECT_EQ(p.at(128, 128)[3], 255);
  auto at_rpm = [&](double rpm, double radius) {
    double a = (rpm * 0.000046875 - 0.375) * 2 * M_PI;
    return p.at((int)lround(128 + 128 * radius * sin(a)), (int)lround(128 - 128 * radius * cos(a)));
  };
  for (double rpm : {12250.0, 13750.0, 15250.0}) {  // between ticks
    const uint8_t* px = at_rpm(rpm, 0.83);
    EXPECT_GT(px[0], 150) << rpm;
    EXPECT_LT(px[1], 90) << rpm;
  }
  for (double rpm : {2250.0, 6250.0}) {  // between ticks: dark face
    const uint8_t* px = at_rpm(rpm, 0.83);
    EXPECT_LT(px[0], 90) << rpm;
  }
  // Major ticks are light.
  for (double rpm : {0.0, 4000.0, 8000.0}) EXPECT_GT(at_rpm(rpm, 0.85)[1], 180) << rpm;
}

// Each of the six gears has its own inked cell in the 3 x 3 grid.
TEST_F(GameDataHud, ShifterShowsSixGearCells) {
  Picture p(DG_HUD_SHIFTER);
  ASSERT_TRUE(p.ok);
  for (int cell = 0; cell < 9; cell++) {
    GlyphBox b = {cell % 3 * 256 / 3, cell / 3 * 256 / 3, (cell % 3 + 1) * 256 / 3,
                  (cell / 3 + 1) * 256 / 3};
    int inked = ink_in(p, b).pixels;
    if (cell < 6)
      EXPECT_GT(inked, 300) << cell;
    else
      EXPECT_EQ(inked, 0) << cell;
  }
}

// The band the HUD shows (t 0.1875 to 0.875) is a light board where the
// black writing goes, framed in black.
TEST_F(GameDataHud, PitBoardHasALightFaceForTheWriting) {
  Picture p(DG_HUD_PITBOARD);
  ASSERT_TRUE(p.ok);
  int light = 0, total = 0;
  // Where the number, the lap and the lap times are written.
  for (int y = 64; y < 200; y += 2)
    for (int x = 50; x < 240; x += 2) {
      const uint8_t* px = p.at(x, y);
      total++;
      light += px[3] == 255 && px[0] > 200 && px[1] > 200 && px[2] > 200;
    }
  EXPECT_EQ(light, total);
  EXPECT_LT(p.at(128, 52)[0], 60);  // the frame
  EXPECT_EQ(p.at(128, 52)[3], 255);
}

// Sky above, ground below, the name in warm colours near the top, and the
// dark strip for the build line along the bottom.
TEST_F(GameDataHud, TitlePictureHasSkyGroundNameAndBuildStrip) {
  Picture p(DG_HUD_TITLE);
  ASSERT_TRUE(p.ok);
  const uint8_t* sky = p.at(40, 20);
  EXPECT_GT(sky[2], sky[0] + 40);
  const uint8_t* ground = p.at(900, 440);
  EXPECT_GT(ground[0], ground[2] + 30);
  int warm = 0;
  for (int x = 200; x < 824; x += 2) {
    const uint8_t* px = p.at(x, 110);
    warm += px[0] > 200 && px[2] < 100;
  }
  EXPECT_GT(warm, 40);
  double strip = 0;
  for (int x = 0; x < 1024; x++) strip += p.at(x, 500)[0] + p.at(x, 500)[1] + p.at(x, 500)[2];
  EXPECT_LT(strip / (1024 * 3), 90);
}
