// The sound card behind the software-mixed audio device, on SDL2 audio.
//
// One output stream at a time. Its own thread (not SDL's callback thread)
// asks a fill function for one fragment of unsigned 8-bit samples into a ring
// of 64 fragment buffers, hands it to SDL with SDL_QueueAudio, and keeps at
// most the mix-ahead count of fragments waiting in SDL's queue, polling every
// 15 ms. A queue that does not drain for about a second is cleared (logged as
// a timeout) and the thread carries on.
#pragma once

#include <cstdint>

constexpr int32_t AUDIO_RING_FRAGMENTS = 64;

// Fills one fragment of frames sample frames (unsigned 8-bit, channels
// interleaved). Runs on the audio thread.
using AudioFillFn = void (*)(uint8_t* out, int32_t frames, void* user);

struct AudioCardInfo {
  char name[128];    // the default output's name
  int32_t channels;  // channels the card reports (2 when it does not say)
};

struct AudioStreamConfig {
  int32_t rate;      // sample frames per second
  int32_t channels;  // 1 or 2
  int32_t fragment_frames;
  int32_t mixahead;  // fragments kept queued, 1..AUDIO_RING_FRAGMENTS
  AudioFillFn fill;
  void* user;
};

// Starts SDL's audio subsystem and describes the default output. Logs "No
// audio device\n" and returns false (subsystem stopped) when no audio driver
// is available or the driver lists no output.
bool audio_card_query(AudioCardInfo* info);
// Opens the default output for unsigned 8-bit samples and allocates the
// fragment ring. Logs "Can't open waveOut\n" or "GlobalAlloc() failed\n" and
// returns false on failure. Needs a successful audio_card_query.
bool audio_stream_open(const AudioStreamConfig& config);
// Starts the audio thread (logs "Can't create thread\n" on failure).
bool audio_stream_start();
// Stops the thread (waits for it), closes the output, frees the ring and
// stops SDL's audio subsystem; also undoes a partial open.
void audio_stream_close();

// Fragments handed to SDL since the stream opened (tests, diagnostics).
int64_t audio_stream_fragments_queued();
