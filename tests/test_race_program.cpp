// Whole races with the real program: a scripted ride recorded as a demo and
// played back snapshot for snapshot, a short race writing "results.txt", a
// played demo timed through the gates and writing its results, a played demo
// cut before the finish sought back over its passages and ending without a
// winner, practice laps keeping the faster one as the ghost, a time trial
// aborted by backing up, "--warp" races back to back, and a points-series
// moto updating its standings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/mem.h"
#include "core/program.h"
#include "game/main_loop.h"
#include "game/series_event.h"
#include "game/session.h"
#include "game/startup.h"
#include "game/subsystems.h"
#include "physics/bike.h"
#include "physics/rider_control.h"
#include "physics/world.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/series.h"
#include "tests/practice_loop.h"
#include "tests/test_helpers.h"
#include "tools/ride.h"
#include "track/shape.h"
#include "track/track.h"

namespace {

const std::string program_path = std::string(RT_BINARY_DIR) + "/rutmoto";

// A home directory with a configuration and an input script, and the
// generated game data.
struct RaceHome {
  TempDir home;
  std::string dir = home.path + "/Rutmoto/";
  RaceHome(const std::string& config, const std::string& script) {
    write_file(dir + "config", config);
    write_file(home.path + "/input.txt", script);
  }
  CommandResult run(const std::string& args) const {
    return run_command("RT_HOME='" RT_BINARY_DIR "' XDG_DATA_HOME='" + home.path +
                       "' VOLG_LOGFILE= " + program_path + " --headless --input-script '" +
                       home.path + "/input.txt' " + args);
  }
};

// The recorded snapshots of bike 0 by tick.
std::map<int32_t, BikeState> recorded_states(const std::string& path) {
  std::map<int32_t, BikeState> out;
  DataFile* file = data_open_path(path.c_str(), "rb");
  if (!file) return out;
  DemoHeader header;
  if (demo_header_read(file, &header)) {
    DemoStream stream{file, header.data_start};
    DemoBlock block, next;
    bool have = false;
    while (demo_block_next(&stream, header.data_start, have ? &block : nullptr, &next)) {
      block = next;
      have = true;
      if (block.type != DEMO_BLOCK_STATES) continue;
      for (uint32_t k = 0; k < block.length / DEMO_RECORD_BYTES; k++) {
        DemoRecord record;
        if (!demo_record_read(&stream, &record)) break;
        if (record.bike != 0) continue;
        BikeState s;
        memcpy(s.bytes, record.state, sizeof s.bytes);
        out[record.tick] = s;
      }
    }
    demo_header_free(&header);
  }
  data_close(file);
  return out;
}

// Fresh program state for an in-process session over the generated data.
struct InProcess {
  ScopedEnv env_rt{"RT_HOME", RT_BINARY_DIR};
  ScopedEnv env_xdg;
  explicit InProcess(const std::string& xdg) : env_xdg("XDG_DATA_HOME", xdg.c_str()) {
    file_list_free();
    settings_init_defaults();
    program_init(program);
    physics_world_create();
  }
  ~InProcess() {
    session_free();
    track = Track{};
    physics_world_destroy();
    shape_cache_free();
    file_list_free();
  }
};

// A rider of the practice loop who rides with the keys a user would press.
// Run inside the program (a tick-loop observer sets the controls), it writes
// the presses and releases it made as an input script, each timed 2 ms
// before the clock reading of the tick that used it (the headless clock
// moves on by one tick per frame), so that the real program fed that script
// rides the same ride tick for tick. It steers towards the loop's centre
// line by holding "left" or "right" for part of every 8 ticks, and keeps a
// speed per lap with "x".
struct KeyRider {
  std::vector<double> lap_speeds;  // ft/s for lap 1, 2, ...; the last for the rest
  int32_t laps_wanted = 1;         // the program quits 1 s after this many laps
  std::vector<int32_t> lap_ends;   // session tick at each completed lap
  int32_t practice_laps_seen = 0;
  bool keys[3] = {};  // "left", "right", "x"
  std::string script;

