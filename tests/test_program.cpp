// Whole runs of the real program, headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/program.h"
#include "game/cmdline.h"
#include "tests/test_helpers.h"

namespace {

// The freshly built program in the build directory. Every test here runs it as a separate process.
const std::string program_path = std::string(RT_BINARY_DIR) + "/rutmoto";

// A game-data folder with the marker archive and, optionally, one track.
struct GameData {
  TempDir data;
  TempDir home;
  explicit GameData(bool with_track) {
    // The marker archive is copied from the build. Without it the program reports "Can't find game
    // data", as one test below shows.
    write_file(data.file("zzzz.saf"), read_file(std::string(RT_BINARY_DIR) + "/zzzz.saf"));
    if (with_track) {
      write_file(data.file("fixture/terrain.hf"), "placeholder height field\n");
      // The first line of desc is the track's shown name; the log reads "fixture -> Fixture
      // Track".
      write_file(data.file("fixture/desc"), "Fixture Track\nsecond line\n");
    }
  }
  std::string env() const {
    // The returned text is variable assignments for the shell command that starts the program, so
    // each run gets its own data and home folders. The tests then read the log and config from
    // home_file.
    return "RT_HOME='" + data.path + "' XDG_DATA_HOME='" + home.path + "' VOLG_LOGFILE= ";
  }
  // The program keeps its own files under XDG_DATA_HOME in a Rutmoto folder.
  std::string home_file(const char* name) const { return home.path + "/Rutmoto/" + name; }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every line appears in the log, in this order.
template <size_t N>
void expect_in_order(const std::string& log, const char* const (&lines)[N]) {
  size_t at = 0;
  for (const char* line : lines) {
    // Searching from the last match makes each line count only if it comes after the one before
    // it. A missing line leaves the position where it was, so the lines after it are still
    // checked.
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace

TEST(Program, HeadlessRunWritesLogAndConfigAndExitsZero) {
  GameData game(true);
  CommandResult r =
      run_command(game.env() + program_path + " --headless --ticks 500 --debug --track fixture");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = read_file(game.home_file("lastlog.txt"));
  EXPECT_TRUE(contains(log, "] Logfile \"" + game.home_file("lastlog.txt") + "\" opened\n")) << log;
  const char* expected_in_order[] = {
      "] VOLG 0.31\n",          "] Rutmoto version ",       "] fixture -> Fixture Track\n",
      "] Ran 500 ticks",        "] Freeing memory (1)\n",   "] Closing input devices\n",
      "] Closing audio\n",      "] Writing config files\n", "] Freeing memory (2)\n",
      "] Freeing memory (3)\n", "] Freeing file list\n",    "] Freeing memory (4)\n",
      "] Deleting textures\n",  "] Deleting models\n",
  };
  expect_in_order(log, expected_in_order);
  std::string config = read_file(game.home_file("config"));
  // rfind from position 0 returning 0 checks that the config starts with these lines.
  EXPECT_EQ(config.rfind("xres=640\nyres=480\n", 0), 0u) << config;
  EXPECT_TRUE(contains(config, "\nthrottle_key=(k)x\n"));
  EXPECT_TRUE(contains(config, "\ntrack=fixture\n")) << config;
}

TEST(Program, CommandLineErrorsExitOne) {
  GameData game(true);
  CommandResult r = run_command(game.env() + program_path + " --headless --lod-bias x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad arg for --lod-bias\n");
  r = run_command(game.env() + program_path + " --headless a.rtdemo b.rtdemo");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Too many files!\n");
  // Both bad command lines end the run before any file is written.
  EXPECT_FALSE(file_exists(game.home_file("config")));  // ended before any writing
}

TEST(Program, NoTracksFound) {
  GameData game(false);
  CommandResult r = run_command(game.env() + program_path + " --headless --ticks 10");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No tracks found\n");
}

TEST(Program, MissingGameDataShowsTheMessageAndExitsZero) {
  GameData game(true);
  unlink(game.data.file("zzzz.saf").c_str());
  CommandResult r = run_command(game.env() + program_path + " --headless --ticks 10");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, "Problem starting Rutmoto")) << r.err;
  EXPECT_TRUE(contains(r.err, "Can't find game data")) << r.err;
}

TEST(Program, InputScriptCloseKeyEndsTheRun) {
  GameData game(true);
  write_file(game.data.file("script.txt"),
             "# quit after two seconds of the headless clock\n"
             "2.0 press close\n");
  CommandResult r = run_command(game.env() + program_path + " --headless --input-script '" +
                                game.data.file("script.txt") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = read_file(game.home_file("lastlog.txt"));
  // One tick a frame in headless mode: the Close key arrives on tick 256.
  EXPECT_TRUE(contains(log, "] Ran 256 ticks")) << log;
  EXPECT_TRUE(contains(log, "] Writing config files\n"));
}

TEST(Program, BadInputScriptIsRefused) {
  GameData game(true);
  write_file(game.data.file("script.txt"), "1.0 press nosuchkey\n");
  CommandResult r = run_command(game.env() + program_path + " --headless --input-script '" +
                                game.data.file("script.txt") + "'");
  EXPECT_EQ(r.status, 1);
  // An unknown key name refuses the whole script with exit status 1, and the message names the
  // line.
  EXPECT_TRUE(contains(r.err, "line 1")) << r.err;
}

TEST(Program, SigtermShutsDownNormally) {
  GameData game(true);
  std::string log_path = game.home_file("lastlog.txt");
  // fork and exec are used instead of run_command, so the test holds the child's pid and can send
  // it a signal. The child sets its environment directly because no shell runs.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("RT_HOME", game.data.path.c_str(), 1);
    setenv("XDG_DATA_HOME", game.home.path.c_str(), 1);
    unsetenv("VOLG_LOGFILE");
    execl(program_path.c_str(), "rutmoto", "--headless", (char*)nullptr);
    // _exit is reached only if exec fails. It leaves the forked copy of the test process without
    // running its exit handlers.
    _exit(127);
  }
  // Wait until the main loop runs (the log names the version), then stop it.
  for (int i = 0; i < 200 && !contains(read_file(log_path), "Rutmoto version"); i++) usleep(20000);
  usleep(100000);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // WIFEXITED is false if the signal killed the process, so passing means SIGTERM led to a normal
  // exit with config written.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(contains(read_file(log_path), "] Writing config files\n"));
  EXPECT_TRUE(file_exists(game.home_file("config")));
}

TEST(Program, OpenHomeRunsTheFileBrowserOnTheHomeDirectory) {
  GameData game(true);
  TempDir bin;
  std::string record = bin.file("opened.txt");
  // The fake xdg-open comes first on PATH and records the argument it was given. /usr/bin and /bin
  // stay on PATH so its shell can run.
  write_file(bin.file("xdg-open"), "#!/bin/sh\necho \"$1\" > '" + record + "'\n");
  chmod(bin.file("xdg-open").c_str(), 0755);
  CommandResult r = run_command("PATH='" + bin.path + ":/usr/bin:/bin' " + game.env() +
                                program_path + " --open-home");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(record), game.home.path + "/Rutmoto\n");
  EXPECT_FALSE(file_exists(game.home_file("lastlog.txt")));  // ran before the game-data check
}

#include "tests/track_fixture.h"

TEST(Program, TrackOnTheCommandLineLoadsWithItsMessages) {
  GameData game(false);
  FixtureTrack t;
  // write_fixture_track writes every file the loader reads, so each load step logs its message and
  // none fails.
  write_fixture_track(game.data.path, "full", t);
  CommandResult r =
      run_command(game.env() + program_path + " --headless --ticks 20 --debug --track full");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = read_file(game.home_file("lastlog.txt"));
  const char* expected_in_order[] = {
      "] Scanning\n",           "] Loading '@full/'\n",
      "] Loading terrain\n",    "] Loading shading\n",
      "] Loading shadows\n",    "] Loading tileinfo\n",
      "] Loading tilemap\n",    "] Loading flaggers\n",
      "] Loading billboards\n", "] Loading statues\n",
      "] Loading map\n",        "] Ran 20 ticks",
      "] Deallocating track\n", "] Finished deallocating track\n",
  };
  expect_in_order(log, expected_in_order);
  EXPECT_FALSE(contains(log, "could not be loaded"));
}

TEST(Program, BrokenTrackGivesItsMessageAndNoSession) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& dir);
    const char* message;
  } cases[] = {
      {"notiles", [](const std::string& dir) { unlink((dir + "tileinfo").c_str()); },
       "texturelist'\n"},
      {"badhf", [](const std::string& dir) { write_file(dir + "terrain.hf", "10 x\n"); },
       "] Bad height field parameters\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameData game(false);
    FixtureTrack t;
    write_fixture_track(game.data.path, c.name, t);
    // The path ends with a slash, so each spoil function only appends a file name.
    c.spoil(game.data.path + "/" + c.name + "/");
    CommandResult r =
        run_command(game.env() + program_path + " --headless --ticks 30 --track " + c.name);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log = read_file(game.home_file("lastlog.txt"));
    EXPECT_TRUE(contains(log, c.message)) << log;
    EXPECT_TRUE(contains(log, std::string("Track '") + c.name + "' could not be loaded")) << log;
    // A track that fails to load still leaves the program running all the ticks and exiting with
    // 0.
    EXPECT_TRUE(contains(log, "] Ran 30 ticks")) << log;  // the program kept running
  }
}

