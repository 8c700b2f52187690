// The sound card on SDL2 audio: one queued output stream fed by a thread of
// our own (see audio_sdl.h for why not SDL's callback thread).
#include "platform/audio_sdl.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/log.h"

namespace {

constexpr int32_t POLL_MS = 15;
constexpr int32_t TIMEOUT_POLLS = 1000 / POLL_MS;  // about one second

// The one output stream. The ring is the platform's own buffer memory (the
// audio thread never allocates).
struct AudioStream {
  bool subsystem;  // SDL's audio subsystem started by audio_card_query
  SDL_AudioDeviceID device;
  SDL_Thread* thread;
  AudioStreamConfig config;
  uint8_t* ring;
  int32_t fragment_bytes;
  std::atomic<bool> close_requested;
  std::atomic<int64_t> fragments_queued;
};

AudioStream stream;

// Waits until at most mixahead - 1 fragments are still queued, so the next
// fragment makes mixahead again.
void wait_for_queue(int64_t fragment) {
  Uint32 allowed = (Uint32)((stream.config.mixahead - 1) * stream.fragment_bytes);
  int32_t polls = 0;
  while (!stream.close_requested.load() && SDL_GetQueuedAudioSize(stream.device) > allowed) {
    SDL_Delay(POLL_MS);
    if (++polls >= TIMEOUT_POLLS) {
      SDL_ClearQueuedAudio(stream.device);
      log_printf("Audio thread: Timeout on fragment %d\n", (int)fragment);
      polls = 0;
    }
  }
}

int audio_thread(void*) {
  log_printf("Audio thread begin\n");
  int32_t index = 0;
  while (!stream.close_requested.load()) {
    uint8_t* fragment = stream.ring + (size_t)index * stream.fragment_bytes;
    stream.config.fill(fragment, stream.config.fragment_frames, stream.config.user);
    if (SDL_QueueAudio(stream.device, fragment, (Uint32)stream.fragment_bytes) < 0)
      log_printf("Audio thread: Write error\n");
    index = (index + 1) % AUDIO_RING_FRAGMENTS;
    int64_t queued = stream.fragments_queued.fetch_add(1) + 1;
    if (queued >= stream.config.mixahead) wait_for_queue(queued);
  }
  log_printf("Audio thread end\n");
  stream.close_requested.store(false);
  return 0;
}

}  // namespace

bool audio_card_query(AudioCardInfo* info) {
  if (stream.subsystem) audio_stream_close();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    log_printf("No audio device\n");
    log_printf("SDL: %s\n", SDL_GetError());
    return false;
  }
  stream.subsystem = true;
  const char* driver = SDL_GetCurrentAudioDriver();
  char* default_name = nullptr;
  SDL_AudioSpec format = {};
  info->channels = 2;
  if (SDL_GetDefaultAudioInfo(&default_name, &format, 0) == 0) {
    snprintf(info->name, sizeof info->name, "%s (%s)",
             default_name ? default_name : "default output", driver ? driver : "SDL");
    if (format.channels > 0) info->channels = format.channels;
    SDL_free(default_name);
    return true;
  }
  // Drivers without a default-device query: the first listed output names
  // the card; a driver that cannot list its outputs (-1) may still open its
  // default one, but one that lists none has no card.
  int32_t count = SDL_GetNumAudioDevices(0);
  if (count == 0) {
    log_printf("No audio device\n");
    log_printf("SDL: no output listed by the %s driver\n", driver ? driver : "audio");
    audio_stream_close();
    return false;
  }
  const char* first = count > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
  snprintf(info->name, sizeof info->name, "%s (%s)", first ? first : "default output",
           driver ? driver : "SDL");
  return true;
}

bool audio_stream_open(const AudioStreamConfig& config) {
  if (!stream.subsystem || stream.device || !config.fill || config.fragment_frames < 1 ||
      config.channels < 1 || config.channels > 2 || config.mixahead < 1 ||
      config.mixahead > AUDIO_RING_FRAGMENTS) {
    log_printf("Can't open waveOut\n");
    return false;
  }
  stream.config = config;
  stream.fragment_bytes = config.fragment_frames * config.channels;
  stream.fragments_queued.store(0);
  stream.close_requested.store(false);
  SDL_AudioSpec want = {};
  want.freq = config.rate;
  want.format = AUDIO_U8;
  want.channels = (Uint8)config.channels;
  want.samples = 512;
  want.callback = nullptr;  // fed with SDL_QueueAudio
  // No changes allowed: SDL converts to whatever the card really takes.
  stream.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!stream.device) {
    log_printf("Can't open waveOut\n");
    log_printf("SDL: %s\n", SDL_GetError());
    return false;
  }
  stream.ring = (uint8_t*)calloc(AUDIO_RING_FRAGMENTS, (size_t)stream.fragment_bytes);
  if (!stream.ring) {
    log_printf("GlobalAlloc() failed\n");
    audio_stream_close();
    return false;
  }
  SDL_PauseAudioDevice(stream.device, 0);
  return true;
}

bool audio_stream_start() {
  if (!stream.device || !stream.ring || stream.thread) return false;
  stream.thread = SDL_CreateThread(audio_thread, "audio", nullptr);
  if (!stream.thread) {
    log_printf("Can't create thread\n");
    return false;
  }
  return true;
}

void audio_stream_close() {
  if (stream.thread) {
    stream.close_requested.store(true);
    SDL_WaitThread(stream.thread, nullptr);
    stream.thread = nullptr;
  }
  if (stream.device) {
    SDL_CloseAudioDevice(stream.device);
    stream.device = 0;
  }
  free(stream.ring);
  stream.ring = nullptr;
  if (stream.subsystem) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    stream.subsystem = false;
  }
  stream.close_requested.store(false);
}

int64_t audio_stream_fragments_queued() { return stream.fragments_queued.load(); }
