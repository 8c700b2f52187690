// Track objects: billboards, statues and their grid, flaggers, cameras, lighting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"
#include "render/model.h"
#include "render/texture.h"
#include "tests/test_helpers.h"
#include "track/heightfield.h"
#include "track/objects.h"
#include "track/shape.h"

namespace {

// An in-memory ground h = base + slope_x * x + slope_z * z.
struct GroundFixture {
  // The fixture owns the HeightField through this pointer, but its height array is allocated
  // separately and must be released by the destructor below.
  std::unique_ptr<HeightField> hf{new HeightField{}};
  // Fills the grid with the plane base + slope_x * x + slope_z * z, with x = i * spacing and z = j
  // * spacing. For example, (2, 2.0, 1.0, 0.5, 0.25) gives a height of 1 + 0.5 * 2 + 0.25 * 4 = 3
  // at (2, 4), which the statue tests then add their offsets to.
  GroundFixture(int n, float spacing, float base, float slope_x, float slope_z) {
    EXPECT_TRUE(hf_set_geometry(hf.get(), n, spacing, -1000.0f, 1000.0f));
    // The grid size is read back after hf_set_geometry rather than taken from n, so the array
    // below matches the layout the heightfield itself uses.
    int g = hf->grid_size;
    // Heights are row-major, with j running along z and i along x. They come from mem_alloc, so
    // they must go back through mem_free and not delete.
    hf->heights = (float*)mem_alloc((size_t)g * g * sizeof(float));
    for (int j = 0; j < g; j++)
      for (int i = 0; i < g; i++)
        hf->heights[j * g + i] = base + slope_x * i * spacing + slope_z * j * spacing;
  }
  // Only the heights are freed here; the unique_ptr deletes the HeightField struct after this body
  // runs.
  ~GroundFixture() { mem_free(hf->heights); }
  const HeightField* get() const { return hf.get(); }
};

// Writes a file, creating its directories (without a shell, so fixtures stay quick).
void put_file(const std::string& path, const std::string& content) {
  // The create_directories overload without an error code throws on failure, so a fixture that
  // cannot create its directories fails loudly instead of writing nothing.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // any loader opens it. Binary mode keeps "\r\n" and other bytes exactly as given.
  std::ofstream(path, std::ios::binary) << content;
}

// Lets the parsers read the given text in memory, without touching the disk.
DataFile* memory_file(const std::string& text) {
  return data_open_memory(text.data(), text.size(), false, false);
}

// Builds a binary P6 image whose pixels are all 0x80. The default size 4 gives the header "P6\n4
// 4\n255\n" followed by 4 * 4 * 3 = 48 bytes.
std::string ppm(int size = 4) {
  return "P6\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n" +
         std::string((size_t)size * size * 3, '\x80');
}

// Game data in "<root>/game/", home in "<root>/xdg/Rutmoto/"; the object lists
// start empty and are freed after each test.
class ObjectsEnv : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so root must come first: the paths and
  // environment overrides below are built from root.path.
  TempDir root;
  std::string game = root.path + "/game/";
  std::string home = root.path + "/xdg/Rutmoto/";
  // Saves land under root/xdg/Rutmoto/: the save tests read back home + "trk/…" after saving to
  // "@trk/".
  ScopedEnv env_xdg{"XDG_DATA_HOME", (root.path + "/xdg").c_str()};
  // The files that SetUp and add_file write under game/ are the ones the "@name" lookups in these
  // tests find.
  ScopedEnv env_rt{"RT_HOME", (root.path + "/game").c_str()};
  TrackObjects objects;

  // Every test starts with the same six pictures and one shape in the game directory, and with
  // freshly initialised object lists.
  void SetUp() override {
    mkdir(game.c_str(), 0777);
    for (const char* name : {"pic.ppm", "a.ppm", "b.ppm", "c.ppm", "d.ppm", "e.ppm"})
      put_file(game + name, ppm());
    // The statue tests expect this shape to load with a bounding radius of 2, and the grid tests
    // rely on that radius.
    put_file(game + "box.shp", "1\n0 0 0 2 1 1000 10\n");
    file_list_free();
    objects_init(&objects);
  }
  // The objects are freed first, then the shape, texture and model caches are purged. Because of
  // this, a test's texture_load and model_load comparisons only see files written by that test's
  // own fixture.
  void TearDown() override {
    objects_free(&objects);
    shape_cache_free();
    textures_purge(true);
    models_purge(true);
    file_list_free();
  }
  // Use this instead of put_file for game data added inside a test, so that the write is followed
  // by file_list_free just as in SetUp.
  void add_file(const std::string& name, const std::string& content) {
    put_file(game + name, content);
    file_list_free();
  }
};

// One fixture class per suite.
class ObjectsTest : public ObjectsEnv {};
class BillboardTest : public ObjectsEnv {};
class StatueTest : public ObjectsEnv {};
class FlaggerTest : public ObjectsEnv {};
class CameraTest : public ObjectsEnv {};
class LightingTest : public ObjectsEnv {};

// Compares the three components of v separately, each with the same tolerance.
void expect_vec(const float* v, float x, float y, float z, float eps = 1e-5f) {
  EXPECT_NEAR(v[0], x, eps);
  EXPECT_NEAR(v[1], y, eps);
  EXPECT_NEAR(v[2], z, eps);
}

// Column c of a statue orientation.
std::vector<float> axis(const float m[3][3], int c) { return {m[0][c], m[1][c], m[2][c]}; }

// Three-component dot product, used on the matrix columns that axis() extracts.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

// ---------------------------------------------------------------- lifetime

TEST_F(ObjectsTest, InitLeavesEmptyListsAndNoCameraForAnyGate) {
  EXPECT_EQ(objects.billboards.count, 0);
  EXPECT_EQ(objects.statues.count, 0);
  EXPECT_EQ(objects.flaggers.count, 0);
  EXPECT_EQ(objects.cameras.count, 0);
  // -1 in these indices means that no starter or lap flagger billboard exists.
  EXPECT_EQ(objects.starter.billboard, -1);
  EXPECT_EQ(objects.lap_flagger.billboard, -1);
  for (int32_t camera : objects.gate_camera) EXPECT_EQ(camera, -1);
  for (const auto& bucket : objects.statue_grid) EXPECT_EQ(bucket.count, 0);

  // Fills the list and sets one gate camera, so the checks below can show that objects_free
  // returns the struct to its just-initialised state. FlaggerTest relies on this when it resets
  // between cases.
  billboards_reserve(&objects);
  objects.gate_camera[3] = 0;
  objects_free(&objects);
  EXPECT_EQ(objects.billboards.count, 0);
  EXPECT_EQ(objects.billboards.data, nullptr);
  EXPECT_EQ(objects.gate_camera[3], -1);
}

// "@notrack/" has no files under it, so each loader must return false and leave its list empty.
TEST_F(ObjectsTest, LoadersReportMissingFilesAndAddNothing) {
  GroundFixture ground(2, 1.0f, 0, 0, 0);
  EXPECT_FALSE(billboards_load(&objects, ground.get(), "@notrack/"));
  EXPECT_FALSE(statues_load(&objects, ground.get(), "@notrack/"));
  // The last argument is the number of timing gates; flagger gate indices are clamped against it.
  EXPECT_FALSE(flaggers_load(&objects, ground.get(), "@notrack/", 4));
  EXPECT_FALSE(cameras_load_hf(&objects, ground.get(), "@notrack/"));
  EXPECT_EQ(objects.billboards.count, 0);
  EXPECT_EQ(objects.statues.count, 0);
  EXPECT_EQ(objects.flaggers.count, 0);
  EXPECT_EQ(objects.cameras.count, 0);
}

