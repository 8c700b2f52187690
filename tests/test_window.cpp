// The real program in a real window: Xvfb with Mesa's software GL, keys from
// xdotool, the window's title, size and pixels, its close button, the
// screenshot and full-screen keys and "--record-video". Skipped only where
// no Xvfb is installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "render/image.h"
#include "tests/test_helpers.h"
#include "tests/window_fixture.h"
#include "tests/x_session.h"

TEST_F(WindowTest, OpensWithItsTitleAndSizeShowsTheTitleViewAndClosesNormally) {
  start({});
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  geometry_is(id, -1, -1, 800, 600);

  // The title view: the title picture over the whole window (no clear
  // colour left), its orange lettering across the middle, the build
  // line as light letters in the dark strip along the bottom.
  // (The first frame shown is the plain background of the GL set-up.)
  std::vector<uint8_t> rgb, upper, strip;
  int w = 0, h = 0;
  auto orange = [](const std::vector<uint8_t>& p) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.size(); i += 3) n += p[i] > 200 && p[i + 2] < 90 && p[i + 1] < 215;
    return p.empty() ? 0.0 : 3.0 * n / p.size();
  };
  auto light = [](const std::vector<uint8_t>& p, int from) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.size(); i += 3)
      n += p[i] > from && p[i + 1] > from && p[i + 2] > from;
    return p.empty() ? 0.0 : 3.0 * n / p.size();
  };
  // The program opens with the main menu over the title, which dims it:
  // "esc" closes the menu (pressed again after a second in case a press
  // came before the main loop, or one too many reopened it).
  auto seconds = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
  };
  double last_escape = -1;
  bool title = wait_until(15, [&] {
    if (!x_window_pixels(x.display, id, &rgb, &w, &h) || w != 800 || h != 600) return false;
    upper.assign(rgb.begin() + (size_t)w * 3 * (h * 3 / 10),
                 rgb.begin() + (size_t)w * 3 * (h * 6 / 10));
    strip.assign(rgb.begin() + (size_t)w * 3 * (h - h / 14), rgb.end());
    if (colour_share(rgb, BG_R, BG_G, BG_B, 3) < 0.02 && orange(upper) > 0.05) return true;
    double now = seconds();
    if (last_escape < 0 || now - last_escape > 1.0) {
      x_send_keys(x.display, id, {"Escape"});
      last_escape = now;
    }
    return false;
  });
  const char* shots = getenv("RT_WINDOW_SHOTS");
  if (shots && w > 0)
    image_write_png_rgb((std::string(shots) + "/title.png").c_str(), rgb.data(), w, h);
  ASSERT_TRUE(title) << "no title view: " << w << "x" << h << ", background "
                     << colour_share(rgb, BG_R, BG_G, BG_B, 3) << ", lettering " << orange(upper);
  // The strip is dark but for the build line's letters.
  EXPECT_GT(light(strip, 200), 0.003);
  EXPECT_LT(light(strip, 200), 0.3);
  EXPECT_GT(colour_share(strip, 0, 0, 0, 90), 0.5);

  close_and_expect_normal_end(id);
  EXPECT_TRUE(contains(read_file(home_file("config")), "\nvideo_mode=Windowed\n"));
  EXPECT_TRUE(contains(log(), "] GL_VERSION: "));
}

