/*
 * Checks how parse_command_line turns an argument list into the global run_options, settings,
 * derived and debug_level values. Each test goes through the parse helper, which resets those
 * globals to their defaults before every call, so no test depends on another's state. Failures are
 * checked through the returned CommandLineResult and the exact text written into the error buffer.
 * Success is checked by reading the globals straight after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/program.h"
#include "game/cmdline.h"

namespace {

// Pairs the parser's result code with its error text, so each check can assert both from one call.
struct Parsed {
  CommandLineResult result;
  std::string error;
};

// Restores defaults in a fixed order before parsing: run options, then settings, then the derived
// values computed from those settings, and finally debug_level. Without this reset, values from an
// earlier parse would remain in the globals.
Parsed parse(std::vector<const char*> args) {
  run_options_init(run_options);
  settings_init_defaults();
  derive_runtime_settings();
  debug_level = 0;
  // Mirrors a real argv, where index 0 holds the program name and the options start at index 1.
  args.insert(args.begin(), "rutmoto");
  char error[1200];
  CommandLineResult r = parse_command_line((int)args.size(), args.data(), error, sizeof error);
  return {r, error};
}

}  // namespace

// Each case must end with COMMAND_LINE_EXIT_ERROR and the exact message, trailing newline
// included. "--detailed" fails even though "--detail" exists, so option names must match in full.
// An empty value, a doubled or trailing comma, and a value missing at the end are all rejected.
TEST(CommandLine, BadValuesExitWithTheirMessage) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--lod-bias", "x"}, "Bad arg for --lod-bias\n"},
      {{"--lod-bias=x"}, "Bad arg for --lod-bias\n"},
      {{"--texture-detail", "abc"}, "Bad arg for --texture-detail\n"},
      {{"--ground-texture-detail=q"}, "Bad arg for --ground-texture-detail\n"},
      {{"--roostfrequency", ""}, "Bad arg for --roostfrequency\n"},
      {{"--erode", "much"}, "Bad arg for --erode\n"},
      {{"--detail", "-"}, "Bad arg for --detail\n"},
      {{"--max-detail-distance", "far"}, "Bad arg for --max-detail-distance\n"},
      {{"--lod-scale", "big"}, "Bad arg for --lod-scale\n"},
      {{"--lock-fps", "sixty"}, "Bad arg for --lock-fps\n"},
      {{"--fake-lag", "lots"}, "Bad arg for --fake-lag\n"},
      {{"--fake-loss", "half"}, "Bad arg for --fake-loss\n"},
      {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
      {{"--ticks", "many"}, "Bad arg for --ticks\n"},
      {{"--lineup", "1,,2"}, "Bad arg for --lineup\n"},
      {{"--lineup", "1,x"}, "Bad arg for --lineup\n"},
      {{"--lineup", ""}, "Bad arg for --lineup\n"},
      {{"--lineup", "1,"}, "Bad arg for --lineup\n"},
      {{"--lod-bias"}, "Bad arg for --lod-bias\n"},  // value missing at the end
      {{"--track"}, "Bad arg for --track\n"},
      {{"-x"}, "bad option '-x'\n"},
      {{"--unknown"}, "bad option '--unknown'\n"},
      {{"--detailed"}, "bad option '--detailed'\n"},
      {{"a.rtdemo", "b.rtdemo"}, "Too many files!\n"},
      {{"--", "a.rtdemo", "-b.rtdemo"}, "Too many files!\n"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's first argument, so a failing entry in the loop can be
    // identified.
    SCOPED_TRACE(c.args[0]);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.result, COMMAND_LINE_EXIT_ERROR);
    EXPECT_EQ(p.error, c.message);
  }
}

// Both "--opt=value" and "--opt value" forms are checked. Out-of-range numbers are clamped instead
// of rejected, for example a texture detail of 9 becomes 4 skipped levels and -3 becomes 0.
TEST(CommandLine, ValuesAreStoredClampedAndInBothForms) {
  EXPECT_EQ(parse({"--lod-bias=2.5"}).result, COMMAND_LINE_OK);
  EXPECT_DOUBLE_EQ(derived.lod_bias, 2.5);
  EXPECT_EQ(parse({"--lod-bias", "2.5"}).result, COMMAND_LINE_OK);
  EXPECT_DOUBLE_EQ(derived.lod_bias, 2.5);

  parse({"--texture-detail", "9"});
  EXPECT_EQ(derived.model_levels_skipped, 4);
  EXPECT_EQ(derived.ground_levels_skipped, 4);
  parse({"--texture-detail", "-3"});
  EXPECT_EQ(derived.model_levels_skipped, 0);
  // A later --ground-texture-detail overrides the ground value that --texture-detail also sets,
  // giving 2 and 3.
  parse({"--texture-detail=2", "--ground-texture-detail=3"});
  EXPECT_EQ(derived.model_levels_skipped, 2);
  EXPECT_EQ(derived.ground_levels_skipped, 3);

  // Lag is given in milliseconds and stored in seconds: 250 becomes 0.25, and 2500 is clamped to
  // 1.0.
  parse({"--fake-lag", "2500"});
  EXPECT_DOUBLE_EQ(run_options.fake_lag, 1.0);
  parse({"--fake-lag", "250"});
  EXPECT_DOUBLE_EQ(run_options.fake_lag, 0.25);
  // Each value is clamped on its own: loss 150 becomes 100, roost 5000 becomes 1000, and erode -1
  // becomes 0.
  parse({"--fake-loss", "150", "--roostfrequency", "5000", "--erode", "-1"});
  EXPECT_EQ(run_options.fake_loss, 100);
  EXPECT_EQ(derived.roost_rate, 1000);
  EXPECT_DOUBLE_EQ(run_options.erode, 0);
  // A lod scale of 0 is raised to 0.000001. With a max detail distance of 30, the fade distance
  // ends at 35.
  parse({"--lod-scale", "0", "--max-detail-distance", "30", "--detail=0.5"});
  EXPECT_DOUBLE_EQ(derived.lod_scale, 0.000001);
  EXPECT_DOUBLE_EQ(run_options.max_detail_distance, 30);
  EXPECT_DOUBLE_EQ(run_options.detail_fade_distance, 35);
  EXPECT_DOUBLE_EQ(derived.terrain_detail, 0.5);

  parse({"--chase-center=1,2.5,-3", "--lock-fps", "30", "--width", "800", "--height=600"});
  EXPECT_DOUBLE_EQ(run_options.chase_center[0], 1);
  EXPECT_DOUBLE_EQ(run_options.chase_center[1], 2.5);
  EXPECT_DOUBLE_EQ(run_options.chase_center[2], -3);
  EXPECT_DOUBLE_EQ(run_options.lock_fps, 30);
  EXPECT_EQ(settings.xres, 800);
  EXPECT_EQ(settings.yres, 600);

  // These options do not fail on bad text: "24x" gives 24 and "junk" gives 0, unlike the options
  // that report "Bad arg".
  parse({"--depth", "24x", "--zdepth", "junk", "--draw-fps", "1", "--draw-render-stats=2"});
  EXPECT_EQ(run_options.color_depth, 24);
  EXPECT_EQ(run_options.depth_bits, 0);
  EXPECT_EQ(settings.draw_fps, 1);
  EXPECT_EQ(run_options.draw_render_stats, 2);
}

// An empty argument list gives the defaults, including ticks of -1.
TEST(CommandLine, FlagsAndDefaults) {
  Parsed p = parse({});
  EXPECT_EQ(p.result, COMMAND_LINE_OK);
  EXPECT_TRUE(run_options.show_hud);
  EXPECT_TRUE(run_options.show_pause_text);
  EXPECT_EQ(run_options.color_depth, 16);
  EXPECT_EQ(run_options.depth_bits, 16);
  EXPECT_DOUBLE_EQ(run_options.chase_center[1], 2.52);
  EXPECT_EQ(run_options.ticks, -1);

  // --super-debug sets debug_level to 2. --ticks is the only option here that takes a value.
  parse({"--nosound", "--hidden-hud", "--hidden-pause", "--warp", "--editor", "--learn",
         "--practice", "--glfinish", "--fugly", "--super-debug", "--headless", "--ticks", "500"});
  EXPECT_TRUE(run_options.no_sound);
  EXPECT_FALSE(run_options.show_hud);
  EXPECT_FALSE(run_options.show_pause_text);
  EXPECT_TRUE(run_options.warp);
  EXPECT_TRUE(run_options.editor);
  EXPECT_EQ(run_options.learn, 1);
  EXPECT_TRUE(run_options.practice);
  EXPECT_TRUE(run_options.glfinish);
  EXPECT_TRUE(run_options.fugly);
  EXPECT_EQ(debug_level, 2);
  EXPECT_TRUE(run_options.headless);
  EXPECT_EQ(run_options.ticks, 500);
  // When flags conflict, the later one wins.
  parse({"--learn", "--nolearn"});
  EXPECT_EQ(run_options.learn, 0);
}

// After "--" the next argument is taken as the demo file even if it starts with a dash. Without
// "--", the file may come before the options.
TEST(CommandLine, FileArgumentsAndLoneDoubleDash) {
  Parsed p = parse({"--", "-demo.rtdemo"});
  EXPECT_EQ(p.result, COMMAND_LINE_OK);
  EXPECT_STREQ(run_options.demo_file, "-demo.rtdemo");
  p = parse({"race.rtdemo", "--nosound"});
  EXPECT_EQ(p.result, COMMAND_LINE_OK);
  EXPECT_STREQ(run_options.demo_file, "race.rtdemo");
  EXPECT_TRUE(run_options.no_sound);
  p = parse({"--", "--nosound"});
  EXPECT_STREQ(run_options.demo_file, "--nosound");
  EXPECT_FALSE(run_options.no_sound);
}

// --bikes still consumes its value, so "4" is not taken as a demo file, and parsing continues
// after the warning on stderr.
TEST(CommandLine, BikesOptionWarnsAndContinues) {
  testing::internal::CaptureStderr();
  Parsed p = parse({"--bikes", "4", "--nosound"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "--bikes doesn't do anything anymore\n");
  EXPECT_EQ(p.result, COMMAND_LINE_OK);
  EXPECT_EQ(run_options.demo_file, nullptr);
  EXPECT_TRUE(run_options.no_sound);
}

// The "rutmoto:" prefix is removed before the host is stored, and the host is also placed in the
// first server history slot.
TEST(CommandLine, ConnectStripsPrefixAndFillsHistory) {
  Parsed p = parse({"--connect", "rutmoto:example.org", "--track", "practice"});
  EXPECT_EQ(p.result, COMMAND_LINE_OK);
  EXPECT_STREQ(run_options.connect, "example.org");
  EXPECT_STREQ(settings.server_name_hist[0].text, "example.org");
  EXPECT_STREQ(run_options.track, "practice");  // dropped later by start-up
}

TEST(CommandLine, LineupCodesFillTheSlotsInOrder) {
  Parsed p = parse({"--track", "practice", "--lineup", "1,2,1042,0,3"});
  EXPECT_EQ(p.result, COMMAND_LINE_OK) << p.error;
  ASSERT_EQ(run_options.lineup_count, 5);
  const int32_t want[] = {1, 2, 1042, 0, 3};
  for (int32_t i = 0; i < 5; i++) EXPECT_EQ(run_options.lineup[i], want[i]);
  // The slot after the last code stays 0.
  EXPECT_EQ(run_options.lineup[5], 0);
  // One code per slot at most.
  std::string many = "1";
  // Builds exactly MAX_BIKES codes, which is accepted. Adding one more code makes the whole option
  // fail.
  for (int32_t i = 1; i < MAX_BIKES; i++) many += ",2";
  p = parse({"--lineup", many.c_str()});
  EXPECT_EQ(p.result, COMMAND_LINE_OK);
  EXPECT_EQ(run_options.lineup_count, MAX_BIKES);
  many += ",2";
  p = parse({"--lineup", many.c_str()});
  EXPECT_EQ(p.result, COMMAND_LINE_EXIT_ERROR);
  EXPECT_EQ(p.error, "Bad arg for --lineup\n");
}