TEST_F(ObjectsTest, LoadersReadTheTrackDirectory) {
  GroundFixture ground(2, 1.0f, 2.0f, 0, 0);
  // Billboard lines have the form "[x offset z] size extra picture", and the middle bracketed
  // value is a height above the ground.
  add_file("trk/billboards", "[1 0.5 1] 1 1 @a.ppm\n[2 0.5 2] 1 1 @b.ppm\n");
  add_file("trk/statues", "[1 0 1] 0 null null @box.shp\n");
  // A single starter record: two points, size, extra, duration and five pictures. The starter
  // takes one billboard, appended after the file billboards.
  add_file("trk/flaggers", "[1 0 1] [2 0 2] 1 1 3 @a.ppm @b.ppm @c.ppm @d.ppm @e.ppm\n");
  add_file("trk/cameras", "addcamera 1 5 1\n");
  // Reserving first puts the file billboards after the reserved slots, which is why the indices
  // below are offset by RESERVED_BILLBOARDS.
  billboards_reserve(&objects);
  EXPECT_TRUE(billboards_load(&objects, ground.get(), "@trk/"));
  EXPECT_TRUE(statues_load(&objects, ground.get(), "@trk/"));
  EXPECT_TRUE(flaggers_load(&objects, ground.get(), "@trk/", 4));
  EXPECT_TRUE(cameras_load_hf(&objects, ground.get(), "@trk/"));
  // Two billboards from the file plus the starter flagger's billboard.
  ASSERT_EQ(objects.billboards.count, RESERVED_BILLBOARDS + 3);
  // Ground height 2 plus offset 0.5.
  EXPECT_FLOAT_EQ(objects.billboards.data[RESERVED_BILLBOARDS].y, 2.5f);
  // The cache hands back the same texture id for the same name, so equality shows which picture
  // was loaded.
  EXPECT_EQ(objects.billboards.data[RESERVED_BILLBOARDS].texture, texture_load("@a.ppm"));
  EXPECT_EQ(objects.statues.count, 1);
  // The starter is read after the two file billboards, so it takes the third slot after the
  // reserved ones.
  EXPECT_EQ(objects.starter.billboard, RESERVED_BILLBOARDS + 2);
  ASSERT_EQ(objects.cameras.count, 1);
  // The camera's middle value 5 is added to the ground height of 2.
  EXPECT_FLOAT_EQ(objects.cameras.data[0].y, 7.0f);
}

// ---------------------------------------------------------------- billboards

TEST_F(BillboardTest, ReservedSlotsComeFirst) {
  GroundFixture ground(2, 1.0f, 3.0f, 0, 0);
  billboards_reserve(&objects);
  // Reserved slots sit at the origin with size and extra of 1, and have no texture or name. The
  // loop checks the first two and the last.
  ASSERT_EQ(objects.billboards.count, RESERVED_BILLBOARDS);
  for (int i : {0, 1, RESERVED_BILLBOARDS - 1}) {
    const Billboard& b = objects.billboards.data[i];
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_EQ(b.z, 0.0f);
    EXPECT_EQ(b.size, 1.0f);
    EXPECT_EQ(b.extra, 1.0f);
    EXPECT_EQ(b.texture, 0u);
    EXPECT_EQ(b.name, nullptr);
  }
  // The y of this line is read as an offset above the ground, not as an absolute height.
  EXPECT_TRUE(billboard_add(&objects, ground.get(), "[1 2 3] 4 5 @pic.ppm"));
  EXPECT_EQ(objects.billboards.count, RESERVED_BILLBOARDS + 1);
  const Billboard& b = objects.billboards.data[RESERVED_BILLBOARDS];
  EXPECT_FLOAT_EQ(b.x, 1.0f);
  EXPECT_FLOAT_EQ(b.offset, 2.0f);
  EXPECT_FLOAT_EQ(b.y, 5.0f);  // ground 3 + offset 2
  EXPECT_FLOAT_EQ(b.z, 3.0f);
  EXPECT_FLOAT_EQ(b.size, 4.0f);
  EXPECT_FLOAT_EQ(b.extra, 5.0f);
  // pic.ppm exists in the game directory, so its texture loads and gets a nonzero id.
  EXPECT_NE(b.texture, 0u);
  EXPECT_EQ(b.texture, texture_load("@pic.ppm"));
}

TEST_F(BillboardTest, ColourPrefixes) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    const char* plain;  // stored picture name, nullptr = none
    bool textured;
  };
  // A valid "#rrggbb#" prefix (hex digits in either case, '#' in the eighth place) sets the colour
  // and is removed from the stored name. Any malformed prefix leaves the colour white and keeps
  // the whole string as the name, which then fails to load as a picture. For example, "0A" is read
  // as 10.
  const Case cases[] = {
      {"@pic.ppm", 255, 255, 255, "@pic.ppm", true},
      {"#0a141e#@pic.ppm", 10, 20, 30, "@pic.ppm", true},
      {"#0A141E#@pic.ppm", 10, 20, 30, "@pic.ppm", true},
      {"#ff0000#@pic.ppm", 255, 0, 0, "@pic.ppm", true},
      {"#0a141e#", 10, 20, 30, nullptr, false},                        // colour without picture
      {"#0a141x#@pic.ppm", 255, 255, 255, "#0a141x#@pic.ppm", false},  // not hex
      {"#12345#@pic.ppm", 255, 255, 255, "#12345#@pic.ppm", false},    // eighth is not '#'
      {"#0a141e", 255, 255, 255, "#0a141e", false},                    // too short
      {"@missing.ppm", 255, 255, 255, "@missing.ppm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing a null heightfield still creates the billboard, so each case gets a valid index,
    // even when it has no picture.
    int32_t index = billboard_create(&objects, nullptr, 0, 0, 0, 1, 1, c.name);
    ASSERT_GE(index, 0);
    const Billboard& b = objects.billboards.data[index];
    EXPECT_EQ(b.r, c.r);
    EXPECT_EQ(b.g, c.g);
    EXPECT_EQ(b.b, c.b);
    // None of these names can change the alpha, so it stays at 255.
    EXPECT_EQ(b.a, 255);
    if (c.plain) {
      EXPECT_STREQ(b.name, c.plain);
    } else {
      EXPECT_EQ(b.name, nullptr);
    }
    // A texture exists only when the name left after the prefix loads. A colour-only entry has
    // neither name nor texture.
    EXPECT_EQ(b.texture != 0, c.textured);
  }
}

TEST_F(BillboardTest, MalformedLinesAddNothing) {
  const char* lines[] = {
      "",
      "[1 2 3] 4 5",           // no name
      "[1 2] 3 4 5 @pic.ppm",  // two coordinates
      "1 2 3 4 5 @pic.ppm",    // no brackets
      "[1 2 3 4 5 @pic.ppm",   // unclosed
      "[a 2 3] 4 5 @pic.ppm",
      "[nan 2 3] 4 5 @pic.ppm",  // not a position
      "[1 inf 3] 4 5 @pic.ppm",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // Nothing was reserved in this test, so any line that was wrongly accepted would make the
    // count below nonzero.
    EXPECT_FALSE(billboard_add(&objects, nullptr, line));
  }
  EXPECT_EQ(objects.billboards.count, 0);
}