TEST_F(WindowTest, KeysArriveWithTheirNamesInOrder) {
  start({"--debug"});
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log_shows("] GL_VERSION: "));
  ASSERT_TRUE(x_send_keys(x.display, id, {"q", "w", "Left", "shift+e", "KP_Enter"}));
  ASSERT_TRUE(log_shows("Key event: Keypad Enter released", 10)) << log();
  // Keys in order; typed characters in order, each after its key's press
  // (the window system may deliver a character after the key's release).
  const char* const keys[] = {
      "Key event: Q pressed",
      "Key event: Q released",
      "Key event: W pressed",
      "Key event: W released",
      "Key event: Left pressed",
      "Key event: Left released",
      "Key event: Left Shift pressed",
      "Key event: E pressed",
      "Key event: E released",
      "Key event: Keypad Enter pressed",
      "Key event: Keypad Enter released",
  };
  const char* const characters[][2] = {
      {"Key event: Q pressed", "Key event: character 113"},
      {"Key event: W pressed", "Key event: character 119"},
      {"Key event: E pressed", "Key event: character 69"},
      {"Key event: Keypad Enter pressed", "Key event: character 13"},
  };
  std::string text = log();
  size_t at = 0;
  for (const char* line : keys) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = found + 1;
  }
  at = 0;
  for (const auto& c : characters) {
    size_t found = text.find(c[1], std::max(at, text.find(c[0])));
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << c[1] << "\n" << text;
    at = found + 1;
  }
  // xdotool lets go of Shift and E in either order.
  EXPECT_TRUE(contains(text, "Key event: Left Shift released"));
  // SIGTERM is the close button too.
  kill(program.pid, SIGTERM);
  ASSERT_TRUE(program.wait(20));
  EXPECT_EQ(program.status, 0);
  EXPECT_TRUE(contains(log(), "Key event: Close pressed"));
  EXPECT_TRUE(file_exists(home_file("config")));
}

