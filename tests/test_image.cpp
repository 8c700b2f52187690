// Image readers and writers: PNG colour conversions, transparency, info text,
// 16-bit grey and RGB round trips, PPM/PGM, the predictive V6/V7 raster, and
// the mip chain rules.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/mem.h"
#include "render/image.h"
#include "tests/test_helpers.h"

namespace {

// ---------------------------------------------------------------- PNG fixtures

struct PngFixture {
  // Defaults describe a 1x1 8-bit RGB image; rows must divide evenly into height slices, because
  // encode_png takes the row stride as rows.size() / height.
  int width = 1, height = 1;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlace = false;
  // For depths below 8 several pixels share a byte, high bits first, and 16-bit samples take two
  // bytes, high byte first, as PNG stores them.
  std::vector<uint8_t> rows;  // packed rows as PNG stores them
  std::vector<png_color> palette;
  // One alpha per palette entry, written as a tRNS chunk; palette entries beyond its end stay
  // opaque.
  std::vector<uint8_t> trns_alpha;  // palette transparency
  // When set, trns_value holds the single grey or RGB colour that reads back as fully transparent,
  // written through the colour form of tRNS.
  bool trns_colour = false;         // grey/RGB transparency colour
  png_color_16 trns_value = {};
  // text_before goes out ahead of the image data as uncompressed Comment chunks, text_after behind
  // it as compressed zTXt chunks.
  std::vector<std::string> text_before, text_after;
};

// libpng write callback: the io pointer is the std::string handed to png_set_write_fn, so every
// chunk libpng emits is appended and the whole file collects in memory.
void append_bytes(png_structp png, png_bytep data, size_t length) {
  auto* out = (std::string*)png_get_io_ptr(png);
  out->append((const char*)data, length);
}

// The order of calls places the chunks: header, palette, transparency and early text go out with
// png_write_info, then the rows, then the late text with png_write_end, so the reader sees text on
// both sides of the image data.
std::string encode_png(const PngFixture& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any write error; the fixture records a test failure and returns an
  // empty string, which the readers below refuse.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed writing the fixture";
    return "";
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Only palette fixtures set a palette, and a palette colour type cannot be written without one.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), (int)s.palette.size());
  if (!s.trns_alpha.empty())
    png_set_tRNS(png, info, s.trns_alpha.data(), (int)s.trns_alpha.size(), nullptr);
  // The colour form of tRNS passes no alpha table, only one png_color_16 value, so it fits grey
  // and RGB images.
  if (s.trns_colour) png_set_tRNS(png, info, nullptr, 0, (png_color_16p)&s.trns_value);
  // png_text entries keep pointers into s's strings and these arrays, so both must live until
  // png_write_end has run, which is why they are declared at function scope.
  std::vector<png_text> before(s.text_before.size()), after(s.text_after.size());
  for (size_t i = 0; i < before.size(); i++) {
    before[i] = {};
    before[i].compression = PNG_TEXT_COMPRESSION_NONE;
    before[i].key = (png_charp) "Comment";
    before[i].text = (png_charp)s.text_before[i].c_str();
  }
  // Set before png_write_info so these chunks are written ahead of the image data.
  if (!before.empty()) png_set_text(png, info, before.data(), (int)before.size());
  png_write_info(png, info);
  // Example: the interlaced case holds 189 bytes for 7 rows, giving 27 bytes per row;
  // png_write_image takes whole rows and writes the Adam7 passes itself, so interlaced fixtures
  // still supply plain rows.
  size_t row_bytes = s.rows.size() / s.height;
  std::vector<png_bytep> pointers(s.height);
  for (int y = 0; y < s.height; y++) pointers[y] = (png_bytep)s.rows.data() + row_bytes * y;
  png_write_image(png, pointers.data());
  // The late text is filled only after the rows, so png_write_end emits it behind the image data.
  for (size_t i = 0; i < after.size(); i++) {
    after[i] = {};
    after[i].compression = PNG_TEXT_COMPRESSION_zTXt;
    after[i].key = (png_charp) "Comment";
    after[i].text = (png_charp)s.text_after[i].c_str();
  }
  if (!after.empty()) png_set_text(png, info, after.data(), (int)after.size());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Wraps the bytes in a memory DataFile and lets image_read_stream choose the format by content;
// the file is closed whether or not the read worked.
bool read_memory(const std::string& bytes, Image* out) {
  DataFile* f = data_open_memory(bytes.data(), bytes.size(), false, false);
  bool ok = image_read_stream(f, nullptr, out);
  data_close(f);
  return ok;
}

// Copies width * height * channels bytes, for example 9 bytes for a 3x1 RGB image; only meaningful
// after a successful read.
std::vector<uint8_t> pixels_of(const Image& image) {
  return std::vector<uint8_t>(image.pixels,
                              image.pixels + (size_t)image.width * image.height * image.channels);
}

// ---------------------------------------------------------------- PNG reading

struct ColourCase {
  // channels and expected give the reader's output after conversion; label names the case in
  // SCOPED_TRACE.
  const char* label;
  PngFixture fixture;
  int channels;
  std::vector<uint8_t> expected;
};

PngFixture png_fixture(int w, int h, int type, int depth, std::vector<uint8_t> rows) {
  PngFixture s;
  s.width = w;
  s.height = h;
  s.color_type = type;
  s.bit_depth = depth;
  s.rows = std::move(rows);
  return s;
}

