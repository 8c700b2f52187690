// The audio device tables: the software-mixed device on the sound card, the
// readback device, and the start-up, per-tick and shutdown calls around them.
#include "sound/audio_device.h"

#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/program.h"
#include "platform/audio_sdl.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace {

// State of the open device and the record file; lives from sound_device_open
// (or audio_open / audio_open_readback) to the matching close.
struct AudioDeviceState {
  // Frames per fragment; each render produces twice this many bytes, one byte per channel of
  // stereo.
  int32_t readback_frames;
  uint8_t* readback_out;  // one fragment of 8-bit stereo samples
  DataFile* record_file;  // "--record-audio", or nullptr
  // Lets only the first failed write print a message for the run.
  bool record_write_failed;
};

AudioDeviceState audio_device;

// An integer option within lo..hi; anything else keeps the default and is
// logged like a malformed value.
int32_t option_in_range(const char* name, int32_t default_value, int32_t lo, int32_t hi) {
  int32_t value = option_int(name, default_value);
  if (value < lo || value > hi) {
    log_printf("unrecognized setting for %s\n", name);
    return default_value;
  }
  return value;
}

int32_t option_channels() { return option_in_range("sound-channels", 16, 1, 256); }

// True when any device table is installed. The open functions treat that as failure, while
// sound_device_open treats it as success.
bool already_open() {
  if (!platform.audio) return false;
  log_printf("Audio already open\n");
  return true;
}

// Both tables point frame_done here, so sound_frame_done's call runs and does nothing rather than
// finding a null slot.
void frame_done_nothing() {}

// ---------------------------------------------------------------- software-mixed device

void waveout_fill(uint8_t* out, int32_t frames, void*) { mix_fragment(out, frames, 8); }

bool waveout_open() {
  log_printf("Opening waveOut audio...\n");
  if (already_open()) return false;
  AudioCardInfo card;
  if (!audio_card_query(&card)) return false;
  log_printf("Found a %s\n", card.name);
  AudioParams params = audio_params_from_options();
  log_printf("Waveout channels: %d\n", params.channels);
  log_printf("Waveout rate: %d\n", params.rate);
  // Mixahead is logged in milliseconds: 8 fragments of 1/64 s give 8*1000/64 = 125.
  log_printf("Waveout mixahead: %d\n", params.mixahead_fragments * 1000 / 64);
  // A card that reports fewer than two channels gets a mono stream, and the mixer is told the same
  // below.
  bool stereo = card.channels >= 2;
  AudioStreamConfig config = {
      params.rate,  stereo ? 2 : 1, params.fragment_frames, params.mixahead_fragments,
      waveout_fill, nullptr};
  // The stream is closed even when opening it fails, so any partly opened state is released.
  if (!audio_stream_open(config)) {
    audio_stream_close();
    return false;
  }
  // The mixer exists before the stream starts, so the first fill callback mixes into a ready
  // mixer.
  if (!mixer_open(params.rate, stereo, params.channels, params.fragment_frames)) {
    log_printf("malloc() failed\n");
    audio_stream_close();
    return false;
  }
  if (!audio_stream_start()) {
    audio_stream_close();
    mixer_close();
    return false;
  }
  // The table is installed only after every step has succeeded, so each failure path leaves
  // already_open false.
  platform.audio = &waveout_audio_ops;
  log_printf("Audio opened!\n");
  return true;
}

void waveout_close() {
  if (platform.audio != &waveout_audio_ops) {
    log_printf("Can't close audio, not open\n");
    return;
  }
  log_printf("Closing audio\n");
  audio_stream_close();  // waits for the audio thread
  // The mixer is closed only after the stream close has returned, which is after the audio thread
  // has finished.
  mixer_close();
  platform.audio = nullptr;
}

// ---------------------------------------------------------------- readback device

bool readback_open(int32_t rate, int32_t frames) {
  log_printf("Opening readback audio...\n");
  if (already_open()) return false;
  int32_t channels = option_channels();
  // A fragment size outside 1..MIXER_MAX_FRAGMENT_FRAMES is rejected before anything is allocated.
  if (frames < 1 || frames > MIXER_MAX_FRAGMENT_FRAMES) {
    log_printf("Malloc failed\n");
    return false;
  }
  // There is one byte per sample per channel in stereo. RECORD_AUDIO_FRAMES of 690 gives a
  // 1380-byte buffer.
  audio_device.readback_out = (uint8_t*)mem_alloc((size_t)frames * 2);
  if (!audio_device.readback_out || !mixer_open(rate, true, channels, frames)) {
    log_printf("Malloc failed\n");
    mem_free(audio_device.readback_out);
    audio_device.readback_out = nullptr;
    return false;
  }
  audio_device.readback_frames = frames;
  platform.audio = &readback_audio_ops;
  log_printf("Audio opened!\n");
  return true;
}

// Does nothing unless the readback table is the open device.
void readback_close() {
  if (platform.audio != &readback_audio_ops) return;
  mixer_close();
  mem_free(audio_device.readback_out);
  audio_device.readback_out = nullptr;
  audio_device.readback_frames = 0;
  platform.audio = nullptr;
}

