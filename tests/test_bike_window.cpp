// The bike and rider in the real program's window: rabbithill at the gate,
// seen from the chase camera and from the rider's eye. No golden pictures:
// where the bike stands, the picture must show colours that only the bike's
// and rider's textures have (not the sky's or the ground's), and the rider's
// own view must show his first-person arms and the bike's front below the
// horizon.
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

// Chromaticity by twentieths (coarse: lighting changes brightness, not hue).
int chroma_bin(const uint8_t* p) {
  int sum = p[0] + p[1] + p[2];
  if (sum < 60) return -1;  // too dark to tell
  return (p[0] * 20 / sum) * 21 + p[1] * 20 / sum;
}

std::set<int> picture_chromas(const char* name) {
  std::set<int> out;
  uint8_t* pixels = nullptr;
  int32_t w = 0, h = 0, channels = 0;
  EXPECT_TRUE(image_load(name, &pixels, &w, &h, &channels)) << name;
  for (int32_t i = 0; pixels && i < w * h; i++) {
    const uint8_t* p = pixels + (size_t)i * channels;
    if (channels == 4 && p[3] < 128) continue;
    out.insert(chroma_bin(p));
  }
  return out;
}

struct BikeWindowTest : WindowTest {
  // Hues of the bike's and rider's textures that neither the sky nor the
  // track's ground tiles have.
  static std::set<int> bike_only;
  int32_t shots = 0;

  static void SetUpTestSuite() {
    if (!bike_only.empty()) return;
    TempDir xdg;
    ScopedEnv env_xdg{"XDG_DATA_HOME", xdg.path.c_str()};
    ScopedEnv env_rt{"RT_HOME", RT_BINARY_DIR};
    file_list_free();
    const BikeInfo* info = find_bike_info("450sxf(2016)");
    std::set<int> bike, scenery;
    for (const char* name : {info->default_bike_texture, info->default_rider_texture,
                             info->default_head_texture})
      for (int c : picture_chromas(name)) bike.insert(c);
    for (const char* name : {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"})
      for (int c : picture_chromas(name)) scenery.insert(c);
    std::istringstream tiles(read_file(std::string(RT_BINARY_DIR) + "/rabbithill/tileinfo"));
    std::string word, name;
    while (tiles >> word)
      if (word == "texture" && tiles >> name)
        for (int c : picture_chromas(name.c_str())) scenery.insert(c);
    // A neighbourhood of every scenery hue is taken out too.
    for (int c : bike) {
      bool near_scenery = c < 0;
      for (int dr = -1; dr <= 1 && !near_scenery; dr++)
        for (int dg = -1; dg <= 1 && !near_scenery; dg++)
          near_scenery = scenery.count(c + dr * 21 + dg) > 0;
      if (!near_scenery) bike_only.insert(c);
    }
    textures_purge(true);
    file_list_free();
  }
  void start_at_the_gate() {
    write_file(home_file("config"), "xres=640\nyres=480\nvideo_mode=Windowed\n");
    start({"--track", "rabbithill", "--lineup", "1"});
  }
  void screenshot(unsigned long id, std::vector<uint8_t>* rgb, const char* what) {
    shots++;
    char name[32], saved[64];
    snprintf(name, sizeof name, "screenshot%03d.png", shots);
    snprintf(saved, sizeof saved, "Saved \"%s\"", name);
    ASSERT_TRUE(x_send_keys(x.display, id, {"s"}));
    ASSERT_TRUE(log_shows(saved, 10)) << what << "\n" << log();
    int w = 0, h = 0;
    ASSERT_TRUE(png_file_rgb(home_file(name), rgb, &w, &h));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // RT_BIKE_SHOTS names a folder to keep the pictures in, to look at.
    if (const char* keep = getenv("RT_BIKE_SHOTS")) {
      std::string copy = std::string("cp ") + home_file(name) + " " + keep + "/bike-" +
                         std::to_string(shots) + ".png";
      if (system(copy.c_str()) != 0) printf("could not keep %s\n", name);
    }
  }
  // Share of the pixels of a box whose hue only the bike's textures have.
  double bike_share(const std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1) const {
    size_t hits = 0, total = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        total++;
        if (bike_only.count(chroma_bin(&rgb[((size_t)y * 640 + x) * 3]))) hits++;
      }
    return total ? (double)hits / total : 0;
  }
};

std::set<int> BikeWindowTest::bike_only;

TEST_F(BikeWindowTest, ChaseAndRiderCamerasShowTheTexturedBikeAndRider) {
  ASSERT_GT(bike_only.size(), 3u) << "the bike's textures share every hue with the scenery";
  start_at_the_gate();
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log_shows("] Max loading delay was"));
  usleep(500000);  // the bike settles at the gate

  std::vector<uint8_t> rider, chase;
  screenshot(id, &rider, "rider camera at the gate");
  ASSERT_TRUE(x_send_keys(x.display, id, {"Tab"}));
  usleep(300000);
  screenshot(id, &chase, "chase camera");

  // The chase camera looks at the bike from behind and above: the bike and
  // rider stand in the middle of the picture, the sky's top rows have none.
  double middle = bike_share(chase, 220, 160, 420, 400);
  EXPECT_GT(middle, 0.05) << "no bike or rider colours where the bike stands";
  EXPECT_LT(bike_share(chase, 0, 0, 640, 24), 0.01) << "bike colours in the sky";
  // From the rider's eye his arms and the bike's front are in the lower half.
  EXPECT_GT(bike_share(rider, 0, 240, 640, 480), 0.01) << "no arms or bike in the rider's view";
  EXPECT_LT(bike_share(rider, 0, 0, 640, 24), 0.01) << "bike colours in the sky";
  close_and_expect_normal_end(id);
}

}  // namespace
