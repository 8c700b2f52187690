// Engine sound: every bike's engine voice, synthesized continuously from its
// engine speed and load.
//
// Each engine cycle plays one cycle-long segment of the four sound-table
// cells that bracket the current speed and load, blended bilinearly; the
// result goes through the exhaust pipe (a feedback comb of up to 16 taps)
// and is written 0.1 s ahead of the play position into a looping 8-bit
// voice. The voice's rate carries the Doppler shift, its volume the distance
// attenuation and its pan the direction from the listener.
//
// A text file per bike (".braap") chooses the table and tunes the synthesis:
//   pipe length spread gain first last   (the exhaust taps, see set_pipe)
//   minrpm R, lowtorque T, hightorque T  (speed floor, torque of load 0 and 1)
//   bias v..., scale v...                (per-cycle speed offsets and factors)
//   soundtable NAME                      (the table file)
// "#" starts a comment; other lines are ignored.
//
// Lifetime: a SoundState exists per bike slot (program.slots[i].sound) from
// the bike's creation (engine_sound_create) to its removal
// (engine_sound_free), and only while an audio device is open. Everything
// it needs while playing is allocated at creation.
#pragma once

#include <cstdint>

#include "sound/sound_table.h"

struct AudioOps;
struct Bike;
struct DataFile;
struct Voice;

constexpr int32_t PIPE_TAPS = 16;
constexpr int32_t SOUND_LIST_MAX = 100;  // bias and scale entries
constexpr int32_t ENGINE_RING = 32768;   // history and voice buffer, samples
constexpr int32_t ENGINE_LEAD = 4410;    // the writer stays 0.1 s ahead of the player
constexpr int32_t ENGINE_MAX_BLOCK = 8820;
constexpr int32_t ENGINE_START_WRITE = 11025;

struct PipeTap {
  int32_t delay;  // 32768 minus the round trip through the pipe, in samples
  float gain;
};

struct SoundProfile {
  const SoundTable* table;
  float pulses_per_rev;           // firings per crankshaft revolution
  float low_torque, high_torque;  // crank torque of load 0 and of load 1
  float min_rpm;
  PipeTap taps[PIPE_TAPS];
  float bias[SOUND_LIST_MAX];
  int32_t bias_count;
  float scale[SOUND_LIST_MAX];
  int32_t scale_count;
};

// One of the four playback channels: a cell's samples with a weight, read in
// 22.10 fixed point.
struct EngineChannel {
  const float* samples;
  int32_t count;
  float weight;
  uint64_t position;
  uint64_t step;
};

struct EngineSound {
  const AudioOps* ops;  // the device that made the voice
  Voice* voice;
  SoundProfile profile;
  float* history;  // ENGINE_RING synthesized samples
  int32_t write_position;
  uint32_t phase;  // 8.24 fraction of the current engine cycle
  double cycle_frequency;
  double last_rpm;
  uint32_t cycle_count;
  double output_gain;
  EngineChannel channel[4];
  uint8_t bytes[ENGINE_MAX_BLOCK];  // one block on its way to the voice
};

// The sound state of one bike slot.
struct SoundState {
  EngineSound engine;
};

// Where the sound is heard from: position, velocity and the right-hand axis.
struct SoundListener {
  double position[3];
  double velocity[3];
  double right[3];
};

// What the engine sound reads from a bike each frame.
struct EngineInput {
  double rpm;
  double torque;  // crank torque, lbf ft
  double position[3];
  double velocity[3];
};

// ------------------------------------------------------------ profiles

// The default profile of an engine class: "50" the 50 cc two-stroke, a class
// ending in "f" (and no class) the four-stroke, any other the two-stroke.
void sound_profile_default(SoundProfile* profile, const char* bike_class);
// Pipe taps first..last (clamped to 0..15) from the pipe length, the spread of
// the tap lengths and the total gain; other taps keep their values.
void set_pipe(SoundProfile* profile, double length, double spread, double gain, int32_t first,
              int32_t last);
// The default pipe of the console's "pipe" command for a class.
void pipe_defaults(const char* bike_class, double* length, double* spread, double* gain);
// Reads a ".braap" stream into the profile (the pipe is reset first).
void braap_read(SoundProfile* profile, DataFile* file);
// The ".braap" of a bike: the name hint with ".braap" for its extension, then
// cut at each last "-", then the class default "@default<class>.braap".
// Returns whether a file was read (else the profile is left as it was).
bool braap_load(SoundProfile* profile, const char* name_hint, const char* bike_class);

// ------------------------------------------------------------ engine sound

// Sets up the state with a new voice from the open device (silence, looping,
// volume 0, playing) and the bike's profile. False, with nothing to free,
// when no device is open or the voice can't be made.
bool engine_sound_init(EngineSound* sound, const char* name_hint, const char* bike_class);
void engine_sound_release(EngineSound* sound);

// A slot's sound state for a new bike (name hint: its bike texture name, or
// nullptr for the bike's own). nullptr without an audio device.
SoundState* engine_sound_create(const Bike* bike, const char* name_hint);
void engine_sound_free(SoundState* state);

// Synthesizes what the voice needs to stay 0.1 s ahead and sets its rate,
// volume and pan (volume 0..1).
void engine_sound_run(EngineSound* sound, const EngineInput& input, const SoundListener& listener,
                      double volume);
// The same from the bike's engine and frame body.
void engine_sound_update(SoundState* state, const Bike* bike, const SoundListener& listener,
                         double volume);
// The listener: the viewed bike's frame (position, velocity, right-hand axis),
// standing in for the camera.
SoundListener sound_listener_from_bike(const Bike* bike);

// The synthesis alone: count new samples into the history from the speed at
// the end of the block and the load (also the benchmark's measure).
void engine_sound_synthesize(EngineSound* sound, int32_t count, double rpm_now, double load);

// Once per frame: every occupied slot's engine with its volume (master for
// the viewed bike, master * comp_volume * 0.1 for the others, 0 for a hidden
// bike), heard from the viewed bike.
void audio_frame_sounds(double master);
// Shutdown: the sound tables and sample files.
void engine_sound_tables_free();