// CRLF endings, empty lines, whitespace-only lines and leading spaces are all accepted. The line
// without a picture stops reading, so the line with @c.ppm after it is never reached.
TEST_F(BillboardTest, ReadingStopsAtTheFirstBadLine) {
  DataFile* f = memory_file(
      "[1 0 1] 1 1 @a.ppm\r\n"
      "\n"
      "   \t\n"
      "  [2 0 2] 1 1 #010203#@b.ppm\n"
      "[3 0 3] 1 1\n"
      "[4 0 4] 1 1 @c.ppm\n");
  // The return value is the number of billboards added before reading stopped.
  EXPECT_EQ(billboards_read(&objects, nullptr, f), 2);
  data_close(f);
  ASSERT_EQ(objects.billboards.count, 2);
  EXPECT_STREQ(objects.billboards.data[0].name, "@a.ppm");
  EXPECT_STREQ(objects.billboards.data[1].name, "@b.ppm");
  // The prefix "#010203#" gives blue = 3, and the name is stored without it.
  EXPECT_EQ(objects.billboards.data[1].b, 3);
}

// Only billboards from index first onward are saved. Each one is written with its offset rather
// than its ground-adjusted y: for the first one, y is 1 + 0.25 * 1 + 0.5 = 1.75, but 0.5 is what
// gets saved.
TEST_F(BillboardTest, SaveWritesFileBillboardsAndReadsBack) {
  GroundFixture ground(2, 1.0f, 1.0f, 0.25f, 0);
  billboards_reserve(&objects);
  // This billboard is created before first is taken, so it stands for a billboard that is not part
  // of the file and must not be saved.
  billboard_create(&objects, ground.get(), 7, 0, 7, 2, 2, "@d.ppm");  // before the file ones
  int32_t first = objects.billboards.count;
  billboard_create(&objects, ground.get(), 1, 0.5f, 3, 2, 1, "@pic.ppm");
  billboard_create(&objects, ground.get(), 4, 1, 5, 1, 0.25f, "#0A141E#@pic.ppm");
  billboard_create(&objects, ground.get(), 2, 0, 2, 1, 1, "#0a141e#");  // no picture: dropped
  billboard_create(&objects, ground.get(), 6, 0, 6, 1, 1, "#ffffff#@a.ppm");
  billboard_create(&objects, ground.get(), 5, 2, 1, 3, 3, "@missing.ppm");
  // "@trk/" is written under the home directory, not under game/, which is why the check reads
  // from home.
  ASSERT_TRUE(billboards_save(&objects, "@trk/", first));

  std::string written = read_file(home + "trk/billboards");
  // The output shows the save rules: numbers are written with six decimals, the colour prefix is
  // written in lowercase, a white prefix is left out (@a.ppm), the colour-only entry is dropped,
  // and the missing picture keeps its name.
  EXPECT_EQ(written,
            "[1.000000 0.500000 3.000000] 2.000000 1.000000 @pic.ppm\n"
            "[4.000000 1.000000 5.000000] 1.000000 0.250000 #0a141e#@pic.ppm\n"
            "[6.000000 0.000000 6.000000] 1.000000 1.000000 @a.ppm\n"
            "[5.000000 2.000000 1.000000] 3.000000 3.000000 @missing.ppm\n");

  // Reloaded without reserving, so the four saved billboards come back at indices 0 to 3.
  TrackObjects again;
  objects_init(&again);
  ASSERT_TRUE(billboards_load(&again, ground.get(), "@trk/"));
  ASSERT_EQ(again.billboards.count, 4);
  // first + 2 is skipped: it is the colour-only billboard that the save dropped.
  const int kept[] = {first, first + 1, first + 3, first + 4};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const Billboard& a = objects.billboards.data[kept[i]];
    const Billboard& b = again.billboards.data[i];
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
    EXPECT_FLOAT_EQ(a.offset, b.offset);
    EXPECT_FLOAT_EQ(a.size, b.size);
    EXPECT_FLOAT_EQ(a.extra, b.extra);
    EXPECT_EQ(a.texture, b.texture);
    // Names are compared by pointer: the same string must give the same interned pointer.
    EXPECT_EQ(a.name, b.name);  // interned
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
  }
  objects_free(&again);
}

TEST_F(BillboardTest, SaveReportsAnUnwritableDirectory) {
  // plainfile is a regular file, so no path under "plainfile/" can be opened for writing.
  put_file(root.path + "/plainfile", "x");
  billboard_create(&objects, nullptr, 1, 0, 1, 1, 1, "@pic.ppm");
  std::string path = root.path + "/plainfile/";
  EXPECT_FALSE(billboards_save(&objects, path.c_str(), 0));
  // Index 0 holds the message just reported; the statues check after it shows that the newest
  // failure replaces it there.
  EXPECT_STREQ(message_history_line(message_history, 0), "Can't open 'billboards'\n");
  EXPECT_FALSE(statues_save(&objects, path.c_str(), 0));
  EXPECT_STREQ(message_history_line(message_history, 0), "Can't open 'statues'\n");
}

// ---------------------------------------------------------------- statues