// Across the cases the rule is: grey is copied into R, G and B, a stored alpha keeps a fourth
// channel, 16-bit samples keep their high byte, palette indexes are looked up, and any tRNS adds
// an alpha channel.
std::vector<ColourCase> colour_cases() {
  std::vector<ColourCase> cases;
  cases.push_back({"grey 8",
                   png_fixture(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 100, 255}),
                   3,
                   {0, 0, 0, 100, 100, 100, 255, 255, 255}});
  // 1-bit grey: bits 1, 0 expand to 255, 0.
  cases.push_back(
      {"grey 1", png_fixture(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}), 3, {255, 255, 255, 0, 0, 0}});
  // 4-bit grey 0xA widens to 0xAA.
  cases.push_back({"grey 4",
                   png_fixture(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0xA3}),
                   3,
                   {0xAA, 0xAA, 0xAA, 0x33, 0x33, 0x33}});
  // The one sample 0x1234 keeps only its high byte, 0x12.
  cases.push_back(
      {"grey 16", png_fixture(1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34}), 3, {0x12, 0x12, 0x12}});
  // Grey 50 fills all three colour channels and alpha 128 stays as the fourth.
  cases.push_back({"grey alpha 8",
                   png_fixture(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {50, 128}),
                   4,
                   {50, 50, 50, 128}});
  // Samples 0x40FF and 0x8001 reduce to their high bytes 0x40 and 0x80.
  cases.push_back({"grey alpha 16",
                   png_fixture(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x40, 0xFF, 0x80, 0x01}),
                   4,
                   {0x40, 0x40, 0x40, 0x80}});
  cases.push_back({"rgb 8",
                   png_fixture(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}),
                   3,
                   {1, 2, 3, 4, 5, 6}});
  // 0xABCD, 0x0102 and 0xFEFF reduce to 0xAB, 0x01 and 0xFE.
  cases.push_back({"rgb 16",
                   png_fixture(1, 1, PNG_COLOR_TYPE_RGB, 16, {0xAB, 0xCD, 0x01, 0x02, 0xFE, 0xFF}),
                   3,
                   {0xAB, 0x01, 0xFE}});
  // Two rows of one pixel each, so the stride is 4 bytes and the bytes pass through unchanged.
  cases.push_back({"rgba 8",
                   png_fixture(1, 2, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}),
                   4,
                   {1, 2, 3, 4, 5, 6, 7, 8}});
  {
    // Indexes 2, 0, 1 pick the third, first and second palette colours in that order.
    PngFixture s = png_fixture(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 1});
    s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    cases.push_back({"palette 8", s, 3, {70, 80, 90, 10, 20, 30, 40, 50, 60}});
  }
  {
    // 2-bit indexes 3, 1, 0, 2 in one byte.
    PngFixture s = png_fixture(4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0xD2});
    // 0xD2 is binary 11 01 00 10, giving indexes 3, 1, 0, 2 and so colours 4, 2, 1, 3.
    s.palette = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    cases.push_back({"palette 2", s, 3, {4, 4, 4, 2, 2, 2, 1, 1, 1, 3, 3, 3}});
  }
  {
    // The alpha table makes the output four channels; index 0 takes alpha 77.
    PngFixture s = png_fixture(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1});
    s.palette = {{10, 20, 30}, {40, 50, 60}};
    s.trns_alpha = {77};  // entry 1 has no alpha entry: opaque
    cases.push_back({"palette tRNS", s, 4, {10, 20, 30, 77, 40, 50, 60, 255}});
  }
  {
    // Grey 7 equals the transparent colour and reads with alpha 0, while grey 8 is opaque.
    PngFixture s = png_fixture(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 8});
    s.trns_colour = true;
    s.trns_value.gray = 7;
    cases.push_back({"grey tRNS", s, 4, {7, 7, 7, 0, 8, 8, 8, 255}});
  }
  {
    // The second pixel, 4, 5, 6, equals the transparent colour and takes alpha 0; the first stays
    // at 255.
    PngFixture s = png_fixture(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
    s.trns_colour = true;
    s.trns_value.red = 4;
    s.trns_value.green = 5;
    s.trns_value.blue = 6;
    cases.push_back({"rgb tRNS", s, 4, {1, 2, 3, 255, 4, 5, 6, 0}});
  }
  {
    // Sizes 9 and 7 are not multiples of 8, so the Adam7 passes cover uneven parts of the image;
    // values i * 7 wrap modulo 256, and the expected pixels are the plain rows, so the reader must
    // put the passes back together.
    std::vector<uint8_t> rows;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 9 * 7 * 3; i++) rows.push_back((uint8_t)(i * 7));
    PngFixture s = png_fixture(9, 7, PNG_COLOR_TYPE_RGB, 8, rows);
    s.interlace = true;
    cases.push_back({"interlaced rgb", s, 3, rows});
  }
  return cases;
}

