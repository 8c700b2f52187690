/*
 * Tests the sound mixer through its C interface: voices made from unsigned 8-bit sample bytes are
 * linked into the global mixer's per-side, per-level lists when played, and mixed into 8- or
 * 16-bit fragments. Each fixture test opens the mixer at RATE, creates voices through add so that
 * TearDown frees them before the mixer closes, and reads the mixer's public state (lists, budget,
 * entry levels) directly. Expected samples come from mixer_level_value rather than fixed numbers,
 * so the checks follow the level table. The mixer must be open before voice_create, and the mix
 * hook is cleared before any voice is freed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sound/mixer.h"

namespace {

// Output rate; a voice created with rate 0 keeps its bytes unchanged, while other rates are
// resampled to this one.
constexpr int32_t RATE = 22050;

// Owns every voice made through add. TearDown clears the hook, frees each voice and then closes
// the mixer.
struct MixerFixture : testing::Test {
  std::vector<Voice*> voices;

  void TearDown() override {
    mixer_set_mix_hook(nullptr, nullptr);
    for (Voice* v : voices) voice_free(v);
    mixer_close();
  }
  // The ASSERT sits in a void helper, so a failed open returns only from the helper and the test
  // body goes on.
  void open(bool stereo, int32_t budget = 16) {
    ASSERT_TRUE(mixer_open(RATE, stereo, budget, 4096));
  }
  // Rate 0 keeps the bytes at the output rate. Each voice is recorded for TearDown.
  Voice* add(const std::vector<uint8_t>& bytes, bool loop) {
    Voice* v = voice_create((int32_t)bytes.size(), bytes.data(), 0);
    EXPECT_NE(v, nullptr);
    voices.push_back(v);
    voice_set_loop(v, loop);
    return v;
  }
  // A looping voice holding one byte value, at a volume giving the level
  // (mono output: level = volume * 65535 >> 26).
  Voice* add_dc_at_level(uint8_t x, int32_t level) {
    // The +1 offsets the floor division so the shift gives back exactly level. For level 31, (31
    // << 26) / 65535 = 31744, and 31744 * 65535 >> 26 is 30; 31745 gives 31.
    Voice* v = add(std::vector<uint8_t>(1000, x), true);
    voice_set_volume(v, (int32_t)(((int64_t)level << 26) / 65535 + 1));
    EXPECT_EQ(v->entry[MIXER_LEFT].level, level);
    return v;
  }
  // Stereo fragments are interleaved, so they need two bytes per frame.
  std::vector<uint8_t> mix8(int32_t frames) {
    std::vector<uint8_t> out((size_t)frames * (mixer.stereo ? 2 : 1));
    mix_fragment(out.data(), frames, 8);
    return out;
  }
  std::vector<int16_t> mix16(int32_t frames) {
    std::vector<int16_t> out((size_t)frames * (mixer.stereo ? 2 : 1));
    mix_fragment(out.data(), frames, 16);
    return out;
  }
};

// One voice alone never clips (|contribution| <= 123).
uint8_t alone(int32_t level, uint8_t x) { return (uint8_t)(128 + mixer_level_value(level, x)); }

// Bytes stay within 28 .. 227, away from both ends of the byte range.
std::vector<uint8_t> ramp(int32_t n) {
  std::vector<uint8_t> bytes((size_t)n);
  for (int32_t i = 0; i < n; i++) bytes[(size_t)i] = (uint8_t)(28 + (i * 37) % 200);
  return bytes;
}

// Walks the singly linked list for one side and level through next.
bool in_list(int32_t side, int32_t level, const MixerEntry* entry) {
  for (const MixerEntry* e = mixer.lists[side][level]; e; e = e->next)
    if (e == entry) return true;
  return false;
}

using MixerLevels = MixerFixture;
using MixerMix = MixerFixture;
using MixerBudget = MixerFixture;
using MixerVoices = MixerFixture;
using MixerLock = MixerFixture;

}  // namespace

// Centred at full volume gives level 15 on each side, and a hard pan gives 31 on one side and 0 on
// the other. Volumes above 32767 act as 32767, negative volumes give 0, and pans beyond the range
// act as the extremes.
TEST_F(MixerLevels, FromVolumeAndPan) {
  open(true);
  Voice* v = add(ramp(10), true);
  struct Case {
    int32_t volume, pan, left, right;
  } cases[] = {
      {32767, 0, 15, 15}, {32767, 32767, 0, 31}, {32767, -32768, 31, 0},
      {16384, 0, 7, 8},   {32767, 16384, 7, 23}, {32767, -16384, 23, 7},
      {0, 0, 0, 0},       {1, 0, 0, 0},          {40000, 0, 15, 15},  // clamped to 32767
      {-5, 0, 0, 0},      {32767, 99999, 0, 31}, {32767, -99999, 31, 0},
  };
  for (const Case& c : cases) {
    voice_set_pan(v, c.pan);
    voice_set_volume(v, c.volume);
    EXPECT_EQ(v->entry[MIXER_LEFT].level, c.left) << c.volume << " " << c.pan;
    EXPECT_EQ(v->entry[MIXER_RIGHT].level, c.right) << c.volume << " " << c.pan;
  }
}

// A mono mixer pins every voice hard left, so the whole volume lands in the left entry at level
// 31.
TEST_F(MixerLevels, MonoOutputForcesFullLeftPan) {
  open(false);
  Voice* v = add(ramp(10), true);
  EXPECT_EQ(v->pan, -32768);
  voice_set_pan(v, 20000);
  EXPECT_EQ(v->pan, -32768);
  EXPECT_EQ(v->entry[MIXER_LEFT].level, 31);
}

// voice_play links both side entries, pushing each at the head of its list. voice_set_pan on a
// playing voice moves each entry to the list of its new level and leaves the other voice in place.
TEST_F(MixerLevels, LinkedVoiceMovesToTheListOfItsNewLevel) {
  open(true);
  Voice* a = add(ramp(10), true);
  Voice* b = add(ramp(10), true);
  voice_play(a);
  voice_play(b);
  EXPECT_EQ(mixer.lists[MIXER_LEFT][15], &b->entry[MIXER_LEFT]);  // newest at the head
  EXPECT_TRUE(in_list(MIXER_LEFT, 15, &a->entry[MIXER_LEFT]));
  voice_set_pan(a, 32767);
  EXPECT_FALSE(in_list(MIXER_LEFT, 15, &a->entry[MIXER_LEFT]));
  EXPECT_TRUE(in_list(MIXER_LEFT, 0, &a->entry[MIXER_LEFT]));
  EXPECT_TRUE(in_list(MIXER_RIGHT, 31, &a->entry[MIXER_RIGHT]));
  EXPECT_TRUE(in_list(MIXER_LEFT, 15, &b->entry[MIXER_LEFT]));
}

// Level 0 is silent. At level 31 the bytes 126 .. 130 all give 0, a dead zone around 128. The
// mirror pairs 129 + k with 127 - k, so 128 itself is the centre.
TEST_F(MixerLevels, TableFollowsTheFormulaAtItsBoundaries) {
  open(true);
  add(ramp(10), true);
  ASSERT_TRUE(mixer_level_table_built());
  struct Case {
    int32_t level, x, value;
  } cases[] = {
      {31, 255, 122}, {31, 130, 0},  {31, 129, 0},  {31, 128, 0},  {31, 127, 0},
      {31, 126, 0},   {31, 1, -122}, {31, 0, -123}, {15, 255, 59}, {15, 0, -59},
      {16, 161, 16},  {16, 95, -16}, {1, 255, 3},   {1, 0, -3},    {1, 1, -3},
      {0, 255, 0},    {0, 0, 0},     {2, 0, -7},    {2, 1, -7},    {2, 2, -7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mixer_level_value(c.level, c.x), c.value) << c.level << " " << c.x;
  // Mirror image around the midpoint, rising with the byte.
  for (int32_t level = 1; level < MIXER_LEVELS; level++) {
    for (int32_t k = 0; k <= 126; k++)
      EXPECT_EQ(mixer_level_value(level, 129 + k), -mixer_level_value(level, 127 - k));
    for (int32_t x = 1; x < 256; x++)
      EXPECT_LE(mixer_level_value(level, x - 1), mixer_level_value(level, x));
  }
}

// Three fragments of 70 frames over a 100-byte loop read bytes 0 .. 99, then 0 .. 99 again, then 0
// .. 9; the position ends at 10. Centred stereo puts level 15 on both sides.
TEST_F(MixerMix, LoopingVoiceWrapsExactly) {
  open(true);
  std::vector<uint8_t> bytes = ramp(100);
  Voice* v = add(bytes, true);
  voice_play(v);
  for (int32_t fragment = 0; fragment < 3; fragment++) {
    std::vector<uint8_t> out = mix8(70);
    for (int32_t i = 0; i < 70; i++) {
      uint8_t expected = alone(15, bytes[(size_t)((fragment * 70 + i) % 100)]);
      ASSERT_EQ(out[(size_t)i * 2], expected) << fragment << " " << i;
      ASSERT_EQ(out[(size_t)i * 2 + 1], expected) << fragment << " " << i;
    }
  }
  EXPECT_EQ(voice_position(v), 210 % 100);
}

TEST_F(MixerMix, HalfTheOutputRateRepeatsEachSample) {
  open(false);
  std::vector<uint8_t> bytes = ramp(64);
  Voice* v = add(bytes, true);
  // At half the output rate each byte lasts two frames. After 300 frames the voice has read 150
  // bytes, so the position is 150 % 64 = 22.
  voice_set_rate(v, RATE / 2);
  voice_play(v);
  std::vector<uint8_t> out = mix8(300);
  for (int32_t i = 0; i < 300; i++)
    ASSERT_EQ(out[(size_t)i], alone(31, bytes[(size_t)((i / 2) % 64)])) << i;
  EXPECT_EQ(voice_position(v), 150 % 64);
}

// The second fragment has only 36 bytes left (100 - 64); the rest of it is midpoint silence, the
// voice is unlinked and its position reads 0.
TEST_F(MixerMix, NonLoopingVoiceIsUnlinkedAtItsEndAndReportsPositionZero) {
  open(true);
  std::vector<uint8_t> bytes = ramp(100);
  Voice* v = add(bytes, false);
  voice_play(v);
  EXPECT_EQ(voice_position(v), 0);  // about to restart
  mix8(64);
  EXPECT_EQ(voice_position(v), 64);
  std::vector<uint8_t> out = mix8(64);
  for (int32_t i = 0; i < 36; i++)
    ASSERT_EQ(out[(size_t)i * 2], alone(15, bytes[(size_t)(64 + i)]));
  for (int32_t i = 36; i < 64; i++) ASSERT_EQ(out[(size_t)i * 2 + 1], 128) << i;
  EXPECT_FALSE(v->flags & VOICE_ACTIVE);
  EXPECT_EQ(mixer.lists[MIXER_LEFT][15], nullptr);
  EXPECT_EQ(voice_position(v), 0);
  // A finished voice stays usable.
  voice_play(v);
  out = mix8(10);
  EXPECT_EQ(out[0], alone(15, bytes[0]));
  EXPECT_EQ(voice_position(v), 10);
}

TEST_F(MixerMix, PlayWhilePlayingStartsAgainFromTheBeginning) {
  open(false);
  // Bytes 129 .. 228 stay above 128, so the wave never crosses the midpoint, which is where a
  // restart would take hold.
  std::vector<uint8_t> bytes(200);  // never crosses the midpoint
  for (int32_t i = 0; i < 200; i++) bytes[(size_t)i] = (uint8_t)(129 + i % 100);
  Voice* v = add(bytes, true);
  voice_play(v);
  mix8(50);
  voice_play(v);
  EXPECT_EQ(voice_position(v), 0);
  std::vector<uint8_t> out = mix8(20);
  // The old sound runs to the end of the fragment (no midpoint crossing), at
  // its level; the restart begins with the next fragment.
  EXPECT_EQ(out[0], alone(31, bytes[50]));
  out = mix8(5);
  EXPECT_EQ(out[0], alone(31, bytes[0]));
  EXPECT_EQ(voice_position(v), 5);
}

// Two voices are summed and then clipped: in 8-bit output sums below -127 give 0 and sums above
// 126 give 255; in 16-bit output they give -32512 or 32512 (127 * 256). An offset voice of 255
// pushes the sweep past the top bound, and 0 pushes it past the bottom.
TEST_F(MixerMix, OutputIsClippedAndConverted) {
  open(false);
  std::vector<uint8_t> sweep(256);
  for (int32_t i = 0; i < 256; i++) sweep[(size_t)i] = (uint8_t)i;
  for (uint8_t offset : {255, 0}) {
    Voice* a = add(sweep, true);
    Voice* b = add_dc_at_level(offset, 31);
    voice_play(a);
    voice_play(b);
    std::vector<uint8_t> out8 = mix8(256);
    std::vector<int16_t> out16 = mix16(256);  // the sweep loops back to its start
    // Sums are indexed from -300, which covers the largest possible pair of contributions (±123
    // each).
    std::vector<bool> seen(600, false);
    for (int32_t i = 0; i < 256; i++) {
      int32_t sum = mixer_level_value(31, i) + mixer_level_value(31, offset);
      int32_t byte = sum < -127 ? 0 : sum > 126 ? 255 : sum + 128;
      int32_t word = sum < -126 ? -32512 : sum > 126 ? 32512 : sum * 256;
      ASSERT_EQ(out8[(size_t)i], byte) << sum;
      ASSERT_EQ(out16[(size_t)i], word) << sum;
      seen[(size_t)(sum + 300)] = true;
    }
    // The sums cross the clipping bounds.
    if (offset == 255) {
      EXPECT_TRUE(seen[126 + 300] && seen[127 + 300]);
    } else {
      EXPECT_TRUE(seen[-126 + 300] && seen[-127 + 300] && seen[-128 + 300]);
    }
    // voice_stop takes effect only when a fragment is mixed, so one more frame is mixed before the
    // next pair of voices is added.
    voice_stop(a);
    voice_stop(b);
    mix8(1);
  }
}

TEST_F(MixerMix, StereoOutputInterleavesLeftThenRight) {
  open(true);
  Voice* v = add(std::vector<uint8_t>(100, 255), true);
  // Full right pan: the left slots stay 0 and the right gets the level-31 value of byte 255 (122),
  // scaled by 256.
  voice_set_pan(v, 32767);
  voice_play(v);
  std::vector<int16_t> out = mix16(8);
  for (int32_t i = 0; i < 8; i++) {
    EXPECT_EQ(out[(size_t)i * 2], 0);
    EXPECT_EQ(out[(size_t)i * 2 + 1], 122 * 256);
  }
}

// After 5 frames, five 200 bytes remain at the old level 31. At frame 10 the wave drops to 56,
// crossing the midpoint, and level 15 takes over from then on; last_level records the level in
// use.
TEST_F(MixerMix, VolumeChangeKeepsTheOldLevelUntilTheMidpointCrossing) {
  open(false);
  std::vector<uint8_t> bytes(20);
  for (int32_t i = 0; i < 20; i++) bytes[(size_t)i] = i < 10 ? 200 : 56;
  Voice* v = add(bytes, true);
  voice_play(v);
  mix8(5);
  voice_set_volume(v, 16384);  // level 31 -> 15
  ASSERT_EQ(v->entry[MIXER_LEFT].level, 15);
  std::vector<uint8_t> out = mix8(30);
  for (int32_t i = 0; i < 5; i++) EXPECT_EQ(out[(size_t)i], alone(31, 200)) << i;
  for (int32_t i = 5; i < 15; i++) EXPECT_EQ(out[(size_t)i], alone(15, 56)) << i;
  for (int32_t i = 15; i < 25; i++) EXPECT_EQ(out[(size_t)i], alone(15, 200)) << i;
  EXPECT_EQ(v->entry[MIXER_LEFT].last_level, 15);
}

// The stop falls at the crossing from 56 to 200 at frame 10, that is seven frames into this
// fragment. From there the output is silent, the voice is unlinked and its position is reset.
TEST_F(MixerMix, StopFadesOutAtTheMidpointThenUnlinks) {
  open(false);
  std::vector<uint8_t> bytes(20);
  for (int32_t i = 0; i < 20; i++) bytes[(size_t)i] = i < 10 ? 56 : 200;
  Voice* v = add(bytes, true);
  voice_play(v);
  mix8(3);
  voice_stop(v);
  EXPECT_TRUE(v->flags & VOICE_ACTIVE);  // until the next fragment is mixed
  std::vector<uint8_t> out = mix8(20);
  for (int32_t i = 0; i < 7; i++) EXPECT_EQ(out[(size_t)i], alone(31, 56)) << i;
  for (int32_t i = 7; i < 20; i++) EXPECT_EQ(out[(size_t)i], 128) << i;
  EXPECT_FALSE(v->flags & VOICE_ACTIVE);
  EXPECT_EQ(voice_position(v), 0);
}

// With a budget of 16 units, only the sixteen loudest voices are mixed. These play byte 128 and
// add nothing, so any sound in the output would come from a quiet voice that should have been
// skipped. The skipped voices still advance to 300.
TEST_F(MixerBudget, FourQuietestOfTwentyAdvanceSilently) {
  open(false, 16);
  // Sixteen loud voices of silence and four quiet ones of full-scale bytes.
  std::vector<Voice*> quiet;
  for (int32_t level = 16; level < 32; level++) add_dc_at_level(128, level);
  for (int32_t level = 1; level <= 4; level++) quiet.push_back(add_dc_at_level(255, level));
  for (Voice* v : voices) voice_play(v);
  std::vector<uint8_t> out = mix8(300);
  for (int32_t i = 0; i < 300; i++) ASSERT_EQ(out[(size_t)i], 128) << i;
  for (Voice* v : voices) EXPECT_EQ(voice_position(v), 300);
  // With room for all twenty the quiet ones are heard: 3 + 7 + 11 + 15.
  mixer.budget = 20;
  out = mix8(10);
  EXPECT_EQ(out[0], 128 + 36);
}

// Each side of a stereo voice takes one unit of the budget.
TEST_F(MixerBudget, OnStereoEachSideOfAVoiceUsesOneUnit) {
  open(true, 16);
  // Ten centred voices at levels 15 down to 6 on both sides: sixteen units
  // cover the eight loudest (levels 15..8), the last two advance silently.
  for (int32_t level = 15; level >= 6; level--) {
    Voice* v = add(std::vector<uint8_t>(100, 161), true);  // contributes its level
    // A centred voice's level here follows volume * 32767 >> 26 (32767 gives 15), so this volume
    // gives level on both sides.
    voice_set_volume(v, (int32_t)(((int64_t)level << 26) / 32767 + 1));
    ASSERT_EQ(v->entry[MIXER_LEFT].level, level);
    ASSERT_EQ(v->entry[MIXER_RIGHT].level, level);
    voice_play(v);
  }
  std::vector<uint8_t> out = mix8(4);
  // Byte 161 adds exactly its level, so the output is 128 plus the sum of the eight loudest
  // levels.
  int32_t heard = 15 + 14 + 13 + 12 + 11 + 10 + 9 + 8;
  EXPECT_EQ(out[0], 128 + heard);
  EXPECT_EQ(out[1], 128 + heard);
}

// Resampling picks the nearest sample: half the output rate doubles the length by repeating each
// byte, and double the rate halves it by taking every second byte. A created voice has full
// volume, centre pan and the output rate, and is neither looping nor active. Null bytes give a
// block of 128 silence, and length 0 gives no voice.
TEST_F(MixerVoices, CreateResamplesToTheOutputRateByNearestSample) {
  open(true);
  std::vector<uint8_t> bytes = ramp(100);
  Voice* up = voice_create(100, bytes.data(), RATE / 2);
  Voice* down = voice_create(100, bytes.data(), RATE * 2);
  Voice* same = voice_create(100, bytes.data(), 0);
  voices.insert(voices.end(), {up, down, same});
  ASSERT_EQ(up->block->length, 200);
  ASSERT_EQ(down->block->length, 50);
  ASSERT_EQ(same->block->length, 100);
  for (int32_t i = 0; i < 200; i++) EXPECT_EQ(up->block->bytes[i], bytes[(size_t)(i / 2)]) << i;
  for (int32_t i = 0; i < 50; i++) EXPECT_EQ(down->block->bytes[i], bytes[(size_t)(i * 2)]) << i;
  EXPECT_EQ(memcmp(same->block->bytes, bytes.data(), 100), 0);
  EXPECT_EQ(up->rate, RATE);
  EXPECT_EQ(up->volume, 32767);
  EXPECT_EQ(up->pan, 0);
  EXPECT_FALSE(up->flags & (VOICE_LOOP | VOICE_ACTIVE));
  Voice* silent = voice_create(10, nullptr, 0);
  voices.push_back(silent);
  EXPECT_EQ(silent->block->bytes[9], 128);
  EXPECT_EQ(voice_create(0, bytes.data(), 0), nullptr);
}

// Closing the mixer unlinks playing voices without freeing them, and play on a closed mixer leaves
// the voice inactive.
TEST_F(MixerVoices, CreateAndPlayNeedAnOpenMixer) {
  std::vector<uint8_t> bytes = ramp(10);
  EXPECT_EQ(voice_create(10, bytes.data(), 0), nullptr);
  open(true);
  Voice* v = add(bytes, true);
  voice_play(v);
  mixer_close();  // unlinks, the voice stays
  EXPECT_FALSE(v->flags & VOICE_ACTIVE);
  voice_play(v);
  EXPECT_FALSE(v->flags & VOICE_ACTIVE);
  EXPECT_EQ(voice_position(v), 0);
}

// A duplicate shares the block and counts a reference on it. It copies the loop flag and levels
// but not the active flag. Freeing the original drops the count and unlinks the original's
// entries.
TEST_F(MixerVoices, DuplicateSharesTheBlockUntilTheLastOneIsFreed) {
  open(true);
  Voice* v = add(ramp(100), true);
  voice_set_volume(v, 20000);
  voice_set_pan(v, -1000);
  voice_play(v);
  ASSERT_EQ(v->entry[MIXER_LEFT].level, 10);
  ASSERT_EQ(v->entry[MIXER_RIGHT].level, 9);
  Voice* copy = voice_duplicate(v);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->block, v->block);
  EXPECT_EQ(v->block->refs, 2);
  EXPECT_FALSE(copy->flags & VOICE_ACTIVE);
  EXPECT_TRUE(copy->flags & VOICE_LOOP);
  EXPECT_EQ(copy->entry[MIXER_LEFT].level, v->entry[MIXER_LEFT].level);
  voice_free(v);
  // TearDown then frees the copy and not the voice already freed.
  voices[0] = copy;
  EXPECT_EQ(copy->block->refs, 1);
  EXPECT_EQ(mixer.lists[MIXER_LEFT][10], nullptr);  // the freed voice is unlinked
  EXPECT_EQ(mixer.lists[MIXER_RIGHT][9], nullptr);
  voice_play(copy);
  std::vector<uint8_t> out = mix8(4);
  EXPECT_EQ(out[0], alone(copy->entry[MIXER_LEFT].level, copy->block->bytes[0]));
}

// Writes go around the block as a ring. 40000 bytes into 32768 wrap once, so the first 7232 bytes
// are overwritten by the tail. A 100-byte write at 32700 fills 32700 .. 32767 (68 bytes) and then
// 0 .. 31.
TEST_F(MixerVoices, WriteOfMoreThanTheBlockKeepsTheLastBlockLengthBytes) {
  open(true);
  Voice* v = voice_create(32768, nullptr, 0);
  voices.push_back(v);
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + i / 256);
  voice_write(v, 40000, data.data(), 0);
  // As if written in order around the ring: the first 7232 bytes were overwritten.
  for (int32_t j = 0; j < 32768; j++) {
    uint8_t expected = j < 40000 - 32768 ? data[(size_t)j + 32768] : data[(size_t)j];
    ASSERT_EQ(v->block->bytes[j], expected) << j;
  }
  // A short write wraps at the block end.
  std::vector<uint8_t> small(100, 9);
  voice_write(v, 100, small.data(), 32700);
  EXPECT_EQ(v->block->bytes[32699], data[32699]);
  EXPECT_EQ(v->block->bytes[32700], 9);
  EXPECT_EQ(v->block->bytes[32767], 9);
  EXPECT_EQ(v->block->bytes[31], 9);
  EXPECT_EQ(v->block->bytes[32], data[32 + 32768]);
}

// Volume 0 or below maps to -10000, full volume to 0, and each halving to about -602. At full
// volume and centre pan the voice comes out at -603, with the pan saturating at ±10000.
TEST(MixerCentibels, VolumeAndPanInHundredthsOfADecibel) {
  struct Case {
    int32_t volume, centibels;
  } volumes[] = {{0, -10000},   {1, -9876},    {31, -6145}, {32, -6020}, {33, -6002}, {8192, -1204},
                 {16384, -602}, {16400, -601}, {32766, 0},  {32767, 0},  {40000, 0},  {-1, -10000}};
  for (const Case& c : volumes) EXPECT_EQ(volume_to_centibels(c.volume), c.centibels) << c.volume;
  struct PanCase {
    int32_t volume, pan, out_volume, out_pan;
  } pans[] = {{32767, 0, -603, 0},        {32767, 32767, 0, 10000},  {32767, -32767, 0, -10000},
              {32767, -32768, 0, -10000}, {16384, 16384, -851, 603}, {32767, -16384, -250, -603},
              {0, 0, -10000, 0}};
  for (const PanCase& c : pans) {
    CentibelVolumePan r = voice_centibels(c.volume, c.pan);
    EXPECT_EQ(r.volume, c.out_volume) << c.volume << " " << c.pan;
    EXPECT_EQ(r.pan, c.out_pan) << c.volume << " " << c.pan;
  }
}

namespace {

// Filled in by the hook on the mixing thread. depth starts at -1 and voice_call_done_during_mix at
// true, so a hook that never runs fails the checks.
struct LockProbe {
  int32_t depth = -1;
  bool busy_from_other_thread = false;
  std::thread caller;
  std::atomic<bool> voice_call_done{false};
  bool voice_call_done_during_mix = true;
  Voice* voice = nullptr;
};

// Called from inside mix_fragment while the mixer lock is held. A second thread checks that the
// lock reads as busy. A caller thread's voice_set_volume should still be blocked after the 50 ms
// sleep. The test joins that thread once the mix is done.
void probe_lock(void* user) {
  LockProbe* probe = (LockProbe*)user;
  probe->depth = mixer_lock_depth();
  std::thread other([probe] { probe->busy_from_other_thread = mixer_lock_busy(); });
  other.join();
  // A voice call from another thread must wait for the mix to end.
  probe->caller = std::thread([probe] {
    voice_set_volume(probe->voice, 100);
    probe->voice_call_done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  probe->voice_call_done_during_mix = probe->voice_call_done.load();
}

}  // namespace

// After the mix the delayed volume call has gone through and the lock depth is back to 0.
TEST_F(MixerLock, IsHeldForTheWholeMix) {
  open(true);
  LockProbe probe;
  probe.voice = add(ramp(100), true);
  voice_play(probe.voice);
  EXPECT_EQ(mixer_lock_depth(), 0);
  EXPECT_FALSE(mixer_lock_busy());
  mixer_set_mix_hook(probe_lock, &probe);
  mix8(16);
  mixer_set_mix_hook(nullptr, nullptr);
  EXPECT_EQ(probe.depth, 1);
  EXPECT_TRUE(probe.busy_from_other_thread);
  EXPECT_FALSE(probe.voice_call_done_during_mix);
  probe.caller.join();
  EXPECT_EQ(probe.voice->volume, 100);
  EXPECT_EQ(mixer_lock_depth(), 0);
}