TEST(StatueOrientation, AngleRanges) {
  // Ground rising 0.5 per unit along x and 0.25 along z.
  GroundFixture slope(2, 2.0f, 1.0f, 0.5f, 0.25f);
  // This is the length of the upward ground normal (-0.5, 1, -0.25), about 1.1456, used to
  // normalise the expected up axes.
  float n_len = sqrtf(0.25f + 1.0f + 0.0625f);
  struct Case {
    float angle;
    float face_distance;
    float up[3];
    float yaw;  // heading of the first axis in the ground plane, NAN = identity
  };
  const float pi = 3.14159265f;
  // Angles 4 and 3.25 give the identity orientation with face distance 2^angle (16 for 4). Angles
  // -7 and just below -2 pi stay upright but keep their yaw. Angles 0, 1 and -6 tilt the up axis
  // onto the ground normal and also keep their yaw.
  const Case cases[] = {
      {4.0f, 16.0f, {0, 1, 0}, NAN},
      {3.25f, exp2f(3.25f), {0, 1, 0}, NAN},
      {-7.0f, 0, {0, 1, 0}, -7.0f},
      {-2 * pi - 0.001f, 0, {0, 1, 0}, -2 * pi - 0.001f},
      {0.0f, 0, {-0.5f / n_len, 1 / n_len, -0.25f / n_len}, 0.0f},
      {1.0f, 0, {-0.5f / n_len, 1 / n_len, -0.25f / n_len}, 1.0f},
      {-6.0f, 0, {-0.5f / n_len, 1 / n_len, -0.25f / n_len}, -6.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    float m[3][3];
    // Starting from -1 shows that the call writes the face distance, including the 0 of the
    // non-facing cases.
    float face = -1;
    statue_orientation(slope.get(), 3.0f, 3.0f, c.angle, m, &face);
    EXPECT_FLOAT_EQ(face, c.face_distance);
    // The columns are split as the first axis, up, and the third axis.
    std::vector<float> first = axis(m, 0), up = axis(m, 1), third = axis(m, 2);
    expect_vec(up.data(), c.up[0], c.up[1], c.up[2]);
    if (std::isnan(c.yaw)) {
      expect_vec(first.data(), 1, 0, 0);
      expect_vec(third.data(), 0, 0, 1);
      continue;
    }
    // Orthonormal and right-handed (first x up = third).
    EXPECT_NEAR(dot(first, first), 1, 1e-5);
    EXPECT_NEAR(dot(third, third), 1, 1e-5);
    EXPECT_NEAR(dot(first, up), 0, 1e-5);
    EXPECT_NEAR(dot(third, up), 0, 1e-5);
    EXPECT_NEAR(dot(first, third), 0, 1e-5);
    // Only the x component of first × up is compared with the third axis.
    EXPECT_NEAR(first[1] * up[2] - first[2] * up[1], third[0], 1e-5);
    // The yaw is kept: the first axis only tilts within the vertical plane
    // of its unturned direction, so the third axis stays square to it.
    std::vector<float> heading = {cosf(c.yaw), 0, -sinf(c.yaw)};
    EXPECT_NEAR(dot(third, heading), 0, 1e-5) << "yaw changed";
    // The first axis leans at most as far as the ground normal does, and the normal's vertical
    // part is 1 / 1.1456 ≈ 0.87, so 0.8 leaves a margin.
    EXPECT_GT(dot(first, heading), 0.8f);
    // The upright cases have no tilt, so the first axis must equal the heading exactly.
    if (c.up[1] == 1.0f) {
      expect_vec(first.data(), heading[0], 0, heading[2]);
    }
  }
  // On flat ground the tilt vanishes: the exact rotation about y.
  GroundFixture flat(2, 2.0f, 0, 0, 0);
  float m[3][3], face;
  statue_orientation(flat.get(), 3, 3, 1.0f, m, &face);
  // A pure turn about y by 1 radian: the columns are (cos, 0, -sin), (0, 1, 0) and (sin, 0, cos).
  expect_vec(axis(m, 0).data(), cosf(1.0f), 0, -sinf(1.0f));
  expect_vec(axis(m, 1).data(), 0, 1, 0);
  expect_vec(axis(m, 2).data(), sinf(1.0f), 0, cosf(1.0f));
}

TEST_F(StatueTest, AddPlacesOnTheGroundAndLoadsItsParts) {
  GroundFixture slope(2, 2.0f, 1.0f, 0.5f, 0.25f);
  add_file("m.jm",
           "JM1\n8 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 2 1\n");
  // The arguments are model, texture, shape, x, offset, z and angle. The ground at (2, 4) is 3, so
  // y should be 3 + 1.5.
  int32_t a = statue_add(&objects, slope.get(), "@m.jm", "@pic.ppm", "@box.shp", 2, 1.5f, 4, 0);
  // "null" names are stored as nullptr. Angle 4 makes this an upright statue with face distance
  // 2^4 = 16.
  int32_t b = statue_add(&objects, slope.get(), "null", "@pic.ppm", "null", 1, 0, 1, 4);
  // Both nullptr and a missing shape file are accepted; the missing file only produces the warning
  // checked below.
  int32_t c = statue_add(&objects, slope.get(), nullptr, nullptr, "@gone.shp", 1, 0, 1, -7);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  ASSERT_EQ(c, 2);
  const Statue& sa = objects.statues.data[a];
  EXPECT_FLOAT_EQ(sa.y, 1.0f + 0.5f * 2 + 0.25f * 4 + 1.5f);
  EXPECT_FLOAT_EQ(sa.offset, 1.5f);
  EXPECT_STREQ(sa.model_name, "@m.jm");
  ASSERT_NE(sa.model, nullptr);
  // The model comes from the shared cache, so loading the same name again returns the same
  // pointer.
  EXPECT_EQ(sa.model, model_load("@m.jm"));
  EXPECT_EQ(sa.model->meshes[0].triangle_count, 1);
  EXPECT_EQ(sa.texture, texture_load("@pic.ppm"));
  EXPECT_NE(sa.texture, 0u);
  ASSERT_NE(sa.shape, nullptr);
  EXPECT_EQ(sa.shape, shape_load("@box.shp"));
  EXPECT_FLOAT_EQ(sa.shape->bounding_radius, 2.0f);
  // -1 means the statue has never been hit.
  EXPECT_EQ(sa.last_hit_tick, -1);
  EXPECT_EQ(sa.face_distance, 0.0f);
  // Angle 0 falls in the tilting range, so the up axis takes the slope's normal, whose y is 1 /
  // 1.1456.
  EXPECT_LT(sa.orientation[1][1], 1.0f);  // tilted with the slope

  const Statue& sb = objects.statues.data[b];
  EXPECT_EQ(sb.model_name, nullptr);
  EXPECT_EQ(sb.shape_name, nullptr);
  EXPECT_STREQ(sb.texture_name, "@pic.ppm");
  EXPECT_EQ(sb.texture, 0u);  // a texture without a model is not loaded
  EXPECT_FLOAT_EQ(sb.face_distance, 16.0f);
  EXPECT_EQ(sb.orientation[1][1], 1.0f);

  const Statue& sc = objects.statues.data[c];
  EXPECT_EQ(sc.shape, nullptr);  // missing shape file: none, but the name stays
  EXPECT_STREQ(sc.shape_name, "@gone.shp");
  // The warning is shown on screen as well as logged.
  EXPECT_STREQ(message_history_line(message_history, 0), "Warning: missing shape file @gone.shp");
  EXPECT_FLOAT_EQ(sc.angle, -7.0f);

  // After the ground is raised, placing again follows it.
  int g = slope.hf->grid_size;
  // Raises the whole plane by 2 without changing any statue.
  for (int k = 0; k < g * g; k++) slope.hf->heights[k] += 2.0f;
  // statue_place recomputes y from the current ground plus the stored offset: 3 + 1.5 + 2.
  statue_place(&objects, slope.get(), a);
  EXPECT_FLOAT_EQ(objects.statues.data[a].y, 3.0f + 1.5f + 2.0f);
  // A model that does not read leaves the statue without one (its name kept).
  int32_t d = statue_add(&objects, slope.get(), "@gone.jm", "@pic.ppm", "null", 1, 0, 1, 0);
  ASSERT_GE(d, 0);
  EXPECT_EQ(objects.statues.data[d].model, nullptr);
  EXPECT_STREQ(objects.statues.data[d].model_name, "@gone.jm");
}

// Normal and specular maps are found by inserting "_norm" or "_spec" before a "-repeat" suffix or
// before the extension. The extension found can differ from the picture's own (png for ppm).
TEST_F(StatueTest, NormalAndSpecularMapsWithShaders) {
  for (const char* name : {"rock_norm-repeat.png", "rock_spec-repeat.ppm", "wall_norm.ppm",
                           "model_spec.png", "dir.v2/plain_norm.ppm"})
    add_file(name, ppm());
  objects.shader_textures = true;
  struct Case {
    const char* model;
    const char* texture;
    const char* normal;  // expected texture names, nullptr = none
    const char* specular;
  };
  // The second case gets its specular map from the model's name, since no wall_spec file exists.
  // The third shows that the dot in "dir.v2" is not taken as an extension. The fourth has no
  // matching files, so it gets no maps.
  const Case cases[] = {
      {"@m.jm", "@rock-repeat.ppm", "@rock_norm-repeat.png", "@rock_spec-repeat.ppm"},
      {"@model.jm", "@wall.ppm", "@wall_norm.ppm", "@model_spec.png"},
      {"@x.jm", "@dir.v2/plain", "@dir.v2/plain_norm.ppm", nullptr},
      {"@x.jm", "@pic.ppm", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texture);
    // Called with a null heightfield and "null" shape, so only the texture lookups are being
    // tested.
    int32_t i = statue_add(&objects, nullptr, c.model, c.texture, "null", 0, 0, 0, 0);
    ASSERT_GE(i, 0);
    const Statue& s = objects.statues.data[i];
    // Each expected id comes from texture_load of the expected name, or 0 when no map is expected.
    EXPECT_EQ(s.normal_texture, c.normal ? texture_load(c.normal) : 0u);
    EXPECT_EQ(s.specular_texture, c.specular ? texture_load(c.specular) : 0u);
    if (c.normal) {
      EXPECT_NE(s.normal_texture, 0u);
    }
  }
  // Without shader rendering no maps are looked for.
  objects.shader_textures = false;
  // The same names that found maps in the first case find none once the flag is off.
  int32_t i = statue_add(&objects, nullptr, "@m.jm", "@rock-repeat.ppm", "null", 0, 0, 0, 0);
  EXPECT_EQ(objects.statues.data[i].normal_texture, 0u);
  EXPECT_EQ(objects.statues.data[i].specular_texture, 0u);
}

// Statue lines have the form "[x offset z] angle model texture shape". Spaces inside the brackets
// and around the line are accepted, and "null" stands for no file.
TEST_F(StatueTest, LinesAndMalformedLines) {
  EXPECT_TRUE(statue_add_line(&objects, nullptr, "[1 2 3] 0.5 @m.jm @pic.ppm @box.shp"));
  EXPECT_TRUE(statue_add_line(&objects, nullptr, "  [ 1 2 3 ] 0.5 null null null  "));
  // The failures are: a missing shape field, a missing angle, an unclosed bracket, a NaN position,
  // and an empty line.
  const char* bad[] = {
      "[1 2 3] 0.5 @m.jm @pic.ppm",  // six fields
      "[1 2 3] @m.jm @pic.ppm @box.shp",
      "[1 2 3 0.5 @m.jm @pic.ppm @box.shp",
      "[1 2 nan] 0.5 a b c",
      "",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(statue_add_line(&objects, nullptr, line));
  }
  EXPECT_EQ(objects.statues.count, 2);

  // The empty line is skipped. The line with only two names stops reading, so the third statue
  // line is never read.
  DataFile* f = memory_file("[1 0 1] 0 a b c\n\n[2 0 2] 0 a b\n[3 0 3] 0 a b c\n");
  EXPECT_EQ(statues_read(&objects, nullptr, f), 1);
  data_close(f);
  // Two statues from the accepted lines plus the one from the file.
  EXPECT_EQ(objects.statues.count, 3);
}

// As with billboards, statues before index first are not saved, and each saved line writes the
// offset in place of y.
TEST_F(StatueTest, SaveStartsAfterTheGateStatuesAndReadsBack) {
  GroundFixture slope(2, 2.0f, 1.0f, 0.5f, 0.25f);
  // A starting-gate statue created before the file's statues.
  statue_add(&objects, slope.get(), "@startgate.jm", "@startgate.ppm", "@box.shp", 5, 0, 5, 1);
  int32_t first = objects.statues.count;
  statue_add(&objects, slope.get(), "@m.jm", "@pic.ppm", "@box.shp", 1, 0, 2, 0.5f);
  statue_add(&objects, slope.get(), "null", "null", "null", 3, 1, 4, -7);
  statue_add(&objects, slope.get(), "@m.jm", "null", "@gone.shp", 2, 0.25f, 2, 4);
  // Writes the three file statues to home + "trk/statues".
  ASSERT_TRUE(statues_save(&objects, "@trk/", first));
  // "null" is written for each missing name. The second statue's offset of 1 is written where its
  // y would go, and its angle -7 is kept as given.
  EXPECT_EQ(read_file(home + "trk/statues"),
            "[1.000000 0.000000 2.000000] 0.500000 @m.jm @pic.ppm @box.shp\n"
            "[3.000000 1.000000 4.000000] -7.000000 null null null\n"
            "[2.000000 0.250000 2.000000] 4.000000 @m.jm null @gone.shp\n");

  TrackObjects again;
  objects_init(&again);
  // Reloading must rebuild the same y, orientation and face distance from the saved offset and
  // angle on the same ground.
  ASSERT_TRUE(statues_load(&again, slope.get(), "@trk/"));
  ASSERT_EQ(again.statues.count, 3);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const Statue& a = objects.statues.data[first + i];
    const Statue& b = again.statues.data[i];
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
    EXPECT_FLOAT_EQ(a.offset, b.offset);
    EXPECT_FLOAT_EQ(a.angle, b.angle);
    EXPECT_FLOAT_EQ(a.face_distance, b.face_distance);
    for (int r = 0; r < 3; r++)
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(a.orientation[r][k], b.orientation[r][k]);
    // Names are compared by pointer, so the reload must give back the same interned strings.
    EXPECT_EQ(a.model_name, b.model_name);
    EXPECT_EQ(a.texture_name, b.texture_name);
    EXPECT_EQ(a.shape_name, b.shape_name);
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.texture, b.texture);
  }
  objects_free(&again);
}