TEST_F(WindowTest, ScreenshotKeyWritesThePictureOfTheWindow) {
  start({"--track", "practice", "--lineup", "1"});
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log_shows("] Max loading delay was"));
  // Paused, the scene stands still between the screenshot and the window's
  // picture.
  ASSERT_TRUE(x_send_keys(x.display, id, {"Pause"}));
  usleep(300000);
  for (const char* name : {"screenshot001.png", "screenshot002.png"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(x_send_keys(x.display, id, {"s"}));
    std::string saved = std::string("Saved \"") + name + "\"";
    ASSERT_TRUE(log_shows(saved.c_str(), 10)) << log();
    std::vector<uint8_t> rgb, shown;
    int w = 0, h = 0, sw = 0, sh = 0;
    ASSERT_TRUE(png_file_rgb(home_file(name), &rgb, &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // The picture is the scene the window shows, not the clear colour.
    ASSERT_TRUE(x_window_pixels(x.display, id, &shown, &sw, &sh));
    ASSERT_EQ(sw * sh, w * h);
    EXPECT_LT(colour_share(rgb, BG_R, BG_G, BG_B, 2), 0.5);
    EXPECT_LT(mean_difference(picture_blocks(rgb, w, h, 16, 12, 0, h),
                              picture_blocks(shown, sw, sh, 16, 12, 0, sh)),
              6.0);
  }
  close_and_expect_normal_end(id);
}

TEST_F(WindowTest, FullScreenKeysSwitchAndTheModeIsKept) {
  start({});
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(log_shows("] GL_VERSION: "));
  ASSERT_TRUE(x_send_keys(x.display, id, {"F11"}));
  geometry_is(id, 0, 0, 1024, 768);
  ASSERT_TRUE(x_send_keys(x.display, id, {"alt+Return"}));
  geometry_is(id, -1, -1, 800, 600);
  ASSERT_TRUE(x_send_keys(x.display, id, {"F11"}));
  geometry_is(id, 0, 0, 1024, 768);
  close_and_expect_normal_end(id);
  EXPECT_TRUE(contains(read_file(home_file("config")), "\nvideo_mode=Default Fullscreen\n"));

  // The next run opens full screen at the desktop's size.
  start({});
  id = window();
  ASSERT_NE(id, 0u);
  geometry_is(id, 0, 0, 1024, 768);
  close_and_expect_normal_end(id);
}

TEST_F(WindowTest, RecordVideoWritesEveryDrawnRideFrame) {
  set_window(160, 120);
  start({"--record-video", "--lock-fps", "20", "--track", "practice", "--lineup", "1", "--ticks",
         "256"});
  ASSERT_TRUE(program.wait(30));
  ASSERT_EQ(program.status, 0) << read_file(program.err_path);
  std::string video = read_file(program.out_path);
  const std::string header = "P6\n160 120\n255\n";
  const size_t frame = header.size() + 160 * 120 * 3;
  ASSERT_GT(video.size(), 0u);
  ASSERT_EQ(video.size() % frame, 0u) << "not whole frames";
  EXPECT_GE(video.size() / frame, 10u);  // 2 s at 20 frames a second
  for (size_t at = 0; at < video.size(); at += frame) {
    ASSERT_EQ(video.compare(at, header.size(), header), 0) << "frame at " << at;
    std::vector<uint8_t> rgb(video.begin() + at + header.size(), video.begin() + at + frame);
    // A drawn scene, not the clear colour of an empty frame.
    ASSERT_LT(colour_share(rgb, BG_R, BG_G, BG_B, 2), 0.5) << "frame at " << at;
  }

  // The title view is never recorded.
  start({"--record-video", "--ticks", "128"});
  ASSERT_TRUE(program.wait(20));
  EXPECT_EQ(program.status, 0);
  EXPECT_EQ(read_file(program.out_path), "");
}

TEST_F(WindowTest, NoFramesAreDrawnWhileTheWindowIsHidden) {
  set_window(160, 120);
  start({"--record-video", "--lock-fps", "20", "--track", "practice", "--lineup", "1"});
  unsigned long id = window();
  ASSERT_NE(id, 0u);
  auto recorded = [&] { return read_file(program.out_path).size(); };
  ASSERT_TRUE(wait_until(15, [&] { return recorded() > 0; }));
  ASSERT_EQ(x_tool(x.display, "xdotool windowunmap --sync " + std::to_string(id)), 0);
  ASSERT_TRUE(log_shows("] Window hidden\n", 10));
  size_t hidden_at = recorded();
  usleep(500000);  // ten frames' time
  EXPECT_EQ(recorded(), hidden_at);
  ASSERT_EQ(x_tool(x.display, "xdotool windowmap --sync " + std::to_string(id)), 0);
  EXPECT_TRUE(wait_until(10, [&] { return recorded() > hidden_at; })) << "drawing did not resume";
  close_and_expect_normal_end(id);
}

// Needs no X server: a display nobody serves.
TEST(WindowOpen, AWindowThatCannotOpenGivesTheMessageAndExitsOne) {
  TempDir home;
  int n = 600;
  while (n < 700 && (file_exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                     file_exists("/tmp/.X" + std::to_string(n) + "-lock")))
    n++;
  CommandResult r = run_command(
      "timeout 60 env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:" + std::to_string(n) +
      " RT_HOME='" RT_BINARY_DIR "' XDG_DATA_HOME='" + home.path + "' XDG_RUNTIME_DIR='" +
      home.path + "' VOLG_LOGFILE= '" + program_path + "' --nosound");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Can't create window!\n");
  std::string text = read_file(home.path + "/Rutmoto/lastlog.txt");
  EXPECT_TRUE(contains(text, "] Can't open the display: ")) << text;
  EXPECT_FALSE(file_exists(home.path + "/Rutmoto/config"));
}

// With SDL's dummy audio driver the sound device opens and mixes; with
// "--nosound" nothing opens. Both runs ride to their tick limit and end
// normally.
TEST_F(WindowTest, DummySoundDriverAndNoSoundBothRunToTheTickLimit) {
  set_window(160, 120);
  struct Case {
    const char* env;
    const char* option;  // nullptr: none
    const char* log_line;
    bool opened;
  };
  const Case cases[] = {
      {"SDL_AUDIODRIVER=dummy", nullptr, "] Audio opened!\n", true},
      {"SDL_AUDIODRIVER=dummy", "--nosound", "] Opening waveOut audio...\n", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--track", "practice", "--lineup", "1", "--ticks", "256"};
    if (c.option) args.push_back(c.option);
    ASSERT_TRUE(program.start(program_path, args,
                              {"DISPLAY=" + x.display, "RT_HOME=" RT_BINARY_DIR,
                               "XDG_DATA_HOME=" + home.path, "VOLG_LOGFILE=", c.env},
                              capture.path));
    ASSERT_TRUE(program.wait(30)) << "did not reach its tick limit";
    EXPECT_EQ(program.status, 0) << read_file(program.err_path);
    std::string text = log();
    EXPECT_TRUE(contains(text, "] Ran 256 ticks")) << text;
    EXPECT_EQ(contains(text, c.log_line), c.opened) << c.log_line << text;
    EXPECT_TRUE(contains(text, "] Writing config files\n")) << text;
  }
}