// Each call mixes a new fragment over the previous one in the same buffer, so the returned
// pointer's contents change on the next call.
const uint8_t* readback_render(int32_t* bytes) {
  if (!audio_device.readback_out) {
    *bytes = 0;
    return nullptr;
  }
  mix_fragment(audio_device.readback_out, audio_device.readback_frames, 8);
  *bytes = audio_device.readback_frames * 2;
  return audio_device.readback_out;
}

// Both devices mix their voices in software; they differ in how they open,
// close and hand out the mixed sound.
constexpr AudioOps software_mixed_ops(const char* name, bool (*open)(),
                                      bool (*open_fragments)(int32_t, int32_t), void (*close)(),
                                      const uint8_t* (*render)(int32_t*)) {
  // The voice slots are identical in both tables and go to the software mixer's functions. Only
  // the name, open, close and render slots differ.
  return AudioOps{
      .name = name,
      .open = open,
      .open_fragments = open_fragments,
      .close = close,
      .frame_done = frame_done_nothing,
      .render = render,
      .voice_create = voice_create,
      .voice_duplicate = voice_duplicate,
      .voice_free = voice_free,
      .voice_play = voice_play,
      .voice_stop = voice_stop,
      .voice_set_rate = voice_set_rate,
      .voice_set_volume = voice_set_volume,
      .voice_set_pan = voice_set_pan,
      .voice_set_loop = voice_set_loop,
      .voice_position = voice_position,
      .voice_write = voice_write,
  };
}

}  // namespace

// Waveout fills open and close but not open_fragments or render; readback is the reverse.
// audio_open and audio_open_readback each call only the slot their table fills.
constinit const AudioOps waveout_audio_ops =
    software_mixed_ops("waveout", waveout_open, nullptr, waveout_close, nullptr);
constinit const AudioOps readback_audio_ops =
    software_mixed_ops("readback", nullptr, readback_open, readback_close, readback_render);

// Builds the software-mixed device's parameters from options: the default rate of 22050 gives
// fragments of 22050/64 = 344 frames. The default mixahead of 125 ms gives 125*64/1000 = 8
// fragments. A value of 1000 ms gives 64, clamped to 32, and 0 gives 0, raised to 1. The 64-bit
// product keeps large option values from overflowing before the clamp.
AudioParams audio_params_from_options() {
  AudioParams p;
  p.channels = option_channels();
  p.rate = option_in_range("sound-rate", 22050, 4000, 192000);
  p.fragment_frames = p.rate / 64;
  int64_t fragments = (int64_t)option_int("sound-mixahead", 125) * 64 / 1000;
  p.mixahead_fragments = fragments < 1 ? 1 : fragments > 32 ? 32 : (int32_t)fragments;
  return p;
}

const AudioOps* audio_open() {
  // "dsnd" only produces a log line, since no per-voice device is tried.
  if (option_bool("dsnd", 1)) log_printf("dsnd: no per-voice sound device on this system\n");
  if (!option_bool("waveout", 1)) {
    log_printf("waveout off: running without sound\n");
    return nullptr;
  }
  return waveout_audio_ops.open() ? &waveout_audio_ops : nullptr;
}

const AudioOps* audio_open_readback(int32_t rate, int32_t frames) {
  return readback_audio_ops.open_fragments(rate, frames) ? &readback_audio_ops : nullptr;
}

void audio_close() {
  if (platform.audio && platform.audio->close) platform.audio->close();
}

// ---------------------------------------------------------------- start-up, ticks, shutdown

bool sound_device_open() {
  // An already open device counts as success, and in that case no record file is opened.
  if (already_open()) return true;
  // The shutdown hook is installed before any attempt, so sound_device_close runs even when
  // opening fails.
  platform.audio_close = sound_device_close;
  // Recording takes precedence over no_sound and headless, which are checked only on the path
  // below.
  if (run_options.record_audio) {
    audio_device.record_file = data_open(run_options.record_audio, "wb");
    audio_device.record_write_failed = false;
    if (!audio_device.record_file) {
      print_messagef("Can't write audio to \"%.100s\"", run_options.record_audio);
      return false;
    }
    if (!audio_open_readback(RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES)) {
      // The file is discarded rather than closed normally when the readback device cannot open.
      data_close_discard(audio_device.record_file);
      audio_device.record_file = nullptr;
      return false;
    }
    return true;
  }
  if (run_options.no_sound || run_options.headless) return false;
  return audio_open() != nullptr;
}

// The device is closed first, and the record file is closed and cleared afterwards.
void sound_device_close() {
  audio_close();
  if (audio_device.record_file) {
    data_close(audio_device.record_file);
    audio_device.record_file = nullptr;
  }
}

void sound_record_tick() {
  // Samples are rendered only while the readback device is the open one and a record file exists.
  if (!audio_device.record_file || platform.audio != &readback_audio_ops) return;
  int32_t bytes = 0;
  const uint8_t* samples = readback_render(&bytes);
  // A short write sets the flag and prints a message once, and later ticks still try to write.
  if (data_write(audio_device.record_file, samples, (size_t)bytes) != (size_t)bytes &&
      !audio_device.record_write_failed) {
    audio_device.record_write_failed = true;
    print_messagef("Can't write audio to \"%.100s\"", run_options.record_audio);
  }
}

void sound_frame_done() {
  if (platform.audio && platform.audio->frame_done) platform.audio->frame_done();
}
