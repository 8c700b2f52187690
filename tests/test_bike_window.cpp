// The bike and rider in the real program's window: rabbithill at the gate,
// seen from the chase camera and from the rider's eye. No golden pictures:
// where the bike stands, the picture must show hues that the bike's and
// rider's textures have and the ground's do not, and nothing may have the
// colours of the old stand-in spheres.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "physics/catalogue.h"
#include "render/texture.h"
#include "tests/test_helpers.h"
#include "tests/window_fixture.h"
#include "tests/x_session.h"

namespace {

// Chromaticity by hundredths (lighting changes brightness, not hue).
int chroma_bin(const uint8_t* p) {
  int sum = p[0] + p[1] + p[2];
  if (sum < 24) return -1;  // too dark to tell
  return (p[0] * 100 / sum) * 101 + p[1] * 100 / sum;
}

// The hues of a picture, with their neighbours (filtering mixes texels).
void add_picture(const char* name, std::set<int>* out, int spread) {
  uint8_t* pixels = nullptr;
  int32_t w = 0, h = 0, channels = 0;
  EXPECT_TRUE(image_load(name, &pixels, &w, &h, &channels)) << name;
  for (int32_t i = 0; pixels && i < w * h; i++) {
    const uint8_t* p = pixels + (size_t)i * channels;
    if (channels == 4 && p[3] < 128) continue;
    int k = chroma_bin(p);
    if (k < 0) continue;
    for (int dr = -spread; dr <= spread; dr++)
      for (int dg = -spread; dg <= spread; dg++) out->insert(k + dr * 101 + dg);
  }
}

struct BikeWindowTest : WindowTest {
  // Hues of the bike's and rider's textures that neither the sky nor the
  // track's ground tiles have.
  static std::set<int> bike_only, ground, spheres;

  static void SetUpTestSuite() {
    if (!bike_only.empty()) return;
    TempDir xdg;
    ScopedEnv env_xdg{"XDG_DATA_HOME", xdg.path.c_str()};
    ScopedEnv env_rt{"RT_HOME", RT_BINARY_DIR};
    file_list_free();
    const BikeInfo* info = find_bike_info("450sxf(2016)");
    std::set<int> bike;
    for (const char* name : {info->default_bike_texture, info->default_rider_texture,
                             info->default_head_texture, info->default_wheel_texture})
      add_picture(name, &bike, 1);
    std::istringstream tiles(read_file(std::string(RT_BINARY_DIR) + "/rabbithill/tileinfo"));
    std::string word, name;
    while (tiles >> word)
      if (word == "texture" && tiles >> name) add_picture(name.c_str(), &ground, 3);
    for (int c : bike)
      if (!ground.count(c)) bike_only.insert(c);
    // The hue of the lit stand-in spheres bikes were once drawn as.
    const uint8_t stand_ins[][3] = {{204, 38, 26}};  // the frame's red
    for (const uint8_t* c : stand_ins) {
      int k = chroma_bin(c);
      for (int dr = -3; dr <= 3; dr++)
        for (int dg = -3; dg <= 3; dg++) spheres.insert(k + dr * 101 + dg);
    }
    textures_purge(true);
    file_list_free();
  }
  void start_at_the_gate(bool hide_rider) {
    write_file(home_file("config"),
               std::string("xres=640\nyres=360\nvideo_mode=Windowed\nhide_rider=") +
                   (hide_rider ? "Yes" : "No") + "\n");
    start({"--track", "rabbithill", "--lineup", "1"});
  }
  void screenshot(unsigned long id, std::vector<uint8_t>* rgb, const char* what) {
    std::string path = screenshot_rgb(id, rgb, what, 640, 360);
    ASSERT_FALSE(path.empty());
    // RT_BIKE_SHOTS names a folder to keep the pictures in, to look at.
    if (const char* keep = getenv("RT_BIKE_SHOTS")) {
      std::string copy =
          std::string("cp ") + path + " " + keep + "/bike-" + std::to_string(shots) + ".png";
      if (system(copy.c_str()) != 0) printf("could not keep %s\n", path.c_str());
    }
  }
  // Share of the pixels of a box whose hue is in a set.
  static double share(const std::set<int>& hues, const std::vector<uint8_t>& rgb, int x0, int y0,
                      int x1, int y1) {
    size_t hits = 0, total = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        total++;
        if (hues.count(chroma_bin(&rgb[((size_t)y * 640 + x) * 3]))) hits++;
      }
    return total ? (double)hits / total : 0;
  }
};

std::set<int> BikeWindowTest::bike_only, BikeWindowTest::ground, BikeWindowTest::spheres;

TEST_F(BikeWindowTest, ChaseAndRiderCamerasShowTheTexturedBikeAndRider) {
  ASSERT_GT(bike_only.size(), 3u) << "the bike's textures share every hue with the ground";
  start_at_the_gate(false);
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log_shows("] Max loading delay was"));
  // The bike settles at the gate (a wide window, so that the settled
  // rider's gloves are in the picture).
  usleep(2500000);
  ASSERT_TRUE(x_send_keys(x.display, id, {"Pause"}));
  usleep(300000);

  std::vector<uint8_t> rider, chase;
  screenshot(id, &rider, "rider camera at the gate");
  ASSERT_TRUE(x_send_keys(x.display, id, {"Tab"}));
  usleep(300000);
  screenshot(id, &chase, "chase camera");
  close_and_expect_normal_end(id);

  // The chase camera looks at the bike from behind and above: the bike and
  // rider stand in the middle of the picture, in their textures' colours
  // (the rider's gear, the helmet, the bike's graphics), and nothing has the
  // red of the old stand-in frame spheres.
  EXPECT_GT(share(bike_only, chase, 280, 150, 360, 260), 0.04)
      << "no bike or rider colours where the bike stands";
  EXPECT_LT(share(spheres, chase, 280, 150, 360, 260), 0.002) << "stand-in sphere colours";

  // Whether the first-person body is drawn or hidden in the rider's view is
  // checked on the test program's GL context (BikeDraw tests): at the gate
  // the gloves lie on the black grips and the sleeves run out of the view,
  // so the rider's picture barely changes with "Hide 1st Person Rider".
  EXPECT_GT(share(bike_only, rider, 0, 180, 640, 360), 0.05) << "no bike in the rider's view";
}

}  // namespace
