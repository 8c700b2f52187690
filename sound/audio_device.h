// Audio devices: one table of operations per device kind, so the rest of the
// program plays voices without knowing which device is open.
//
// - The software-mixed device ("waveOut") mixes every voice itself and
//   streams unsigned 8-bit samples to the sound card from its audio thread.
// - The readback device plays nothing; each render call mixes one fragment
//   and hands back its bytes ("--record-audio").
// - A per-voice device (each voice a buffer of the system's own mixer) does
//   not exist on Linux: its "dsnd" option is read and reported unavailable.
//
// The open device's table is platform.audio (nullptr while none is open);
// only one device is open at a time.
#pragma once

#include <cstdint>

#include "sound/mixer.h"

// The slots are in their fixed order; a slot a device does not use is null.
struct AudioOps {
  const char* name;
  bool (*open)();                                        // 0
  bool (*open_fragments)(int32_t rate, int32_t frames);  // 1
  void (*close)();                                       // 2
  void (*frame_done)();                                  // 3 once per drawn frame
  const uint8_t* (*render)(int32_t* bytes);              // 4 one fragment's samples
  Voice* (*voice_create)(int32_t length, const uint8_t* bytes, int32_t source_rate);  // 5
  Voice* (*voice_duplicate)(Voice* voice);                                            // 6
  void (*voice_free)(Voice* voice);                                                   // 7
  void (*voice_play)(Voice* voice);                                                   // 8
  void (*voice_stop)(Voice* voice);                                                   // 9
  void (*voice_set_rate)(Voice* voice, int32_t rate);                                 // 10
  void (*voice_set_volume)(Voice* voice, int32_t volume);                             // 11
  void (*voice_set_pan)(Voice* voice, int32_t pan);                                   // 12
  void (*voice_set_loop)(Voice* voice, bool on);                                      // 13
  int32_t (*voice_position)(Voice* voice);                                            // 14
  void (*voice_write)(Voice* voice, int32_t length, const uint8_t* bytes,
                      int32_t position);  // 15
};

extern const AudioOps waveout_audio_ops;
extern const AudioOps readback_audio_ops;

// Software-mixed device parameters from the options "sound-channels",
// "sound-rate" and "sound-mixahead". A value that is not a number or is out
// of range logs "unrecognized setting for %s\n" and keeps the default.
struct AudioParams {
  int32_t channels;            // voices mixed at once (default 16)
  int32_t rate;                // output samples per second (default 22050)
  int32_t fragment_frames;     // rate / 64
  int32_t mixahead_fragments;  // "sound-mixahead" ms as 1/64 s, clamped to 1..32
};
AudioParams audio_params_from_options();

// Opens the sound device: "dsnd" (per-voice, unavailable here) first, then the
// software-mixed device when "waveout" is on. nullptr when none opens; the
// program then runs without sound.
const AudioOps* audio_open();
// Opens the readback device: rate samples per second, frames per fragment,
// 8-bit stereo output. nullptr on failure.
const AudioOps* audio_open_readback(int32_t rate, int32_t frames);
// Closes the open device (nothing when none is open).
void audio_close();

// "--record-audio": one tick's worth of 8-bit stereo samples.
constexpr int32_t RECORD_AUDIO_RATE = 88320;
constexpr int32_t RECORD_AUDIO_FRAMES = 690;
constexpr int32_t RECORD_AUDIO_TICK_BYTES = RECORD_AUDIO_FRAMES * 2;

// Start-up: with run_options.record_audio, opens that file for writing and
// the readback device (also when headless); else, unless no_sound or
// headless, the sound device. Returns whether a device is open.
bool sound_device_open();
// Shutdown (and out-of-memory exit): closes the device and the record file.
void sound_device_close();
// After every tick: with a record file, renders one fragment through the
// readback device and appends its bytes. Nothing when not recording.
void sound_record_tick();
// Once per drawn frame, after the engine sounds were updated.
void sound_frame_done();
