// The menus in the real program's window at 1280 x 720 and 800 x 600: the
// main menu over the title, New Race, Bike Setup, Customize Controls,
// Graphics/Sound Setup, Suspension and Gearing and the chat/console line over
// a race. No golden pictures: each screen dims the
// view, shows its focused widget as a light box at the left edge of the 4:3
// area (the first widget) and differs from the screen before it; the console
// line darkens the race and shows the typed text. RT_MENU_SHOTS names a
// folder to keep the pictures in, to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_helpers.h"
#include "tests/window_fixture.h"
#include "tests/x_session.h"

namespace {

struct Picture {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
};

// Share of the pixels of a box (fractions of the picture) that are light grey.
double light_share(const Picture& p, double fx0, double fy0, double fx1, double fy1) {
  size_t hits = 0, total = 0;
  for (int y = (int)(fy0 * p.height); y < (int)(fy1 * p.height); y++)
    for (int x = (int)(fx0 * p.width); x < (int)(fx1 * p.width); x++) {
      const uint8_t* c = &p.rgb[((size_t)y * p.width + x) * 3];
      total++;
      hits += c[0] > 170 && c[1] > 170 && c[2] > 170;
    }
  return total ? (double)hits / total : 0;
}

struct MenuWindowTest : WindowTest {
  // A screen that holds the 1280 x 720 window whole.
  XServer large;
  void SetUp() override {
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    std::string why;
    ASSERT_TRUE(large.start(1600, 900, &why)) << why;
    x.display = large.display;
  }
  Picture grab(unsigned long id, const char* name) {
    Picture p;
    usleep(400000);
    EXPECT_TRUE(x_window_pixels(x.display, id, &p.rgb, &p.width, &p.height)) << name;
    if (const char* folder = getenv("RT_MENU_SHOTS"))
      write_file(std::string(folder) + "/" + name + ".png", png_bytes(p.width, p.height, 3, p.rgb));
    return p;
  }
  double difference(const Picture& a, const Picture& b) {
    return mean_difference(picture_blocks(a.rgb, a.width, a.height, 16, 9, 0, a.height),
                           picture_blocks(b.rgb, b.width, b.height, 16, 9, 0, b.height));
  }
};

TEST_F(MenuWindowTest, ScreensShowAtBothSizes) {
  struct Size {
    int width, height;
  } sizes[] = {{1280, 720}, {800, 600}};
  for (const Size& s : sizes) {
    std::string tag = std::to_string(s.width) + "x" + std::to_string(s.height);
    SCOPED_TRACE(tag);
    set_window(s.width, s.height);
    start({});
    unsigned long id = window();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(log_shows("] Creating window"));
    usleep(500000);
    Picture main_menu = grab(id, ("main-" + tag).c_str());
    ASSERT_EQ(main_menu.width, s.width);
    ASSERT_EQ(main_menu.height, s.height);
    // The focused "New Race" button: a light box in the middle column.
    EXPECT_GT(light_share(main_menu, 0.4, 0.24, 0.6, 0.30), 0.3);

    ASSERT_TRUE(x_send_keys(x.display, id, {"Return"}));
    Picture new_race = grab(id, ("new-race-" + tag).c_str());
    EXPECT_GT(difference(main_menu, new_race), 2.0);
    // The focused back button at the left of the 4:3 area, line 3.
    double left = (1 - (double)s.height * 4 / 3 / s.width) / 2;
    EXPECT_GT(light_share(new_race, left + 0.01, 3.1 / 32, left + 0.2, 3.9 / 32), 0.3);

    ASSERT_TRUE(x_send_keys(x.display, id, {"Return", "Down", "Down", "Down", "Down", "Down"}));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Return"}));
    Picture bike = grab(id, ("bike-setup-" + tag).c_str());
    EXPECT_GT(difference(new_race, bike), 2.0);

    ASSERT_TRUE(
        x_send_keys(x.display, id,
                    {"Return", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Down"}));
    Picture controls = grab(id, ("controls-" + tag).c_str());
    EXPECT_GT(difference(bike, controls), 2.0);
    // The focused "Throttle" row's value box (line 1, 25.5 .. 42.5 text units
    // of the 42.67 wide area).
    double unit = (1 - 2 * left) / (32 * 4.0 / 3);
    EXPECT_GT(light_share(controls, left + 27 * unit, 1.1 / 32, left + 41 * unit, 1.9 / 32), 0.3);

    // Graphics/Sound Setup, then Suspension and Gearing (the 40-line layout).
    ASSERT_TRUE(x_send_keys(x.display, id, {"Up", "Return"}));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Down", "Down", "Down", "Down", "Down", "Down"}));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Return"}));
    Picture graphics = grab(id, ("graphics-" + tag).c_str());
    EXPECT_GT(difference(controls, graphics), 2.0);
    ASSERT_TRUE(x_send_keys(x.display, id, {"Return", "Down", "Down", "Down", "Down", "Down"}));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Return"}));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Down", "Return"}));
    Picture suspension = grab(id, ("suspension-" + tag).c_str());
    EXPECT_GT(difference(graphics, suspension), 2.0);

    ASSERT_TRUE(x_send_keys(x.display, id, {"Escape"}));
    close_and_expect_normal_end(id);
  }
}

TEST_F(MenuWindowTest, ConsoleLineOverARace) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{800, 600}}) {
    std::string tag = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(tag);
    set_window(w, h);
    start({"--track", "practice", "--lineup", "1"});
    unsigned long id = window();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(log_shows("] Max loading delay was"));
    ASSERT_TRUE(x_send_keys(x.display, id, {"Pause"}));
    Picture race = grab(id, ("race-" + tag).c_str());
    // The Chat key opens the line; keys of the frame that opened it are
    // dropped, so the command follows once the line is up (frames are slow
    // under the sanitizers).
    ASSERT_TRUE(x_send_keys(x.display, id, {"t"}));
    usleep(1500000);
    ASSERT_TRUE(x_send_keys(
        x.display, id, {"slash", "t", "o", "g", "g", "l", "e", "f", "p", "s", "Return", "h", "i"}));
    Picture console = grab(id, ("console-" + tag).c_str());
    EXPECT_GT(difference(race, console), 10.0);  // the race darkened
    // The command is handled on a later tick than the keys arrive.
    EXPECT_TRUE(log_shows("] FPS display ON\n")) << log();
    ASSERT_TRUE(x_send_keys(x.display, id, {"Escape"}));
    close_and_expect_normal_end(id);
  }
}

}  // namespace
