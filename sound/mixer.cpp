// The software mixer and the volume conversion of per-voice devices.
#include "sound/mixer.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/mem.h"

// The program-wide mixer record. As a global it starts zeroed, so the mixer is closed and
// fragment_serial is 0 until mixer_open.
Mixer mixer;

namespace {

// Low 31 bits of a step or read pointer hold the fraction of a byte; whole bytes sit above bit 31.
constexpr uint32_t FRACTION_MASK = 0x7FFFFFFF;
// voice_step saturates at this many whole bytes per frame. Then a step stays below 2^47, so the
// silent path in mix_entry can multiply it by up to 65536 frames without passing 2^63.
constexpr uint64_t MAX_WHOLE_STEP = 65535;

// The mixer lock and what tests may observe of it.
struct MixerLockState {
  std::mutex mutex;
  // Incremented only while the mutex is held, so it reads 0 or 1.
  std::atomic<int32_t> depth{0};
  void (*mix_hook)(void* user) = nullptr;
  void* mix_hook_user = nullptr;
};

MixerLockState mixer_lock_state;

// Holds the mixer mutex for its scope. std::mutex is not recursive, so code running under it, the
// mix hook included, must not call any function here that takes the lock.
struct MixerLock {
  MixerLock() {
    mixer_lock_state.mutex.lock();
    mixer_lock_state.depth.fetch_add(1);
  }
  ~MixerLock() {
    // Decremented before the unlock, so a thread that then takes the lock sees depth 0.
    mixer_lock_state.depth.fetch_sub(1);
    mixer_lock_state.mutex.unlock();
  }
  MixerLock(const MixerLock&) = delete;
  MixerLock& operator=(const MixerLock&) = delete;
};

// Contribution of sample byte x at level L (row 0 stays zero).
int32_t level_table[MIXER_LEVELS][256];
// Read and written only under the mixer lock (voice_create builds the table).
bool level_table_ready;

void build_level_table() {
  // Built once. Row 0 keeps the zeros of static initialisation. Example at level 31: byte 255
  // gives 126*31/32 = 122, byte 0 gives -123, and bytes 128 and 129 both give 0.
  if (level_table_ready) return;
  for (int32_t level = 1; level < MIXER_LEVELS; level++) {
    for (int32_t x = 0; x < 256; x++) {
      int32_t value;
      if (x >= 129)
        value = (x - 129) * level / 32;
      else if (x == 128)
        value = 0;
      else if (x >= 1)
        value = -((127 - x) * level / 32);
      else
        value = -(127 * level / 32);
      level_table[level][x] = value;
    }
  }
  level_table_ready = true;
}

int32_t side_count() { return mixer.stereo ? 2 : 1; }

// Pushes e at the head of the list for its side and current level. e must not already be linked,
// or the list is corrupted.
void entry_link(int32_t side, MixerEntry* e) {
  MixerEntry** head = &mixer.lists[side][e->level];
  e->prev = nullptr;
  e->next = *head;
  if (*head) (*head)->prev = e;
  *head = e;
}

// Without a prev, e is the head, so the list head itself is moved on.
void entry_unlink(int32_t side, MixerEntry* e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    mixer.lists[side][e->level] = e->next;
  if (e->next) e->next->prev = e->prev;
  e->prev = nullptr;
  e->next = nullptr;
}

// On a mono output only the left entry is linked; the right one stays out of every list.
void voice_link(Voice* v) {
  for (int32_t side = 0; side < side_count(); side++) entry_link(side, &v->entry[side]);
  v->flags |= VOICE_ACTIVE;
}

void voice_unlink(Voice* v) {
  if (!(v->flags & VOICE_ACTIVE)) return;
  for (int32_t side = 0; side < side_count(); side++) entry_unlink(side, &v->entry[side]);
  // Clearing FINISHED here lets a voice unlinked after ending be linked again by voice_play.
  // RESTART is left as it is.
  v->flags &= ~(VOICE_ACTIVE | VOICE_FINISHED);
}

int32_t clamp_level(int64_t level) {
  return level > MIXER_LEVELS - 1 ? MIXER_LEVELS - 1 : (int32_t)level;
}

// Recomputes both levels from volume and pan; a linked entry whose level
// changes moves to the head of its new list.
void voice_update_levels(Voice* v) {
  // Worked example: volume 32767 at pan 0 gives 32767*32767>>26 = 15 and 32767*32768>>26 = 15. At
  // pan -32768 (mono) it gives 65535*32767>>26 = 31 on the left and 0 on the right.
  int32_t levels[2] = {
      clamp_level(((int64_t)(32767 - v->pan) * v->volume) >> 26),
      clamp_level(((int64_t)v->volume * (v->pan + 32768)) >> 26),
  };
  for (int32_t side = 0; side < 2; side++) {
    MixerEntry* e = &v->entry[side];
    if (e->level == levels[side]) continue;
    // An entry is in a list only while the voice is active and its side is in use, so only then
    // must it move between lists.
    bool linked = (v->flags & VOICE_ACTIVE) && side < side_count();
    if (linked) entry_unlink(side, e);
    e->level = levels[side];
    if (linked) entry_link(side, e);
  }
}

// Both callers pass a zero-filled voice, so levels start at 0 and voice_update_levels only sets
// them; the voice is not linked.
void voice_init(Voice* v, SampleBlock* block) {
  v->block = block;
  for (int32_t side = 0; side < 2; side++) v->entry[side].voice = v;
  voice_update_levels(v);
}

// Read-pointer step per output frame: whole bytes above a 31-bit fraction.
uint64_t voice_step(const Voice* v) {
  // Example: rate 22050 on a 44100 output gives whole 0 and fraction (22050<<31)/44100 = 2^30,
  // half a byte per frame. Rate 0 gives step 0, and the pointer never moves.
  uint64_t rate = v->rate > 0 ? (uint64_t)v->rate : 0;
  uint64_t out = (uint64_t)mixer.rate;
  uint64_t whole = rate / out;
  if (whole > MAX_WHOLE_STEP) return (MAX_WHOLE_STEP << 31) | FRACTION_MASK;
  return (whole << 31) | (((rate % out) << 31) / out);
}

// Advances the read pointer by one step; true when it ran past the block's
// end (the pointer then wraps around the block).
bool entry_advance(MixerEntry* e, uint64_t step, uint32_t length) {
  // Two 31-bit fractions sum below 2^32, so bit 31 of the sum is the one carry into whole bytes.
  uint64_t fraction = (uint64_t)e->frac + (step & FRACTION_MASK);
  uint64_t pos = (uint64_t)e->pos + (step >> 31) + (fraction >> 31);
  e->frac = (uint32_t)(fraction & FRACTION_MASK);
  if (pos < length) {
    e->pos = (uint32_t)pos;
    return false;
  }
  // Example: length 100, pos 99 and a step of 3 whole bytes give 102, stored as 2, with true
  // returned.
  e->pos = (uint32_t)(pos % length);
  return true;
}

// Mixes one entry into acc for frames frames (or only advances it).
void mix_entry(MixerEntry* e, bool audible, int32_t* acc, int32_t frames) {
  Voice* v = e->voice;
  const uint8_t* data = v->block->bytes;
  uint32_t length = (uint32_t)v->block->length;
  bool loop = (v->flags & VOICE_LOOP) != 0;
  bool restart = (v->flags & VOICE_RESTART) != 0;
  // Stopped before this fragment (a side that ran off the end during this
  // fragment must not cut the other side short).
  bool stopped = (v->flags & VOICE_FINISHED) && v->ended_in_fragment != mixer.fragment_serial;
  // A target of 0 makes a linked entry fade out and then only advance. That covers entries beyond
  // the budget and voices stopped before this fragment.
  int32_t target = audible && !stopped ? e->level : 0;
  int32_t previous = e->last_level;
  uint64_t step = voice_step(v);
  bool ended = false;
  int32_t i = 0;
  // Keeps the read pointer inside the block before any byte is indexed.
  if (e->pos >= length) e->pos %= length;

  // Level change without a click: finish the current half-wave at the old
  // level, up to the sample that crosses the midpoint.
  if (previous != 0 && (target != previous || restart)) {
    const int32_t* table = level_table[previous];
    // The top bit separates bytes 128..255 from 0..127. The fade stops at the first byte on the
    // other side of the midpoint.
    uint8_t half = data[e->pos] & 0x80;
    while (i < frames) {
      uint8_t x = data[e->pos];
      if ((x & 0x80) != half) break;
      acc[i++] += table[x];
      // Reaching the end also ends the fade. For a looping voice the pointer has already wrapped,
      // so only the fade stops.
      if (entry_advance(e, step, length)) {
        if (!loop) {
          e->pos = 0;
          e->frac = 0;
          // The old sound ending does not cancel a restart.
          ended = !restart;
        }
        break;
      }
    }
  }
  // Set after the fade, so the next fragment fades from this fragment's target.
  e->last_level = target;
  // The rewind comes after the fade. The old sound's half-wave plays out first, then the restarted
  // sound begins in the same fragment.
  if (restart) {
    e->pos = 0;
    e->frac = 0;
  }
  if (!stopped && !ended && i < frames) {
    if (target != 0) {
      const int32_t* table = level_table[target];
      while (i < frames) {
        acc[i++] += table[data[e->pos]];
        if (entry_advance(e, step, length) && !loop) {
          ended = true;
          break;
        }
      }
    } else {
      // A silent entry is advanced in one step rather than frame by frame. Example: 1000 frames at
      // step 2^30 from frac 0 moves pos by 500.
      uint64_t advance = (uint64_t)(frames - i) * step + e->frac;
      uint64_t pos = (uint64_t)e->pos + (advance >> 31);
      e->frac = (uint32_t)(advance & FRACTION_MASK);
      if (pos >= length) {
        if (loop) {
          pos %= length;
        } else {
          ended = true;
        }
      }
      e->pos = (uint32_t)pos;
    }
  }
  // The serial lets the voice's other side still mix this whole fragment. Its stopped test in
  // mix_entry is false until the serial changes.
  if (ended) {
    // Nothing sounds any more: playing it again must not fade anything out.
    v->flags |= VOICE_FINISHED;
    v->ended_in_fragment = mixer.fragment_serial;
    e->last_level = 0;
    e->pos = 0;
    e->frac = 0;
  }
}

// Interleaves the sides per frame. 16-bit output clamps each sum to -127..127 and multiplies by
// 256. 8-bit output clamps it to -128..127 and adds 128. Frames past mixed are written as silence:
// 0 for 16-bit and 128 for 8-bit.
void convert_output(void* out, int32_t frames, int32_t mixed, int32_t bits) {
  int32_t sides = side_count();
  if (bits == 16) {
    int16_t* o = (int16_t*)out;
    for (int32_t i = 0; i < mixed; i++) {
      for (int32_t side = 0; side < sides; side++) {
        int32_t sum = mixer.accum[side][i];
        *o++ = (int16_t)(sum < -126 ? -32512 : sum > 126 ? 32512 : sum * 256);
      }
    }
    memset(o, 0, (size_t)(frames - mixed) * sides * sizeof(int16_t));
  } else {
    uint8_t* o = (uint8_t*)out;
    for (int32_t i = 0; i < mixed; i++) {
      for (int32_t side = 0; side < sides; side++) {
        int32_t sum = mixer.accum[side][i];
        *o++ = (uint8_t)(sum < -127 ? 0 : sum > 126 ? 255 : sum + 128);
      }
    }
    memset(o, 128, (size_t)(frames - mixed) * sides);
  }
}

}  // namespace

