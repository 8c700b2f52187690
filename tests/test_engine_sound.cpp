// Engine sound: the synthesis measured through the readback device (the
// engine's repetition rate against its speed, Doppler, distance and pan),
// bad tables named by a ".braap", the remap of a cell's segments, and the
// engines in a recorded race start of the program.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/messages.h"
#include "platform/platform.h"
#include "sound/audio_device.h"
#include "sound/engine_sound.h"
#include "tests/gamedata_fixture.h"
#include "tests/test_helpers.h"

namespace {

// The build's binary folder: the program test runs the game from it and also points RT_HOME at it.
const std::string BIN = RT_BINARY_DIR;

// Game data from the build's folder, an empty home, the readback device.
struct EngineSoundTest : ShippedGameData {
  // Tables, sample files and ".braap" files that the tests write go into the fixture's root
  // temporary folder through this alias.
  TempDir& dir = root;
  // Keeps VOLG_LOGFILE empty for as long as the fixture lives.
  ScopedEnv no_log{"VOLG_LOGFILE", ""};
  // Zero-initialised; tests init and release it for each case, and TearDown releases it once more
  // at the end.
  EngineSound sound = {};

  void SetUp() override {
    ShippedGameData::SetUp();
    // Each test starts with no sound tables loaded, so a table read by an earlier test cannot be
    // reused.
    sound_tables_free();
    // Opens the readback device at the recording rate; record() pulls its mixed output through
    // platform.audio->render. A null device stops the test here.
    ASSERT_NE(audio_open_readback(RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES), nullptr);
  }
  void TearDown() override {
    // The engine is released before the device closes and the tables are freed, the reverse of
    // SetUp's order.
    engine_sound_release(&sound);
    audio_close();
    sound_tables_free();
    ShippedGameData::TearDown();
  }
  std::string newest_message(int back = 0) const {
    // back 0 is the newest line, 1 the one before it, and so on.
    return message_history_line(message_history, back);
  }
};

// A listener at the origin, its right hand along +x.
SoundListener origin_listener() {
  // Zero-initialised, so the position is the origin and the right vector is (1, 0, 0): +x is the
  // right ear, and a source at negative x is on the left.
  SoundListener l = {};
  l.right[0] = 1;
  return l;
}

EngineInput engine_at(double rpm, double torque, double x, double z, double vx = 0, double vz = 0) {
  // Only x and z are set; height and vertical speed stay zero, so every case lies in the
  // listener's horizontal plane.
  EngineInput in = {};
  in.rpm = rpm;
  in.torque = torque;
  in.position[0] = x;
  in.position[2] = z;
  in.velocity[0] = vx;
  in.velocity[2] = vz;
  return in;
}

struct Recording {
  // Samples centred on zero: record() subtracts 128 from each unsigned 8-bit byte.
  std::vector<double> left, right;
  double rms(const std::vector<double>& x) const {
    double s = 0;
    for (double v : x) s += v * v;
    return std::sqrt(s / (double)x.size());
  }
};

// Runs the engine as the frame loop would (one update every two ticks) and
// records the readback output; the first `settle` seconds are dropped.
Recording record(EngineSound* s, const EngineInput& in, const SoundListener& l, double seconds,
                 double settle = 0.5) {
  Recording r;
  // 128 ticks make a second: settle 0.5 and seconds 1.0 give 192 ticks, 96 of them with an engine
  // update.
  int32_t ticks = (int32_t)std::lround((settle + seconds) * 128);
  for (int32_t t = 0; t < ticks; t++) {
    if (t % 2 == 0) engine_sound_run(s, in, l, 1.0);
    int32_t bytes = 0;
    // Render runs on every tick, also while settling, so the device output keeps pace with the
    // updates. Its bytes are interleaved left/right 8-bit samples around 128.
    const uint8_t* out = platform.audio->render(&bytes);
    // With settle 0.5 this drops ticks 0 to 63.
    if (t < settle * 128) continue;
    // Takes whole left/right pairs; an odd last byte is ignored.
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
      r.left.push_back(out[i] - 128.0);
      r.right.push_back(out[i + 1] - 128.0);
    }
  }
  return r;
}