// Each fixture is decoded from memory; info must stay null because no text chunks are written and
// a memory read has no side file.
TEST(ImagePng, ColourTypesBecomeRgbOrRgba) {
  for (const ColourCase& c : colour_cases()) {
    SCOPED_TRACE(c.label);
    Image image;
    ASSERT_TRUE(read_memory(encode_png(c.fixture), &image)) << image_last_error();
    EXPECT_EQ(image.width, c.fixture.width);
    EXPECT_EQ(image.height, c.fixture.height);
    EXPECT_EQ(image.channels, c.channels);
    EXPECT_EQ(pixels_of(image), c.expected);
    EXPECT_EQ(image.info, nullptr);
    image_free(&image);
  }
}

// The info text joins all Comment chunks in file order with no separator, then appends the whole
// side file named after the image plus ".info".
TEST(ImagePng, InfoTextJoinsChunksAndSideFile) {
  TempDir dir;
  PngFixture s = png_fixture(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3});
  s.text_before = {"[mip_max_alpha]", "one "};
  s.text_after = {"[compress]"};
  write_file(dir.file("a.png"), encode_png(s));
  write_file(dir.file("a.png.info"), "[mip_custom]\n");
  Image image;
  ASSERT_TRUE(image_read(dir.file("a.png").c_str(), &image)) << image_last_error();
  ASSERT_NE(image.info, nullptr);
  // Traced: "[mip_max_alpha]" + "one " from before the data, "[compress]" from after it, then the
  // side file's "[mip_custom]\n".
  EXPECT_STREQ(image.info, "[mip_max_alpha]one [compress][mip_custom]\n");
  image_free(&image);

  // Only the side file.
  write_file(dir.file("b.png"), encode_png(png_fixture(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3})));
  // b.png carries no text chunks, so info is the side file's content alone.
  write_file(dir.file("b.png.info"), "side");
  ASSERT_TRUE(image_read(dir.file("b.png").c_str(), &image));
  ASSERT_NE(image.info, nullptr);
  EXPECT_STREQ(image.info, "side");
  image_free(&image);
}

// Each damaged input must fail, leave pixels null and leave a non-empty error message.
TEST(ImagePng, DamagedFilesFail) {
  std::string good =
      encode_png(png_fixture(4, 4, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(48, 9)));
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"truncated in the header", good.substr(0, 20)},
      {"truncated in the data", good.substr(0, good.size() - 30)},
      {"bad signature", "\x89PNX\r\n\x1a\n" + good.substr(8)},
      {"not an image", "hello world"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Image image;
    // The error is cleared first, so a non-empty message afterwards can only come from this read.
    image_set_error("%s", "");
    EXPECT_FALSE(read_memory(c.bytes, &image));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_STRNE(image_last_error(), "");
  }
  // A file cut after its image data still gives the image.
  std::string no_end = good.substr(0, good.size() - 12);
  // The last 12 bytes are the empty IEND chunk (length, type, CRC), so the image data is still
  // complete and the read is expected to succeed.
  Image image;
  ASSERT_TRUE(read_memory(no_end, &image)) << image_last_error();
  EXPECT_EQ(pixels_of(image), std::vector<uint8_t>(48, 9));
  image_free(&image);
}

TEST(ImagePng, HugeDimensionsAreRefused) {
  // IHDR claiming 100000 x 100000: refused before any allocation.
  PngFixture s = png_fixture(1, 1, PNG_COLOR_TYPE_GRAY, 8, {0});
  // Encoded as a valid 1x1 image; the size is changed afterwards.
  std::string bytes = encode_png(s);
  // Patch width/height (bytes 16..23) without fixing the CRC: libpng checks
  // the CRC of critical chunks, so build a valid one instead.
  std::string ihdr = bytes.substr(12, 17);  // "IHDR" + 13 data bytes
  // The 17 bytes hold the chunk type and the 13 IHDR data bytes, after the 8-byte signature and
  // the 4-byte length; width is at ihdr[4..7] and height at ihdr[8..11], both written big-endian.
  uint32_t big = 100000;
  for (int i = 0; i < 4; i++) ihdr[4 + i] = ihdr[8 + i] = (char)(big >> (24 - 8 * i));
  // The PNG CRC covers the chunk type and data but not the length, and zlib's crc32 is the same
  // CRC, so this value passes libpng's check.
  uint32_t crc = (uint32_t)crc32(0, (const Bytef*)ihdr.data(), (uInt)ihdr.size());
  std::string crc_bytes;
  for (int i = 0; i < 4; i++) crc_bytes += (char)(crc >> (24 - 8 * i));
  // Rebuilt as signature plus length (12 bytes), patched type and data (17), the new CRC (4), then
  // the rest of the file from offset 12 + 17 + 4 = 33.
  std::string patched = bytes.substr(0, 12) + ihdr + crc_bytes + bytes.substr(33);
  Image image;
  EXPECT_FALSE(read_memory(patched, &image));
  // The refusal must come through the PNG reader's error path, shown by "PNG error" in the
  // message.
  EXPECT_NE(std::string(image_last_error()).find("PNG error"), std::string::npos);
}

// ---------------------------------------------------------------- 16-bit grey and RGB writing