// ---------------------------------------------------------------- mixer

bool mixer_open(int32_t rate, bool stereo, int32_t budget, int32_t max_frames) {
  if (rate < 1000 || rate > 1000000 || budget < 0 || max_frames < 1 ||
      max_frames > MIXER_MAX_FRAGMENT_FRAMES)
    return false;
  // The range checks above need no lock; opening twice is refused under it.
  MixerLock lock;
  if (mixer.open) return false;
  int32_t sides = stereo ? 2 : 1;
  int32_t* accum[2] = {nullptr, nullptr};
  for (int32_t side = 0; side < sides; side++) {
    // On a mono output accum[1] stays nullptr.
    accum[side] = (int32_t*)mem_alloc((size_t)max_frames * sizeof(int32_t));
    if (!accum[side]) {
      mem_free(accum[0]);
      return false;
    }
  }
  // The serial survives the reset, so fragment serials keep counting across close and reopen.
  uint32_t serial = mixer.fragment_serial;
  mixer = Mixer{};
  mixer.open = true;
  mixer.rate = rate;
  mixer.stereo = stereo;
  mixer.budget = budget;
  mixer.max_frames = max_frames;
  mixer.accum[0] = accum[0];
  mixer.accum[1] = accum[1];
  mixer.fragment_serial = serial;
  return true;
}