  // Runs the program with these options (after "--headless") and the rider.
  int run(const std::string& home, std::vector<std::string> options) {
    ScopedEnv rt("RT_HOME", RT_BINARY_DIR);
    ScopedEnv xdg("XDG_DATA_HOME", home.c_str());
    ScopedEnv log("VOLG_LOGFILE", "");
    options.insert(options.begin(), {"rutmoto", "--headless", "--ticks", "30000"});
    std::vector<const char*> argv;
    for (const std::string& o : options) argv.push_back(o.c_str());
    main_loop_hooks.after_controls = observe;
    main_loop_hooks.user = this;
    int status = program_run((int)argv.size(), argv.data());
    main_loop_hooks = {};
    // The run leaves its options and settings behind; later tests start clean.
    run_options_init(run_options);
    settings_init_defaults();
    program_init(program);
    platform_use_headless();
    return status;
  }
  // Practice on the practice track from an empty configuration in home, one
  // lap at each of the speeds.
  int practice(const std::string& home, const std::vector<double>& speeds) {
    lap_speeds = speeds;
    laps_wanted = (int32_t)speeds.size();
    write_file(home + "/Rutmoto/config", "");
    return run(home, {"--practice", "--track", "practice", "--lineup", "1"});
  }
  static void observe(int64_t, const float*, void* user) { ((KeyRider*)user)->tick(); }

  void key(int32_t k, bool down, int64_t at_us) {
    static const char* const NAMES[3] = {"left", "right", "x"};
    if (keys[k] == down) return;
    keys[k] = down;
    char line[64];
    snprintf(line, sizeof line, "%lld.%06lld %s %s\n", (long long)(at_us / 1000000),
             (long long)(at_us % 1000000), down ? "press" : "release", NAMES[k]);
    script += line;
  }
  // Laps so far: practice laps as the practice ghost counts them, or the
  // finish of a race.
  void count_laps(const Bike* bike) {
    bool lap = false;
    if (run_options.practice) {
      lap = demo_player.last_lap_ticks > 0 && demo_player.last_lap_ticks != practice_laps_seen;
      if (lap) practice_laps_seen = demo_player.last_lap_ticks;
    } else {
      lap = bike->timing.finished && lap_ends.empty();
    }
    if (lap) lap_ends.push_back(program.tick);
  }
  void tick() {
    Bike* bike = program.session_loaded ? program.slots[0].bike : nullptr;
    if (!bike) return;
    count_laps(bike);
    if ((int32_t)lap_ends.size() >= laps_wanted && program.tick >= lap_ends.back() + 128) {
      program.quit = true;
      return;
    }
    ClockValue now = clock_now();
    int64_t at = (int64_t)now.seconds * 1000000 + now.micros - 2000;
    RideSample s = ride_sample(bike);
    // Away once the starting gate is down.
    bool going = program.tick > race_session.length.start_tick + 64;
    size_t lap = lap_ends.size() < lap_speeds.size() ? lap_ends.size() : lap_speeds.size() - 1;
    double speed = lap_speeds[lap];
    bool throttle = keys[2] ? s.forward_speed < speed + 1 : s.forward_speed < speed - 1;
    double error =
        practice_loop::wrap_angle(practice_loop::heading_along(s.x, s.z, 25) - s.heading);
    double steer = error * 2 > 1 ? 1 : (error * 2 < -1 ? -1 : error * 2);
    bool held = program.tick % 8 < lround(fabs(steer) * 8);
    key(0, going && held && steer > 0, at);
    key(1, going && held && steer < 0, at);
    key(2, going && throttle, at);
    float* c = program.controls;
    c[STEER] = (float)(keys[0] - keys[1]);
    c[THROTTLE] = keys[2] ? 1.0f : 0.0f;
  }
};

// The first rider's row of a "results.txt" after its column heads.
struct ResultRow {
  char number[8] = "";
  char model[32] = "";
  int laps = -1;
  double seconds = -1;  // total time
};
bool first_result_row(const std::string& results, ResultRow* out) {
  char header[120];
  snprintf(header, sizeof header, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps",
           "Total Time", "BLap", "Best Time");
  size_t at = results.find(header);
  if (at == std::string::npos) return false;
  at += strlen(header);
  std::string row = results.substr(at, results.find("\r\n", at) - at);
  int minutes = -1, seconds = -1, millis = -1;
  if (sscanf(row.c_str(), "%7s | %31s | %d | %d:%d.%d", out->number, out->model, &out->laps,
             &minutes, &seconds, &millis) != 6)
    return false;
  out->seconds = minutes * 60 + seconds + millis / 1000.0;
  return true;
}

// The tick span of a demo's snapshots (last record tick - first).
int32_t demo_span(const std::string& path) {
  std::map<int32_t, BikeState> states = recorded_states(path);
  return states.empty() ? -1 : states.rbegin()->first - states.begin()->first;
}

}  // namespace