// Repetition rate of a signal at `rate` by autocorrelation: the shortest lag
// whose normalised correlation reaches 0.85 of the best one within 10..1000
// Hz, refined by a parabola. Works on a 4:1 average.
double repetition_rate(const Recording& r, double rate) {
  std::vector<double> x;
  // Each value sums four stereo frames (eight samples), which smooths the signal and cuts the work
  // by four; a 44100 Hz recording becomes 11025 Hz.
  for (size_t i = 0; i + 4 <= r.left.size(); i += 4)
    x.push_back(r.left[i] + r.left[i + 1] + r.left[i + 2] + r.left[i + 3] + r.right[i] +
                r.right[i + 1] + r.right[i + 2] + r.right[i + 3]);
  rate /= 4;
  double mean = std::accumulate(x.begin(), x.end(), 0.0) / (double)x.size();
  // Removes the mean so that a constant offset does not raise every correlation.
  for (double& v : x) v -= mean;
  // Lags for 1000 Hz and for 10 Hz: at 11025 Hz, lo = 11 and hi = 1102.
  int32_t lo = (int32_t)(rate / 1000), hi = (int32_t)(rate / 10);
  // hi + 2 entries, so the neighbour check at lag hi can read c[hi + 1].
  std::vector<double> c((size_t)hi + 2, 0.0);
  // Every lag uses the same n products; the largest index read is (n - 1) + (hi + 1) = size - 1.
  size_t n = x.size() - (size_t)hi - 1;
  // One lag past each end is also computed, so every lag in lo..hi has both neighbours for the
  // peak test and the parabola.
  for (int32_t lag = lo - 1; lag <= hi + 1; lag++) {
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < n; i++) {
      sxy += x[i] * x[i + (size_t)lag];
      sxx += x[i] * x[i];
      syy += x[i + (size_t)lag] * x[i + (size_t)lag];
    }
    // The 1e-12 keeps a silent stretch from dividing by zero.
    c[(size_t)lag] = sxy / std::sqrt(sxx * syy + 1e-12);
  }
  double best = 0;
  for (int32_t lag = lo; lag <= hi; lag++) best = std::max(best, c[(size_t)lag]);
  for (int32_t lag = lo; lag <= hi; lag++) {
    // The first local peak within 0.85 of the best is taken, not the best itself. A signal that
    // repeats every L samples correlates almost as well at 2L, 3L and so on, and picking the
    // highest of those would report a fraction of the rate.
    if (c[(size_t)lag] >= 0.85 * best && c[(size_t)lag] >= c[(size_t)lag - 1] &&
        c[(size_t)lag] >= c[(size_t)lag + 1]) {
      // Fits a parabola through the peak and its two neighbours; its vertex lies shift lags from
      // the peak. For a = 0.8, b = 1.0 and d = 0.9: den = -0.3, and shift = 0.5 · (-0.1) / (-0.3)
      // ≈ 0.17, towards the higher neighbour.
      double a = c[(size_t)lag - 1], b = c[(size_t)lag], d = c[(size_t)lag + 1];
      double den = a - 2 * b + d;
      double shift = den != 0 ? 0.5 * (a - d) / den : 0;
      return rate / (lag + shift);
    }
  }
  // Returns 0 when no lag qualifies.
  return 0;
}

// The cycle rate the profile asks for at a steady rpm: the mean cycle length
// over the whole bias and scale pattern.
double expected_cycle_rate(const SoundProfile& p, double rpm) {
  double seconds = 0;
  // Walking n = bias_count · scale_count cycles, with i taken modulo each count, visits every bias
  // and every scale index a whole number of times.
  int32_t n = p.bias_count * p.scale_count;
  for (int32_t i = 0; i < n; i++) {
    // Example: bias {0}, scale {1, 2}, min_rpm 1400, pulses_per_rev 0.5 and rpm 3000 give r = 3000
    // and 6000. The cycle lengths are 0.04 s and 0.02 s, so the result is 2 / 0.06 ≈ 33.3 Hz. A
    // product below min_rpm is raised to min_rpm.
    double r =
        std::max(p.scale[i % p.scale_count] * (p.bias[i % p.bias_count] + rpm), (double)p.min_rpm);
    seconds += 60 / (r * p.pulses_per_rev);
  }
  // Cycles per second over the whole pattern: the count divided by the summed lengths, which is
  // not the mean of the rates.
  return n / seconds;
}

}  // namespace

// ------------------------------------------------------------ pitch

struct PitchCase {
  const char* bike_class;  // its generated ".braap"; "" the built-in four-stroke
  // The two steady speeds the class is recorded at; the test needs the higher one well above the
  // lower.
  double low_rpm, high_rpm;
};