TEST(Program, CheckedAllocationsFindNoLeaksOrBadFrees) {
  GameData game(false);
  FixtureTrack t;
  write_fixture_track(game.data.path, "full", t);
  // With RT_CHECK_ALLOC=1 the program reports leaked blocks and bad frees on stderr, so an empty
  // stderr means none were found.
  CommandResult r = run_command("RT_CHECK_ALLOC=1 " + game.env() + program_path +
                                " --headless --ticks 50 --track full");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << "leaked blocks or bad frees reported";
}

// Help and version run before the game-data check, so they work anywhere.
TEST(Program, HelpAndVersionNeedNoGameData) {
  TempDir empty;
  std::string env = "RT_HOME='" + empty.path + "' XDG_DATA_HOME='" + empty.path + "' ";
  CommandResult r = run_command(env + program_path + " --version");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("Rutmoto version ") + build_text() + "\n");
  r = run_command(env + program_path + " --debug --help");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: rutmoto [options] [demo file]\n", 0), 0u) << r.out;
  // One line per option of the table, with its argument where it takes one.
  for (int32_t i = 0; i < command_line_option_count(); i++) {
    // Each option's line in the help starts with a newline, two spaces and the option name
    // followed by a space.
    std::string line = std::string("\n  ") + command_line_option_name(i) + " ";
    EXPECT_TRUE(contains(r.out, line)) << "no line for " << command_line_option_name(i);
  }
  const char* expected[] = {"  --lineup CODES ", "  --erode X ",   "  --record-audio FILE ",
                            "RT_HOME",           "RT_CHECK_ALLOC", "VOLG_LOGFILE",
                            "VOLG_OPTIONS",      "XDG_DATA_HOME"};
  for (const char* part : expected) EXPECT_TRUE(contains(r.out, part)) << part;
  EXPECT_FALSE(file_exists(empty.path + "/Rutmoto/lastlog.txt"));  // no log, no start-up
}

