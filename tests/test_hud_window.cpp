// The HUD in the real program's window: a race on rabbithill against
// standing robots, seen from the chase camera with the HUD and with
// "--hidden-hud". No golden pictures: the pit board's white face with dark
// writing in the bottom-left corner, the dark dial in the bottom-right
// corner, the red arrow of the viewed bike on the map in the top-right
// corner, the start banner and the frame rate are there with the HUD and
// gone without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_helpers.h"
#include "tests/window_fixture.h"
#include "tests/x_session.h"

namespace {

constexpr int W = 640, H = 360;

struct Box {
  int x0, y0, x1, y1;
};

// Share of a box's pixels that pass a test.
template <typename Test>
double share(const std::vector<uint8_t>& rgb, Box b, Test test) {
  size_t hits = 0, total = 0;
  for (int y = b.y0; y < b.y1; y++)
    for (int x = b.x0; x < b.x1; x++) {
      const uint8_t* p = &rgb[((size_t)y * W + x) * 3];
      total++;
      hits += test(p[0], p[1], p[2]);
    }
  return total ? (double)hits / total : 0;
}

bool white(int r, int g, int b) { return r > 215 && g > 215 && b > 215; }
bool dark(int r, int g, int b) { return r < 70 && g < 70 && b < 70; }
bool red(int r, int g, int b) { return r > 180 && g < 60 && b < 60; }

// The pit board's face (bottom-left), the dial (bottom-right) and the map
// (top-right) at 640 x 360.
const Box BOARD = {10, 250, 100, 340};
const Box DIAL = {560, 290, 630, 355};
const Box MAP = {520, 0, 640, 90};
const Box BANNER = {250, 160, 390, 200};
const Box FPS = {0, 0, 60, 12};
const Box PAUSED = {290, 8, 350, 24};

bool grey(int r, int g, int b) { return r > 150 && abs(r - g) < 8 && abs(g - b) < 8; }

struct HudWindowTest : WindowTest {
  void keep(const std::string& path, const char* name) {
    // RT_HUD_SHOTS names a folder to keep the pictures in, to look at.
    if (const char* folder = getenv("RT_HUD_SHOTS")) {
      std::string copy = "cp " + path + " " + folder + "/" + name + ".png";
      if (system(copy.c_str()) != 0) printf("could not keep %s\n", path.c_str());
    }
  }
};

}  // namespace

TEST_F(HudWindowTest, TheRidingHudShowsOverTheChaseViewAndGoesWithTheHiddenHudOption) {
  std::vector<uint8_t> shown, hidden;
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "--hidden-hud" : "with the HUD");
    write_file(home_file("config"), "xres=640\nyres=360\nvideo_mode=Windowed\ndraw_fps=1\n");
    std::vector<std::string> args = {"--track", "rabbithill", "--lineup", "1,2,2,2"};
    if (hide) args.push_back("--hidden-hud");
    start(args);
    unsigned long id = window();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(log_shows("] Max loading delay was"));
    // Paused at once, within the start banner's three seconds.
    ASSERT_TRUE(x_send_keys(x.display, id, {"Pause", "Tab"}));
    usleep(300000);
    std::vector<uint8_t>& rgb = hide ? hidden : shown;
    std::string path = screenshot_rgb(id, &rgb, "chase camera", W, H);
    ASSERT_FALSE(path.empty());
    keep(path, hide ? "hud-hidden" : "hud-chase");
    close_and_expect_normal_end(id);
  }

  // The pit board: mostly its white face, with the rider's number, lap and
  // place written on it in black.
  EXPECT_GT(share(shown, BOARD, white), 0.5);
  EXPECT_GT(share(shown, BOARD, dark), 0.01);
  // The tachometer's dark dial.
  EXPECT_GT(share(shown, DIAL, dark), 0.3);
  // The viewed bike's red arrow on the map.
  EXPECT_GT(share(shown, MAP, red), 0.0005);
  // The start banner's white letters over the middle of the picture.
  EXPECT_GT(share(shown, BANNER, white), 0.03);
  // The frame rate in grey at the top left (statistics HUD).
  EXPECT_GT(share(shown, FPS, grey), 0.03);

  // "Paused" in white letters either way.
  EXPECT_GT(share(shown, PAUSED, white), 0.1);
  EXPECT_GT(share(hidden, PAUSED, white), 0.1);

  // Without the HUD none of it is drawn.
  EXPECT_LT(share(hidden, BOARD, white), 0.1);
  EXPECT_LT(share(hidden, DIAL, dark), 0.1);
  EXPECT_EQ(share(hidden, MAP, red), 0.0);
  EXPECT_LT(share(hidden, BANNER, white), 0.005);
  EXPECT_LT(share(hidden, FPS, grey), 0.01);
}