TEST_F(EngineSoundTest, RepetitionRateFollowsEngineSpeed) {
  const PitchCase cases[] = {{"450f", 2500, 9000}, {"250f", 3000, 11000}, {"250", 2500, 8000},
                             {"125", 3000, 11000}, {"50", 3000, 11000},   {"", 2000, 6000}};
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.bike_class);
    double measured[2];
    double rpms[2] = {c.low_rpm, c.high_rpm};
    for (int32_t i = 0; i < 2; i++) {
      // A fresh engine for each speed, so the low-speed run leaves no state in the high-speed one.
      // With nullptr there is no ".braap" path, and the class alone chooses the profile.
      ASSERT_TRUE(engine_sound_init(&sound, nullptr, c.bike_class));
      Recording r = record(&sound, engine_at(rpms[i], 100, 0, 0), origin_listener(), 1.0);
      measured[i] = repetition_rate(r, RECORD_AUDIO_RATE);
      // Taken from the profile that init produced, so each class's bias and scale pattern is
      // included.
      double expected = expected_cycle_rate(sound.profile, rpms[i]);
      double plain = rpms[i] * sound.profile.pulses_per_rev / 60;  // rpm/120 or rpm/60
      // The pattern may move the cycle rate by at most 1% from rpm · pulses_per_rev / 60. The 3%
      // check below therefore tests the synthesis, not the profile.
      EXPECT_NEAR(expected / plain, 1.0, 0.01);
      EXPECT_NEAR(measured[i] / expected, 1.0, 0.03) << rpms[i] << " rpm: " << measured[i] << " Hz";
      engine_sound_release(&sound);
    }
    // The case speeds differ by 3 to 3.7 times. The 1.5 factor catches a measurement that locks on
    // a fixed period instead of following the engine.
    EXPECT_GT(measured[1], measured[0] * 1.5);
  }
}

TEST_F(EngineSoundTest, BelowMinRpmTheEngineStillCyclesAtMinRpm) {
  ASSERT_TRUE(engine_sound_init(&sound, nullptr, "125"));
  // Zero rpm and zero torque at the listener; the expected rate uses min_rpm as the speed.
  Recording r = record(&sound, engine_at(0, 0, 0, 0), origin_listener(), 1.0);
  EXPECT_NEAR(repetition_rate(r, RECORD_AUDIO_RATE) /
                  expected_cycle_rate(sound.profile, sound.profile.min_rpm),
              1.0, 0.03);
}

// ------------------------------------------------------------ placement

TEST_F(EngineSoundTest, ApproachingBikePlaysHigherByTheDopplerRatio) {
  // The bike's speed along z, in the units of SPEED_OF_SOUND, since the Doppler ratio divides one
  // by the other.
  const double v = 60;
  double rate[2];
  for (int32_t i = 0; i < 2; i++) {
    ASSERT_TRUE(engine_sound_init(&sound, nullptr, "450f"));
    // 100 ft down the z axis, moving towards (-z) or away from the listener.
    EngineInput in = engine_at(4000, 100, 0, 100, 0, i == 0 ? -v : v);
    rate[i] = repetition_rate(record(&sound, in, origin_listener(), 1.0), RECORD_AUDIO_RATE);
    engine_sound_release(&sound);
  }
  // For a still listener the heard rate is c / (c - v) when the source approaches and c / (c + v)
  // when it recedes. Dividing the two gives (c + v) / (c - v), the expression here.
  double doppler = (1 + v / SPEED_OF_SOUND) / (1 - v / SPEED_OF_SOUND);
  EXPECT_NEAR(rate[0] / rate[1] / doppler, 1.0, 0.03) << rate[0] << " / " << rate[1];
}