void mixer_close() {
  MixerLock lock;
  if (!mixer.open) return;
  // Both sides are walked even on mono, where the right lists are empty. On stereo each voice is
  // reached twice, once per side.
  for (int32_t side = 0; side < 2; side++) {
    for (int32_t level = 0; level < MIXER_LEVELS; level++) {
      MixerEntry* e = mixer.lists[side][level];
      while (e) {
        MixerEntry* next = e->next;
        e->prev = nullptr;
        e->next = nullptr;
        // Zeroing last_level means the next play of the voice starts without a fade from a stale
        // level.
        e->last_level = 0;
        e->voice->flags &= ~(VOICE_ACTIVE | VOICE_FINISHED | VOICE_RESTART);
        e = next;
      }
      mixer.lists[side][level] = nullptr;
    }
    mem_free(mixer.accum[side]);
    mixer.accum[side] = nullptr;
  }
  mixer.open = false;
}

// ---------------------------------------------------------------- voices

Voice* voice_create(int32_t length, const uint8_t* bytes, int32_t source_rate) {
  if (length <= 0) return nullptr;
  MixerLock lock;
  if (!mixer.open) return nullptr;
  // Built before the first voice can be mixed, so mix_entry always reads a ready table.
  build_level_table();
  int64_t new_length = length;
  // Example: 11025 bytes at 11025 Hz on a 44100 output become 44100 bytes.
  if (source_rate > 0) new_length = (int64_t)length * mixer.rate / source_rate;
  if (new_length < 1) new_length = 1;
  if (new_length > INT32_MAX / 2) return nullptr;
  SampleBlock* block = (SampleBlock*)mem_alloc(sizeof(SampleBlock) + (size_t)new_length);
  Voice* v = (Voice*)mem_alloc_zeroed(1, sizeof(Voice));
  if (!block || !v) {
    mem_free(block);
    mem_free(v);
    return nullptr;
  }
  block->refs = 1;
  block->length = (int32_t)new_length;
  block->bytes = (uint8_t*)(block + 1);
  for (int64_t i = 0; i < new_length; i++) {
    int64_t src = i;
    if (source_rate > 0) {
      // Nearest source sample (of two equally near, the earlier).
      src = (i * source_rate * 2 + mixer.rate - 1) / ((int64_t)mixer.rate * 2);
      if (src >= length) src = length - 1;
    }
    block->bytes[i] = bytes ? bytes[src] : 128;
  }
  // The block is already at the output rate, so the step is exactly one byte per frame.
  v->rate = mixer.rate;
  v->volume = 32767;
  // On mono, pan -32768 puts the whole level on the left entry, the only one mixed.
  v->pan = mixer.stereo ? 0 : -32768;
  voice_init(v, block);
  return v;
}