// ---------------------------------------------------------------- statue grid

TEST(StatueGrid, BucketCoordinates) {
  // world 128: the grid spans 16..112, buckets 12 units wide.
  struct Case {
    float v;
    int32_t coord;
  };
  // The grid covers world/8 to 7·world/8, which is 16 to 112 for a world of 128, in eight buckets
  // 12 units wide. The coordinate is floor((v - 16) / 12) clamped to 0..7. For example, 28.1 gives
  // 12.1 / 12 → 1, 99.9 gives 6.99 → 6, and 100.1 gives 7.01 → 7. NaN gives 0 and infinity gives
  // 7.
  const Case cases[] = {{-50, 0},   {0, 0},      {16.5f, 0},  {27.9f, 0},   {28.1f, 1},
                        {64, 4},    {99.9f, 6},  {100.1f, 7}, {112, 7},     {128, 7},
                        {1e30f, 7}, {-1e30f, 0}, {NAN, 0},    {INFINITY, 7}};
  for (const Case& c : cases) EXPECT_EQ(statue_grid_coord(c.v, 128.0f), c.coord) << c.v;
  // A world size of 0 means there is no terrain, so every value falls in bucket 0.
  EXPECT_EQ(statue_grid_coord(50.0f, 0.0f), 0);  // no terrain
}