TEST_F(EngineSoundTest, VoiceRateVolumeAndPanFromPlace) {
  const double c = SPEED_OF_SOUND;
  // Rates follow c / (c + radial speed). Closing at c/3 gives 1.5 and receding at c/3 gives 0.75.
  // Closing at 0.95 c would give 20, but the case expects the ratio held at 8. A volume of -1
  // skips the volume check. Pan is +32767 at x = 1 on the right, -32767 on the left, and 0 on the
  // z axis.
  struct Case {
    const char* what;
    EngineInput in;
    double rate, volume;
    int32_t pan_sign;
  } cases[] = {
      {"still, beside the listener", engine_at(3000, 0, 1, 0), 44100, 32767, 1},
      {"closing at a third of c", engine_at(3000, 0, 0, 300, 0, -c / 3), 44100 * 1.5, -1, 0},
      {"receding at a third of c", engine_at(3000, 0, 0, 300, 0, c / 3), 44100 * 0.75, -1, 0},
      {"closing at 0.95 c: the highest ratio", engine_at(3000, 0, 0, 300, 0, -0.95 * c), 44100 * 8,
       -1, 0},
      {"49 ft to the left", engine_at(3000, 0, -49, 0), 44100, 32767 / 2.0, -1},
  };
  // One engine serves every case; each run call sets the voice from that case's input.
  ASSERT_TRUE(engine_sound_init(&sound, nullptr, "450f"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    engine_sound_run(&sound, k.in, origin_listener(), 1.0);
    // The voice rate must come within 2 of the expected value.
    EXPECT_NEAR(sound.voice->rate, k.rate, 2);
    if (k.volume >= 0) {
      EXPECT_NEAR(sound.voice->volume, k.volume, 1);
    }
    EXPECT_EQ(sound.voice->pan, k.pan_sign * 32767);
  }
}

TEST_F(EngineSoundTest, LeftIsLouderOnTheLeftAndDistanceIsQuieter) {
  // A failed ASSERT inside this lambda returns only from the lambda, not from the test.
  auto loudness = [&](double x, double z, double* left, double* right) {
    ASSERT_TRUE(engine_sound_init(&sound, nullptr, "250f"));
    Recording r = record(&sound, engine_at(5000, 100, x, z), origin_listener(), 0.5);
    *left = r.rms(r.left);
    *right = r.rms(r.right);
    engine_sound_release(&sound);
  };
  double l20, r20, l500, r500, lc, rc;
  loudness(-20, 0, &l20, &r20);
  // 20 ft to the left, the left side must be more than twice as loud as the right.
  EXPECT_GT(l20, 2 * r20);
  loudness(0, -20, &lc, &rc);
  // 20 ft along the z axis, the two sides must be within 25% of each other.
  EXPECT_NEAR(lc / rc, 1.0, 0.25);
  loudness(0, -500, &l500, &r500);
  // At 25 times the distance, the sum of both sides must fall below 30% of the near sum.
  EXPECT_LT(l500 + r500, 0.3 * (lc + rc));
  // The near recording must not be silent, or the distance check would pass without meaning
  // anything.
  EXPECT_GT(lc, 1.0);
}

// ------------------------------------------------------------ table faults

TEST_F(EngineSoundTest, BadTablesKeepTheProfileTableAndSayWhy) {
  // 400 bytes of one value: a sample file that reads without error.
  std::string samples(400, '\x10');
  write_file(dir.file("ok.raw"), samples);
  write_file(dir.file("empty.raw"), "");
  std::string ok = dir.file("ok.raw"), empty = dir.file("empty.raw");
  struct Case {
    const char* name;
    std::string table;  // "" = no file at all
    std::string message, first_message;
  } cases[] = {
      {"missing", "", "", ""},
      {"bad remap", "SOUNDTABLE 1 2\n0\n0 1\n1 2 -1 1 " + ok + "\n1 x -1 1 " + ok + "\n", "",
       "(0, 1) Bad remap entry"},
      {"empty sample file", "SOUNDTABLE 2 1\n0 5000\n0\n-1 1 " + ok + "\n-1 1 " + empty + "\n", "",
       "(1, 0) Error reading '" + empty + "'"},
      {"cut short", "SOUNDTABLE 2 2\n0 5000\n0 1\n-1 1 " + ok + "\n", "", ""},
      {"absurd size", "SOUNDTABLE 100000 100000\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own table name, and "missing" never writes its file.
    std::string table = dir.file(std::string(c.name) + ".table");
    if (!c.table.empty()) write_file(table, c.table);
    // The ".braap" beside b.png. The spaces around the path are dropped, since the expected
    // message names the bare path.
    write_file(dir.file("b.braap"), "minrpm 1400\nsoundtable  " + table + "  \nscale 2\n");
    message_history_clear(message_history);
    // The image path selects b.braap in the same folder; init still succeeds when the table fails.
    ASSERT_TRUE(engine_sound_init(&sound, dir.file("b.png").c_str(), "125"));
    // The failed table is not used; the profile keeps the two-stroke table of the 125 class.
    EXPECT_STREQ(sound.profile.table->name, SOUND_TABLE_TWO_STROKE);
    EXPECT_FLOAT_EQ(sound.profile.min_rpm, 1400);  // lines before and after still count
    EXPECT_FLOAT_EQ(sound.profile.scale[0], 2);
    // Whatever went wrong inside the table, the newest message names the table file. Where a case
    // gives a cell's own fault, that fault is the message before it.
    EXPECT_EQ(newest_message(), "Error reading '" + table + "'");
    if (!c.first_message.empty()) {
      EXPECT_EQ(newest_message(1), c.first_message);
    }
    // The program runs on: this engine still plays.
    Recording r = record(&sound, engine_at(6000, 100, 0, 0), origin_listener(), 0.25);
    // The engine must still be audible with the fallback table.
    EXPECT_GT(r.rms(r.left), 1.0);
    engine_sound_release(&sound);
  }
}

TEST_F(EngineSoundTest, RemapPlaysItsSegmentsInTurn) {
  // 8000 zero bytes, which the table reads as 4000 samples.
  std::string raw(4000 * 2, '\0');  // 4000 samples: four 1000-sample segments
  write_file(dir.file("four.raw"), raw);
  // One row and one column, both valued 0. The cell lists remap entries 3 and 0 up to the -1, then
  // splits four.raw into 4 segments of 1000 samples.
  write_file(dir.file("r.table"), "SOUNDTABLE 1 1 0 0\n3 0 -1 4 " + dir.file("four.raw") + "\n");
  write_file(dir.file("r.braap"), "soundtable " + dir.file("r.table") + "\n");
  ASSERT_TRUE(engine_sound_init(&sound, dir.file("r.png").c_str(), "450f"));
  ASSERT_EQ(sound.profile.table->cells[0].remap_count, 2);
  std::vector<uint64_t> starts;
  // Counting starts from the current cycle, so only cycles begun inside the loop are noted.
  uint32_t seen = sound.cycle_count;
  // Stops after four cycle starts, or after 20000 steps if cycles never start.
  for (int32_t i = 0; i < 20000 && starts.size() < 4; i++) {
    engine_sound_synthesize(&sound, 1, 3000, 1);
    if (sound.cycle_count != seen) {
      seen = sound.cycle_count;
      // position keeps 10 fraction bits. Shifted right by 10, it is the sample where the cycle
      // began: segment index times 1000, so 0 for segment 0 and 3000 for segment 3.
      starts.push_back(sound.channel[3].position >> 10);
      EXPECT_FLOAT_EQ(sound.channel[3].weight, 1);  // one row, one column: weight 1
    }
  }
  // Cycle 1 takes remap[1] = 0, cycle 2 remap[0] = 3, and so on.
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 3000, 0, 3000}));
}

