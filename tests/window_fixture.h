// The real program on a test X server: a fixture that starts it with a home
// of its own and a window size, finds its window, reads its log and checks
// that it ends normally. Skips where no Xvfb is installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_helpers.h"
#include "tests/x_session.h"

inline const std::string program_path = std::string(RT_BINARY_DIR) + "/rutmoto";

// The title view's background: (0.196078, 0.6, 0.8).
inline constexpr int BG_R = 50, BG_G = 153, BG_B = 204;

// Every run ends by itself after this many ticks (30 s) at the latest.
inline const char* const TICK_LIMIT = "3840";

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct WindowTest : testing::Test {
  XServer x;
  TempDir home;
  TempDir capture;
  ProgramRun program;

  void SetUp() override {
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    std::string why;
    ASSERT_TRUE(x.start(1024, 768, &why)) << why;
    set_window(800, 600);
  }
  void set_window(int width, int height, const char* mode = "Windowed") {
    write_file(home_file("config"), std::string("xres=") + std::to_string(width) + "\nyres=" +
                                        std::to_string(height) + "\nvideo_mode=" + mode + "\n");
  }
  std::string home_file(const char* name) const { return home.path + "/Rutmoto/" + name; }
  std::string log() const { return read_file(home_file("lastlog.txt")); }
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--nosound", "--ticks", TICK_LIMIT});
    ASSERT_TRUE(program.start(program_path, args,
                              {"DISPLAY=" + x.display, "RT_HOME=" RT_BINARY_DIR,
                               "XDG_DATA_HOME=" + home.path, "VOLG_LOGFILE="},
                              capture.path));
  }
  unsigned long window() {
    unsigned long id = x_find_window(x.display, "Rutmoto", 15);
    EXPECT_NE(id, 0u) << "no window named Rutmoto\n" << read_file(program.err_path) << log();
    return id;
  }
  // Waits for the log to show a line (the main loop runs after the session
  // is loaded; loading drops the keys that arrive meanwhile).
  bool log_shows(const char* text, double seconds = 15) {
    return wait_until(seconds, [&] { return contains(log(), text); });
  }
  // Presses the screenshot key, waits for the program to say it saved the
  // next numbered picture and reads it; it must be width x height. Returns
  // the picture's path ("" when something failed).
  int32_t shots = 0;
  std::string screenshot_rgb(unsigned long id, std::vector<uint8_t>* rgb, const char* what,
                             int width, int height) {
    shots++;
    char name[32], saved[64];
    snprintf(name, sizeof name, "screenshot%03d.png", shots);
    snprintf(saved, sizeof saved, "Saved \"%s\"", name);
    int w = 0, h = 0;
    bool ok = x_send_keys(x.display, id, {"s"});
    EXPECT_TRUE(ok) << what;
    ok = ok && log_shows(saved, 10);
    EXPECT_TRUE(ok) << what << "\n" << log();
    ok = ok && png_file_rgb(home_file(name), rgb, &w, &h);
    EXPECT_TRUE(ok) << what;
    EXPECT_EQ(w, width) << what;
    EXPECT_EQ(h, height) << what;
    return ok && w == width && h == height ? home_file(name) : std::string();
  }
  void geometry_is(unsigned long id, int want_x, int want_y, int want_w, int want_h) {
    int gx = -1, gy = -1, w = 0, h = 0;
    bool same = wait_until(5, [&] {
      return x_window_geometry(x.display, id, &gx, &gy, &w, &h) && w == want_w && h == want_h &&
             (want_x < 0 || (gx == want_x && gy == want_y));
    });
    EXPECT_TRUE(same) << "window at " << gx << "," << gy << " size " << w << "x" << h;
  }
  void close_and_expect_normal_end(unsigned long id) {
    ASSERT_TRUE(x_request_close(x.display, id));
    ASSERT_TRUE(program.wait(20)) << "the program did not end after the close request";
    EXPECT_EQ(program.status, 0) << read_file(program.err_path);
    std::string text = log();
    EXPECT_TRUE(contains(text, "] Writing config files\n")) << text;
    EXPECT_TRUE(contains(text, "] Window shutdown complete\n")) << text;
  }
};