TEST(ImagePng, Grey16RoundTripIsExact) {
  TempDir dir;
  // The samples include 0 and 0xFFFF and pairs such as 255 and 256 that differ below the high
  // byte, so any narrowing to 8 bits would show.
  std::vector<uint16_t> samples = {0, 1, 255, 256, 0x8001, 0xFFFE, 0xFFFF, 0x1234, 42, 7, 9, 65000};
  std::string path = dir.file("sub/h.png");
  ASSERT_TRUE(image_write_png_grey16(path.c_str(), samples.data(), 4, 3)) << image_last_error();
  uint16_t* read = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(image_read_png_grey16(path.c_str(), &read, &w, &h)) << image_last_error();
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(std::vector<uint16_t>(read, read + 12), samples);
  // The buffer returned by the grey16 reader is released with mem_free.
  mem_free(read);

  // The file is a real 16-bit grey PNG.
  std::string bytes = read_file(path);
  ASSERT_GT(bytes.size(), 26u);
  // In IHDR the bit depth sits at offset 24 (signature 8, length 4, type 4, width 4, height 4) and
  // the colour type at 25.
  EXPECT_EQ((uint8_t)bytes[24], 16);  // bit depth
  EXPECT_EQ((uint8_t)bytes[25], 0);   // colour type grey
}

// The 16-bit grey reader accepts other kinds: 8-bit samples widen by 257 (0x12 becomes 0x1212),
// alpha is dropped, grey-valued RGB reads as its grey, palette indexes are looked up, and tRNS is
// ignored.
TEST(ImagePng, Grey16ReadsOtherKinds) {
  TempDir dir;
  struct Case {
    const char* label;
    PngFixture fixture;
    std::vector<uint16_t> expected;
  };
  PngFixture palette = png_fixture(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0});
  palette.palette = {{9, 9, 9}, {200, 200, 200}};
  PngFixture grey_trns = png_fixture(2, 1, PNG_COLOR_TYPE_GRAY, 8, {5, 6});
  grey_trns.trns_colour = true;
  grey_trns.trns_value.gray = 5;
  // 0xC0 at 2 bits holds 3 then 0, which widen to 0xFFFF and 0; the RGB pixels have equal
  // channels, so 80 reads as 80 * 257 = 20560 whatever the channel weighting.
  std::vector<Case> cases = {
      {"8-bit widened",
       png_fixture(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0x12, 0, 255}),
       {0x1212, 0, 0xFFFF}},
      {"2-bit grey", png_fixture(2, 1, PNG_COLOR_TYPE_GRAY, 2, {0xC0}), {0xFFFF, 0}},
      {"grey alpha drops alpha",
       png_fixture(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x40, 0}),
       {0x4040}},
      {"rgb grey colour",
       png_fixture(2, 1, PNG_COLOR_TYPE_RGB, 8, {80, 80, 80, 255, 255, 255}),
       {80 * 257, 0xFFFF}},
      {"rgba",
       png_fixture(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0, 0}),
       {0x1234}},
      {"palette", palette, {200 * 257, 9 * 257}},
      {"transparency ignored", grey_trns, {5 * 257, 6 * 257}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir.file("g.png");
    write_file(path, encode_png(c.fixture));
    uint16_t* read = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(image_read_png_grey16(path.c_str(), &read, &w, &h)) << image_last_error();
    EXPECT_EQ(w, c.fixture.width);
    EXPECT_EQ(std::vector<uint16_t>(read, read + w * h), c.expected);
    mem_free(read);
  }
  // w starts at 1, so the checks below show that a failed read resets both outputs.
  uint16_t* read = nullptr;
  int32_t w = 1, h = 1;
  EXPECT_FALSE(image_read_png_grey16(dir.file("missing.png").c_str(), &read, &w, &h));
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(w, 0);
}

TEST(ImagePng, RgbWriteReadsBack) {
  TempDir dir;
  std::vector<uint8_t> rgb;
  // Values i * 11 + 3 wrap modulo 256, so each byte of the 5x3 RGB image differs from its
  // neighbours.
  for (int i = 0; i < 5 * 3 * 3; i++) rgb.push_back((uint8_t)(i * 11 + 3));
  std::string path = dir.file("shot.png");
  ASSERT_TRUE(image_write_png_rgb(path.c_str(), rgb.data(), 5, 3));
  Image image;
  ASSERT_TRUE(image_read(path.c_str(), &image)) << image_last_error();
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.channels, 3);
  EXPECT_EQ(pixels_of(image), rgb);
  image_free(&image);

  // A zero width is refused, and so is a path whose parent is a regular file; neither failure may
  // leave x.png behind.
  EXPECT_FALSE(image_write_png_rgb(dir.file("x.png").c_str(), rgb.data(), 0, 3));
  write_file(dir.file("plain"), "a file, not a directory");
  EXPECT_FALSE(image_write_png_rgb(dir.file("plain/x.png").c_str(), rgb.data(), 5, 3));
  EXPECT_FALSE(file_exists(dir.file("x.png")));
}

// ---------------------------------------------------------------- PPM / PGM

struct PnmCase {
  const char* label;
  std::string bytes;
  int width, height, channels;
  std::vector<uint8_t> expected;
};