TEST(RaceProgram, PracticeKeepsTheFasterFirstLapAsTheGhost) {
  // Two laps of practice, the second slower: the ghost of the first lap
  // rides along in the second and finishes it first, so the first lap stays
  // in "fastlap.rtdemo".
  KeyRider rider;
  {
    TempDir home;
    ASSERT_EQ(rider.practice(home.path, {30, 16}), 0);
  }
  ASSERT_EQ(rider.lap_ends.size(), 2u) << "the rider did not ride two laps";
  const int32_t first_end = rider.lap_ends[0], second_end = rider.lap_ends[1];
  // The first lap's recording starts with the session, so its ghost waits
  // at the gate too: the second lap is slower than all of that.
  ASSERT_GT(second_end - first_end, first_end + 256);

  // The real program with the rider's keys: stopped after the first lap, and
  // after the second.
  RaceHome first("", rider.script), second("", rider.script);
  const std::string practice = "--practice --track practice --lineup 1 --ticks ";
  CommandResult r = first.run(practice + std::to_string(first_end + 128));
  ASSERT_EQ(r.status, 0) << r.err;
  r = second.run(practice + std::to_string(second_end + 128));
  ASSERT_EQ(r.status, 0) << r.err;
  // The first lap, recorded from the session's start, became the ghost.
  std::string ghost = read_file(first.dir + "practice/fastlap.rtdemo");
  int32_t first_lap = demo_span(first.dir + "practice/fastlap.rtdemo");
  EXPECT_NEAR(first_lap, first_end, 32);
  // The second lap was completed: a new lap's recording has just begun.
  EXPECT_LT(demo_span(second.dir + "practice/lastlap.rtdemo"), 200);
  int32_t kept = demo_span(second.dir + "practice/fastlap.rtdemo");
  EXPECT_TRUE(read_file(second.dir + "practice/fastlap.rtdemo") == ghost)
      << "the slower second lap replaced the first: the ghost spans " << kept
      << " ticks, the first lap " << first_lap;
}

TEST(RaceProgram, PracticeKeepsAFasterSecondLapAsTheGhost) {
  // Two laps of practice, the second faster: the first lap's ghost rides
  // along in the second and has not finished it when the rider does, so the
  // second lap replaces it in "fastlap.rtdemo".
  KeyRider rider;
  TempDir home;
  ASSERT_EQ(rider.practice(home.path, {16, 30}), 0);
  ASSERT_EQ(rider.lap_ends.size(), 2u) << "the rider did not ride two laps";
  const int32_t first_end = rider.lap_ends[0], second_lap = rider.lap_ends[1] - first_end;
  ASSERT_LT(second_lap + 256, first_end);
  // The second lap's recording is the ghost: it spans that lap alone.
  EXPECT_NEAR(demo_span(home.path + "/Rutmoto/practice/fastlap.rtdemo"), second_lap, 32);
}