// The shipped rabbithill has lens flares; loading and freeing the track under
// checked allocation reports nothing.
TEST(Program, RealTrackWithFlaresFreesEverything) {
  TempDir home;
  // env -u removes RT_HOME, so the program has to find the shipped game data itself.
  CommandResult r =
      run_command("env -u RT_HOME RT_CHECK_ALLOC=1 XDG_DATA_HOME='" + home.path +
                  "' VOLG_LOGFILE= " + program_path + " --headless --ticks 50 --track rabbithill");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << "leaked blocks or bad frees reported";
  std::string log = read_file(home.path + "/Rutmoto/lastlog.txt");
  EXPECT_TRUE(contains(log, "] Finished deallocating track\n")) << log;
}

// The skin choices come from the pictures of the game data; what "config"
// names is read and written back, also a picture the lists do not hold.
TEST(Program, SkinChoicesSurviveARun) {
  GameData game(true);
  for (const char* picture : {"rider_body-red.png", "rider_head-blue.png", "wheels-gold.png",
                              "skins/yz250f-team.png", "yz250f-team_norm.png"})
    write_file(game.data.file(picture), png_bytes(2, 2, 3, std::vector<uint8_t>(12, 200)));
  const std::string chosen =
      "bike=yz250f\n"  // an older name: becomes "yz250f(2008)"
      "rider_texture=@rider_body-red.png\n"
      "head_texture=@rider_head-mine.png\n"  // the user's own, not in the data
      "bike_texture=@skins/yz250f-team.png\n"
      "wheel_texture=@wheels-gold.png\n";
  write_file(game.home_file("config"), chosen);
  CommandResult r = run_command(game.env() + program_path + " --headless --ticks 10");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string config = read_file(game.home_file("config"));
  for (const char* line :
       {"\nbike=yz250f(2008)\n", "\nrider_texture=@rider_body-red.png\n",
        "\nhead_texture=@rider_head-mine.png\n", "\nbike_texture=@skins/yz250f-team.png\n",
        "\nwheel_texture=@wheels-gold.png\n"})
    EXPECT_TRUE(contains(config, line)) << line << config;
}