TEST(ImagePnm, ReadsAllFourKinds) {
  std::vector<PnmCase> cases = {
      {"P6 with comments",
       std::string("P6\n# made by hand\n2 # width\n1\n#max\n255\n") +
           std::string("\x01\x02\x03\xfd\xfe\xff", 6),
       2,
       1,
       3,
       {1, 2, 3, 253, 254, 255}},
      {"P6 whitespace byte that looks like data",
       std::string("P6 1 1 255\n\n\t ", 14),
       1,
       1,
       3,
       {'\n', '\t', ' '}},
      {"P3 text", "P3\n# c\n2 1\n255\n1 2 3\n# mid\n 4 5 6\n", 2, 1, 3, {1, 2, 3, 4, 5, 6}},
      {"P3 maxval 15", "P3 2 1 15 15 7 0 1 2 3", 2, 1, 3, {255, 119, 0, 17, 34, 51}},
      {"P6 maxval 100",
       std::string("P6 1 1 100\n") + std::string("\x64\x32\x00", 3),
       1,
       1,
       3,
       {255, 127, 0}},
      {"P6 16-bit samples",
       std::string("P6 1 1 65535\n") + std::string("\xff\xff\x80\x00\x00\x01", 6),
       1,
       1,
       3,
       {255, 127, 0}},
      {"P5",
       std::string("P5\n3 1\n255\n") + std::string("\x00\x80\xff", 3),
       3,
       1,
       1,
       {0, 128, 255}},
      {"P2 with maxval 3", "P2\n# grey\n2 2\n3\n0 1\n2 3\n", 2, 2, 1, {0, 85, 170, 255}},
  };
  // Each case is read twice: through the PNM reader directly and through read_memory, which must
  // pick the PNM reader from the content.
  for (const PnmCase& c : cases) {
    SCOPED_TRACE(c.label);
    DataFile* f = data_open_memory(c.bytes.data(), c.bytes.size(), false, false);
    Image image;
    ASSERT_TRUE(image_read_pnm_stream(f, &image)) << image_last_error();
    data_close(f);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.channels, c.channels);
    EXPECT_EQ(pixels_of(image), c.expected);
    image_free(&image);
    // Reading by content gives the same.
    ASSERT_TRUE(read_memory(c.bytes, &image)) << image_last_error();
    EXPECT_EQ(pixels_of(image), c.expected);
    image_free(&image);
  }
}

// An unknown magic gives the header message; any bad width, height or maxval (negative, zero,
// missing, letters or too large) gives the dimensions message.
TEST(ImagePnm, BadHeadersNameTheFault) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"other magic", "P7\n1 1\n255\n", "Can't parse PPM header"},
      {"no magic", "hello", "Can't parse PPM header"},
      {"empty", "", "Can't parse PPM header"},
      {"negative width", "P6\n-3 2\n255\n", "Can't get PPM dimensions"},
      {"negative height", "P3 3 -2 255", "Can't get PPM dimensions"},
      {"negative maximum", "P6 3 2 -1\n", "Can't get PPM dimensions"},
      {"zero width", "P6 0 2 255\n", "Can't get PPM dimensions"},
      {"missing numbers", "P6\n# only a comment\n", "Can't get PPM dimensions"},
      {"letters", "P5 x y 255", "Can't get PPM dimensions"},
      {"huge", "P6 100000 100000 255\n", "Can't get PPM dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DataFile* f = data_open_memory(c.bytes.data(), c.bytes.size(), false, false);
    Image image;
    EXPECT_FALSE(image_read_pnm_stream(f, &image));
    data_close(f);
    EXPECT_STREQ(image_last_error(), c.error);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

// Files that claim more pixels than they hold must fail both through image_read_pnm and through
// image_read.
TEST(ImagePnm, ShortDataFailsAndNamesWork) {
  TempDir dir;
  // Claims 1000 x 1000 but holds three bytes: fails without reading past.
  write_file(dir.file("short.ppm"), std::string("P6 1000 1000 255\n\x01\x02\x03", 20));
  Image image;
  EXPECT_FALSE(image_read_pnm(dir.file("short.ppm").c_str(), &image));
  EXPECT_FALSE(image_read(dir.file("short.ppm").c_str(), &image));
  // P3 with a sample missing.
  write_file(dir.file("short3.ppm"), "P3 1 1 255 1 2");
  EXPECT_FALSE(image_read(dir.file("short3.ppm").c_str(), &image));
  // A ".ppm" that starts with something else reports the PPM error.
  write_file(dir.file("bad.ppm"), "GIF89a");
  EXPECT_FALSE(image_read(dir.file("bad.ppm").c_str(), &image));
  EXPECT_STREQ(image_last_error(), "Can't parse PPM header");
  // A file that does not exist fails too.
  EXPECT_FALSE(image_read_pnm(dir.file("nothing.ppm").c_str(), &image));
  // Through a gzip-free plain path the good case reads.
  write_file(dir.file("ok.pgm"), std::string("P5 2 1 255\n\x07\x08", 13));
  // A binary grey file read by name comes back with one channel.
  ASSERT_TRUE(image_read(dir.file("ok.pgm").c_str(), &image));
  EXPECT_EQ(image.channels, 1);
  EXPECT_EQ(pixels_of(image), (std::vector<uint8_t>{7, 8}));
  image_free(&image);
}

// ---------------------------------------------------------------- V6 / V7

// The inverse of the predictive rule: stored byte = value - prediction.
std::string encode_v(const std::vector<uint8_t>& px, int w, int h, int channels) {
  // Numbers are separated by newlines with comment lines between them, and no maxval follows; "V7"
  // marks four channels and "V6" anything else.
  std::string out = channels == 4 ? "V7\n" : "V6\n";
  out += "# a comment\n" + std::to_string(w) + "\n# another\n" + std::to_string(h) + "\n";
  // Indexes the original pixels, so each prediction uses true values, the same ones the decoder
  // will have rebuilt at that point.
  auto at = [&](int x, int y, int c) { return (int)px[((size_t)y * w + x) * channels + c]; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) {
        // Prediction: the first pixel is 0, the rest of the first row comes from the left, the
        // first column from above, and every other sample is left + above - above-left, held to
        // 0..255.
        int pred;
        if (y == 0)
          pred = x == 0 ? 0 : at(x - 1, 0, c);
        else if (x == 0)
          pred = at(0, y - 1, c);
        else
          pred =
              std::min(255, std::max(0, at(x - 1, y, c) + at(x, y - 1, c) - at(x - 1, y - 1, c)));
        // A negative difference wraps through the uint8_t cast, for example value 10 with
        // prediction 200 stores 66, and the decoder adds modulo 256.
        out += (char)(uint8_t)(at(x, y, c) - pred);
      }
  return out;
}

// The sizes include single-row and single-column rasters, so the first-row and first-column rules
// are also tested alone, with 3 and 4 channels.
TEST(ImageV6, PredictionDecodesWhatTheInverseEncodes) {
  struct Case {
    int w, h, channels;
  } cases[] = {{1, 1, 3}, {5, 1, 3}, {1, 5, 4}, {7, 6, 3}, {8, 8, 4}, {13, 3, 4}};
  // A fixed seed makes the random pixels the same on every run.
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" +
                 std::to_string(c.channels));
    std::vector<uint8_t> px((size_t)c.w * c.h * c.channels);
    for (auto& v : px) {
      // Linear congruential step; uint32_t arithmetic wraps modulo 2^32.
      seed = seed * 1103515245 + 12345;
      // Extremes make the clamp of left + above - above-left matter.
      v = (seed >> 16) % 3 == 0 ? 255 : (seed >> 16) % 3 == 1 ? 0 : (uint8_t)(seed >> 20);
    }
    Image image;
    ASSERT_TRUE(read_memory(encode_v(px, c.w, c.h, c.channels), &image)) << image_last_error();
    EXPECT_EQ(image.width, c.w);
    EXPECT_EQ(image.height, c.h);
    EXPECT_EQ(image.channels, c.channels);
    EXPECT_EQ(pixels_of(image), px);
    image_free(&image);
  }
}

