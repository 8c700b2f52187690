// The generated tracks, loaded from the build's game-data folder through the
// program's own loader: they load cleanly and ride like what they claim to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/messages.h"
#include "core/program.h"
#include "game/startup.h"
#include "platform/log.h"
#include "render/image.h"
#include "render/model.h"
#include "render/texture.h"
#include "tests/test_helpers.h"
#include "track/track.h"

namespace {

// A position on the ground plane in world x and z, with the height left out; lap checkpoints and
// height samples are built from these.
struct Point {
  float x, z;
};

// The track loaded once per suite, with everything the load said.
struct LoadedTrack {
  // True only when track_load returned exactly 1; any other return counts as a failed load.
  bool ok = false;
  std::vector<std::string> lines;  // message history and log lines of the load
};

// Shared by load_generated and unload_generated: the temporary home and the four environment
// overrides are heap-allocated so they outlive the load and are released in a chosen order. Only
// one track can be held at a time, so unload_generated must run before the next load_generated.
TempDir* suite_home = nullptr;
ScopedEnv* suite_env[4] = {};

// Points the program at the build's data (RT_HOME), a fresh temporary data home and a log file
// inside it, then resets the log, the file list, the program state and the track list before
// loading the named track into the global track. Everything the load reported is returned as
// lines: first the non-empty message-history lines, then the log file split at newlines.
LoadedTrack load_generated(const char* name) {
  LoadedTrack out;
  suite_home = new TempDir();
  suite_env[0] = new ScopedEnv("RT_HOME", RT_BINARY_DIR);
  suite_env[1] = new ScopedEnv("XDG_DATA_HOME", suite_home->path.c_str());
  std::string log_path = suite_home->file("load.log");
  suite_env[2] = new ScopedEnv("VOLG_LOGFILE", log_path.c_str());
  // The flags variable is given null rather than a value, so the log file's options come from
  // whatever ScopedEnv and the logger do with a null value.
  suite_env[3] = new ScopedEnv("VOLG_LOGFILE_FLAGS", nullptr);
  log_reset();
  file_list_free();
  program_init(program);
  track_list_build();
  // Cleared so that only messages produced by this load are collected below.
  message_history_clear(message_history);
  // The level is raised only for the load and restored right after, so tests that run later see
  // the old level.
  int32_t old_debug = debug_level;
  debug_level = 1;  // missing textures are reported at this level
  track_free();
  // The global track is reset to a fresh value before its name is set, because track_load reads
  // the track to load from track.name.
  track = Track{};
  track.name = name;
  out.ok = track_load() == 1;
  debug_level = old_debug;
  // Walks the ring from the highest index down to 0 and keeps only lines that are non-null and
  // non-empty, so unused ring slots add nothing.
  for (int32_t k = MESSAGE_RING_LINES - 1; k >= 0; k--) {
    const char* line = message_history_line(message_history, k);
    if (line && *line) out.lines.push_back(line);
  }
  // Called before reading the file, so the log file is read after the logger has been reset.
  log_reset();
  std::string log = read_file(log_path);
  // Splits on '\n'. A trailing newline adds no empty last line, because the loop stops once start
  // reaches the end, but blank lines in the middle are kept as empty strings.
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    out.lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Undoes load_generated: frees the track and its models, the track list and the file list first,
// then deletes the environment overrides and the temporary home. Every pointer is set back to null
// so a later load starts from empty globals.
void unload_generated() {
  track_free();
  track = Track{};
  models_purge(true);
  track_list_free();
  file_list_free();
  log_reset();
  for (ScopedEnv*& env : suite_env) {
    delete env;
    env = nullptr;
  }
  delete suite_home;
  suite_home = nullptr;
  log_reset();
}

// Matches by case-sensitive substring anywhere in the line. For example, a line holding "missing
// texture" or "terror" counts as a problem, while "WARNING" does not.
bool is_problem(const std::string& line) {
  for (const char* word : {"Warning", "warning", "Can't", "Error", "error", "missing", "Bad "})
    if (line.find(word) != std::string::npos) return true;
  return false;
}

// Linear search over the height field's tile types. Entries with a null key are skipped, the first
// exact match wins, and -1 means no tile has this key.
int32_t tile_by_key(const char* key) {
  for (int32_t k = 0; k < track.hf.tile_count; k++)
    if (track.hf.tiles[k].key && strcmp(track.hf.tiles[k].key, key) == 0) return k;
  return -1;
}

// Checkpoint centres in normal-lap order.
std::vector<Point> lap_polyline() {
  // Each normal-lap entry is reduced modulo GATE_NO_SPLIT to a gate index, and the gate centre's x
  // and z (elements 0 and 2) become one point; the height in element 1 is dropped.
  std::vector<Point> pts;
  const TimingData& t = track.timing;
  for (int32_t k = 0; k < t.normal_lap_count; k++) {
    int32_t g = t.normal_lap[k] % GATE_NO_SPLIT;
    pts.push_back({t.gates[g].centre[0], t.gates[g].centre[2]});
  }
  return pts;
}

// Treats the points as a closed loop and adds the segment from the last point back to the first.
// For example, the corners of a 10 by 10 square give 40. An empty or one-point list gives 0.
float polyline_length(const std::vector<Point>& pts) {
  float length = 0;
  for (size_t k = 0; k < pts.size(); k++) {
    const Point& a = pts[k];
    const Point& b = pts[(k + 1) % pts.size()];
    length += std::hypot(b.x - a.x, b.z - a.z);
  }
  return length;
}

// Heights every half foot along the closed polyline.
std::vector<float> height_profile(const std::vector<Point>& pts) {
  std::vector<float> h;
  for (size_t k = 0; k < pts.size(); k++) {
    const Point& a = pts[k];
    const Point& b = pts[(k + 1) % pts.size()];
    float len = std::hypot(b.x - a.x, b.z - a.z);
    int steps = std::max(1, (int)(len / 0.5f));
    for (int i = 0; i < steps; i++) {
      float t = (float)i / steps;
      h.push_back(hf_height_at(&track.hf, a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t));
    }
  }
  return h;
}

// Jump faces: rises of more than `rise` feet within `within` feet, counted
// once per feature.
int32_t count_rises(const std::vector<float>& h, float rise, float within) {
  // w turns the distance into samples: 30 ft gives 60. A rise is found when the sample w steps
  // ahead, wrapping round the lap, is higher by more than rise. After a hit the scan jumps ahead
  // by w + 21 samples (the skip plus the loop's own step), so one face is not counted twice.
  int32_t n = (int32_t)h.size(), w = (int32_t)(within / 0.5f), count = 0;
  for (int32_t i = 0; i < n; i++) {
    if (h[(i + w) % n] - h[i] > rise) {
      count++;
      i += w + 20;
    }
  }
  return count;
}

// Raised flat stretches (tabletop decks): slope below 0.12 and at least 3.5 ft
// above the lowest point within 70 ft; returns the lengths in feet.
std::vector<float> decks(const std::vector<float>& h) {
  // The window of 140 samples on each side is the 70 ft of the comment above. Each qualifying
  // sample adds 0.5 ft to the current run, and any sample that fails ends the run and records its
  // length.
  int32_t n = (int32_t)h.size(), window = 140;
  std::vector<float> out;
  float run = 0;
  for (int32_t i = 0; i < n; i++) {
    float lowest = h[i];
    // C++ % can return a negative value, so n is added and % applied again. With n = 1000, i = 5
    // and k = -140, -135 % 1000 is -135, and adding 1000 gives sample 865.
    for (int32_t k = -window; k <= window; k++) lowest = std::min(lowest, h[((i + k) % n + n) % n]);
    // Forward difference over one half-foot sample. The slope is the absolute rise per foot, so
    // falling ground is tested the same way as rising ground.
    float slope = std::fabs(h[(i + 1) % n] - h[i]) / 0.5f;
    if (slope < 0.12f && h[i] - lowest > 3.5f) {
      run += 0.5f;
    } else {
      if (run > 0) out.push_back(run);
      run = 0;
    }
  }
  if (run > 0) out.push_back(run);
  return out;
}

// Longest run of bumps (peaks at least 1 ft above everything within 8 ft,
// spaced at most 16 ft).
int32_t longest_whoops(const std::vector<float>& h) {
  // r = 16 samples is 8 ft on each side. A peak must have no higher sample within r and be at
  // least 1 ft above the lowest sample there. Peaks form one run while each is at most 32 samples
  // (16 ft) after the previous one. For example, peaks at 100, 120, 150 and 200 give runs of 2, 3
  // and 1, so the result is 3.
  int32_t n = (int32_t)h.size(), r = 16;
  std::vector<int32_t> peaks;
  for (int32_t i = 0; i < n; i++) {
    bool peak = true;
    float lowest = h[i];
    for (int32_t k = -r; k <= r && peak; k++) {
      float v = h[((i + k) % n + n) % n];
      // A sample that only equals a neighbour on its left is rejected, so a flat crest yields one
      // peak, at its leftmost sample, instead of several.
      if (k != 0 && (v > h[i] || (v == h[i] && k < 0))) peak = false;
      lowest = std::min(lowest, v);
    }
    if (peak && h[i] - lowest >= 1.0f) peaks.push_back(i);
  }
  // With no peaks the result is 0. With any peak it is at least 1. Runs are not joined across the
  // end of the lap.
  int32_t best = peaks.empty() ? 0 : 1, run = 1;
  for (size_t k = 1; k < peaks.size(); k++) {
    run = peaks[k] - peaks[k - 1] <= 32 ? run + 1 : 1;
    best = std::max(best, run);
  }
  return best;
}

// A top-down picture of the loaded track: tile colours times the shading,
// checkpoints red, statues black, starting gates blue, cameras magenta.
bool write_overview(const std::string& path) {
  // Draws one pixel per tile cell, 2^size_log2 cells a side (1024 for size_log2 10), and writes
  // the result as an RGB PNG. Markers are painted over the ground in order: statues, starting
  // gates, checkpoints, then cameras, so later kinds cover earlier ones.
  const HeightField& hf = track.hf;
  int32_t cells = 1 << hf.size_log2;
  std::vector<uint8_t> rgb((size_t)cells * cells * 3);
  // The key tests run in order and later matches override earlier ones, so a "dirt-grass"
  // transition key ends up with the mixed colour. Keys matching none of them keep the brown
  // default.
  auto colour_of = [&](int32_t tile, uint8_t c[3]) {
    const char* key = track.hf.tiles[tile].key ? track.hf.tiles[tile].key : "";
    int r = 150, g = 110, b = 75;  // dirt and transitions
    if (strstr(key, "grass.png") && !strstr(key, "dirt-")) r = 70, g = 130, b = 50;
    if (strstr(key, "hardpack")) r = 175, g = 160, b = 130;
    if (strstr(key, "sand")) r = 220, g = 200, b = 140;
    if (strstr(key, "mud")) r = 85, g = 65, b = 45;
    if (strstr(key, "dirt-grass")) r = 115, g = 120, b = 65;
    c[0] = (uint8_t)r, c[1] = (uint8_t)g, c[2] = (uint8_t)b;
  };
  for (int32_t cz = 0; cz < cells; cz++) {
    for (int32_t cx = 0; cx < cells; cx++) {
      uint8_t c[3];
      colour_of(hf.tilemap[(size_t)cz * cells + cx], c);
      // The shading is stored per grid vertex, and the grid has 2 * cells + 1 vertices a side
      // (2049 for 1024 cells, as checked below). Cell (cx, cz) therefore takes the vertex at (2cx,
      // 2cz).
      size_t s = ((size_t)(2 * cz) * hf.grid_size + (size_t)(2 * cx)) * 3;
      // Colour times shading times 2, divided by 255 and clamped to 255. Shading 128 leaves dirt
      // red 150 at 150 (150 * 128 * 2 / 255 = 150.6, truncated), and brighter shading lightens the
      // ground.
      for (int k = 0; k < 3; k++)
        rgb[((size_t)cz * cells + cx) * 3 + k] =
            (uint8_t)std::min(255, c[k] * hf.shading[s + k] * 2 / 255);
    }
  }
  // Converts world x and z to a cell with tile_size and paints a square of side 2 * radius + 1, so
  // radius 0 is a single pixel and radius 2 is 5 by 5. Pixels outside the picture are skipped.
  auto dot = [&](float x, float z, int radius, uint8_t r, uint8_t g, uint8_t b) {
    int32_t cx = (int32_t)(x / hf.tile_size), cz = (int32_t)(z / hf.tile_size);
    for (int dz = -radius; dz <= radius; dz++)
      for (int dx = -radius; dx <= radius; dx++) {
        int32_t px = cx + dx, pz = cz + dz;
        if (px < 0 || pz < 0 || px >= cells || pz >= cells) continue;
        uint8_t* o = &rgb[((size_t)pz * cells + px) * 3];
        o[0] = r, o[1] = g, o[2] = b;
      }
  };
  for (int32_t k = 0; k < track.objects.statues.count; k++)
    dot(track.objects.statues.data[k].x, track.objects.statues.data[k].z, 0, 0, 0, 0);
  for (int32_t k = 0; k < track.timing.starting_gate_count; k++)
    dot(track.timing.starting_gates[k].x, track.timing.starting_gates[k].z, 0, 40, 80, 255);
  for (int32_t k = 0; k < track.timing.gate_count; k++)
    dot(track.timing.gates[k].centre[0], track.timing.gates[k].centre[2], 2, 230, 20, 20);
  for (int32_t k = 0; k < track.objects.cameras.count; k++)
    dot(track.objects.cameras.data[k].x, track.objects.cameras.data[k].z, 3, 230, 0, 230);
  return image_write_png_rgb(path.c_str(), rgb.data(), cells, cells);
}

// ---------------------------------------------------------------- outdoor tracks

// What each outdoor motocross track must have.
struct OutdoorCase {
  // One row per outdoor track, with the limits its generated layout must meet. Distances are in
  // feet.
  const char* name;
  const char* long_name;
  // Exact count, compared with EXPECT_EQ.
  int32_t starting_gates;
  float min_lap, max_lap;        // ft, along the checkpoints
  int32_t min_rises, max_rises;  // faces rising 4 ft within 30 ft
  int32_t min_tabletops;
  int32_t min_whoops;      // longest run of small bumps
  float min_height_range;  // highest minus lowest point of the lap
  int32_t min_cameras;
  // Minimum corners in total and for each direction, as counted in CornersBothWays.
  int32_t min_corners, min_left, min_right;
};

// Fields follow the struct's order. Rabbit Hill, for example, needs 30 starting gates, a 2500 to
// 3500 ft lap, 6 to 9 jump faces, at least 2 tabletops, a whoops run of 8, a 10 ft height range, 6
// cameras, and 5 corners with at least 3 left and 1 right.
const OutdoorCase OUTDOOR[] = {
    {"rabbithill", "Rabbit Hill MX", 30, 2500, 3500, 6, 9, 2, 8, 10, 6, 5, 3, 1},
    {"ridgeline", "Ridgeline MX", 40, 4000, 6000, 6, 14, 2, 8, 30, 10, 16, 5, 5},
};

// Keeps one loaded track in static members across tests. SetUp loads again only when the test's
// track name differs from the one held, so runs that switch between the two tracks pay for a fresh
// load each time.
class GameDataOutdoorTrack : public testing::TestWithParam<OutdoorCase> {
 protected:
  static LoadedTrack* loaded;
  static std::string loaded_name;
  static void TearDownTestSuite() { unload(); }
  static void unload() {
    // Makes unload harmless when nothing is loaded, as happens on the first SetUp and after a
    // failed load.
    if (!loaded) return;
    unload_generated();
    delete loaded;
    loaded = nullptr;
    loaded_name.clear();
  }
  void SetUp() override {
    if (loaded_name != GetParam().name) {
      // The old track must be released first, because load_generated keeps its state in the single
      // set of globals.
      unload();
      loaded = new LoadedTrack(load_generated(GetParam().name));
      loaded_name = GetParam().name;
    }
    // A failed load stops each test here, so the test bodies can use the global track without
    // checking it.
    ASSERT_TRUE(loaded->ok) << GetParam().name << " did not load";
  }
  static const OutdoorCase& P() { return GetParam(); }
};
LoadedTrack* GameDataOutdoorTrack::loaded = nullptr;
std::string GameDataOutdoorTrack::loaded_name;

// Test names end in the track's short name, for example ".../rabbithill".
INSTANTIATE_TEST_SUITE_P(Tracks, GameDataOutdoorTrack, testing::ValuesIn(OUTDOOR),
                         [](const testing::TestParamInfo<OutdoorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(GameDataOutdoorTrack, LoadsWithoutWarnings) {
  // Every message and log line of the load is checked, not only the last one.
  for (const std::string& line : loaded->lines) EXPECT_FALSE(is_problem(line)) << line;
  EXPECT_STREQ(track.long_name, P().long_name);
  EXPECT_EQ(track.hf.size_log2, 10);
  // 2049 vertices a side span the 1024 cells of size_log2 10.
  EXPECT_EQ(track.hf.grid_size, 2049);
  EXPECT_FLOAT_EQ(track.hf.spacing, 0.5f);
  EXPECT_NE(track.map_texture, 0u);
}

TEST_P(GameDataOutdoorTrack, StartGridAndLapSequences) {
  const TimingData& t = track.timing;
  ASSERT_TRUE(t.active);
  EXPECT_EQ(t.starting_gate_count, P().starting_gates);
  // The value is -1 if the key is missing, and then every tile comparison below fails.
  int32_t hardpack = tile_by_key("@hardpack.png");
  for (int32_t k = 0; k < t.starting_gate_count; k++) {
    const StartingGate& g = t.starting_gates[k];
    ASSERT_GE(g.statue, 0);
    EXPECT_NE(track.objects.statues.data[g.statue].shape, nullptr) << "gate " << k;
    // Riders line up on the hard start pad, facing along the chute.
    float x, z, fx, fz;
    // Gives the grid place's position and its facing direction (fx, fz). Stepping 10 ft against
    // the facing reaches the second row.
    ASSERT_TRUE(starting_grid_place(&t, k, &x, &z, &fx, &fz));
    EXPECT_EQ(hf_tile_at(&track.hf, x, z), hardpack) << "grid place " << k;
    EXPECT_EQ(hf_tile_at(&track.hf, x - 10 * fx, z - 10 * fz), hardpack) << "second row " << k;
  }
  // Normal lap: every loop checkpoint once, in order. The first lap starts
  // with checkpoints of the start chute that later laps do not pass and ends
  // on the same finish gate.
  ASSERT_GE(t.normal_lap_count, 20);
  // The set drops duplicates, so an equal size means no checkpoint appears twice in the normal
  // lap.
  std::set<int32_t> normal(t.normal_lap, t.normal_lap + t.normal_lap_count);
  EXPECT_EQ((int32_t)normal.size(), t.normal_lap_count);
  ASSERT_GE(t.first_lap_count, 3);
  // The first lap opens on a start-chute checkpoint that the normal lap does not contain.
  EXPECT_EQ(normal.count(t.first_lap[0]), 0u);
  EXPECT_EQ(t.first_lap[t.first_lap_count - 1], t.normal_lap[t.normal_lap_count - 1]);
  // Together with the check above, the first lap may carry at most two more entries than a normal
  // lap.
  EXPECT_LT(t.first_lap_count, t.normal_lap_count + 3);
  float length = polyline_length(lap_polyline());
  EXPECT_GE(length, P().min_lap);
  EXPECT_LE(length, P().max_lap);
  // No stretch between checkpoints is long enough to hide a shortcut.
  std::vector<Point> pts = lap_polyline();
  for (size_t k = 0; k < pts.size(); k++) {
    const Point& a = pts[k];
    const Point& b = pts[(k + 1) % pts.size()];
    EXPECT_LT(std::hypot(b.x - a.x, b.z - a.z), 120.0f) << "after checkpoint " << k;
  }
}

// Corners, seen from the checkpoints' headings: a run of checkpoints that
// each turn the same way by more than 12 degrees is one corner. (Checkpoints
// are about 70 ft apart, so a quick S-bend between two of them is missed:
// this counts at most the corners the lap has.)
TEST_P(GameDataOutdoorTrack, CornersBothWays) {
  const TimingData& t = track.timing;
  int32_t n = t.normal_lap_count, corners = 0, left = 0, right = 0, previous = 0;
  float total = 0;
  for (int32_t k = 0; k < n; k++) {
    const TimingGate& a = t.gates[t.normal_lap[k] % GATE_NO_SPLIT];
    const TimingGate& b = t.gates[t.normal_lap[(k + 1) % n] % GATE_NO_SPLIT];
    // The signed angle between consecutive headings in the x-z plane: atan2 of their cross product
    // over their dot product. The pair from the last checkpoint to the first closes the loop.
    float turn = atan2f(a.direction[0] * b.direction[2] - a.direction[2] * b.direction[0],
                        a.direction[0] * b.direction[0] + a.direction[2] * b.direction[2]);
    total += turn;
    // 0.21 rad is about 12 degrees. For example, turns of 0.3, 0.4, 0.1 and -0.3 give ways 1, 1, 0
    // and -1, which count as two corners: one right and one left.
    int32_t way = turn > 0.21f ? 1 : turn < -0.21f ? -1 : 0;
    // A new corner starts only when the direction differs from the previous pair's, so a run of
    // turns the same way counts once, and a straight pair in between ends the run.
    if (way != 0 && way != previous) {
      corners++;
      (way > 0 ? right : left)++;
    }
    previous = way;
  }
  // A closed lap turns once around.
  EXPECT_NEAR(fabsf(total), 2 * 3.14159265f, 0.2f);
  EXPECT_GE(corners, P().min_corners);
  EXPECT_GE(left, P().min_left);
  EXPECT_GE(right, P().min_right);
  printf("[ %s ] %d corners: %d left, %d right\n", P().name, corners, left, right);
}

TEST_P(GameDataOutdoorTrack, CheckpointsLieOnTheRidingSurface) {
  int32_t grass = tile_by_key("@grass.png");
  ASSERT_GE(grass, 0);
  const TimingData& t = track.timing;
  for (int32_t g = 0; g < t.gate_count; g++) {
    const TimingGate& gate = t.gates[g];
    // The heading turned a quarter turn in the x-z plane points across the track. Points reach ft
    // to each side of the centre are tested; a 20 ft radius gives 17 ft.
    float side_x = -gate.direction[2], side_z = gate.direction[0];
    float reach = gate.radius - 3;
    for (float f : {-1.0f, 0.0f, 1.0f}) {
      float x = gate.centre[0] + side_x * reach * f, z = gate.centre[2] + side_z * reach * f;
      int32_t tile = hf_tile_at(&track.hf, x, z);
      EXPECT_NE(tile, grass) << "checkpoint " << g << " at offset " << f;
      const char* key = track.hf.tiles[tile].key;
      EXPECT_EQ(strstr(key, "dirt-grass"), nullptr) << "checkpoint " << g << " on the border";
    }
    EXPECT_GT(gate.radius, 10.0f);
  }
}

TEST_P(GameDataOutdoorTrack, HeightProfileHasTheJumps) {
  std::vector<float> h = height_profile(lap_polyline());
  // The jumps' faces each rise more than 4 ft within 30 ft; the hills do
  // not.
  EXPECT_GE(count_rises(h, 4.0f, 30.0f), P().min_rises);
  // count_rises has no side effects, so this second call returns the same count as the first.
  EXPECT_LE(count_rises(h, 4.0f, 30.0f), P().max_rises);
  std::vector<float> found = decks(h);
  int32_t tabletops = 0;
  // Only decks 28 to 65 ft long count as tabletops; shorter or longer level stretches are ignored.
  for (float length : found) tabletops += length >= 28.0f && length <= 65.0f;
  EXPECT_GE(tabletops, P().min_tabletops);
  EXPECT_GE(longest_whoops(h), P().min_whoops);
  // Up and down: the lap climbs and falls by at least this much.
  auto [low, high] = std::minmax_element(h.begin(), h.end());
  EXPECT_GE(*high - *low, P().min_height_range);
  // Faces are rideable: nowhere along the lap does the ground rise faster
  // than about 34 degrees over 4 ft.
  float steepest = 0;
  // Eight samples span 4 ft, so the difference divided by 4 is the rise per foot. Drops give
  // negative values and are never the maximum, and the window does not wrap past the end of the
  // lap.
  for (size_t i = 0; i + 8 < h.size(); i++) steepest = std::max(steepest, (h[i + 8] - h[i]) / 4.0f);
  EXPECT_LT(steepest, 1.3f);
}

TEST_P(GameDataOutdoorTrack, GroundTypes) {
  const char* const keys[] = {"@dirt.png", "@grass.png", "@hardpack.png",
                              "@sand.png", "@mud.png",   "@dirt-alt1.png"};
  std::vector<int64_t> used(track.hf.tile_count, 0);
  int32_t cells = 1 << track.hf.size_log2;
  // Counts the cells that use each tile type; the tile map holds one entry per cell, cells by
  // cells.
  for (int64_t k = 0; k < (int64_t)cells * cells; k++) used[track.hf.tilemap[k]]++;
  for (const char* key : keys) {
    int32_t t = tile_by_key(key);
    ASSERT_GE(t, 0) << key;
    EXPECT_GT(used[t], 0) << key << " is never used";
    EXPECT_NE(track.hf.tiles[t].roost[0].kind, 0) << key;
  }
  int32_t dirt = tile_by_key("@dirt.png"), grass = tile_by_key("@grass.png");
  // Masks 0 and 15 are left out, so only the mixed dirt-and-grass corners are checked. The key
  // spells the mask's bits from high to low, so 6 becomes "0110".
  for (int32_t mask = 1; mask <= 14; mask++) {
    char key[64];
    snprintf(key, sizeof key, "@dirt-grass-%d%d%d%d.png", mask >> 3 & 1, mask >> 2 & 1,
             mask >> 1 & 1, mask & 1);
    int32_t t = tile_by_key(key);
    ASSERT_GE(t, 0) << key;
    // The transition packs the two ground tiles and the mask into one word. With dirt 0, grass 1
    // and mask 6 it is 1 << 8 | 6 = 262.
    EXPECT_EQ(track.hf.tiles[t].transition, (uint32_t)(dirt << 16 | grass << 8 | mask)) << key;
    // The two diagonal masks need a border narrower than a cell; all others
    // appear along every curved edge.
    if (mask != 6 && mask != 9) {
      EXPECT_GT(used[t], 0) << key << " is never used";
    }
  }
  int32_t alt = tile_by_key("@dirt-alt1.png");
  // The alternate dirt is recorded as a transition from dirt to dirt with mask 0.
  EXPECT_EQ(track.hf.tiles[alt].transition, (uint32_t)(dirt << 16 | dirt << 8));
  // Every picture loaded.
  for (int32_t k = 0; k < track.hf.tile_count; k++)
    EXPECT_TRUE(track.hf.tiles[k].texture || track.hf.tiles[k].pixels) << track.hf.tiles[k].key;
  // Each ground rides differently.
  auto grip = [](int32_t t) { return tile_type_friction(&track.hf.tiles[t], 0.0f); };
  auto drag = [](int32_t t) {
    float shallow, deep;
    tile_type_roll_resist(&track.hf.tiles[t], 5.0f, &shallow, &deep);
    return deep;
  };
  int32_t hard = tile_by_key("@hardpack.png"), sand = tile_by_key("@sand.png"),
          mud = tile_by_key("@mud.png");
  EXPECT_GT(grip(hard), grip(dirt));
  EXPECT_GT(grip(dirt), grip(grass));
  EXPECT_GT(grip(grass), grip(mud));
  EXPECT_GT(drag(sand), drag(dirt));
  EXPECT_GT(drag(mud), drag(hard));
  EXPECT_GT(track.hf.tiles[sand].erode_depth, track.hf.tiles[dirt].erode_depth);
  EXPECT_LT(track.hf.tiles[hard].erode_depth, track.hf.tiles[dirt].erode_depth);
  EXPECT_EQ(track.hf.tiles[mud].roost[0].kind, 2);  // mud splashes
  // Friction falls as the tyre slips on loose dirt.
  EXPECT_LT(tile_type_friction(&track.hf.tiles[dirt], 400.0f), grip(dirt));
}

TEST_P(GameDataOutdoorTrack, ObjectsLoad) {
  const TrackObjects& o = track.objects;
  int32_t with_shape = 0, facing = 0;
  // Every statue model (the starting gates' too) reads.
  for (int32_t k = 0; k < o.statues.count; k++) {
    const Statue& s = o.statues.data[k];
    ASSERT_NE(s.model_name, nullptr) << "statue " << k;
    EXPECT_NE(s.model, nullptr) << s.model_name;
  }
  for (int32_t k = track.first_file_statue; k < o.statues.count; k++) {
    const Statue& s = o.statues.data[k];
    if (s.shape_name) {
      EXPECT_NE(s.shape, nullptr) << s.shape_name;
      with_shape++;
      // Nothing solid stands on the racing line.
      for (int32_t g = 0; g < track.timing.gate_count; g++) {
        const TimingGate& gate = track.timing.gates[g];
        // A solid statue must stand more than radius - 2 ft from every checkpoint centre.
        EXPECT_GT(std::hypot(s.x - gate.centre[0], s.z - gate.centre[2]), gate.radius - 2)
            << "statue " << k << " near checkpoint " << g;
      }
    }
    if (s.face_distance > 0) {
      facing++;
      EXPECT_GE(s.angle, 3.25f);
    }
  }
  EXPECT_GE(with_shape, 60);
  EXPECT_GE(facing, 3);
  int32_t banners = 0, file_billboards = 0;
  for (int32_t k = track.first_file_billboard; k < o.billboards.count; k++) {
    const Billboard& b = o.billboards.data[k];
    EXPECT_NE(b.texture, 0u) << (b.name ? b.name : "(none)");
    file_billboards++;
    // A banner here is any billboard tinted other than pure white.
    banners += !(b.r == 255 && b.g == 255 && b.b == 255);
  }
  EXPECT_GE(file_billboards, 100);
  EXPECT_GE(banners, 3);
  // Flaggers.
  ASSERT_GE(o.starter.billboard, 0);
  for (uint32_t tex : o.starter.textures) EXPECT_NE(tex, 0u);
  ASSERT_GE(o.lap_flagger.billboard, 0);
  for (uint32_t tex : o.lap_flagger.textures) EXPECT_NE(tex, 0u);
  ASSERT_GE(o.flaggers.count, 3);
  for (int32_t k = 0; k < o.flaggers.count; k++) {
    const Flagger& f = o.flaggers.data[k];
    EXPECT_GE(f.gates[0], 0);
    EXPECT_NE(f.normal_texture, 0u);
    EXPECT_NE(f.waving_texture, 0u);
  }
  // Cameras cover every checkpoint.
  ASSERT_GE(o.cameras.count, P().min_cameras);
  for (int32_t g = 0; g < track.timing.gate_count; g++) {
    // Every checkpoint must map to an existing camera index.
    EXPECT_GE(o.gate_camera[g], 0) << "checkpoint " << g;
    EXPECT_LT(o.gate_camera[g], o.cameras.count);
  }
  // Lighting, fog, sky and a lens flare towards the sun.
  EXPECT_GT(track.lighting.fog_density, 0.0f);
  ASSERT_EQ(track.lighting.flares.count, 1);
  const LensFlare& flare = track.lighting.flares.data[0];
  EXPECT_FALSE(flare.positional);
  EXPECT_EQ(flare.element_count, 4);
  for (int32_t k = 0; k < flare.element_count; k++) EXPECT_NE(flare.elements[k].texture, 0u);
  for (uint32_t sky : track.lighting.sky) EXPECT_NE(sky, 0u);
  EXPECT_NE(track.lighting.sky_env, 0u);
  // Decals.
  ASSERT_TRUE(track.hf.has_decals);
  EXPECT_GE(track.hf.decals.count, 4);
  for (int32_t k = 0; k < track.hf.decals.count; k++)
    EXPECT_TRUE(track.hf.decals.data[k].texture || track.hf.decals.data[k].pixels);
}

TEST_P(GameDataOutdoorTrack, MapPictureShowsTheTrack) {
  Image map{};
  ASSERT_TRUE(image_read((std::string("@") + P().name + "/map.png").c_str(), &map));
  EXPECT_EQ(map.width, 256);
  EXPECT_EQ(map.height, 256);
  ASSERT_EQ(map.channels, 4);
  // Scales world x and z to a 256-pixel map. x = world_size / 2, for example, lands on column 128.
  auto alpha = [&](float x, float z) {
    int32_t px = (int32_t)(x / track.hf.world_size * 256),
            pz = (int32_t)(z / track.hf.world_size * 256);
    return map.pixels[((size_t)pz * 256 + px) * 4 + 3];
  };
  for (int32_t g = 0; g < track.timing.gate_count; g++)
    EXPECT_EQ(alpha(track.timing.gates[g].centre[0], track.timing.gates[g].centre[2]), 255) << g;
  int64_t opaque = 0;
  // Pixels with alpha above 128 are counted as opaque. The limits of 1/40 and 1/3 of the picture
  // are 1638 and 21845 pixels.
  for (int32_t k = 0; k < 256 * 256; k++) opaque += map.pixels[k * 4 + 3] > 128;
  EXPECT_GT(opaque, 256 * 256 / 40);
  EXPECT_LT(opaque, 256 * 256 / 3);
  // Byte 3 is the alpha of the first pixel, in the picture's corner.
  EXPECT_EQ(map.pixels[3], 0);  // corner: transparent
  image_free(&map);
}

TEST_P(GameDataOutdoorTrack, ShadingFollowsTheSun) {
  const HeightField& hf = track.hf;
  const float* sun = track.lighting.sun_vector;
  double lit = 0, away = 0;
  int64_t lit_n = 0, away_n = 0, shadowed = 0;
  // Every third vertex is sampled, skipping the border rows and columns so that each sampled
  // vertex has neighbours on all sides.
  for (int32_t j = 1; j < hf.grid_size - 1; j += 3) {
    for (int32_t i = 1; i < hf.grid_size - 1; i += 3) {
      float n[3];
      hf_vertex_normal(&hf, i, j, n);
      // The cosine between the surface normal and the sun vector. The test compares the red
      // channel of the shading of unshadowed ground facing the sun (above 0.75) with that of
      // ground turned away (below 0.5).
      float d = n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2];
      size_t idx = (size_t)j * hf.grid_size + i;
      if (hf.shadow[idx] > 0) shadowed++;
      if (hf.shadow[idx] == 0 && d > 0.75f) lit += hf.shading[idx * 3], lit_n++;
      if (d < 0.5f) away += hf.shading[idx * 3], away_n++;
    }
  }
  ASSERT_GT(lit_n, 0);
  ASSERT_GT(away_n, 0);
  EXPECT_GT(lit / lit_n, away / away_n + 10);
  EXPECT_GT(shadowed, 20);  // the steep walls of the jumps cast shadows
  // Flat open ground is not in shadow.
  EXPECT_LT(shadowed, (int64_t)hf.grid_size * hf.grid_size / 9 / 5);
  // Writes the top-down picture to a fixed path under /tmp for viewing; the test only checks that
  // the write succeeded.
  EXPECT_TRUE(write_overview(std::string("/tmp/rutmoto_overview_") + P().name + ".png"));
}

// ---------------------------------------------------------------- practice

class GameDataTracksPractice : public testing::Test {
 protected:
  static LoadedTrack* loaded;
  // The practice field is loaded once for the whole suite and released in TearDownTestSuite.
  static void SetUpTestSuite() { loaded = new LoadedTrack(load_generated("practice")); }
  static void TearDownTestSuite() {
    unload_generated();
    delete loaded;
    loaded = nullptr;
  }
  // A failed load stops each test here before the global track is used.
  void SetUp() override { ASSERT_TRUE(loaded->ok) << "practice did not load"; }
};
LoadedTrack* GameDataTracksPractice::loaded = nullptr;

TEST_F(GameDataTracksPractice, LoadsWithoutWarnings) {
  for (const std::string& line : loaded->lines) EXPECT_FALSE(is_problem(line)) << line;
  EXPECT_STREQ(track.long_name, "Practice Field");
  EXPECT_EQ(track.hf.grid_size, 513);
  for (int32_t k = 0; k < track.hf.tile_count; k++)
    EXPECT_TRUE(track.hf.tiles[k].texture || track.hf.tiles[k].pixels) << track.hf.tiles[k].key;
  // Shape checks cover only the statues from first_file_statue on, while the model check below
  // covers every statue that names a model.
  for (int32_t k = track.first_file_statue; k < track.objects.statues.count; k++) {
    const Statue& s = track.objects.statues.data[k];
    if (s.shape_name) {
      EXPECT_NE(s.shape, nullptr) << s.shape_name;
    }
  }
  for (int32_t k = 0; k < track.objects.statues.count; k++) {
    const Statue& s = track.objects.statues.data[k];
    if (s.model_name) {
      EXPECT_NE(s.model, nullptr) << s.model_name;
    }
  }
  EXPECT_GE(track.objects.statues.count - track.first_file_statue, 5);
  EXPECT_NE(track.map_texture, 0u);
  EXPECT_TRUE(write_overview("/tmp/rutmoto_overview_practice.png"));
}

TEST_F(GameDataTracksPractice, FlatHardpackStartAndTiming) {
  const TimingData& t = track.timing;
  ASSERT_TRUE(t.active);
  EXPECT_GE(t.starting_gate_count, 4);
  int32_t hardpack = tile_by_key("@hardpack.png");
  ASSERT_GE(hardpack, 0);
  // The grid and the straight ahead of it are exactly level hardpack.
  float x0, z0, fx, fz;
  ASSERT_TRUE(starting_grid_place(&t, 0, &x0, &z0, &fx, &fz));
  // Samples from 20 ft behind the first grid place to 200 ft ahead of it, every 2 ft. Each sample
  // must be exactly at height 0 and on hardpack.
  for (float ahead = -20; ahead <= 200; ahead += 2) {
    float x = x0 + fx * ahead, z = z0 + fz * ahead;
    EXPECT_EQ(hf_height_at(&track.hf, x, z), 0.0f) << ahead;
    EXPECT_EQ(hf_tile_at(&track.hf, x, z), hardpack) << ahead;
  }
  float n[3];
  // The grid place's world position, divided by the vertex spacing, gives the vertex whose normal
  // must point straight up.
  hf_vertex_normal(&track.hf, (int32_t)(x0 / track.hf.spacing), (int32_t)(z0 / track.hf.spacing),
                   n);
  EXPECT_EQ(n[1], 1.0f);
  float length = polyline_length(lap_polyline());
  EXPECT_GT(length, 700.0f);
  EXPECT_LT(length, 1200.0f);
  EXPECT_EQ(t.first_lap[t.first_lap_count - 1], t.normal_lap[t.normal_lap_count - 1]);
  std::vector<float> h = height_profile(lap_polyline());
  // One tabletop (a raised deck) and a small kicker.
  std::vector<float> found = decks(h);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_GE(found[0], 25.0f);
  // Only rises of more than 1.5 ft within 12 ft (24 samples) are counted, and each hit skips the
  // next 45 samples, so exactly two such faces are expected.
  EXPECT_EQ(count_rises(h, 1.5f, 12.0f), 2);
}

}  // namespace
