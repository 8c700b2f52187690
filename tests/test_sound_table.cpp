// Sound tables and ".braap" files: the pipe taps, the ".braap" choice and
// its lines, and every generated class sound read through the program's
// own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/files.h"
#include "core/messages.h"
#include "sound/engine_sound.h"
#include "tests/gamedata_fixture.h"
#include "tests/test_helpers.h"

namespace {

// Game data from the build's folder and an empty home.
struct SoundTableTest : ShippedGameData {
  TempDir& dir = root;
  ScopedEnv no_log{"VOLG_LOGFILE", ""};

  void SetUp() override {
    ShippedGameData::SetUp();
    sound_tables_free();
  }
  void TearDown() override {
    sound_tables_free();
    ShippedGameData::TearDown();
  }
};

}  // namespace

// ------------------------------------------------------------ pipe and ".braap"

TEST(EnginePipe, TapsFromLengthSpreadAndGain) {
  SoundProfile p = {};
  set_pipe(&p, 5.0, 0.918, -0.85, 0, 15);
  EXPECT_EQ(p.taps[0].delay, 32768 - 387);   // 2 * 5 ft there and back
  EXPECT_EQ(p.taps[15].delay, 32768 - 316);  // 5 - (15 + 1) * 0.918 / 16 ft
  EXPECT_FLOAT_EQ(p.taps[7].gain, -0.85f / 16);
  // A single tap has the whole length and gain; the others stay.
  set_pipe(&p, 2.0, 0.5, 0.5, 20, 3);  // first clamped to 15, last to first
  EXPECT_EQ(p.taps[15].delay, 32768 - 155);
  EXPECT_FLOAT_EQ(p.taps[15].gain, 0.5f);
  EXPECT_EQ(p.taps[0].delay, 32768 - 387);
}

TEST_F(SoundTableTest, BraapChainCutsAtDashesThenTakesTheClassDefault) {
  write_file(dir.file("crf450.braap"), "minrpm 1234\n");
  SoundProfile p;
  sound_profile_default(&p, "450f");
  ASSERT_TRUE(braap_load(&p, dir.file("crf450-alt1-x.png").c_str(), "450f"));
  EXPECT_FLOAT_EQ(p.min_rpm, 1234);
  EXPECT_STREQ(p.table->name, SOUND_TABLE_FOUR_STROKE);  // that file names no table
  EXPECT_FLOAT_EQ(p.taps[0].gain, 0);                    // and no pipe: no resonance
  sound_profile_default(&p, "250");
  ASSERT_TRUE(braap_load(&p, dir.file("cr250-red.png").c_str(), "250"));
  EXPECT_STREQ(p.table->name, "@default250.soundtable");
  sound_profile_default(&p, "350");
  EXPECT_FALSE(braap_load(&p, dir.file("other.png").c_str(), "350"));
  EXPECT_STREQ(p.table->name, SOUND_TABLE_TWO_STROKE);
}

TEST_F(SoundTableTest, BraapLinesSetTheProfileAndUnknownLinesAreIgnored) {
  write_file(dir.file("a.braap"),
             "# comment\n"
             "frobnicate 12\n"
             "pipes 9 9 9\n"
             "biased 7\n"
             "  minrpm 1500 # idle\n"
             "lowtorque -4\nhightorque 9\n"
             "bias 10 -10 nan 3\n"
             "scale\n"
             "pipe 3\n");
  SoundProfile p;
  sound_profile_default(&p, "250f");
  ASSERT_TRUE(braap_load(&p, dir.file("a.png").c_str(), "250f"));
  EXPECT_FLOAT_EQ(p.min_rpm, 1500);
  EXPECT_FLOAT_EQ(p.low_torque, -4);
  EXPECT_FLOAT_EQ(p.high_torque, 9);
  ASSERT_EQ(p.bias_count, 2);  // up to the first thing that is not a number
  EXPECT_FLOAT_EQ(p.bias[1], -10);
  ASSERT_EQ(p.scale_count, 1);  // empty: [1]
  EXPECT_FLOAT_EQ(p.scale[0], 1);
  EXPECT_EQ(p.taps[0].delay, 32768 - (int32_t)std::lround(6 / SPEED_OF_SOUND * 44100));
  EXPECT_FLOAT_EQ(p.taps[0].gain, -0.85f / 16);
  EXPECT_STREQ(p.table->name, SOUND_TABLE_FOUR_STROKE);
}

// ------------------------------------------------------------ generated sounds

TEST_F(SoundTableTest, EveryGeneratedClassSoundLoadsThroughTheReader) {
  for (const char* cls : {"50", "125", "250", "250f", "450f"}) {
    SCOPED_TRACE(cls);
    SoundProfile p;
    sound_profile_default(&p, cls);
    message_history_clear(message_history);
    ASSERT_TRUE(braap_load(&p, nullptr, cls));
    EXPECT_EQ(std::string(p.table->name), std::string("@default") + cls + ".soundtable");
    EXPECT_STREQ(message_history_line(message_history, 0), "");
    const SoundTable* t = p.table;
    ASSERT_GE(t->rows, 4);
    ASSERT_GE(t->columns, 2);
    EXPECT_LE(sound_table_cell(t, 0, 0).row_value, 1600);
    EXPECT_GE(sound_table_cell(t, t->rows - 1, 0).row_value, 10500);
    EXPECT_EQ(sound_table_cell(t, 0, 0).column_value, 0);
    EXPECT_EQ(sound_table_cell(t, 0, t->columns - 1).column_value, 1);
    for (int32_t r = 0; r < t->rows; r++) {
      double rms[2] = {0, 0};
      for (int32_t c = 0; c < t->columns; c++) {
        const SoundCell& cell = sound_table_cell(t, r, c);
        if (r > 0) {
          EXPECT_GT(cell.row_value, sound_table_cell(t, r - 1, c).row_value);
        }
        // One segment lasts one engine cycle at the row's speed.
        double cycle = SYNTH_RATE * 60 / (cell.row_value * p.pulses_per_rev);
        EXPECT_NEAR((double)cell.count / cell.period / cycle, 1.0, 0.002) << r << "," << c;
        double peak = 0, sum = 0;
        for (int32_t i = 0; i < cell.count; i++) {
          peak = std::max(peak, (double)std::fabs(cell.samples[i]));
          sum += cell.samples[i] * cell.samples[i];
        }
        EXPECT_LT(peak, 0.75);
        if (c == 0) rms[0] = std::sqrt(sum / cell.count);
        if (c == t->columns - 1) rms[1] = std::sqrt(sum / cell.count);
      }
      EXPECT_GT(rms[1], 1.3 * rms[0]) << "row " << r << ": load makes it louder";
      EXPECT_GT(rms[0], 0.02);
    }
  }
}