Voice* voice_duplicate(Voice* voice) {
  if (!voice) return nullptr;
  MixerLock lock;
  Voice* v = (Voice*)mem_alloc_zeroed(1, sizeof(Voice));
  if (!v) return nullptr;
  v->rate = voice->rate;
  v->volume = voice->volume;
  v->pan = voice->pan;
  // Only the loop flag is copied, so the new voice is neither active nor pending a restart.
  v->flags = voice->flags & VOICE_LOOP;
  // The shared block is freed only when the last voice referring to it is freed.
  voice->block->refs++;
  voice_init(v, voice->block);
  return v;
}

void voice_free(Voice* voice) {
  if (!voice) return;
  MixerLock lock;
  // Unlinked first, so no mixing list still points into the voice when it is freed.
  voice_unlink(voice);
  if (--voice->block->refs == 0) mem_free(voice->block);
  mem_free(voice);
}

void voice_play(Voice* voice) {
  if (!voice) return;
  MixerLock lock;
  if (!mixer.open) return;
  // Playing again right after a stop cancels the stop.
  voice->flags = (voice->flags | VOICE_RESTART) & ~VOICE_FINISHED;
  if (!(voice->flags & VOICE_ACTIVE)) voice_link(voice);
}

void voice_stop(Voice* voice) {
  if (!voice) return;
  MixerLock lock;
  if (!(voice->flags & VOICE_ACTIVE)) return;
  voice->flags |= VOICE_FINISHED;
  // mix_fragment raises the serial before mixing, so the next fragment sees the voice as stopped.
  // It fades out there and is unlinked after it.
  voice->ended_in_fragment = mixer.fragment_serial;  // the last fragment mixed, not the next
}