TEST(ImageV6, HandWorkedExample) {
  // 2x2 RGB: the first pixel is predicted 0, (1,0) by its left neighbour,
  // (0,1) by the one above, (1,1) by clamp(left + above - above-left).
  std::string bytes =
      std::string("V6 2 2\n") + std::string(
                                    "\xc8\xc8\x00"   // (0,0): 200, 200, 0
                                    "\x32\x32\x00"   // (1,0): +50 -> 250, 250, 0
                                    "\x42\x0a\x00"   // (0,1): 200+66=10 (mod), 200+10=210, 0
                                    "\x05\x03\x00",  // (1,1)
                                    12);
  Image image;
  ASSERT_TRUE(read_memory(bytes, &image)) << image_last_error();
  // (1,1) channel 0: clamp(10 + 250 - 200) = 60 + 5 = 65.
  // (1,1) channel 1: clamp(210 + 250 - 200) = 255 (clamped) + 3 = 2.
  EXPECT_EQ(pixels_of(image),
            (std::vector<uint8_t>{200, 200, 0, 250, 250, 0, 10, 210, 0, 65, 2, 0}));
  image_free(&image);
}

// Too few data bytes, a negative width, a comment with no numbers, and 4000x4000 with four data
// bytes must all fail with no pixels left.
TEST(ImageV6, ShortOrBadRastersFail) {
  const char* cases[] = {"V6 2 2\n\x01\x02", "V7 -1 2\n", "V6 #x\n", "V7 4000 4000\n1234"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Image image;
    EXPECT_FALSE(read_memory(c, &image));
    EXPECT_EQ(image.pixels, nullptr);
  }
}

// ---------------------------------------------------------------- mip chains

