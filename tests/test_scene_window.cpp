// The scene in the real program's window: rabbithill from the rider's eye at
// the gate, the chase camera and two trackside cameras, and the rider's view
// with each of the three ground texture methods. No golden pictures: the
// top rows must show colours of the sky pictures, the lower part colours of
// the ground tiles, the pictures must not be uniform, and the three methods
// must give the same layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "render/texture.h"
#include "tests/test_helpers.h"
#include "tests/window_fixture.h"
#include "tests/x_session.h"

namespace {

// Colours by 3 bits less per channel; chromaticity by hundredths.
int colour_bin(const uint8_t* p) { return (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3); }
int chroma_bin(const uint8_t* p) {
  int sum = p[0] + p[1] + p[2];
  if (sum < 24) return -1;  // too dark to tell
  return (p[0] * 100 / sum) * 101 + p[1] * 100 / sum;
}

// The colours of a set of game-data pictures, read with the program's own
// loader (the generated game data beside the executables).
struct Palette {
  std::set<int> colours, chromas;
  void add_picture(const char* name) {
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0, channels = 0;
    ASSERT_TRUE(image_load(name, &pixels, &w, &h, &channels)) << name;
    for (int32_t i = 0; i < w * h; i++) {
      const uint8_t* p = pixels + (size_t)i * channels;
      int c = colour_bin(p);
      // Neighbouring bins too: filtering mixes neighbouring texels.
      for (int dr = -1; dr <= 1; dr++)
        for (int dg = -1; dg <= 1; dg++)
          for (int db = -1; db <= 1; db++) colours.insert(c + (dr << 10) + (dg << 5) + db);
      int k = chroma_bin(p);
      for (int dr = -2; dr <= 2; dr++)
        for (int dg = -2; dg <= 2; dg++) chromas.insert(k + dr * 101 + dg);
    }
  }
  // Share of the pixels in rows first..last whose colour (or chromaticity)
  // the palette holds.
  double share(const std::vector<uint8_t>& rgb, int width, int first, int last,
               bool by_chroma) const {
    size_t hits = 0, total = 0;
    for (int y = first; y < last; y++)
      for (int x = 0; x < width; x++) {
        const uint8_t* p = &rgb[((size_t)y * width + x) * 3];
        total++;
        if (by_chroma ? chromas.count(chroma_bin(p)) > 0 : colours.count(colour_bin(p)) > 0) hits++;
      }
    return total ? (double)hits / total : 0;
  }
};

double luminance_spread(const std::vector<uint8_t>& rgb) {
  double sum = 0, square = 0;
  size_t n = rgb.size() / 3;
  for (size_t i = 0; i < n; i++) {
    double l = 0.3 * rgb[i * 3] + 0.59 * rgb[i * 3 + 1] + 0.11 * rgb[i * 3 + 2];
    sum += l;
    square += l * l;
  }
  double mean = sum / n;
  return sqrt(square / n - mean * mean);
}

struct SceneWindowTest : WindowTest {
  static Palette sky, ground;

