/*
 * Tests the sound device layer: audio parameters taken from VOLG_OPTIONS, the readback device that
 * renders one fixed fragment per call, recording to a raw file once per tick, and the SDL-backed
 * waveOut device on SDL's dummy driver. Each test checks what the device does and the lines it
 * logs, through a fixture that gives every test its own log file and options and closes whatever
 * was left open. The readback output is judged by a single DFT term and an FFT of one rendered
 * second.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/program.h"
#include "platform/audio_sdl.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "sound/audio_device.h"
#include "tests/test_helpers.h"

namespace {

// Each test logs to its own file and sets its own options; whatever it left
// open is closed afterwards.
struct AudioFixture : testing::Test {
  TempDir dir;
  std::string log_path = dir.file("lastlog.txt");
  ScopedEnv no_log_env{"VOLG_LOGFILE", nullptr};
  ScopedEnv no_log_flags{"VOLG_LOGFILE_FLAGS", nullptr};
  std::unique_ptr<ScopedEnv> options_env;
  // Copied when the fixture is built and put back in TearDown, as the RecordAudio tests change
  // run_options.
  RunOptions saved_run_options = run_options;

  void SetUp() override {
    set_options(nullptr);
    log_reset();
    log_printf("VOLG_LOGFILE=%s", log_path.c_str());
  }
  void TearDown() override {
    // The hook is cleared before the close so that no later mix calls into a probe that lived on a
    // test's stack; the close then ends any device a test left open, as OptionsChooseTheDevice
    // does.
    mixer_set_mix_hook(nullptr, nullptr);
    sound_device_close();
    run_options = saved_run_options;
    log_reset();
    options_env.reset();
    options_reset();
  }
  void set_options(const char* text) {
    // The old ScopedEnv is dropped before the new one is made, so it puts VOLG_OPTIONS back first
    // and the new one sees the variable as it was before the test.
    options_env.reset();
    options_env = std::make_unique<ScopedEnv>("VOLG_OPTIONS", text);
    options_reset();
  }
  std::string log() const { return read_file(log_path); }
  bool logged(const std::string& line) const {
    // Searching for "] " plus the text requires the text to follow a "] ", not to sit anywhere
    // inside the log.
    return log().find("] " + line) != std::string::npos;
  }
};

using AudioParamsTest = AudioFixture;
using Readback = AudioFixture;
using RecordAudio = AudioFixture;
using SoundCard = AudioFixture;

// A looping sine of `periods` whole periods, `period` samples each, full scale.
std::vector<uint8_t> sine_block(int32_t period, int32_t periods) {
  // Unsigned bytes around 128 with a peak of 127; whole periods keep the loop seam continuous. 92
  // samples a period at 88320 Hz is 960 Hz.
  std::vector<uint8_t> bytes((size_t)(period * periods));
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = (uint8_t)std::lround(128.0 + 127.0 * std::sin(2.0 * M_PI * (double)i / period));
  return bytes;
}

// Amplitude of the frequency f in x (sampled at rate), by a single DFT term.
double amplitude_at(const std::vector<double>& x, double f, double rate) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < x.size(); n++)
    sum += x[n] * std::polar(1.0, -2.0 * M_PI * f * (double)n / rate);
  // Scaled by 2 / N, a sine of amplitude A gives A when the window holds whole periods of f, as
  // one second of 960 Hz or 480 Hz at 88320 Hz does.
  return 2.0 * std::abs(sum) / (double)x.size();
}

// Frequency of the strongest FFT bin (Hann window) of the first 2^16 samples.
double peak_frequency(const std::vector<double>& x, double rate) {
  // Needs at least 65536 samples; bins are 88320 / 65536 ≈ 1.35 Hz apart at the readback rate,
  // inside the tests' 2 Hz tolerance.
  const size_t n = 65536;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; i++)
    a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)(n - 1)));
  // Bit-reversal permutation, then in-place radix-2 butterflies of doubling length.
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2.0 * M_PI / (double)len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; k++, wk *= w) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  // The search starts at bin 1 so the DC term never wins.
  size_t best = 1;
  for (size_t k = 1; k < n / 2; k++)
    if (std::abs(a[k]) > std::abs(a[best])) best = k;
  return (double)best * rate / (double)n;
}

// Amplitude of a full-scale sine mixed at a level: the table maps the 127
// steps either side of the midpoint onto 126 * level / 32 and rounds toward
// zero, which takes about half a step off on average.
double mixed_amplitude(int32_t level) { return 126.0 * level / 32 - 0.5; }

// One second of the readback device, split into left and right around 128.
void render_second(std::vector<double>* left, std::vector<double>* right) {
  left->clear();
  right->clear();
  // 128 ticks of one fragment each; with 1380-byte ticks that is 88320 stereo frames, one second
  // at the readback rate. Bytes alternate left, right.
  for (int32_t tick = 0; tick < 128; tick++) {
    int32_t bytes = 0;
    const uint8_t* out = platform.audio->render(&bytes);
    ASSERT_EQ(bytes, RECORD_AUDIO_TICK_BYTES);
    for (int32_t i = 0; i < bytes; i += 2) {
      left->push_back(out[i] - 128.0);
      right->push_back(out[i + 1] - 128.0);
    }
  }
}

}  // namespace

TEST_F(AudioParamsTest, FromOptions) {
  struct Case {
    const char* options;
    AudioParams params;
  } cases[] = {
      {nullptr, {16, 22050, 344, 8}},
      {"[sound-rate:44100]", {16, 44100, 689, 8}},
      {"[sound-mixahead:10]", {16, 22050, 344, 1}},
      {"[sound-mixahead:1000]", {16, 22050, 344, 32}},
      {"[sound-mixahead:-20]", {16, 22050, 344, 1}},
      {"[sound-rate: 48000][sound-channels:4][sound-mixahead:250]", {4, 48000, 750, 16}},
  };
  // Expected fragments are rate / 64 frames rounded down (22050 gives 344, 44100 gives 689, 48000
  // gives 750); the mix-ahead in milliseconds becomes fragments kept within 1..32, so 250 ms at
  // 48000 Hz is 16, 10 ms and -20 ms give 1 and 1000 ms stops at 32.
  for (const Case& c : cases) {
    set_options(c.options);
    AudioParams p = audio_params_from_options();
    EXPECT_EQ(p.channels, c.params.channels) << c.options;
    EXPECT_EQ(p.rate, c.params.rate) << c.options;
    EXPECT_EQ(p.fragment_frames, c.params.fragment_frames) << c.options;
    EXPECT_EQ(p.mixahead_fragments, c.params.mixahead_fragments) << c.options;
  }
  // None of these values is rejected, so no "unrecognized" line may appear.
  EXPECT_EQ(log().find("unrecognized"), std::string::npos);
}

TEST_F(AudioParamsTest, InvalidValuesKeepTheDefaultAndAreLogged) {
  struct Case {
    const char* options;
    const char* name;
  } cases[] = {
      {"[sound-rate:fast]", "sound-rate"},         {"[sound-rate:100]", "sound-rate"},
      {"[sound-rate:-44100]", "sound-rate"},       {"[sound-channels:0]", "sound-channels"},
      {"[sound-channels:many]", "sound-channels"}, {"[sound-mixahead:soon]", "sound-mixahead"},
  };
  for (const Case& c : cases) {
    set_options(c.options);
    AudioParams p = audio_params_from_options();
    // A bad value of any one setting leaves all four parameters at their defaults.
    EXPECT_EQ(p.channels, 16) << c.options;
    EXPECT_EQ(p.rate, 22050) << c.options;
    EXPECT_EQ(p.fragment_frames, 344) << c.options;
    EXPECT_EQ(p.mixahead_fragments, 8) << c.options;
    EXPECT_TRUE(logged(std::string("unrecognized setting for ") + c.name + "\n")) << c.options;
  }
}

TEST_F(Readback, OpensRendersOneFragmentPerCallAndCloses) {
  const AudioOps* ops = audio_open_readback(RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES);
  ASSERT_EQ(ops, &readback_audio_ops);
  EXPECT_EQ(platform.audio, ops);
  EXPECT_TRUE(logged("Opening readback audio...\n"));
  EXPECT_TRUE(logged("Audio opened!\n"));
  EXPECT_EQ(mixer.rate, RECORD_AUDIO_RATE);
  EXPECT_TRUE(mixer.stereo);
  int32_t bytes = 0;
  const uint8_t* out = ops->render(&bytes);
  // 1380 bytes are 690 stereo frames of 8-bit samples, all at the silent midpoint 128 while no
  // voice plays.
  ASSERT_EQ(bytes, 1380);
  for (int32_t i = 0; i < bytes; i++) ASSERT_EQ(out[i], 128) << i;
  // Only one device at a time.
  EXPECT_EQ(audio_open_readback(RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES), nullptr);
  EXPECT_EQ(audio_open(), nullptr);
  EXPECT_TRUE(logged("Audio already open\n"));
  EXPECT_EQ(platform.audio, ops);
  // Opened directly, nothing is recorded per tick.
  uint32_t serial = mixer.fragment_serial;
  sound_record_tick();
  EXPECT_EQ(mixer.fragment_serial, serial);
  audio_close();
  EXPECT_EQ(platform.audio, nullptr);
  EXPECT_FALSE(mixer.open);
  // A second close, through the waveOut ops, finds nothing open and only logs.
  waveout_audio_ops.close();
  EXPECT_TRUE(logged("Can't close audio, not open\n"));
}

TEST_F(Readback, ToneComesOutAtItsFrequencyAndLevel) {
  ASSERT_NE(audio_open_readback(RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES), nullptr);
  const AudioOps* ops = platform.audio;
  // 960 Hz: 92 samples a period at 88320 Hz.
  std::vector<uint8_t> sine = sine_block(92, 10);
  Voice* v = ops->voice_create((int32_t)sine.size(), sine.data(), 0);
  ASSERT_NE(v, nullptr);
  ops->voice_set_loop(v, true);
  ops->voice_play(v);
  std::vector<double> left, right;
  render_second(&left, &right);
  EXPECT_NEAR(peak_frequency(left, RECORD_AUDIO_RATE), 960.0, 2.0);
  EXPECT_NEAR(peak_frequency(right, RECORD_AUDIO_RATE), 960.0, 2.0);
  // Full volume, centred: level 15 of 32 on each side.
  EXPECT_NEAR(amplitude_at(left, 960, RECORD_AUDIO_RATE), mixed_amplitude(15), 0.5);
  EXPECT_NEAR(amplitude_at(right, 960, RECORD_AUDIO_RATE), mixed_amplitude(15), 0.5);
  // Harmonics of 960 Hz must stay below one step.
  EXPECT_LT(amplitude_at(left, 1920, RECORD_AUDIO_RATE), 1.0);
  EXPECT_LT(amplitude_at(left, 2880, RECORD_AUDIO_RATE), 1.0);

  // Half the rate an octave lower; half the volume levels 7 (left) and 8.
  ops->voice_set_rate(v, RECORD_AUDIO_RATE / 2);
  ops->voice_set_volume(v, 16384);
  render_second(&left, &right);
  EXPECT_NEAR(peak_frequency(left, RECORD_AUDIO_RATE), 480.0, 2.0);
  EXPECT_NEAR(amplitude_at(left, 480, RECORD_AUDIO_RATE), mixed_amplitude(7), 0.5);
  EXPECT_NEAR(amplitude_at(right, 480, RECORD_AUDIO_RATE), mixed_amplitude(8), 0.5);
  EXPECT_LT(amplitude_at(left, 960, RECORD_AUDIO_RATE), 1.0);

  // Panned hard right the left side is silent.
  ops->voice_set_pan(v, 32767);
  ops->voice_set_volume(v, 32767);
  render_second(&left, &right);
  // Pan 32767 sends everything right: the left stays under half a step and the right reaches level
  // 31, 126 * 31 / 32 - 0.5 ≈ 121.6.
  EXPECT_LT(amplitude_at(left, 480, RECORD_AUDIO_RATE), 0.5);
  EXPECT_NEAR(amplitude_at(right, 480, RECORD_AUDIO_RATE), mixed_amplitude(31), 0.5);
  ops->voice_free(v);
}

TEST_F(RecordAudio, EveryTickAppendsOneFragmentEvenHeadless) {
  std::string path = dir.file("sound.raw");
  // run_options keeps only the pointer, so path must outlive the device.
  run_options.record_audio = path.c_str();
  run_options.headless = true;
  ASSERT_TRUE(sound_device_open());
  ASSERT_EQ(platform.audio, &readback_audio_ops);
  std::vector<uint8_t> sine = sine_block(92, 10);
  Voice* v = platform.audio->voice_create((int32_t)sine.size(), sine.data(), 0);
  platform.audio->voice_set_loop(v, true);
  platform.audio->voice_play(v);
  for (int32_t tick = 0; tick < 128; tick++) {
    sound_frame_done();
    sound_record_tick();
  }
  platform.audio->voice_free(v);
  sound_device_close();
  EXPECT_EQ(platform.audio, nullptr);
  std::string data = read_file(path);
  ASSERT_EQ(data.size(), 176640u);  // 88320 stereo frames
  int32_t loud = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    ASSERT_EQ(data[i], data[i + 1]) << i;  // centred
    // A centred sine of amplitude about 58 lies above 170 (42 over the midpoint) for roughly a
    // quarter of its period, about 21000 of the 88320 frames, well over the 10000 required.
    if ((uint8_t)data[i] > 170) loud++;
  }
  EXPECT_GT(loud, 10000);
  // Nothing more is written after the close.
  sound_record_tick();
  EXPECT_EQ(read_file(path).size(), 176640u);
}

TEST_F(RecordAudio, WithoutRecordingHeadlessOrNoSoundOpensNothing) {
  run_options.record_audio = nullptr;
  run_options.headless = true;
  // Neither case tries a device, so the log may hold no "Opening" line.
  EXPECT_FALSE(sound_device_open());
  run_options.headless = false;
  run_options.no_sound = true;
  EXPECT_FALSE(sound_device_open());
  EXPECT_EQ(platform.audio, nullptr);
  EXPECT_EQ(log().find("Opening"), std::string::npos);
}

TEST_F(RecordAudio, UnwritableFileOpensNoDevice) {
  // No file can be made under /proc, so the open fails and is logged with the quoted path.
  run_options.record_audio = "/proc/no/such/dir/sound.raw";
  run_options.headless = true;
  EXPECT_FALSE(sound_device_open());
  EXPECT_EQ(platform.audio, nullptr);
  EXPECT_TRUE(logged("Can't write audio to \"/proc/no/such/dir/sound.raw\"\n"));
}

TEST_F(RecordAudio, OutOfMemoryExitClosesDeviceAndFile) {
  std::string path = dir.file("sound.raw");
  run_options.record_audio = path.c_str();
  run_options.headless = true;
  ASSERT_TRUE(sound_device_open());
  sound_record_tick();
  // The emergency close must flush the one recorded fragment, 1380 bytes, before closing the file.
  platform_emergency_close();
  EXPECT_EQ(platform.audio, nullptr);
  EXPECT_EQ(read_file(path).size(), 1380u);  // flushed and closed
}

namespace {

struct AudioThreadProbe {
  std::atomic<int32_t> mixes{0};
  std::atomic<int32_t> unlocked_mixes{0};
};

void count_mix(void* user) {
  AudioThreadProbe* probe = (AudioThreadProbe*)user;
  probe->mixes++;
  // Runs inside each mix; a lock depth other than exactly 1 means the mixer lock was not held, or
  // was taken twice, while mixing.
  if (mixer_lock_depth() != 1) probe->unlocked_mixes++;
}

}  // namespace

TEST_F(SoundCard, DummyDriverPlaysAndClosesCleanly) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  set_options("[sound-mixahead:50]");
  AudioThreadProbe probe;
  mixer_set_mix_hook(count_mix, &probe);
  auto start = std::chrono::steady_clock::now();
  const AudioOps* ops = audio_open();
  ASSERT_EQ(ops, &waveout_audio_ops) << log();
  EXPECT_EQ(platform.audio, ops);
  EXPECT_EQ(mixer.rate, 22050);
  std::vector<uint8_t> sine = sine_block(50, 20);
  Voice* v = ops->voice_create((int32_t)sine.size(), sine.data(), 0);
  ops->voice_set_loop(v, true);
  ops->voice_play(v);
  // The main thread keeps changing the voice while the audio thread mixes.
  int64_t queued = 0;
  // Stops once 24 fragments are queued or after 5000 rounds of about 1 ms, changing every voice
  // parameter meanwhile to race the audio thread.
  for (int32_t k = 0; queued < 24 && k < 5000; k++) {
    ops->voice_set_volume(v, (k * 997) % 32768);
    ops->voice_set_pan(v, (k * 1231) % 65536 - 32768);
    ops->voice_set_rate(v, 11025 + k % 22050);
    ops->voice_write(v, 100, sine.data(), k * 37);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queued = audio_stream_fragments_queued();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(queued, 24);
  // At most the mix-ahead (3 fragments) beyond what real time has played,
  // with room for SDL's own buffer.
  EXPECT_LE((double)queued, seconds * 64 + 3 + 16);
  ops->voice_free(v);
  audio_close();
  EXPECT_EQ(platform.audio, nullptr);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_GE(probe.mixes.load(), 24);
  EXPECT_EQ(probe.unlocked_mixes.load(), 0);
  for (const char* line :
       {"Opening waveOut audio...\n", "Found a ", "Waveout channels: 16\n", "Waveout rate: 22050\n",
        "Waveout mixahead: 46\n", "Audio thread begin\n", "Audio opened!\n", "Closing audio\n",
        "Audio thread end\n"})
    EXPECT_TRUE(logged(line)) << line << log();
  // The per-voice device is tried and reported missing; the open still succeeds through waveOut.
  EXPECT_TRUE(logged("dsnd: no per-voice sound device on this system\n"));
  EXPECT_FALSE(logged("Audio thread: "));
  // The order matters: the device is found after the open begins, the mix-ahead is logged before
  // success, and the close comes before the audio thread ends.
  EXPECT_LT(log().find("Opening waveOut audio..."), log().find("Found a "));
  EXPECT_LT(log().find("Waveout mixahead"), log().find("Audio opened!"));
  EXPECT_LT(log().find("Closing audio"), log().find("Audio thread end"));
}

TEST_F(SoundCard, NoAudioDriverFailsWithItsLogLine) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
  EXPECT_EQ(audio_open(), nullptr);
  EXPECT_EQ(platform.audio, nullptr);
  // A failed open leaves SDL's audio subsystem shut down.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_TRUE(logged("Opening waveOut audio...\n"));
  EXPECT_TRUE(logged("No audio device\n"));
  EXPECT_FALSE(logged("Audio opened!"));
  // The program's start-up carries on without sound.
  run_options.record_audio = nullptr;
  run_options.headless = false;
  run_options.no_sound = false;
  EXPECT_FALSE(sound_device_open());
}

TEST_F(SoundCard, OptionsChooseTheDevice) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  set_options("[dsnd:off][waveout:off]");
  // With both devices off nothing is tried and neither device's lines are logged.
  EXPECT_EQ(audio_open(), nullptr);
  EXPECT_FALSE(logged("dsnd:"));
  EXPECT_FALSE(logged("Opening waveOut audio..."));
  // An unreadable dsnd value is logged and dsnd is still tried; waveOut then opens at 44100 Hz
  // with 689-frame fragments.
  set_options("[dsnd:maybe][waveout:on][sound-rate:44100]");
  ASSERT_EQ(audio_open(), &waveout_audio_ops);
  EXPECT_TRUE(logged("unrecognized setting for dsnd\n"));
  EXPECT_TRUE(logged("dsnd: no per-voice sound device on this system\n"));
  EXPECT_EQ(mixer.rate, 44100);
  EXPECT_EQ(mixer.max_frames, 689);
}