// ------------------------------------------------------------ in the program

TEST(EngineSoundProgram, RecordedRaceStartCarriesTheEngines) {
  TempDir home;
  // The input script presses x three seconds in.
  write_file(home.path + "/input.txt", "3.0 press x\n");
  std::string wav = home.path + "/race.raw";
  // Six seconds of ticks at 128 per second.
  const int32_t ticks = 6 * 128;
  // RT_HOME points at the build folder and XDG_DATA_HOME at the empty home. VOLG_LOGFILE is set
  // empty for the run, and the quoted path after it is the command.
  CommandResult r = run_command(
      "RT_HOME='" + BIN + "' XDG_DATA_HOME='" + home.path + "' VOLG_LOGFILE= '" + BIN +
      "/rutmoto' --headless --track practice --lineup 1,2,2 --ticks " + std::to_string(ticks) +
      " --input-script '" + home.path + "/input.txt' --record-audio '" + wav + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = read_file(wav);
  // Every tick must write exactly one tick's bytes of audio.
  ASSERT_EQ(bytes.size(), (size_t)ticks * RECORD_AUDIO_TICK_BYTES);
  // Each second after the first has sound on both sides; no table failed.
  for (int32_t second = 1; second < 6; second++) {
    Recording rec;
    // Byte offset of the second's first tick; each second holds 128 ticks of interleaved
    // left/right bytes.
    size_t from = (size_t)second * 128 * RECORD_AUDIO_TICK_BYTES;
    for (size_t i = from; i + 1 < from + 128 * RECORD_AUDIO_TICK_BYTES; i += 2) {
      rec.left.push_back((uint8_t)bytes[i] - 128.0);
      rec.right.push_back((uint8_t)bytes[i + 1] - 128.0);
    }
    EXPECT_GT(rec.rms(rec.left), 1.0) << second;
    EXPECT_GT(rec.rms(rec.right), 1.0) << second;
    // The level must stay well below the ±128 swing of an 8-bit sample.
    EXPECT_LT(rec.rms(rec.left), 60.0) << second;
  }
  // The log in the home's Rutmoto folder must not contain "Error reading", the message a failed
  // table leaves.
  std::string log = read_file(home.path + "/Rutmoto/lastlog.txt");
  EXPECT_EQ(log.find("Error reading"), std::string::npos);
}