TEST(ImageMip, AveragingRules) {
  struct Case {
    const char* label;
    int w, h, channels;
    bool max_alpha;
    std::vector<uint8_t> src, expected;
  };
  // Worked numbers: 1+2+3+4 over 4 truncates to 2; weighted mixed gives (100*100 + 200*50) / 150 =
  // 133 and alpha 150 / 4 = 37; row pairs give alpha 255 / 2 = 127 and colour (7*10 + 9*30) / 40 =
  // 8 with alpha 40 / 2 = 20.
  std::vector<Case> cases = {
      {"rgb truncating average", 2, 2, 3, false, {1, 0, 9, 2, 0, 9, 3, 0, 9, 4, 1, 10}, {2, 0, 9}},
      {"grey", 2, 2, 1, false, {0, 1, 1, 1}, {0}},
      // Alpha sum 255 (neither 0 nor 1020): colours weighted by alpha.
      {"rgba weighted",
       2,
       2,
       4,
       false,
       {200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {200, 100, 50, 63}},
      {"rgba weighted mixed",
       2,
       2,
       4,
       false,
       {100, 0, 0, 100, 200, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0},
       {133, 0, 0, 37}},
      // All transparent: plain average.
      {"rgba zero alpha",
       2,
       2,
       4,
       false,
       {200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {50, 0, 0, 0}},
      // All opaque: plain average.
      {"rgba opaque",
       2,
       2,
       4,
       false,
       {10, 20, 30, 255, 20, 30, 40, 255, 30, 40, 50, 255, 41, 51, 61, 255},
       {25, 35, 45, 255}},
      {"rgba max alpha",
       2,
       2,
       4,
       true,
       {200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {200, 100, 50, 255}},
      // One pixel wide: pairs.
      {"column pairs",
       1,
       4,
       3,
       false,
       {0, 0, 0, 3, 3, 3, 10, 10, 10, 20, 21, 22},
       {1, 1, 1, 15, 15, 16}},
      {"row pairs rgba",
       4,
       1,
       4,
       false,
       {100, 0, 0, 255, 0, 0, 0, 0, 7, 7, 7, 10, 9, 9, 9, 30},
       {100, 0, 0, 127, 8, 8, 8, 20}},
  };
  // Each case reduces one level of c.w x c.h into out, whose size is set by the expected result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> out(c.expected.size());
    mip_reduce(c.src.data(), c.w, c.h, c.channels, c.max_alpha, out.data());
    EXPECT_EQ(out, c.expected);
  }
}

// Levels halve each side down to 1, never below: 8x2 gives 8x2, 4x1, 2x1, 1x1, four levels;
// 256x128 gives nine; the chain size sums level pixels, (16 + 4 + 2 + 1) * 3 bytes.
TEST(ImageMip, ChainLevelsAndSizes) {
  EXPECT_EQ(mip_level_count(1, 1), 1);
  EXPECT_EQ(mip_level_count(8, 2), 4);
  EXPECT_EQ(mip_level_count(256, 128), 9);
  EXPECT_EQ(mip_chain_bytes(8, 2, 3, 4), (size_t)(16 + 4 + 2 + 1) * 3);
  std::vector<uint8_t> px(8 * 2 * 3);
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 5);
  MipChain chain;
  ASSERT_TRUE(mip_chain_build(px.data(), 8, 2, 3, false, &chain));
  EXPECT_EQ(chain.level_count, 4);
  int32_t w, h;
  const int sizes[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
  for (int i = 0; i < 4; i++) {
    ASSERT_NE(mip_level(&chain, i, &w, &h), nullptr);
    EXPECT_EQ(w, sizes[i][0]);
    EXPECT_EQ(h, sizes[i][1]);
  }
  // An index past the last level returns null.
  EXPECT_EQ(mip_level(&chain, 4, &w, &h), nullptr);
  // Level 1 pixel 0 averages (0,0),(1,0),(0,1),(1,1) of level 0.
  uint8_t* l1 = mip_level(&chain, 1, nullptr, nullptr);
  // Row stride is 8 * 3 = 24 bytes, so pixels (1,0), (0,1) and (1,1) start at bytes 3, 24 and 27.
  EXPECT_EQ(l1[0], (px[0] + px[3] + px[24] + px[27]) / 4);
  // Level 2 is built from level 1 as pairs.
  uint8_t* l2 = mip_level(&chain, 2, nullptr, nullptr);
  // Level 1 is 4x1, so level 2 averages horizontal pairs, here pixels 0 and 1 at bytes 0 and 3.
  EXPECT_EQ(l2[0], (l1[0] + l1[3]) / 2);
  mip_chain_free(&chain);
}

TEST(ImageMip, CustomLevelsComeFromTheirBlocks) {
  // 8 x 12: level 0 is 8x8, level 1 (4x4) at (0,8), level 2 (2x2) at (4,8),
  // level 3 (1x1) at (4,10).
  Image image = {8, 12, 3, (uint8_t*)mem_alloc(8 * 12 * 3), nullptr};
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 8; x++)
      for (int c = 0; c < 3; c++) image.pixels[(y * 8 + x) * 3 + c] = (uint8_t)(y * 16 + x);
  MipChain chain;
  ASSERT_TRUE(mip_chain_from_custom(&image, &chain));
  EXPECT_EQ(chain.width, 8);
  EXPECT_EQ(chain.height, 8);
  ASSERT_EQ(chain.level_count, 4);
  int32_t w, h;
  uint8_t* l1 = mip_level(&chain, 1, &w, &h);
  EXPECT_EQ(w, 4);
  // Level 1 starts at (0,8), giving 8 * 16 + 0, and its last pixel (3,3) comes from (3,11).
  EXPECT_EQ(l1[0], 8 * 16 + 0);
  EXPECT_EQ(l1[(3 * 4 + 3) * 3], 11 * 16 + 3);
  uint8_t* l2 = mip_level(&chain, 2, &w, &h);
  EXPECT_EQ(w, 2);
  // Level 2 starts at (4,8); its pixel (1,1) comes from (5,9).
  EXPECT_EQ(l2[0], 8 * 16 + 4);
  EXPECT_EQ(l2[3 * 3], 9 * 16 + 5);
  uint8_t* l3 = mip_level(&chain, 3, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(l3[0], 10 * 16 + 4);
  mip_chain_free(&chain);

  // Heights that are not 3/2 of a level 0 are refused.
  for (int bad_height : {8, 13, 2}) {
    // other borrows image.pixels without owning them; only image is freed at the end.
    Image other = {8, bad_height, 3, image.pixels, nullptr};
    EXPECT_FALSE(mip_chain_from_custom(&other, &chain)) << bad_height;
  }
  image_free(&image);
}

// In these cases dropping stops once the smaller side reaches 128: 1024 skip 9 stays at 128, 128
// skip 1 drops nothing, and 512x256 skip 5 drops one level.
TEST(ImageMip, SkipAndLimitDropTopLevels) {
  struct Case {
    int w, h, skip;
    int expect_w, expect_h;
  } cases[] = {{1024, 1024, 1, 512, 512}, {1024, 1024, 3, 128, 128}, {1024, 1024, 9, 128, 128},
               {128, 128, 1, 128, 128},   {256, 128, 2, 256, 128},   {512, 256, 5, 256, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " skip " +
                 std::to_string(c.skip));
    std::vector<uint8_t> px((size_t)c.w * c.h * 3, 0);
    // One bright pixel makes the lower levels non-zero, so comparing against the wrong reference
    // level would show.
    px[0] = 255;
    MipChain chain;
    ASSERT_TRUE(mip_chain_build(px.data(), c.w, c.h, 3, false, &chain));
    MipChain reference;
    ASSERT_TRUE(mip_chain_build(px.data(), c.w, c.h, 3, false, &reference));
    // The return value counts the dropped levels and is used as the level index in the untouched
    // reference.
    int dropped = mip_chain_skip(&chain, c.skip);
    EXPECT_EQ(chain.width, c.expect_w);
    EXPECT_EQ(chain.height, c.expect_h);
    EXPECT_EQ(chain.level_count, mip_level_count(c.expect_w, c.expect_h));
    // The remaining levels are the reference's lower levels.
    uint8_t* ref = mip_level(&reference, dropped, nullptr, nullptr);
    EXPECT_EQ(
        memcmp(chain.pixels, ref, mip_chain_bytes(chain.width, chain.height, 3, chain.level_count)),
        0);
    mip_chain_free(&chain);
    mip_chain_free(&reference);
  }
  std::vector<uint8_t> px(1024 * 512 * 4, 1);
  MipChain chain;
  ASSERT_TRUE(mip_chain_build(px.data(), 1024, 512, 4, false, &chain));
  // Here the limit drops two levels, leaving 1024x512 at 256x128.
  EXPECT_EQ(mip_chain_limit(&chain, 65536), 2);
  EXPECT_EQ(chain.width, 256);
  EXPECT_EQ(chain.height, 128);
  mip_chain_free(&chain);
}

TEST(ImageMip, ShrinkToPowerOfTwoSamplesNearest) {
  // Each pixel stores its x in two bytes and its y in the third, so the source pixel chosen by the
  // shrink can be read back.
  Image image = {300, 200, 3, (uint8_t*)mem_alloc(300 * 200 * 3), nullptr};
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 300; x++) {
      uint8_t* p = image.pixels + (y * 300 + x) * 3;
      p[0] = (uint8_t)x;
      p[1] = (uint8_t)(x >> 8);
      p[2] = (uint8_t)y;
    }
  // Each side shrinks to the largest power of two not above it: 300 to 256 and 200 to 128.
  ASSERT_TRUE(image_shrink_to_pow2(&image));
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 128);
  for (int y : {0, 1, 77, 127})
    for (int x : {0, 1, 100, 255}) {
      const uint8_t* p = image.pixels + (y * 256 + x) * 3;
      // Nearest source is the truncated product, for example x 255 maps to 255 * 300 / 256 = 298
      // and y 127 maps to 127 * 200 / 128 = 198.
      int sx = x * 300 / 256, sy = y * 200 / 128;
      EXPECT_EQ(p[0] | (p[1] << 8), sx);
      EXPECT_EQ(p[2], sy);
    }
  // An image whose sides are already powers of two returns false.
  EXPECT_FALSE(image_shrink_to_pow2(&image));
  image_free(&image);
}