TEST(RaceProgram, ScriptedRideIsRecordedAndPlaysBackSnapshotForSnapshot) {
  // Throttle after the gate drops (the start comes 13 to 15 s in), a turn, brakes.
  RaceHome h("record=Yes\nlaps=3\n",
             "15.5 press x\n18.0 press left\n18.6 release left\n20.0 release x\n"
             "20.0 press c\n21.5 release c\n");
  CommandResult r = h.run("--track practice --lineup 1 --ticks 2900");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string demo = h.dir + "demos/default.rtdemo";
  ASSERT_TRUE(file_exists(demo));
  // Starting the program with the demo file plays it.
  RaceHome watch("", "");
  CommandResult w = watch.run("--ticks 300 '" + demo + "'");
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_NE(read_file(watch.dir + "lastlog.txt").find("Playing demo of 1 riders"),
            std::string::npos);
  std::map<int32_t, BikeState> recorded = recorded_states(demo);
  ASSERT_GT(recorded.size(), 600u);  // a snapshot every 4 ticks
  // The rider moved: the first and last positions differ.
  EXPECT_NE(memcmp(recorded.begin()->second.bytes, recorded.rbegin()->second.bytes, 9), 0);

  // Playing it back poses the replayed bike from each snapshot at its tick.
  InProcess p(h.home.path);
  session_options.demo_path = "@demos/default.rtdemo";
  std::array<int32_t, MAX_BIKES> lineup{};
  ASSERT_TRUE(session_start("practice", lineup.data(), true, false, 0, 1000, 0));
  session_options.demo_path = nullptr;
  int32_t slot = demo_player.slots[0];
  ASSERT_GE(slot, 0);
  Bike* bike = program.slots[slot].bike;
  ASSERT_NE(bike, nullptr);
  EXPECT_EQ(program.slots[slot].kind, REPLAYED);
  int32_t compared = 0, last_tick = recorded.rbegin()->first;
  while (program.tick < last_tick) {
    int32_t tick = program.tick;
    simulate_tick();
    auto it = recorded.find(tick);
    if (it == recorded.end()) continue;
    BikeState played = bike_state_pack(bike);
    const uint8_t* want = it->second.bytes;
    // Positions exactly; the rest exactly except the quaternions, which the
    // dynamics library renormalises (one step at most).
    EXPECT_EQ(memcmp(played.bytes, want, 9), 0) << "tick " << tick;
    for (int32_t b = 9; b < BIKE_STATE_BYTES; b++) {
      bool quaternion = (b >= STATE_QUAT && b < STATE_QUAT + 8) ||
                        (b >= STATE_RIDER_QUAT && b < STATE_RIDER_QUAT + 8);
      if (quaternion && (b - (b < STATE_RIDER_QUAT ? STATE_QUAT : STATE_RIDER_QUAT)) % 2 == 0) {
        uint32_t got = state_read(played.bytes + b, 2), exp = state_read(want + b, 2);
        EXPECT_LE(got > exp ? got - exp : exp - got, 1u) << "tick " << tick << " byte " << b;
        b++;
      } else if (b == STATE_FLAGS) {
        // Bit 3 shows the foot-down animation, which a played bike runs
        // itself from the dab bits it sees; gear, throttle and crash exactly.
        EXPECT_EQ(played.bytes[b] & ~0x08, want[b] & ~0x08) << "tick " << tick;
      } else if (!quaternion) {
        EXPECT_EQ(played.bytes[b], want[b]) << "tick " << tick << " byte " << b;
      }
    }
    compared++;
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 500);
}

TEST(RaceProgram, RaceEndingAtTheFirstGateWritesResults) {
  // "laps" 0: the race is over once the leader passes the first gate.
  RaceHome h("laps=0\n", "15.5 press x\n24.0 release x\n");
  CommandResult r = h.run("--track practice --lineup 1 --ticks 3200");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string results = read_file(h.dir + "results.txt");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.rfind("Time=0.00|Laps=0|Track=practice|Date=", 0), 0u) << results;
  // One finished rider, the user: number, bike, no laps, a total time.
  ResultRow row;
  ASSERT_TRUE(first_result_row(results, &row)) << results;
  EXPECT_EQ(row.laps, 0);
  EXPECT_GT(row.seconds, 1.0);
  EXPECT_LT(row.seconds, 15.0);  // from the start to the first gate, 72 ft away
}