TEST_F(StatueTest, GridAndStatuesNear) {
  // The world size of 128 is asserted, since the bucket coordinates below depend on it.
  GroundFixture ground(4, 4.0f, 0, 0, 0);  // world 128
  ASSERT_FLOAT_EQ(ground.hf->world_size, 128.0f);
  const HeightField* hf = ground.get();
  // x 44 gives (44 - 16) / 12 = 2.33, so bucket 2; z 34 gives 1.5, so row 1.
  int32_t right = statue_add(&objects, hf, "null", "null", "@box.shp", 44, 0, 34, 0);  // (2,1)
  int32_t a = statue_add(&objects, hf, "null", "null", "@box.shp", 34, 0, 34, 0);      // (1,1)
  // With the box radius of 2, x spans 37 to 41. That gives buckets 1.75 → 1 and 2.08 → 2, so this
  // statue is entered in both.
  int32_t straddle =
      statue_add(&objects, hf, "null", "null", "@box.shp", 39, 0, 34, 0);               // (1..2,1)
  // x 120 clamps to 7 even with its radius, and z 3 to 7 clamps to 0.
  int32_t border = statue_add(&objects, hf, "null", "null", "@box.shp", 120, 0, 5, 0);  // (7,0)
  // This statue has no shape, so it is never entered in the grid.
  int32_t shapeless = statue_add(&objects, hf, "@m.jm", "null", "null", 64, 0, 64, 0);
  int32_t far = statue_add(&objects, hf, "null", "null", "@box.shp", 80, 0, 80, 0);  // (5,5)
  statue_grid_build(&objects, hf);

  auto bucket = [&](int i, int j) {
    // Buckets are stored row by row along z: the index is j * STATUE_GRID_SIDE + i.
    const GrowArray<int32_t>& b = objects.statue_grid[j * STATUE_GRID_SIDE + i];
    return std::vector<int32_t>(b.data, b.data + b.count);
  };
  // Indices within a bucket are in ascending order.
  EXPECT_EQ(bucket(1, 1), (std::vector<int32_t>{a, straddle}));
  EXPECT_EQ(bucket(2, 1), (std::vector<int32_t>{right, straddle}));
  EXPECT_EQ(bucket(7, 0), (std::vector<int32_t>{border}));
  EXPECT_EQ(bucket(5, 5), (std::vector<int32_t>{far}));
  int entered = 0;
  for (const auto& b : objects.statue_grid)
    for (int k = 0; k < b.count; k++) {
      EXPECT_NE(b.data[k], shapeless);
      entered++;
    }
  // Five statues have shapes, and the straddling one is counted twice, giving six entries.
  EXPECT_EQ(entered, 6);  // the straddling statue sits in two buckets

  // The output array is reused by every query and freed at the end of the test.
  GrowArray<int32_t> near;
  auto near_list = [&](float x, float z) {
    objects_statues_near(&objects, x, z, &near);
    return std::vector<int32_t>(near.data, near.data + near.count);
  };
  // 28.5..40.5 covers buckets 1..2 on both axes: from neighbouring buckets,
  // ascending, the straddling statue once.
  EXPECT_EQ(near_list(34.5f, 34.5f), (std::vector<int32_t>{right, a, straddle}));
  // 16.5..28.5 stays in bucket 0 along x: only bucket (0..1, 1) -> a and straddle.
  EXPECT_EQ(near_list(22.5f, 34.5f), (std::vector<int32_t>{a, straddle}));
  // Outside the grid's span the border buckets answer.
  EXPECT_EQ(near_list(127.0f, 1.0f), (std::vector<int32_t>{border}));
  // Points far outside the grid clamp to the corner bucket (7, 0).
  EXPECT_EQ(near_list(500.0f, -500.0f), (std::vector<int32_t>{border}));
  // 58 to 70 covers buckets 3 and 4, and the only statue there, the shapeless one, is not in the
  // grid.
  EXPECT_TRUE(near_list(64, 64).empty());
  EXPECT_EQ(near_list(NAN, NAN).size(), 0u);  // bucket (0,0) is empty

  // Re-entering a statue and rebuilding keep each index once per bucket.
  statue_grid_add(&objects, hf, a);
  statue_grid_build(&objects, hf);
  EXPECT_EQ(bucket(1, 1), (std::vector<int32_t>{a, straddle}));
  // Moving a statue and rebuilding moves it to its new buckets.
  objects.statues.data[a].x = 80;
  objects.statues.data[a].z = 80;
  statue_place(&objects, hf, a);
  statue_grid_build(&objects, hf);
  EXPECT_EQ(bucket(1, 1), (std::vector<int32_t>{straddle}));
  // a has a lower index than far, so it comes first in the ascending list.
  EXPECT_EQ(near_list(80, 80), (std::vector<int32_t>{a, far}));
  grow_free(near);
}

// ---------------------------------------------------------------- flaggers

TEST_F(FlaggerTest, FileWithStarterLapFlaggerAndGateFlaggers) {
  // The ground height is 0.5 + 0.25x.
  GroundFixture ground(2, 1.0f, 0.5f, 0.25f, 0);
  // Records follow one another in order, and a record may run across lines. The starter record has
  // two points, size, extra, duration and five pictures. The lap flagger has a point, size, extra
  // and four pictures. Each gate flagger has a point, size, extra, four gate numbers, and a normal
  // and a waving picture.
  DataFile* f = memory_file(
      "[1 2 3] [5 1 7] 1.5 0.5 4.0\n"
      "@a.ppm @b.ppm @c.ppm @d.ppm @e.ppm\n"
      "[2 1 2] 2 0.75 @c.ppm @d.ppm @e.ppm @a.ppm\n"
      "[3 0 3] 1 1 0 7 -5 2 @b.ppm @c.ppm\n"
      "[4 0 4] 1 1 -1 -1 -1 1 @d.ppm @e.ppm\n"
      "[5 0 5] 1 1 x 1 1 1 @d.ppm @e.ppm\n"
      "[6 0 6] 1 1 1 1 1 1 @d.ppm @e.ppm\n");
  // Five gates, so gate numbers are clamped to the range -1 to 4.
  flaggers_read(&objects, ground.get(), f, 5);
  data_close(f);
  auto tex = [](const char* name) { return texture_load(name); };

  // One billboard each for the starter, the lap flagger, and the two gate flaggers. Nothing was
  // reserved, so the starter is at index 0.
  ASSERT_EQ(objects.billboards.count, 4);
  const StarterFlagger& s = objects.starter;
  ASSERT_EQ(s.billboard, 0);
  const Billboard& sb = objects.billboards.data[0];
  EXPECT_FLOAT_EQ(sb.x, 1);
  // The ground at x = 1 is 0.75, plus the offset of 2.
  EXPECT_FLOAT_EQ(sb.y, 0.5f + 0.25f + 2);
  EXPECT_FLOAT_EQ(sb.size, 1.5f);
  EXPECT_FLOAT_EQ(sb.extra, 0.5f);
  EXPECT_EQ(sb.texture, tex("@a.ppm"));
  // Its place before the start is kept beside the point it walks to.
  EXPECT_FLOAT_EQ(s.x1, sb.x);
  EXPECT_FLOAT_EQ(s.y1, sb.y);
  EXPECT_FLOAT_EQ(s.z1, sb.z);
  EXPECT_FLOAT_EQ(s.x2, 5);
  // The ground at x = 5 is 0.5 + 1.25, plus the offset of 1.
  EXPECT_FLOAT_EQ(s.y2, 0.5f + 1.25f + 1);
  EXPECT_FLOAT_EQ(s.z2, 7);
  EXPECT_FLOAT_EQ(s.duration, 4);
  const char* starter_names[] = {"@a.ppm", "@b.ppm", "@c.ppm", "@d.ppm", "@e.ppm"};
  for (int i = 0; i < STARTER_TEXTURES; i++) EXPECT_EQ(s.textures[i], tex(starter_names[i])) << i;

  const LapFlagger& lap = objects.lap_flagger;
  ASSERT_EQ(lap.billboard, 1);
  EXPECT_FLOAT_EQ(objects.billboards.data[1].size, 2);
  EXPECT_EQ(objects.billboards.data[1].texture, tex("@c.ppm"));
  const char* lap_names[] = {"@c.ppm", "@d.ppm", "@e.ppm", "@a.ppm"};
  for (int i = 0; i < LAP_FLAGGER_TEXTURES; i++) EXPECT_EQ(lap.textures[i], tex(lap_names[i])) << i;

  // The fifth record does not match: reading stops before the sixth.
  ASSERT_EQ(objects.flaggers.count, 2);
  const Flagger& f0 = objects.flaggers.data[0];
  EXPECT_EQ(f0.billboard, 2);
  EXPECT_EQ(f0.normal_texture, tex("@b.ppm"));
  EXPECT_EQ(f0.waving_texture, tex("@c.ppm"));
  EXPECT_EQ(objects.billboards.data[2].texture, tex("@b.ppm"));
  // The gates read as 0, 7, -5 and 2: 7 is clamped down to 4 and -5 up to -1.
  const int32_t gates0[] = {0, 4, -1, 2};  // clamped to -1 .. 4
  for (int i = 0; i < FLAGGER_GATES; i++) EXPECT_EQ(f0.gates[i], gates0[i]) << i;
  const Flagger& f1 = objects.flaggers.data[1];
  const int32_t gates1[] = {-1, -1, -1, 1};
  for (int i = 0; i < FLAGGER_GATES; i++) EXPECT_EQ(f1.gates[i], gates1[i]) << i;
}