int32_t voice_position(Voice* voice) {
  if (!voice) return 0;
  MixerLock lock;
  // The left entry is the reference; after each fragment mix_fragment copies its pointer onto the
  // right one.
  if ((voice->flags & VOICE_ACTIVE) && !(voice->flags & VOICE_RESTART))
    return (int32_t)voice->entry[MIXER_LEFT].pos;
  return 0;
}

// The block is shared, so every duplicate of this voice hears the write.
void voice_write(Voice* voice, int32_t length, const uint8_t* bytes, int32_t position) {
  if (!voice || !bytes || length <= 0) return;
  MixerLock lock;
  int64_t block_length = voice->block->length;
  int64_t start = position;
  if (length > block_length) {
    // Earlier bytes would be overwritten by the later ones anyway.
    int64_t skip = length - block_length;
    bytes += skip;
    start += skip;
    length = (int32_t)block_length;
  }
  // Example: block 100, length 250, position 10. Skip 150, so start 160 becomes 60. Then 40 bytes
  // go to 60..99 and 60 bytes to 0..59. A negative position also wraps: -5 becomes 95.
  start = ((start % block_length) + block_length) % block_length;
  int64_t first = block_length - start < length ? block_length - start : length;
  memcpy(voice->block->bytes + start, bytes, (size_t)first);
  memcpy(voice->block->bytes, bytes + first, (size_t)(length - first));
}

void voice_set_rate(Voice* voice, int32_t rate) {
  if (!voice) return;
  MixerLock lock;
  // A rate of 0 gives step 0 and freezes the read pointer.
  voice->rate = rate < 0 ? 0 : rate;
}

void voice_set_loop(Voice* voice, bool on) {
  if (!voice) return;
  MixerLock lock;
  if (on)
    voice->flags |= VOICE_LOOP;
  else
    voice->flags &= ~VOICE_LOOP;
}

void voice_set_volume(Voice* voice, int32_t volume) {
  if (!voice) return;
  MixerLock lock;
  voice->volume = volume < 0 ? 0 : volume > 32767 ? 32767 : volume;
  // On an active voice this can move its entries to other level lists.
  voice_update_levels(voice);
}

void voice_set_pan(Voice* voice, int32_t pan) {
  if (!voice) return;
  MixerLock lock;
  voice->pan = pan < -32768 ? -32768 : pan > 32767 ? 32767 : pan;
  // Only an open mono mixer forces the pan; a closed one keeps the pan given.
  if (mixer.open && !mixer.stereo) voice->pan = -32768;
  voice_update_levels(voice);
}

// ---------------------------------------------------------------- mixing

void mix_fragment(void* out, int32_t frames, int32_t bits) {
  if (!out || frames <= 0) return;
  MixerLock lock;
  // The hook runs under the lock even when the mixer is closed.
  if (mixer_lock_state.mix_hook) mixer_lock_state.mix_hook(mixer_lock_state.mix_hook_user);
  if (!mixer.open) return;
  int32_t sides = side_count();
  // The accumulators hold only max_frames; convert_output fills the rest with silence.
  int32_t mixed = frames < mixer.max_frames ? frames : mixer.max_frames;
  // Raised before mixing, so voices stopped since the last fragment no longer match their
  // ended_in_fragment.
  mixer.fragment_serial++;
  for (int32_t side = 0; side < sides; side++)
    memset(mixer.accum[side], 0, (size_t)mixed * sizeof(int32_t));

  // Loudest first; left and right entries of a level take turns, and every
  // audible entry uses one unit of the budget.
  int32_t budget = mixer.budget;
  for (int32_t level = MIXER_LEVELS - 1; level >= 0; level--) {
    MixerEntry* walk[2] = {mixer.lists[MIXER_LEFT][level],
                           sides == 2 ? mixer.lists[MIXER_RIGHT][level] : nullptr};
    while (walk[0] || walk[1]) {
      for (int32_t side = 0; side < 2; side++) {
        if (!walk[side]) continue;
        // Level-0 entries are never audible and use no budget. Example: with budget 1, a centred
        // stereo voice at level 15 is heard on the left only, and its right entry just advances.
        bool audible = level >= 1 && budget > 0;
        if (audible) budget--;
        mix_entry(walk[side], audible, mixer.accum[side], mixed);
        walk[side] = walk[side]->next;
      }
    }
  }

  // Every active voice has a linked left entry, so walking the left lists reaches each voice once.
  for (int32_t level = 0; level < MIXER_LEVELS; level++) {
    MixerEntry* e = mixer.lists[MIXER_LEFT][level];
    while (e) {
      // Saved before voice_unlink, which clears e->next.
      MixerEntry* next = e->next;
      Voice* v = e->voice;
      v->flags &= ~VOICE_RESTART;
      v->entry[MIXER_RIGHT].pos = e->pos;
      // Keeps both sides in step, even when one of them ended or faded differently in this
      // fragment.
      v->entry[MIXER_RIGHT].frac = e->frac;
      if (v->flags & VOICE_FINISHED) voice_unlink(v);
      e = next;
    }
  }
  convert_output(out, frames, mixed, bits);
}