  static void SetUpTestSuite() {
    if (!sky.colours.empty()) return;
    TempDir xdg;
    ScopedEnv env_xdg{"XDG_DATA_HOME", xdg.path.c_str()};
    ScopedEnv env_rt{"RT_HOME", RT_BINARY_DIR};
    file_list_free();
    for (const char* name : {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"})
      sky.add_picture(name);
    // The ground tiles named by the track's tile list.
    std::istringstream tiles(read_file(std::string(RT_BINARY_DIR) + "/rabbithill/tileinfo"));
    std::string word, name;
    while (tiles >> word)
      if (word == "texture" && tiles >> name) ground.add_picture(name.c_str());
    textures_purge(true);
    file_list_free();
  }
  void SetUp() override {
    WindowTest::SetUp();
    set_window(640, 480);
  }
  void start_on_rabbithill(const char* method) {
    write_file(
        home_file("config"),
        std::string("xres=640\nyres=480\nvideo_mode=Windowed\nrender_texture=") + method + "\n");
    // The scene alone: the HUD would cover parts of the sky and ground.
    start({"--track", "rabbithill", "--lineup", "1", "--hidden-hud"});
  }
  // Presses the screenshot key and reads the picture.
  void screenshot(unsigned long id, std::vector<uint8_t>* rgb, const char* what) {
    std::string path = screenshot_rgb(id, rgb, what, 640, 480);
    ASSERT_FALSE(path.empty());
    printf("[ scene    ] %s: %s\n", what, path.c_str());
  }
  // Sky above, ground below, and something to see. The ground is checked in
  // a band under the horizon (at the gate the rider looks over the gate's
  // statue); the sky box has no floor, so the clear colour anywhere in the
  // lower half means the ground is missing.
  void expect_sky_over_ground(const std::vector<uint8_t>& rgb, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_GT(sky.share(rgb, 640, 0, 24, false), 0.8) << "top rows are not sky-coloured";
    EXPECT_GT(ground.share(rgb, 640, 264, 360, true), 0.5)
        << "the part under the horizon does not show the ground tiles";
    std::vector<uint8_t> lower(rgb.begin() + 640 * 3 * 240, rgb.end());
    EXPECT_LT(colour_share(lower, BG_R, BG_G, BG_B, 2), 0.01) << "no ground under the sky";
    EXPECT_GT(luminance_spread(rgb), 8.0) << "uniform picture";
  }
  std::vector<double> layout(const std::vector<uint8_t>& rgb) {
    return picture_blocks(rgb, 640, 480, 16, 12, 0, 480);
  }
};

Palette SceneWindowTest::sky, SceneWindowTest::ground;

TEST_F(SceneWindowTest, RiderChaseAndTrackCamerasShowTheSkyOverTheGround) {
  start_on_rabbithill("Software");
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log_shows("] Max loading delay was"));
  usleep(2500000);  // the bike and rider settle at the gate

  std::vector<uint8_t> rider, chase, camera1, camera3;
  screenshot(id, &rider, "rider camera at the gate");
  expect_sky_over_ground(rider, "rider");

  ASSERT_TRUE(x_send_keys(x.display, id, {"Tab"}));
  usleep(300000);
  screenshot(id, &chase, "chase camera");
  expect_sky_over_ground(chase, "chase");

  // The digit keys choose trackside cameras, which aim at the viewed bike
  // on the next tick. (Camera 2 zooms in on the gate through a tree.)
  ASSERT_TRUE(x_send_keys(x.display, id, {"1"}));
  usleep(300000);
  screenshot(id, &camera1, "track camera 1");
  expect_sky_over_ground(camera1, "camera 1");
  ASSERT_TRUE(x_send_keys(x.display, id, {"3"}));
  usleep(300000);
  screenshot(id, &camera3, "track camera 3");
  expect_sky_over_ground(camera3, "camera 3");

  // Four cameras, four different pictures.
  const std::vector<uint8_t>* pictures[] = {&rider, &chase, &camera1, &camera3};
  for (int a = 0; a < 4; a++)
    for (int b = a + 1; b < 4; b++)
      EXPECT_GT(mean_difference(layout(*pictures[a]), layout(*pictures[b])), 3.0)
          << "pictures " << a << " and " << b << " are the same";
  close_and_expect_normal_end(id);
}

TEST_F(SceneWindowTest, TheThreeGroundTextureMethodsGiveTheSamePicture) {
  const char* const methods[] = {"Software", "Hardware/Copy", "Hardware/Direct"};
  std::vector<std::vector<double>> layouts;
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    start_on_rabbithill(method);
    unsigned long id = window();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(log_shows("] Max loading delay was"));
    usleep(2500000);  // settled: the rider's eye stops moving
    // Paused, every run shows the same moment at the gate.
    ASSERT_TRUE(x_send_keys(x.display, id, {"Pause"}));
    usleep(300000);
    std::vector<uint8_t> rgb;
    screenshot(id, &rgb, method);
    expect_sky_over_ground(rgb, method);
    layouts.push_back(layout(rgb));
    close_and_expect_normal_end(id);
    // The next run starts with a fresh log.
    unlink(home_file("lastlog.txt").c_str());
  }
  for (size_t i = 1; i < layouts.size(); i++)
    EXPECT_LT(mean_difference(layouts[0], layouts[i]), 12.0) << methods[i] << " differs";
  // The home goes with the fixture: keep the pictures of a failure to look at.
  if (HasFailure()) {
    const char* keep = "/tmp/rt_scene_methods_failure";
    std::string copy = std::string("rm -rf ") + keep + " && mkdir -p " + keep + " && cp " +
                       home_file("screenshot*.png") + " " + keep + "/";
    if (system(copy.c_str()) == 0) printf("[ scene    ] pictures kept in %s\n", keep);
  }
}

}  // namespace