TEST_F(FlaggerTest, ReadingStopsAtTheFirstItemThatDoesNotMatch) {
  struct Case {
    const char* text;
    bool starter, lap;
    int flaggers;
  };
  // The cases are: an empty file adds nothing; a starter with four pictures adds no starter; a lap
  // flagger with three pictures leaves only the starter; a gate flagger with one picture leaves
  // the starter and lap flagger; and a NaN in the second point stops everything.
  const Case cases[] = {
      {"", false, false, 0},
      {"[1 2 3] [5 1 7] 1.5 0.5 4.0 @a.ppm @b.ppm @c.ppm @d.ppm", false, false, 0},
      {"[1 2 3] [5 1 7] 1.5 0.5 4.0 @a.ppm @b.ppm @c.ppm @d.ppm @e.ppm", true, false, 0},
      {"[1 2 3] [5 1 7] 1.5 0.5 4.0 @a.ppm @b.ppm @c.ppm @d.ppm @e.ppm "
       "[2 1 2] 2 0.75 @c.ppm @d.ppm @e.ppm",
       true, false, 0},
      {"[1 2 3] [5 1 7] 1.5 0.5 4.0 @a.ppm @b.ppm @c.ppm @d.ppm @e.ppm "
       "[2 1 2] 2 0.75 @c.ppm @d.ppm @e.ppm @a.ppm [3 0 3] 1 1 0 1 2 3 @b.ppm",
       true, true, 0},
      {"[1 2 3] [5 1 nan] 1.5 0.5 4.0 @a.ppm @b.ppm @c.ppm @d.ppm @e.ppm", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // objects_free returns the lists to their initial state, so each case starts empty.
    objects_free(&objects);
    DataFile* f = memory_file(c.text);
    flaggers_read(&objects, nullptr, f, 4);
    data_close(f);
    EXPECT_EQ(objects.starter.billboard >= 0, c.starter);
    EXPECT_EQ(objects.lap_flagger.billboard >= 0, c.lap);
    EXPECT_EQ(objects.flaggers.count, c.flaggers);
  }
  // Without timing gates every gate index becomes -1.
  objects_free(&objects);
  DataFile* f = memory_file(
      "[1 2 3] [5 1 7] 1 1 1 @a.ppm @b.ppm @c.ppm @d.ppm @e.ppm\n"
      "[2 1 2] 2 0.75 @c.ppm @d.ppm @e.ppm @a.ppm\n[3 0 3] 1 1 0 1 2 3 @b.ppm @c.ppm\n");
  // With zero gates, no gate number is in range.
  flaggers_read(&objects, nullptr, f, 0);
  data_close(f);
  ASSERT_EQ(objects.flaggers.count, 1);
  // Gates 1, 2 and 3 in the file all become -1.
  for (int32_t gate : objects.flaggers.data[0].gates) EXPECT_EQ(gate, -1);
}

// ---------------------------------------------------------------- cameras

TEST_F(CameraTest, FileWithGateMappings) {
  // The ground height is 2 + 0.5z.
  GroundFixture ground(2, 1.0f, 2.0f, 0, 0.5f);
  DataFile* f = memory_file(
      "# trackside cameras\n"
      "fov -60\n"
      "autofovsize -3\n"
      "gate 3 7 300 5\n"
      "addcamera 1 5 2\n"
      "gate\t9 x 10\n"
      "  addcamera 4 1 6\r\n"
      "addcamera 4 1\n"
      "fov 70\n"
      "camera 1 2 3\n"
      "gate 0 1\n");
  // Lines are keyword commands. fov and autofovsize apply to the next camera added, and a gate
  // list maps gate numbers to that camera. addcamera takes x, a height above the ground, and z.
  cameras_read(&objects, ground.get(), f);
  data_close(f);
  ASSERT_EQ(objects.cameras.count, 2);
  const TrackCamera& c0 = objects.cameras.data[0];
  EXPECT_FLOAT_EQ(c0.x, 1);
  // z = 2 gives ground 3, plus the height of 5.
  EXPECT_FLOAT_EQ(c0.y, 2 + 0.5f * 2 + 5);
  EXPECT_FLOAT_EQ(c0.z, 2);
  // The negative fov and autofovsize are both stored as positive values.
  EXPECT_FLOAT_EQ(c0.fov, 60);
  EXPECT_FLOAT_EQ(c0.autofovsize, 3);
  // A new camera's state array starts all zero.
  for (float v : c0.state) EXPECT_EQ(v, 0.0f);
  const TrackCamera& c1 = objects.cameras.data[1];
  // z = 6 gives ground 5, plus the height of 1. Neither the two-value addcamera nor "camera 1 2 3"
  // adds a camera.
  EXPECT_FLOAT_EQ(c1.y, 2 + 0.5f * 6 + 1);
  EXPECT_FLOAT_EQ(c1.fov, 90);  // reset after the first camera
  EXPECT_FLOAT_EQ(c1.autofovsize, 0);

  for (int gate = 0; gate < CAMERA_GATE_SLOTS; gate++) {
    int expected = -1;
    if (gate == 3 || gate == 7) expected = 0;  // 300 ends the list, 5 is ignored
    if (gate == 9) expected = 1;               // "x" ends the list
    // "gate 0 1" names a third camera that never comes.
    EXPECT_EQ(objects.gate_camera[gate], expected) << gate;
  }
}

// ---------------------------------------------------------------- lighting

TEST_F(LightingTest, DefaultsWhenTheFileIsMissing) {
  add_file("sky-n.ppm", ppm());
  Lighting l{};
  // A missing lighting file counts as success and leaves every default in place.
  EXPECT_TRUE(lighting_load(&l, "@notrack/"));
  // The default sun direction is (1, 1, 1) normalised, about 0.577 per component.
  float unit = 1 / sqrtf(3.0f);
  expect_vec(l.sun_vector, unit, unit, unit);
  expect_vec(l.sun_color, 1, 1, 1);
  expect_vec(l.ambient, 0.5f, 0.5f, 0.5f);
  expect_vec(l.global_ambient, 0.2f, 0.2f, 0.2f);
  EXPECT_FLOAT_EQ(l.near_plane, 0.25f);
  EXPECT_FLOAT_EQ(l.far_plane, 5000);
  EXPECT_FALSE(l.dynamic_lighting);
  EXPECT_EQ(l.fog_density, 0.0f);
  EXPECT_EQ(l.flares.count, 0);
  // The five default sky names, plus the environment name, are used whenever the file does not
  // replace them.
  const char* defaults[] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
  for (int i = 0; i < SKY_TEXTURES; i++) EXPECT_STREQ(l.sky_names[i], defaults[i]);
  EXPECT_STREQ(l.sky_env_name, "@sky-env.ppm");
  // Only sky-n.ppm was added, so only the first sky slot gets a texture.
  EXPECT_NE(l.sky[0], 0u);
  EXPECT_EQ(l.sky[0], texture_load("@sky-n.ppm"));
  EXPECT_EQ(l.sky[1], 0u);  // not in the game data
  lighting_free(&l);
}

TEST_F(LightingTest, FileWithEveryKeyword) {
  add_file(
      "trk/lighting",
      "  sun_vector [0 3 4]\n"
      "sun_color\t[0.9 0.8 0.7]\n"
      "ambient [0.1 0.2 0.3]   \n"
      "global_ambient [0.3 0.3 0.4]\r\n"
      "\n"
      "near_plane 0.5\n"
      "far_plane 800\n"
      "dynamic_lighting 1\n"
      "sky_n   @a.ppm  \n"
      "sky_e @nosuch.ppm\n"
      "sky_env @b.ppm\n"
      "fog [0.5 0.6 0.7] 0.01\n"
      "flare_element [9 9] [1 1 1] 9 @c.ppm\n"  // no flare yet: ignored
      "flare_point [1 2 3]\n"
      "flare_element [0.1 0.2] [1 0 0] 0.5 @c.ppm\n"
      "flare_element [0.3 0.4] [0 1 0] 0.25 @d.ppm\n"
      "flare_vector [0 1 0]\n" +
          [] {
            // Builds ten elements, "[0 0]" to "[9 0]", for the directional flare, so the element
            // limit can be checked.
            std::string s;
            for (int i = 0; i < 10; i++)
              s += "flare_element [" + std::to_string(i) + " 0] [1 1 1] 1 @e.ppm\n";
            return s;
          }());
  Lighting l{};
  ASSERT_TRUE(lighting_load(&l, "@trk/"));
  // The sun vector is normalised: (0, 3, 4) / 5.
  expect_vec(l.sun_vector, 0, 0.6f, 0.8f);
  expect_vec(l.sun_color, 0.9f, 0.8f, 0.7f);
  expect_vec(l.ambient, 0.1f, 0.2f, 0.3f);
  expect_vec(l.global_ambient, 0.3f, 0.3f, 0.4f);
  EXPECT_FLOAT_EQ(l.near_plane, 0.5f);
  EXPECT_FLOAT_EQ(l.far_plane, 800);
  EXPECT_TRUE(l.dynamic_lighting);
  EXPECT_STREQ(l.sky_names[0], "@a.ppm");
  EXPECT_EQ(l.sky[0], texture_load("@a.ppm"));
  // When a sky picture fails to load, its name falls back to the default.
  EXPECT_STREQ(l.sky_names[1], "@sky-e.ppm");  // unreadable: the default
  EXPECT_STREQ(l.sky_names[2], "@sky-s.ppm");
  EXPECT_STREQ(l.sky_env_name, "@b.ppm");
  EXPECT_EQ(l.sky_env, texture_load("@b.ppm"));
  expect_vec(l.fog_color, 0.5f, 0.6f, 0.7f);
  EXPECT_FLOAT_EQ(l.fog_density, 0.01f);

  // The element before any flare is dropped. flare_point starts a positional flare and
  // flare_vector starts a directional one, giving two flares.
  ASSERT_EQ(l.flares.count, 2);
  const LensFlare& p = l.flares.data[0];
  EXPECT_TRUE(p.positional);
  expect_vec(p.v, 1, 2, 3);
  ASSERT_EQ(p.element_count, 2);
  EXPECT_FLOAT_EQ(p.elements[0].a, 0.1f);
  EXPECT_FLOAT_EQ(p.elements[0].b, 0.2f);
  expect_vec(p.elements[0].color, 1, 0, 0);
  EXPECT_FLOAT_EQ(p.elements[0].c, 0.5f);
  EXPECT_EQ(p.elements[0].texture, texture_load("@c.ppm"));
  EXPECT_EQ(p.elements[1].texture, texture_load("@d.ppm"));
  const LensFlare& v = l.flares.data[1];
  EXPECT_FALSE(v.positional);
  // Only the first eight elements are kept, so element 7 still holds the "[7 0]" line.
  ASSERT_EQ(v.element_count, MAX_FLARE_ELEMENTS);  // the ninth and tenth are ignored
  EXPECT_FLOAT_EQ(v.elements[7].a, 7);

  // Loading again starts from the defaults.
  ASSERT_TRUE(lighting_load(&l, "@notrack/"));
  EXPECT_EQ(l.flares.count, 0);
  EXPECT_FALSE(l.dynamic_lighting);
  lighting_free(&l);
}

// After reading and finishing, near ends up in 1/1024 to 0.875, and far in the near value to
// 1048576. NaN, infinite, missing and non-numeric values leave the defaults 0.25 and 5000 in
// place. For example, "far_plane 0.1" with near 0.25 gives far 0.25.
TEST_F(LightingTest, PlaneClamps) {
  struct Case {
    const char* text;
    float near_plane, far_plane;
  };
  const Case cases[] = {
      {"near_plane 2\n", 0.875f, 5000},
      {"far_plane 0.1\nnear_plane 0.25\n", 0.25f, 0.25f},
      {"near_plane 0.0001\nfar_plane 0\n", 1.0f / 1024, 1.0f / 1024},
      {"near_plane -3\n", 1.0f / 1024, 5000},
      {"far_plane 1e9\n", 0.25f, 1048576},
      {"near_plane nan\nfar_plane inf\n", 0.25f, 5000},  // not numbers: unchanged
      {"near_plane\nfar_plane x\n", 0.25f, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Lighting l{};
    // Defaults, then read, then finish is the sequence whose results these checks expect.
    lighting_defaults(&l);
    DataFile* f = memory_file(c.text);
    // Unusable values are skipped without failing the read.
    EXPECT_TRUE(lighting_read(&l, f));
    data_close(f);
    lighting_finish(&l);
    EXPECT_FLOAT_EQ(l.near_plane, c.near_plane);
    EXPECT_FLOAT_EQ(l.far_plane, c.far_plane);
    lighting_free(&l);
  }
}

// An unknown keyword makes the read fail and reports the keyword. Values read before it stay, and
// everything after it is never read.
TEST_F(LightingTest, UnknownKeywordStopsReading) {
  Lighting l{};
  lighting_defaults(&l);
  DataFile* f = memory_file(
      "near_plane 0.5\nflare_point [1 1 1]\nsun_vector [0 0 0]\nbogus 1\nfar_plane 100\n");
  EXPECT_FALSE(lighting_read(&l, f));
  data_close(f);
  lighting_finish(&l);
  EXPECT_STREQ(message_history_line(message_history, 0),
               "Error reading lighting: Unknown identifier 'bogus'\n");
  EXPECT_FLOAT_EQ(l.near_plane, 0.5f);  // read before: stays
  EXPECT_FLOAT_EQ(l.far_plane, 5000);   // after: not read
  EXPECT_EQ(l.flares.count, 1);         // the flare being built is kept
  float unit = 1 / sqrtf(3.0f);         // a zero sun vector cannot be normalised
  expect_vec(l.sun_vector, unit, unit, unit);
  lighting_free(&l);
}
