// The menus and the console driven through the real program by input
// scripts, headless: a race started from New Race, the bike set-up and a
// captured key kept in "config", a recorded demo played from Playback Race,
// a series moto entered from the series screen, the console over a race and
// the exit screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_helpers.h"

namespace {

const std::string program_path = std::string(RT_BINARY_DIR) + "/rutmoto";

struct MenuHome {
  TempDir home;
  std::string dir = home.path + "/Rutmoto/";
  explicit MenuHome(const std::string& config = "") {
    if (!config.empty()) write_file(dir + "config", config);
  }
  CommandResult run(const std::string& script, const std::string& args = "") const {
    write_file(home.path + "/input.txt", script);
    return run_command("RT_HOME='" RT_BINARY_DIR "' XDG_DATA_HOME='" + home.path +
                       "' VOLG_LOGFILE= " + program_path + " --headless --input-script '" +
                       home.path + "/input.txt' --ticks 4000 --debug " + args);
  }
  std::string log() const { return read_file(dir + "lastlog.txt"); }
  std::string config() const { return read_file(dir + "config"); }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A script of key presses a tenth of a second apart from `start` seconds on.
struct Script {
  std::string text;
  double t;
  explicit Script(double start = 0.5) : t(start) {}
  Script& press(const char* key, int times = 1) {
    for (int i = 0; i < times; i++) {
      text += std::to_string(t) + " press " + key + "\n";
      text += std::to_string(t + 0.02) + " release " + key + "\n";
      t += 0.1;
    }
    return *this;
  }
  Script& type(const std::string& s) {
    text += std::to_string(t) + " type " + s + "\n";
    t += 0.1;
    return *this;
  }
  Script& wait(double seconds) {
    t += seconds;
    return *this;
  }
};

// From the main menu: New Race, practice track, the given laps, Gate 1 Human,
// Start.
Script& new_race_on_practice(Script& s, int lefts_to_laps) {
  s.press("enter")       // "New Race"
      .press("down", 2)  // "Track"
      .type("practice")  // type-ahead
      .press("down", 4)  // "Laps"
      .press("left", lefts_to_laps)
      .press("down")  // "Gate 1"
      .type("human")
      .press("up", 6)  // "Start"
      .press("enter");
  return s;
}

// "esc" to the main menu, "Quit", then any key on the exit screen.
Script& quit_through_exit_screen(Script& s) {
  s.press("esc").press("down", 8).press("enter").press("x");
  return s;
}

}  // namespace

TEST(MenuProgram, NewRaceFromTheTitleViewAndQuitThroughTheExitScreen) {
  MenuHome h("laps=5\n");
  Script s;
  new_race_on_practice(s, 4).wait(1);
  quit_through_exit_screen(s);
  CommandResult r = h.run(s.text);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = h.log();
  EXPECT_TRUE(contains(log, "] Loading '@practice/'\n")) << log;
  EXPECT_TRUE(contains(log, "] Writing config files\n"));
  std::string config = h.config();
  EXPECT_TRUE(contains(config, "\nlaps=1.000000\n")) << config;
  EXPECT_TRUE(contains(config, "\ntrack=practice\n")) << config;
  EXPECT_TRUE(contains(config, "\nslot00=Human\n")) << config;
}

TEST(MenuProgram, BikeSetupAndCapturedThrottleKeyAreKept) {
  MenuHome h;
  Script s;
  s.press("down", 5)
      .press("enter")    // "Bike Setup"
      .press("down", 3)  // "Bike"
      .type("yz125")
      .press("down", 2)  // "Number"
      .type("\b\b\b42")
      .press("up", 5)
      .press("enter")  // back to the main menu
      .press("down", 7)
      .press("enter")  // "Customize Controls"
      .press("down")   // "Throttle"
      .press("enter")  // capture
      .press("q")
      .wait(0.5);
  quit_through_exit_screen(s);
  CommandResult r = h.run(s.text);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string config = h.config();
  EXPECT_TRUE(contains(config, "\nnumber=42\n")) << config;
  EXPECT_TRUE(contains(config, "\nbike=yz125")) << config;
  EXPECT_TRUE(contains(config, "\nthrottle_key=(k)Q\n")) << config;
}

TEST(MenuProgram, RecordedRacePlaysBackFromThePlaybackMenu) {
  MenuHome h("record=Yes\nlaps=5\n");
  Script race;
  new_race_on_practice(race, 4).wait(2);
  // The console over the race: naming the demo with a folder is refused.
  race.press("t").type("/namedemo a/b").press("enter").press("esc");
  quit_through_exit_screen(race);
  CommandResult r = h.run(race.text);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(h.log(), "] Invalid demo name\n")) << h.log();
  ASSERT_TRUE(file_exists(h.dir + "demos/default.rtdemo"));

  Script play;
  play.press("enter")  // "New Race"
      .press("enter")  // back (the lists are built at start-up)
      .press("down")
      .press("enter")    // "Playback Race"
      .press("down", 3)  // the first demo
      .press("enter")
      .wait(1);
  quit_through_exit_screen(play);
  r = h.run(play.text);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = h.log();
  EXPECT_TRUE(contains(log, "] Playing demo of 1 riders\n")) << log;
}

TEST(MenuProgram, SeriesScreenEntersTheFirstMoto) {
  MenuHome h;
  std::string points;
  for (int i = 0; i < 40; i++) points += std::to_string(i < 10 ? 25 - 2 * i : 0) + " ";
  write_file(h.dir + "cup.series",
             "\"Practice Cup\"\n2 Novice\n21 22\n1\n"
             "\"Moto 1\" practice 0 1\n" +
                 points + "\n" + points + "\n");
  Script s;
  s.press("down", 2)
      .press("enter")     // "Points Series"
      .press("down", 2);  // the first series
  s.press("enter")        // the series screen
      .press("down")
      .press("enter")  // "Enter Next Event"
      .wait(1);
  // Leaving the moto early for a new race keeps the order it had.
  s.press("esc").press("enter").press("down").press("enter").wait(0.5);
  quit_through_exit_screen(s);
  CommandResult r = h.run(s.text);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(h.log(), "] Loading '@practice/'\n")) << h.log();
  // Three series riders, the user last: every one has a place 1 .. 3.
  std::string standings = read_file(h.dir + "cup.series_standings");
  EXPECT_EQ(standings.size(), 7u) << standings;
  for (const char* place : {"1", "2", "3"}) EXPECT_TRUE(contains(standings, place)) << standings;
}