TEST(ImageMagic, WordAndRawBytes) {
  std::string bytes = "  \nANIM1 4";
  DataFile* f = data_open_memory(bytes.data(), bytes.size(), false, false);
  char word[16];
  uint8_t raw[8];
  size_t raw_size = 0;
  // Leading whitespace is skipped, and raw_size counts it: two spaces, a newline and "ANIM1" make
  // exactly 8 bytes, filling raw.
  ASSERT_TRUE(image_read_magic(f, word, raw, sizeof raw, &raw_size));
  EXPECT_STREQ(word, "ANIM1");
  EXPECT_EQ(raw_size, 8u);
  EXPECT_EQ(data_getc(f), ' ');  // the ending blank stays
  data_close(f);

  std::string longer = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  f = data_open_memory(longer.data(), longer.size(), false, false);
  ASSERT_TRUE(image_read_magic(f, word, raw, sizeof raw, &raw_size));
  // The word stops at 15 letters, so 'P', the sixteenth, is the next byte left in the stream.
  EXPECT_STREQ(word, "ABCDEFGHIJKLMNO");
  // SIZE_MAX marks that more bytes were read than raw can hold.
  EXPECT_EQ(raw_size, SIZE_MAX);  // more than 8 raw bytes
  EXPECT_EQ(data_getc(f), 'P');
  data_close(f);
}

}  // namespace
