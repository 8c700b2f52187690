// Engine sound benchmark (not a test): the cost of synthesizing one bike's
// engine, per second of sound, with the generated "450f" and "125" sounds
// (full 16-tap pipe), the engine sweeping through its rev range; and the
// share of one core that 20 bikes take (synthesis plus their streaming
// writes, and the mix of 20 voices on the 22050 Hz stereo output).
// Usage: bench_engine_sound [--seconds N]   (N seconds of sound per bike, default 60)
// Run from the build: the generated game data beside the program is used.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/files.h"
#include "platform/platform.h"
#include "sound/audio_device.h"
#include "sound/engine_sound.h"

namespace {

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// rpm sweeping between 2000 and 11000 with a period of 3 s; load on and off.
EngineInput engine_at(double t, int32_t bike) {
  EngineInput in = {};
  in.rpm = 6500 + 4500 * std::sin(2 * M_PI * (t / 3 + bike * 0.13));
  in.torque = std::fmod(t + bike, 2.0) < 1.4 ? 100 : -100;
  in.position[0] = 10 + 7 * bike;
  in.velocity[2] = 40;
  return in;
}

// Seconds of CPU per second of sound for one bike of the class: blocks of
// 735 samples (a 60 Hz frame) through the synthesis alone.
double synthesis_cost(const char* bike_class, double seconds) {
  EngineSound s;
  if (!engine_sound_init(&s, nullptr, bike_class)) return -1;
  const int32_t block = SYNTH_RATE / 60;
  int32_t blocks = (int32_t)(seconds * 60);
  double start = now_seconds();
  for (int32_t b = 0; b < blocks; b++) {
    EngineInput in = engine_at(b / 60.0, 0);
    engine_sound_synthesize(&s, block, in.rpm, in.torque > 0 ? 1 : 0);
  }
  double cost = (now_seconds() - start) / seconds;
  engine_sound_release(&s);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int32_t i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = atof(argv[++i]);
  }
  // The game data beside this program.
  std::string self = argv[0];
  std::string dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  setenv("RT_HOME", dir.c_str(), 1);
  setenv("VOLG_LOGFILE", "", 1);
  platform_use_headless();
  // The output of the default sound card settings, mixed by the readback device.
  const int32_t rate = 22050, frames = rate / 64;
  if (!audio_open_readback(rate, frames)) {
    fprintf(stderr, "bench_engine_sound: can't open the readback device\n");
    return 1;
  }
  double c450 = synthesis_cost("450f", seconds);
  double c125 = synthesis_cost("125", seconds);
  if (c450 < 0 || c125 < 0) {
    fprintf(stderr, "bench_engine_sound: no voice\n");
    return 1;
  }
  printf("synthesis per bike: 450f %.3f ms, 125 %.3f ms of CPU per second of sound\n", c450 * 1e3,
         c125 * 1e3);

  // 20 bikes as the frame loop runs them: an update per 60 Hz frame, the
  // fragments mixed as the audio thread would.
  const int32_t BIKES = 20;
  static EngineSound bikes[BIKES];
  for (int32_t b = 0; b < BIKES; b++)
    if (!engine_sound_init(&bikes[b], nullptr, b % 2 ? "125" : "450f")) return 1;
  SoundListener listener = {};
  listener.right[0] = 1;
  int32_t frames_total = (int32_t)(seconds * 60);
  double update = 0, mix = 0;
  double fragments_owed = 0;
  for (int32_t f = 0; f < frames_total; f++) {
    double t0 = now_seconds();
    for (int32_t b = 0; b < BIKES; b++)
      engine_sound_run(&bikes[b], engine_at(f / 60.0, b), listener, 1.0);
    double t1 = now_seconds();
    fragments_owed += 64.0 / 60.0;
    int32_t bytes;
    for (; fragments_owed >= 1; fragments_owed -= 1) platform.audio->render(&bytes);
    double t2 = now_seconds();
    update += t1 - t0;
    mix += t2 - t1;
  }
  for (int32_t b = 0; b < BIKES; b++) engine_sound_release(&bikes[b]);
  audio_close();
  sound_tables_free();
  printf("20 bikes: engine updates %.2f%% of one core, mixing %.2f%% (%.0f s of sound)\n",
         update / seconds * 100, mix / seconds * 100, seconds);
  return 0;
}
