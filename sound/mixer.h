// The software mixer: voices playing unsigned 8-bit sample blocks, mixed one
// output fragment at a time with per-level lookup tables.
//
// A voice has one channel entry per output side (left, and right on a stereo
// output). Each entry sits in one of 32 lists per side, indexed by its level
// 0..31; a fragment mixes the lists from the loudest level down and only the
// first `budget` audible entries are heard, the others just advance in time.
//
// Every operation here (and mix_fragment) holds the mixer lock for its whole
// duration: the audio thread mixes while the main thread changes voices.
//
// Lifetime of the program-wide `mixer` record: opened by an audio device's
// open (mixer_open), closed by its close (mixer_close). Voices are owned by
// their creator and live until voice_free; a voice that finished playing stays
// allocated and can be played again. The level table, once built by the
// first voice_create, lives for the rest of the run.
#pragma once

#include <cstdint>

constexpr int32_t MIXER_LEVELS = 32;
constexpr int32_t MIXER_MAX_FRAGMENT_FRAMES = 65536;

// Shared sample data: unsigned 8-bit mono, 128 = silence.
struct SampleBlock {
  int32_t refs;
  int32_t length;  // bytes, > 0
  uint8_t* bytes;  // follows the record in the same allocation
};

struct Voice;

// One side of a voice, linked into the list of its level.
struct MixerEntry {
  Voice* voice;
  MixerEntry* prev;
  MixerEntry* next;
  int32_t level;       // 0..31, from volume and pan
  int32_t last_level;  // the level it was last mixed at
  uint32_t pos;        // read pointer: byte offset into the block
  uint32_t frac;       // 31-bit fraction of the read pointer
};

enum : uint32_t {
  VOICE_LOOP = 1,
  VOICE_ACTIVE = 2,    // linked into the mixing lists
  VOICE_RESTART = 4,   // start from the beginning at the next fragment
  VOICE_FINISHED = 8,  // stopped or ran off its end: unlinked after the fragment
};

enum MixerSide : int32_t { MIXER_LEFT = 0, MIXER_RIGHT = 1 };

struct Voice {
  SampleBlock* block;
  int32_t rate;    // source samples per second
  int32_t volume;  // 0..32767
  int32_t pan;     // -32768..32767 (always -32768 on a mono output)
  uint32_t flags;
  uint32_t ended_in_fragment;  // serial of the fragment in which it ran off its end
  MixerEntry entry[2];         // MIXER_LEFT, MIXER_RIGHT
};

struct Mixer {
  bool open;
  int32_t rate;    // output samples per second
  bool stereo;     // else mono: only left entries are used
  int32_t budget;  // audible entries per fragment
  int32_t max_frames;
  int32_t* accum[2];  // one integer accumulator per side, max_frames long
  MixerEntry* lists[2][MIXER_LEVELS];
  uint32_t fragment_serial;  // counts mixed fragments
};

extern Mixer mixer;

// Opens the mixer for an output (allocates the accumulators); false when
// memory runs out or a parameter is out of range (rate 1000..1000000,
// max_frames 1..MIXER_MAX_FRAGMENT_FRAMES, budget >= 0).
bool mixer_open(int32_t rate, bool stereo, int32_t budget, int32_t max_frames);
// Unlinks every voice (they stay allocated) and frees the accumulators.
void mixer_close();

// Voices. voice_create copies length bytes (nullptr: silence) into a new block
// resampled by nearest sample from source_rate to the output rate (0 keeps
// the bytes as they are). Returns nullptr when the mixer is closed, length
// is not positive or memory runs out.
Voice* voice_create(int32_t length, const uint8_t* bytes, int32_t source_rate);
// A new voice sharing the block, with the same rate, volume, pan and loop
// flag, not playing. nullptr when memory runs out.
Voice* voice_duplicate(Voice* voice);
void voice_free(Voice* voice);
void voice_play(Voice* voice);
void voice_stop(Voice* voice);
// Byte offset of the read pointer while playing (and not about to restart), else 0.
int32_t voice_position(Voice* voice);
// Copies length bytes into the block from position on, wrapping at its end;
// of more bytes than the block holds only the last block-length are kept.
void voice_write(Voice* voice, int32_t length, const uint8_t* bytes, int32_t position);
void voice_set_rate(Voice* voice, int32_t rate);
void voice_set_loop(Voice* voice, bool on);
void voice_set_volume(Voice* voice, int32_t volume);
void voice_set_pan(Voice* voice, int32_t pan);

// Mixes the next fragment of frames into out: bits 8 (unsigned bytes) or 16
// (signed native-endian), interleaved left/right on a stereo output. Frames
// beyond the mixer's max_frames are filled with silence; a closed mixer
// writes nothing.
void mix_fragment(void* out, int32_t frames, int32_t bits);

// The mix contribution of sample byte x at level 1..31 (0 for level 0).
// The table is built by the first voice_create.
bool mixer_level_table_built();
int32_t mixer_level_value(int32_t level, int32_t x);

// Per-voice (hardware mixed) devices take volume and pan in hundredths of a
// decibel: volume_to_centibels maps 0..32767 onto -10000..0.
int32_t volume_to_centibels(int32_t volume);
struct CentibelVolumePan {
  int32_t volume;  // -10000..0
  int32_t pan;     // -10000 (left only)..10000 (right only)
};
CentibelVolumePan voice_centibels(int32_t volume, int32_t pan);

// The mixer lock, for tests: how many holders it has now (0 or 1), whether
// another thread holds it (call from a thread that does not hold it), and a
// hook that mix_fragment calls while it holds the lock (nullptr: none).
int32_t mixer_lock_depth();
bool mixer_lock_busy();
void mixer_set_mix_hook(void (*hook)(void* user), void* user);