// ---------------------------------------------------------------- level table and hooks

bool mixer_level_table_built() {
  MixerLock lock;
  return level_table_ready;
}

// Out-of-range arguments return 0 without taking the lock.
int32_t mixer_level_value(int32_t level, int32_t x) {
  if (level < 0 || level >= MIXER_LEVELS || x < 0 || x > 255) return 0;
  MixerLock lock;
  return level_table[level][x];
}

// Read without the lock, from the atomic.
int32_t mixer_lock_depth() { return mixer_lock_state.depth.load(); }

bool mixer_lock_busy() {
  // When try_lock succeeds the mutex is released at once, so the check holds the lock only for
  // that moment.
  if (!mixer_lock_state.mutex.try_lock()) return true;
  mixer_lock_state.mutex.unlock();
  return false;
}

void mixer_set_mix_hook(void (*hook)(void* user), void* user) {
  MixerLock lock;
  // Set under the lock, so mix_fragment never sees a hook paired with a stale user pointer.
  mixer_lock_state.mix_hook = hook;
  mixer_lock_state.mix_hook_user = user;
}

// ---------------------------------------------------------------- per-voice device volume

namespace {

// t(k) in hundredths of a decibel for k = 0..1024 (k / 1024 of full volume).
struct CentibelTable {
  // Example values: t[1024] = 0, t[512] = -602 (half amplitude), t[1] = -6021, and t[0] = -10000.
  int16_t t[1025];
};

CentibelTable build_centibel_table() {
  CentibelTable table;
  table.t[0] = -10000;
  for (int32_t k = 1; k < 1024; k++)
    table.t[k] = (int16_t)(2000.0 * std::log10(k * 100000.0 / 1024.0) - 10000.0);
  // Needed as the upper neighbour for volumes 32736..32767, where k is 1023.
  table.t[1024] = 0;
  return table;
}

}  // namespace

int32_t volume_to_centibels(int32_t volume) {
  // Built on the first call; C++ static initialisation runs it once, even with concurrent callers.
  static const CentibelTable table = build_centibel_table();
  if (volume > 32767) return 0;
  if (volume < 0) return -10000;
  int32_t k = volume >> 5;
  // The low 5 bits interpolate linearly. Example: volume 16400 gives k 512 and fraction 16, so
  // -602 + (-600 + 602) * 16 / 32 = -601.
  return table.t[k] + (table.t[k + 1] - table.t[k]) * (volume & 31) / 32;
}

CentibelVolumePan voice_centibels(int32_t volume, int32_t pan) {
  if (volume < 0) volume = 0;
  if (volume > 32767) volume = 32767;
  if (pan < -32767) pan = -32767;
  if (pan > 32767) pan = 32767;
  int32_t away = pan < 0 ? -pan : pan;
  CentibelVolumePan result;
  // Volume is scaled from half (centre) to about full (hard pan). Example: volume 32767 at pan 0
  // gives 16383, which is -603 centibels.
  result.volume = volume_to_centibels((int32_t)((int64_t)(away / 2 + 16384) * volume / 32768));
  // Left pans give negative values and right pans positive ones. Pan 0 gives 0, and pan ±32767
  // gives ∓10000 / +10000 for left and right. Clamping pan to -32767 keeps the two ends symmetric.
  result.pan = pan < 0 ? volume_to_centibels(pan + 32767) : -volume_to_centibels(32767 - pan);
  return result;
}