TEST(Program, InstalledProgramFindsItsGameDataAndTheDesktopFindsIt) {
  TempDir prefix, home;
  std::string build = std::string(RT_BINARY_DIR) + "/..";
  // The build is installed into a temporary prefix, so the check covers the installed layout
  // rather than the build tree.
  CommandResult r = run_command("cmake --install '" + build + "' --prefix '" + prefix.path + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(file_exists(prefix.file("share/rutmoto/rt_tests")));  // no programs among the data
  std::string entry = read_file(prefix.file("share/applications/rutmoto.desktop"));
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  for (const char* line :
       {"\nName=Rutmoto\n", "\nExec=rutmoto\n", "\nIcon=rutmoto\n", "\nType=Application\n"})
    EXPECT_TRUE(contains(entry, line)) << line;
  std::string icon = read_file(prefix.file("share/icons/hicolor/128x128/apps/rutmoto.png"));
  ASSERT_GT(icon.size(), 24u);
  // Bytes 1 to 3 of a PNG signature are "PNG".
  EXPECT_EQ(icon.compare(1, 3, "PNG"), 0);
  // Bytes 16 to 23 of a PNG are the IHDR width and height as big-endian 32-bit numbers. 0x80 is
  // 128.
  EXPECT_EQ(icon.compare(16, 8, std::string("\0\0\0\x80\0\0\0\x80", 8)), 0) << "not 128 x 128";

  // Without RT_HOME the installed program takes PREFIX/share/rutmoto.
  r = run_command("env -u RT_HOME XDG_DATA_HOME='" + home.path + "' VOLG_LOGFILE= '" +
                  prefix.file("bin/rutmoto") + "' --headless --debug --ticks 20 --track practice");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = read_file(home.path + "/Rutmoto/lastlog.txt");
  EXPECT_TRUE(contains(log, "] Loading '@practice/'\n")) << log;
  EXPECT_FALSE(contains(log, "could not be loaded")) << log;
}
