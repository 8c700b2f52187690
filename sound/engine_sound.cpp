// Engine sound synthesis and its voice: the per-cycle blend of four table
// cells, the exhaust comb, the streaming writes ahead of the play position,
// Doppler, distance and direction.
#include "sound/engine_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/config.h"
#include "core/mem.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/drivetrain.h"
#include "platform/platform.h"
#include "race/race.h"
#include "sound/audio_device.h"

namespace {

// The mask works as a modulo because ENGINE_RING is the power of two 32768.
constexpr int32_t RING_MASK = ENGINE_RING - 1;
// One whole engine cycle in the 8.24 phase.
constexpr uint32_t PHASE_ONE = 1u << 24;
constexpr double MIN_CYCLE_FREQUENCY = 5;
// Half the synthesis rate: a cycle shorter than two samples has no shape left.
constexpr double MAX_CYCLE_FREQUENCY = SYNTH_RATE / 2.0;
constexpr double MIN_VOICE_RATE = 100, MAX_VOICE_RATE = 1000000;
constexpr double MAX_DOPPLER = 8;

// The fraction of an engine cycle that one synthesized sample advances, in 8.24 fixed point.
uint32_t phase_step(double cycle_frequency) {
  return (uint32_t)std::lround(cycle_frequency / SYNTH_RATE * PHASE_ONE);
}

// Index of the upper bracketing entry (the first value above x, clamped to
// the list), the lower one before it, and the blend between them.
void bracket(const SoundTable* t, bool rows, double x, int32_t* lower, int32_t* upper,
             float* blend) {
  int32_t n = rows ? t->rows : t->columns;
  auto value = [&](int32_t i) {
    return rows ? sound_table_cell(t, i, 0).row_value : sound_table_cell(t, 0, i).column_value;
  };
  int32_t hi = 0;
  while (hi < n && !(value(hi) > x)) hi++;
  int32_t lo = std::max(hi - 1, 0);
  hi = std::min(hi, n - 1);
  *lower = lo;
  *upper = hi;
  double span = value(hi) - value(lo);
  if (lo == hi || !(span > 0)) {
    *blend = 1;
  } else {
    *blend = (float)std::clamp((x - value(lo)) / span, 0.0, 1.0);
  }
}

// A new engine cycle: speed for this cycle, frequency, and the four cells.
void start_cycle(EngineSound* s, double rpm, double load) {
  const SoundProfile& p = s->profile;
  // Each cycle takes the next bias and scale entries in turn. With bias {0, 200} and scale {1},
  // every other cycle runs 200 rpm faster.
  double r = p.scale[s->cycle_count % (uint32_t)p.scale_count] *
             (p.bias[s->cycle_count % (uint32_t)p.bias_count] + rpm);
  if (!(r >= p.min_rpm)) r = p.min_rpm;  // also NaN
  const SoundTable* t = p.table;
  int32_t r0, r1, c0, c1;
  float u, v;
  bracket(t, true, r, &r0, &r1, &u);
  bracket(t, false, load, &c0, &c1, &v);
  // Subtracting one cycle rather than zeroing the phase keeps the overshoot of the sample that
  // crossed it.
  s->phase -= PHASE_ONE;
  s->cycle_count++;
  s->cycle_frequency =
      std::clamp(r * p.pulses_per_rev / 60, MIN_CYCLE_FREQUENCY, MAX_CYCLE_FREQUENCY);
  const SoundCell* cells[4] = {&sound_table_cell(t, r0, c0), &sound_table_cell(t, r1, c0),
                               &sound_table_cell(t, r0, c1), &sound_table_cell(t, r1, c1)};
  // The four bilinear weights always sum to 1.
  const float weights[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
  for (int32_t i = 0; i < 4; i++) {
    const SoundCell& cell = *cells[i];
    EngineChannel& ch = s->channel[i];
    uint32_t index = s->cycle_count;
    // The remap list chooses which segment of the cell this cycle plays; without one, the cycle
    // count itself chooses the segment.
    if (cell.remap_count > 0)
      index = (uint32_t)cell.remap[s->cycle_count % (uint32_t)cell.remap_count];
    index %= (uint32_t)cell.period;
    // A cell holds period segments of count/period samples each. With count 1000 and period 4,
    // segment 2 starts at sample 500, stored as 500 << 10. The step reads one segment per engine
    // cycle.
    double segment = (double)cell.count / cell.period;
    ch.samples = cell.samples;
    ch.count = cell.count;
    ch.weight = weights[i];
    ch.position = (uint64_t)std::floor(segment * index) << 10;
    ch.step = (uint64_t)std::llround(s->cycle_frequency / SYNTH_RATE * segment * 1024);
  }
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Doppler, distance attenuation and pan of the voice.
void place_voice(EngineSound* s, const EngineInput& in, const SoundListener& l, double volume) {
  double to_listener[3];
  for (int32_t i = 0; i < 3; i++) to_listener[i] = l.position[i] - in.position[i];
  double d2 = dot(to_listener, to_listener);
  double d = std::sqrt(d2);
  double ratio = 1;
  int32_t pan = 0;
  // Below a distance of 1/32 the direction is undefined, so the ratio stays 1 and the pan stays 0.
  if (d2 >= 1.0 / 1024) {
    double n[3] = {to_listener[0] / d, to_listener[1] / d, to_listener[2] / d};
    // fs and fl are one minus the source and listener speeds along the line to the listener, as
    // fractions of SPEED_OF_SOUND.
    double fs = 1 - dot(in.velocity, n) / SPEED_OF_SOUND;
    double fl = 1 - dot(l.velocity, n) / SPEED_OF_SOUND;
    // A source closing in at nearly the speed of sound plays at the highest ratio.
    ratio = 8 * fs >= fl ? fl / fs : MAX_DOPPLER;
  }
  if (d >= 1.0 / 32)
    pan = (int32_t)std::lround(std::clamp(-dot(to_listener, l.right) / d, -1.0, 1.0) * 32767);
  double rate = std::isfinite(ratio)
                    ? std::clamp(SYNTH_RATE * ratio, MIN_VOICE_RATE, MAX_VOICE_RATE)
                    : SYNTH_RATE;
  // There is no attenuation within 1 unit; beyond that the level falls as 1/(1 + (d - 1)/48), so
  // at d=49 it is half.
  double a = std::max(1 + (d - 1) / 48, 1.0);
  double level = volume * s->output_gain * 32767 / a;
  // A non-finite level gives silence, and others are clamped to 0..32767.
  int32_t v = std::isfinite(level) ? (int32_t)std::clamp(level, 0.0, 32767.0) : 0;
  s->ops->voice_set_rate(s->voice, (int32_t)rate);
  s->ops->voice_set_volume(s->voice, v);
  s->ops->voice_set_pan(s->voice, pan);
}

}  // namespace

// Each sample sums the comb taps read from earlier history with the four weighted channels, and
// the sum is clamped to ±16. A new engine cycle starts whenever the phase passes one.
void engine_sound_synthesize(EngineSound* s, int32_t count, double rpm_now, double load) {
  const SoundProfile& p = s->profile;
  if (!std::isfinite(rpm_now)) rpm_now = 0;
  // The active taps, gathered once per block.
  int32_t delays[PIPE_TAPS];
  float gains[PIPE_TAPS];
  int32_t taps = 0;
  for (int32_t i = 0; i < PIPE_TAPS; i++) {
    // Taps with zero gain are dropped, so a profile without a pipe does no comb work.
    if (p.taps[i].gain == 0) continue;
    delays[taps] = p.taps[i].delay;
    gains[taps++] = p.taps[i].gain;
  }
  float* h = s->history;
  int32_t w = s->write_position;
  uint32_t step = phase_step(s->cycle_frequency);
  for (int32_t k = 0; k < count; k++) {
    float sum = 0;
    for (int32_t i = 0; i < taps; i++) sum += gains[i] * h[(w + delays[i]) & RING_MASK];
    for (EngineChannel& ch : s->channel) {
      if (ch.weight == 0) continue;
      // A channel that runs past its cell's samples repeats the last sample until the next cycle
      // repositions it.
      uint64_t index = std::min(ch.position >> 10, (uint64_t)(ch.count - 1));
      sum += ch.weight * ch.samples[index];
      ch.position += ch.step;
    }
    h[w] = std::clamp(sum, -16.0f, 16.0f);
    s->phase += step;
    if (s->phase >= PHASE_ONE) {
      // The speed is interpolated across the block by sample index: from last_rpm 2000 to rpm_now
      // 3000 over 100 samples, a cycle starting at k=50 uses 2500.
      double rpm = s->last_rpm + (rpm_now - s->last_rpm) * k / count;
      start_cycle(s, rpm, load);
      // The step must change with the frequency that the new cycle set.
      step = phase_step(s->cycle_frequency);
    }
    w = (w + 1) & RING_MASK;
  }
  s->write_position = w;
  // The next block interpolates from this speed.
  s->last_rpm = rpm_now;
}

void engine_sound_run(EngineSound* s, const EngineInput& in, const SoundListener& l,
                      double volume) {
  if (!s->voice) return;
  int32_t play = s->ops->voice_position(s->voice);
  // The gap between the write position and the play position plus ENGINE_LEAD, wrapped into
  // 0..ENGINE_RING-1. With play 1000 and write 5000, 410 samples are synthesized.
  int32_t count =
      (((play + ENGINE_LEAD - s->write_position) % ENGINE_RING) + ENGINE_RING) % ENGINE_RING;
  count = std::min(count, ENGINE_MAX_BLOCK);
  if (count > 0) {
    const SoundProfile& p = s->profile;
    double span = (double)p.high_torque - p.low_torque;
    // Torque is mapped linearly so that low_torque gives load 0 and high_torque gives load 1;
    // -2.5..2.5 with torque 0 gives 0.5. With a zero span, the load is 1 at or above high_torque
    // and 0 below it.
    double load = span != 0 ? (in.torque - p.low_torque) / span : in.torque >= p.high_torque;
    load = std::isfinite(load) ? std::clamp(load, 0.0, 1.0) : 0;
    // The start is saved because synthesis moves write_position past the block.
    int32_t start = s->write_position;
    engine_sound_synthesize(s, count, in.rpm, load);
    for (int32_t i = 0; i < count; i++) {
      // History values from -1..1 become unsigned 8-bit samples centred on 127, and values beyond
      // that range are clamped to 0 or 255.
      long b = std::lround(s->history[(start + i) & RING_MASK] * 127 + 127);
      s->bytes[i] = (uint8_t)std::clamp(b, 0L, 255L);
    }
    // The voice buffer is ENGINE_RING samples long like the history, so the block goes to the same
    // ring offset.
    s->ops->voice_write(s->voice, count, s->bytes, start);
  }
  // Rate, volume and pan are updated every call, even when nothing new was written.
  place_voice(s, in, l, volume);
}

bool engine_sound_init(EngineSound* s, const char* name_hint, const char* bike_class) {
  // Zeroing first means every early return leaves a state that holds nothing to free.
  memset(s, 0, sizeof *s);
  const AudioOps* ops = platform.audio;
  if (!ops) return false;
  s->history = (float*)mem_alloc_zeroed(ENGINE_RING, sizeof(float));
  if (!s->history) return false;
  s->voice = ops->voice_create(ENGINE_RING, nullptr, 0);
  if (!s->voice) {
    mem_free(s->history);
    s->history = nullptr;
    return false;
  }
  s->ops = ops;
  // The looping voice starts at volume 0 and stays silent until the first place_voice.
  ops->voice_set_loop(s->voice, true);
  ops->voice_set_volume(s->voice, 0);
  ops->voice_set_rate(s->voice, SYNTH_RATE);
  ops->voice_play(s->voice);
  sound_profile_default(&s->profile, bike_class);
  // A ".braap" that is found overrides the class defaults; without one the defaults stay.
  braap_load(&s->profile, name_hint, bike_class);
  s->write_position = ENGINE_START_WRITE;
  s->cycle_frequency = 10;
  s->last_rpm = 1000;
  s->output_gain = 1;
  // The channels point at a real cell but keep weight 0 from the memset, so they add nothing until
  // the first cycle starts.
  const SoundCell& first = sound_table_cell(s->profile.table, 0, 0);
  for (EngineChannel& ch : s->channel) {
    ch.samples = first.samples;
    ch.count = first.count;
  }
  return true;
}

void engine_sound_release(EngineSound* s) {
  // The voice is freed through the table that made it, not through whichever device platform.audio
  // now holds.
  if (s->voice) s->ops->voice_free(s->voice);
  mem_free(s->history);
  memset(s, 0, sizeof *s);
}

SoundState* engine_sound_create(const Bike* bike, const char* name_hint) {
  if (!platform.audio || !bike) return nullptr;
  SoundState* state = (SoundState*)mem_alloc_zeroed(1, sizeof(SoundState));
  if (!state) return nullptr;
  if (!engine_sound_init(&state->engine, name_hint ? name_hint : bike->texture_names[TEXTURE_BIKE],
                         bike->info.bike_class)) {
    mem_free(state);
    return nullptr;
  }
  return state;
}

void engine_sound_free(SoundState* state) {
  if (!state) return;
  engine_sound_release(&state->engine);
  mem_free(state);
}

namespace {

void body_state(const Bike* bike, double* position, double* velocity) {
  const dReal* p = dBodyGetPosition(bike->body[FRAME]);
  const dReal* v = dBodyGetLinearVel(bike->body[FRAME]);
  for (int32_t i = 0; i < 3; i++) {
    position[i] = p[i];
    velocity[i] = v[i];
  }
}

}  // namespace

SoundListener sound_listener_from_bike(const Bike* bike) {
  SoundListener l = {};
  // With no bike the listener sits at the origin, at rest, with its right axis along x.
  l.right[0] = 1;
  if (!bike) return l;
  body_state(bike, l.position, l.velocity);
  // The frame's x axis points to the rider's right.
  const dReal* r = dBodyGetRotation(bike->body[FRAME]);
  l.right[0] = r[0];
  // An ODE rotation is a 3x4 row-major matrix, so elements 0, 4 and 8 are the world direction of
  // the body's x axis.
  l.right[1] = r[4];
  l.right[2] = r[8];
  return l;
}

void engine_sound_update(SoundState* state, const Bike* bike, const SoundListener& listener,
                         double volume) {
  if (!state || !bike) return;
  EngineInput in;
  in.rpm = bike_rpm(bike);
  in.torque = engine_torque(bike);
  body_state(bike, in.position, in.velocity);
  engine_sound_run(&state->engine, in, listener, volume);
}

void audio_frame_sounds(double master) {
  if (!platform.audio) return;
  // Until there is a camera to hear from, the viewed bike (or the first one)
  // is the listener.
  const Bike* ear = nullptr;
  int32_t viewed = program.viewed_slot;
  // The viewed bike is the listener when viewed_slot is in range and occupied; otherwise it is the
  // first occupied slot.
  if (viewed >= 0 && viewed < MAX_BIKES) ear = program.slots[viewed].bike;
  for (int32_t s = 0; !ear && s < MAX_BIKES; s++) ear = program.slots[s].bike;
  SoundListener listener = sound_listener_from_bike(ear);
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    BikeSlot& slot = program.slots[s];
    if (!slot.bike || !slot.sound) continue;
    double volume = s == viewed ? master : master * settings.comp_volume.value * 0.1;
    // A hidden bike is still updated at volume 0, so its synthesis and write position keep up with
    // the voice.
    if (bike_hidden(s)) volume = 0;
    engine_sound_update(slot.sound, slot.bike, listener, volume);
  }
}

void engine_sound_tables_free() { sound_tables_free(); }