TEST(RaceProgram, PlayedDemoCountsTheLapsAndWritesTheResults) {
  // A one-lap race recorded with the rider's keys, then the demo played:
  // the played bike is timed through the gates as the ridden one was.
  const std::string config = "record=Yes\nlaps=1\n";
  KeyRider rider;
  rider.lap_speeds = {30};
  {
    TempDir home;
    write_file(home.path + "/Rutmoto/config", config);
    ASSERT_EQ(rider.run(home.path, {"--track", "practice", "--lineup", "1"}), 0);
  }
  ASSERT_EQ(rider.lap_ends.size(), 1u) << "the rider did not finish the lap";
  const std::string ticks = std::to_string(rider.lap_ends[0] + 128);
  RaceHome race(config, rider.script);
  CommandResult r = race.run("--track practice --lineup 1 --ticks " + ticks);
  ASSERT_EQ(r.status, 0) << r.err;
  ResultRow ridden;
  ASSERT_TRUE(first_result_row(read_file(race.dir + "results.txt"), &ridden));
  EXPECT_EQ(ridden.laps, 1);

  RaceHome watch("", "");
  r = watch.run("--ticks " + ticks + " '" + race.dir + "demos/default.rtdemo'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string played = read_file(watch.dir + "results.txt");
  ASSERT_FALSE(played.empty()) << "the played demo wrote no results";
  EXPECT_EQ(played.rfind("Time=0.00|Laps=1|Track=practice|Date=", 0), 0u) << played;
  ResultRow row;
  ASSERT_TRUE(first_result_row(played, &row)) << played;
  EXPECT_STREQ(row.number, ridden.number);
  EXPECT_STREQ(row.model, ridden.model);
  EXPECT_EQ(row.laps, 1);
  // Snapshots every 4 ticks: the played bike reaches the finish within a
  // snapshot or two of the ridden one.
  EXPECT_NEAR(row.seconds, ridden.seconds, 0.1);
}

namespace {

// A one-lap race on practice ridden by the key rider and recorded: in full
// ("demos/finished.rtdemo"), and by the real program with the rider's keys
// stopped before the lap is done ("demos/default.rtdemo"), the rider having
// passed some gates, not all. Made once for the tests that play them.
class RecordedRaceDemos : public ::testing::Test {
 protected:
  static constexpr int32_t STOP_TICK = 3600;
  static inline TempDir* home = nullptr;

  static void SetUpTestSuite() {
    const std::string config = "record=Yes\nlaps=1\n";
    KeyRider rider;
    rider.lap_speeds = {30};
    std::string finished;
    {
      TempDir scratch;
      write_file(scratch.path + "/Rutmoto/config", config);
      if (rider.run(scratch.path, {"--track", "practice", "--lineup", "1"}) != 0) return;
      finished = read_file(scratch.path + "/Rutmoto/demos/default.rtdemo");
    }
    if (finished.empty() || rider.lap_ends.empty() || rider.lap_ends[0] <= STOP_TICK) return;
    home = new TempDir();
    write_file(home->path + "/Rutmoto/config", config);
    write_file(home->path + "/Rutmoto/demos/finished.rtdemo", finished);
    write_file(home->path + "/input.txt", rider.script);
    CommandResult r = run_command(
        "RT_HOME='" RT_BINARY_DIR "' XDG_DATA_HOME='" + home->path +
        "' VOLG_LOGFILE= " + program_path + " --headless --input-script '" + home->path +
        "/input.txt' --track practice --lineup 1 --ticks " + std::to_string(STOP_TICK));
    if (r.status != 0 || !file_exists(home->path + "/Rutmoto/demos/default.rtdemo")) {
      delete home;
      home = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete home;
    home = nullptr;
  }
  void SetUp() override { ASSERT_NE(home, nullptr) << "the race was not recorded"; }

  std::string results_path() const { return home->path + "/Rutmoto/results.txt"; }
  // A demo played in-process (no results file yet); the replayed rider's bike.
  Bike* play(const char* demo = "@demos/default.rtdemo") {
    remove(results_path().c_str());
    session_options.demo_path = demo;
    std::array<int32_t, MAX_BIKES> lineup{};
    bool started = session_start("practice", lineup.data(), true, false, 0, 1000, 0);
    session_options.demo_path = nullptr;
    EXPECT_TRUE(started);
    int32_t slot = started ? demo_player.slots[0] : -1;
    EXPECT_GE(slot, 0);
    if (slot < 0) return nullptr;
    EXPECT_EQ(program.slots[slot].kind, REPLAYED);
    return program.slots[slot].bike;
  }
};

}  // namespace

// Seeking back over gate crossings gives the bike the passages it had at the
// tick sought, as the simulation credited them on the way there.
TEST_F(RecordedRaceDemos, SeekBackRestoresThePassagesOfTheTickSought) {
  std::map<int32_t, std::vector<int32_t>> passages;  // by tick, after it ran
  int32_t stop = -1;
  {
    InProcess p(home->path);
    Bike* bike = play();
    ASSERT_NE(bike, nullptr);
    while (program.tick < STOP_TICK) {
      simulate_tick();
      const GrowArray<int32_t>& g = bike->timing.gate_ticks;
      passages[program.tick].assign(g.data, g.data + g.count);
      ASSERT_EQ(bike->timing.gate_position, g.count);
    }
    ASSERT_GE(bike->timing.gate_position, 3) << "the played rider passed too few gates";
    // One second after the last passage, then back one second: to the tick
    // of that passage, before it is credited.
    stop = bike->timing.gate_ticks.data[bike->timing.gate_ticks.count - 1] + 128;
    ASSERT_LT(stop, STOP_TICK);
  }
  InProcess p(home->path);
  Bike* bike = play();
  ASSERT_NE(bike, nullptr);
  while (program.tick < stop) simulate_tick();
  ASSERT_EQ(bike->timing.gate_ticks.count, (int32_t)passages[stop].size());
  demo_seek(-1.0);
  ASSERT_EQ(program.tick, stop - 128);
  const std::vector<int32_t>& want = passages[program.tick];
  EXPECT_LT(want.size(), passages[stop].size());
  EXPECT_EQ(bike->timing.gate_position, (int32_t)want.size());
  EXPECT_EQ(std::vector<int32_t>(bike->timing.gate_ticks.data,
                                 bike->timing.gate_ticks.data + bike->timing.gate_ticks.count),
            want);
  // Riding on from there credits the same passages again.
  while (program.tick < stop) simulate_tick();
  EXPECT_EQ(std::vector<int32_t>(bike->timing.gate_ticks.data,
                                 bike->timing.gate_ticks.data + bike->timing.gate_ticks.count),
            passages[stop]);
}

// A played rider who went quiet before the finish: more than 10 s after its
// last snapshot the results, updated by a seek, are final with no winner and
// so no results file.
TEST_F(RecordedRaceDemos, RiderWhoStopsBeforeTheFinishEndsTheResultsWithoutAFile) {
  InProcess p(home->path);
  Bike* bike = play();
  ASSERT_NE(bike, nullptr);
  int32_t slot = demo_player.slots[0];
  while (program.tick < STOP_TICK) simulate_tick();
  const int32_t last_snapshot = history_newest_tick(slot);
  EXPECT_GT(last_snapshot, STOP_TICK - 16);
  const int32_t passed = bike->timing.gate_position;
  EXPECT_GE(passed, 3);
  EXPECT_FALSE(race_session.results_final);
  // Seeking back one second to a tick more than 10 s after the last snapshot.
  while (program.tick < last_snapshot + 1280 + 128 + 2) simulate_tick();
  ASSERT_EQ(history_newest_tick(slot), last_snapshot);
  demo_seek(-1.0);
  EXPECT_TRUE(race_session.results_final);
  EXPECT_EQ(race_session.result_count, 1);
  EXPECT_EQ(bike->timing.gate_position, passed);
  EXPECT_FALSE(bike->timing.finished);
  EXPECT_FALSE(file_exists(results_path()));
}

// Seeking back from after the finish to before it: the rider is riding
// again and the results are open; riding on finishes the race once more.
TEST_F(RecordedRaceDemos, SeekBackOverTheFinishReopensTheResults) {
  InProcess p(home->path);
  Bike* bike = play("@demos/finished.rtdemo");
  ASSERT_NE(bike, nullptr);
  while (!bike->timing.finished && program.tick < 60 * 128) simulate_tick();
  ASSERT_TRUE(bike->timing.finished) << "the played rider did not finish";
  EXPECT_TRUE(race_session.results_final);
  EXPECT_TRUE(file_exists(results_path()));
  const int32_t passed = bike->timing.gate_position;
  const int32_t finish = bike->timing.gate_ticks.data[passed - 1];
  while (program.tick < finish + 64) simulate_tick();
  demo_seek(-1.0);
  EXPECT_FALSE(bike->timing.finished);
  EXPECT_FALSE(race_session.results_final);
  EXPECT_EQ(bike->timing.gate_position, passed - 1);
  while (!bike->timing.finished && program.tick < finish + 64) simulate_tick();
  EXPECT_TRUE(bike->timing.finished);
  EXPECT_EQ(bike->timing.gate_ticks.data[passed - 1], finish);
  EXPECT_TRUE(race_session.results_final);
}

TEST(RaceProgram, SeriesMotoUpdatesTheStandings) {
  // A one-moto series on the practice track with three robots; the moto ends
  // at the first gate ("laps" 0). The robots ride their trained lines, the
  // user leaves the moto once through and the current order is saved.
  TempDir home;
  std::string points;
  for (int32_t i = 0; i < 40; i++) points += std::to_string(i < 10 ? 25 - 2 * i : 0) + " ";
  write_file(home.path + "/Rutmoto/cup.series",
             "\"Practice Cup\"\n3 Novice\n21 22 23\n1\n"
             "\"Moto 1\" practice 0 0\n" +
                 points + "\n" + points + "\n");
  InProcess p(home.path);
  track_list_build();
  series_list_load();
  int32_t index = -1;
  for (int32_t i = 0; i < series_list.count; i++)
    if (strcmp(series_list.data[i].name, "Practice Cup") == 0) index = i;
  ASSERT_GE(index, 0);
  ASSERT_EQ(series_list.data[index].completed, 0);
  series_select(index);
  series_event_start();
  ASSERT_TRUE(program.session_loaded);
  ASSERT_EQ(race_session.length.race_laps, 0);
  int32_t user = race_session.local_slot;
  ASSERT_NE(user, NO_LOCAL_SLOT);
  EXPECT_EQ(user, 3);  // first moto: the robots in slots 0..2, the user after them
  Bike* bike = program.slots[user].bike;
  ASSERT_NE(bike, nullptr);
  // Ride from the start until the moto is over for the user.
  for (int32_t t = 0; t < 40 * 128 && !bike->timing.finished; t++) {
    float controls[CONTROL_SLOT_COUNT] = {};
    controls[THROTTLE] = program.tick > race_session.length.start_tick ? 0.7f : 0.0f;
    controls_apply(bike, controls);
    simulate_tick();
  }
  ASSERT_TRUE(bike->timing.finished) << "the user never reached the first gate";
  series_standings_save();
  std::string standings = read_file(home.path + "/Rutmoto/cup.series_standings");
  // One line: the place of every series rider, robots in file order, the
  // user last; each of the four places once.
  int places[4] = {0, 0, 0, 0};
  ASSERT_EQ(
      sscanf(standings.c_str(), "%d %d %d %d", &places[0], &places[1], &places[2], &places[3]), 4)
      << standings;
  std::sort(places, places + 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(places[i], i + 1) << standings;
  EXPECT_EQ(series_list.data[index].completed, 1);
  series_list_free();
  track_list_free();
}

TEST(RaceProgram, WarpRacesAgainOnTheTrackBeingRacedWithTheLineUpRotated) {
  // The configuration names rabbithill while practice is being raced (as
  // "--track practice" does); when the leader has finished, "--warp" starts
  // the next race on practice again, every entry one starting slot further
  // back and the last one first.
  TempDir home;
  InProcess p(home.path);
  platform_use_headless();
  run_options_init(run_options);
  track_list_build();
  config_set_selected_track("rabbithill");
  settings.track = intern_string("rabbithill");
  run_options.warp = true;
  for (int32_t i = 0; i < MAX_BIKES; i++) program.lineup[i] = LINEUP_EMPTY;
  program.lineup[0] = LINEUP_ROBOT_NUMBER + 42;
  program.lineup[1] = LINEUP_HUMAN;
  program.lineup[MAX_BIKES - 1] = LINEUP_ROBOT_NUMBER + 27;
  ASSERT_TRUE(session_start("practice", program.lineup, false, false, 0, 1, 0));
  frame_timer_start(main_loop_state.timer);
  struct Race {
    int32_t robot42, user, robot27;  // their starting slots
  };
  const Race races[] = {{0, 1, MAX_BIKES - 1}, {1, 2, 0}, {2, 3, 1}};
  for (const Race& race : races) {
    SCOPED_TRACE(testing::Message() << "race with the user in slot " << race.user);
    ASSERT_TRUE(program.session_loaded);
    EXPECT_STREQ(track.name, "practice");
    EXPECT_EQ(race_session.local_slot, race.user);
    EXPECT_EQ(program.slots[race.user].kind, LOCAL_RIDER);
    for (int32_t slot : {race.robot42, race.robot27}) {
      ASSERT_NE(program.slots[slot].bike, nullptr) << "slot " << slot;
      EXPECT_EQ(program.slots[slot].kind, ROBOT) << "slot " << slot;
    }
    EXPECT_STREQ(program.slots[race.robot42].bike->number_text, "42");
    EXPECT_STREQ(program.slots[race.robot27].bike->number_text, "27");
    int32_t bikes = 0;
    for (const BikeSlot& slot : program.slots) bikes += slot.bike != nullptr;
    EXPECT_EQ(bikes, 3);
    ASSERT_TRUE(main_loop_frame());  // 100 ticks
    ASSERT_EQ(program.tick, 100);
    ASSERT_FALSE(race_leader_finished());
    for (const BikeSlot& slot : program.slots)
      if (slot.bike) slot.bike->timing.finished = true;
    ASSERT_TRUE(race_leader_finished());
    ASSERT_TRUE(main_loop_frame());  // the race ends: the next one starts
    EXPECT_LT(program.tick, 100);
  }
  run_options.warp = false;
  track_list_free();
}

namespace {

// Full throttle on every tick of the tick loop, and Back up instead on one.
struct BackUpRider {
  int32_t back_up_tick = -1;
  static void observe(int64_t, const float*, void* user) {
    float* c = program.controls;
    bool back_up = program.tick == ((BackUpRider*)user)->back_up_tick;
    c[THROTTLE] = back_up ? 0.0f : 1.0f;
    c[BACK_UP] = back_up ? 1.0f : 0.0f;
  }
};

double horizontal_distance(const Bike* bike, const Vec3& to) {
  const dReal* p = dBodyGetPosition(bike->body[FRAME]);
  return hypot(p[0] - to.x, p[2] - to.z);
}

}  // namespace

TEST(RaceProgram, TimeTrialBackUpAbortsTheAttemptWhenSetTo) {
  // A time trial on practice through the tick loop: three seconds at full
  // throttle, then the Back up control. With "Backing Up Aborts Attempt" on
  // the rider is put back at the start of the lap; with it off the bike only
  // backs up.
  struct Case {
    int32_t abort_index;  // "No", "Yes"
    bool restarts;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.restarts ? "aborting" : "not aborting");
    TempDir home;
    InProcess p(home.path);
    platform_use_headless();
    run_options_init(run_options);
    settings.time_trial_abort.index = c.abort_index;
    ASSERT_TRUE(session_start("practice", nullptr, false, false, 0, 1000, 0));
    ASSERT_TRUE(race_session.time_trial);
    ASSERT_EQ(program.tick, 38400);
    Bike* bike = program.slots[0].bike;
    ASSERT_NE(bike, nullptr);
    const dReal* f = dBodyGetPosition(bike->body[FRAME]);
    const Vec3 grid = vec3(f[0], f[1], f[2]);
    BackUpRider rider;
    rider.back_up_tick = program.tick + 3 * 128;
    main_loop_hooks = {BackUpRider::observe, &rider};
    frame_timer_start(main_loop_state.timer);
    while (program.tick < rider.back_up_tick && !HasFatalFailure()) ASSERT_TRUE(main_loop_frame());
    const double ridden = horizontal_distance(bike, grid);
    EXPECT_GT(ridden, 10) << "the rider did not get away from the grid";
    ASSERT_TRUE(main_loop_frame());  // the tick with Back up
    main_loop_hooks = {};
    ASSERT_EQ(program.tick, rider.back_up_tick + 1);
    ASSERT_EQ(program.slots[0].bike, bike);
    if (c.restarts) {
      EXPECT_LT(horizontal_distance(bike, grid), 0.5);
      EXPECT_EQ(bike->timing.gate_position, 0);
    } else {
      EXPECT_GT(horizontal_distance(bike, grid), ridden - 1);
    }
  }
}

TEST(RaceProgram, RecordAudioWritesOneTickOfSoundPerTick) {
  RaceHome h("", "");
  std::string path = h.home.path + "/sound.raw";
  CommandResult r = h.run("--track practice --lineup 1 --ticks 256 --record-audio '" + path + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string sound = read_file(path);
  EXPECT_EQ(sound.size(), 256u * 1380u);
  // Unsigned 8-bit: silence until the rider's engine is heard.
  EXPECT_EQ(sound[0], '\x80');
  EXPECT_NE(sound.find_first_not_of('\x80'), std::string::npos);
  std::string log = read_file(h.dir + "lastlog.txt");
  EXPECT_NE(log.find("] Opening readback audio...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Closing audio\n"), std::string::npos) << log;
}
