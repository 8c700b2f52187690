// Engine sounds of the game data: for each engine class a ".braap" file, its
// sound table and the table's raw 16-bit sample files, all packed into
// "sounds.saf".
//
// Each cell of a table holds CELL_CYCLES engine cycles at its row's engine
// speed, so that the program plays it at its own pitch there. The cycles
// come from a small physical picture of a single-cylinder engine heard at
// the exhaust:
// - the firing: the exhaust valve or port opens and a pressure pulse leaves
//   the cylinder, a strong low bump followed by the ringing of the exhaust
//   (two damped resonances, higher and sharper for the two-strokes);
// - exhaust noise: turbulent flow behind the pulse, growing with load;
// - a mechanical floor: a little broadband noise, and for the four-strokes
//   the valve train's ticks at the valve events.
// Every cycle varies a little in strength and in its noise (no two
// combustions are alike) and the closed-throttle column fires weakly, now and
// then hardly at all.
// Pulses are wrapped around the end of a cell so that it loops without a
// seam. Everything comes from a fixed integer noise source: the same bytes
// on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/datagen.h"

bool dg_pack(const char* out_dir, const char* archive, const char* const* assets, int32_t count);

namespace {

constexpr double RATE = 44100;
constexpr int32_t ROWS = 6;
constexpr int32_t COLUMNS = 3;  // loads 0, 0.5, 1
constexpr int32_t CELL_CYCLES = 2;
// Peak of the loudest cell: the exhaust pipe's feedback adds to it.
constexpr double PEAK = 0.7;

struct EngineClass {
  const char* name;  // class, as in "@default<class>.braap"
  bool four_stroke;
  double idle_rpm, top_rpm;  // the rows span these
  double ring_hz, ring2_hz;  // exhaust resonances (first, second)
  double decay_ms;           // of the ringing
  double noise_hz;           // corner of the exhaust noise
  // The ".braap" tuning.
  const char* pipe;
  const char* bias;
  const char* scale;
  double min_rpm, low_torque, high_torque;
};

const EngineClass CLASSES[] = {
    {"50", false, 1500, 14000, 560, 2300, 2.0, 5000, "1.4 0.25 -0.7 0 15", "0 12 -8 -4", "1", 1200,
     -1, 3},
    {"125", false, 1500, 14000, 430, 1800, 2.4, 4200, "1.75 0.3 -0.75 0 15", "0 10 -6 -4", "1",
     1200, -2, 7},
    {"250", false, 1200, 11000, 320, 1300, 2.8, 3500, "2.2 0.4 -0.78 0 15", "0 10 -6 -4",
     "1 1.003 0.997 1", 1100, -2.5, 12},
    {"250f", true, 1500, 13500, 240, 950, 3.2, 3000, "3.8 1.0 -0.6 0 15", "0 35 -20 -15",
     "1 1.004 0.996 1", 1300, -3.5, 10},
    {"450f", true, 1200, 12500, 170, 700, 3.8, 2600, "4.5 1.2 -0.6 0 15", "0 45 -30 -15",
     "1 1.005 0.995 1", 1100, -5, 15},
};

// A fixed integer noise source (xorshift32) with values in -1..1.
struct Noise {
  uint32_t state;
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (double)state / 2147483648.0 - 1.0;
  }
};

double row_rpm(const EngineClass& c, int32_t row) {
  return c.idle_rpm * std::pow(c.top_rpm / c.idle_rpm, row / (double)(ROWS - 1));
}

double column_load(int32_t column) { return column / (double)(COLUMNS - 1); }

// One cell: CELL_CYCLES cycles at rpm and load.
std::vector<double> cell_signal(const EngineClass& c, double rpm, double load, uint32_t seed) {
  double cycles_per_second = rpm / 60 * (c.four_stroke ? 0.5 : 1.0);
  int32_t n = (int32_t)std::lround(CELL_CYCLES * RATE / cycles_per_second);
  double cycle = (double)n / CELL_CYCLES;
  std::vector<double> out((size_t)n, 0.0);
  Noise noise{seed * 2654435761u + 12345u};
  for (int32_t i = 0; i < 8; i++) noise.next();
  double tau = c.decay_ms * 0.001;
  double fire = c.four_stroke ? 0.6 + 0.4 * load : 0.55 + 0.45 * load;
  double phase2 = noise.next() * 0.5;
  for (int32_t k = 0; k < CELL_CYCLES; k++) {
    double strength = fire * (1 + 0.08 * noise.next());
    // A closed throttle misses a firing now and then.
    if (load == 0 && noise.next() > 0.5) strength *= 0.6;
    double start = k * cycle;
    double width = std::min(cycle * 0.3, RATE * 0.004);  // the pressure bump
    // The pulse and its ringing, wrapped around the cell.
    int32_t length = std::min((int32_t)(RATE * tau * 8), n * 2);
    // The flow noise is mostly alike from cycle to cycle (the same port
    // and pipe shape it), partly new each time.
    Noise alike{seed * 40503u + 7u};
    double low = 0, low_alike = 0;
    for (int32_t j = 0; j < length; j++) {
      double t = j / RATE;
      double v = 0;
      if (j < width) v += 0.8 * std::sin(M_PI * j / width);
      v += std::exp(-t / tau) * std::sin(2 * M_PI * c.ring_hz * t);
      v += 0.45 * std::exp(-t / (tau * 0.5)) * std::sin(2 * M_PI * c.ring2_hz * t + phase2);
      // Exhaust noise behind the pulse: low-passed, stronger with load.
      double a = 1 - std::exp(-2 * M_PI * c.noise_hz / RATE);
      low += a * (noise.next() - low);
      low_alike += a * (alike.next() - low_alike);
      v += (0.3 + 0.5 * load) * std::exp(-t / (tau * 2.5)) * (1.6 * low_alike + 0.6 * low);
      out[(size_t)(((int64_t)std::lround(start) + j) % n)] += strength * v;
    }
    // Valve train: a tick as the exhaust valve closes and the intake opens.
    if (c.four_stroke) {
      for (double at : {0.38, 0.62}) {
        int32_t p = (int32_t)std::lround(start + at * cycle);
        for (int32_t j = 0; j < 40; j++)
          out[(size_t)((p + j) % n)] += 0.05 * std::exp(-j / 8.0) * std::sin(j * 1.9);
      }
    }
  }
  // Mechanical floor; no steady pressure at the listener (no DC).
  double mean = 0;
  for (double& v : out) {
    v += 0.02 * noise.next();
    mean += v / n;
  }
  for (double& v : out) v -= mean;
  return out;
}

bool write_samples(const char* out_dir, const char* name, const std::vector<double>& x,
                   double gain) {
  FILE* f = dg_create(out_dir, name);
  if (!f) return false;
  std::vector<uint8_t> bytes(x.size() * 2);
  for (size_t i = 0; i < x.size(); i++) {
    long v = std::lround(x[i] * gain * 32767);
    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    bytes[2 * i] = (uint8_t)(v & 255);
    bytes[2 * i + 1] = (uint8_t)((v >> 8) & 255);
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The class's table, sample files and ".braap"; appends their names.
bool write_class(const char* out_dir, const EngineClass& c, int32_t class_index,
                 std::vector<std::string>* names) {
  std::vector<double> cells[ROWS][COLUMNS];
  double peak = 0;
  for (int32_t r = 0; r < ROWS; r++) {
    for (int32_t col = 0; col < COLUMNS; col++) {
      uint32_t seed = (uint32_t)(class_index * 100 + r * COLUMNS + col + 1);
      cells[r][col] = cell_signal(c, row_rpm(c, r), column_load(col), seed);
      for (double v : cells[r][col]) peak = std::max(peak, std::fabs(v));
    }
  }
  char name[256], table_name[256];
  snprintf(table_name, sizeof table_name, "default%s.soundtable", c.name);
  FILE* table = dg_create(out_dir, table_name);
  if (!table) return false;
  fprintf(table, "SOUNDTABLE %d %d\n", ROWS, COLUMNS);
  for (int32_t r = 0; r < ROWS; r++) fprintf(table, "%.0f\n", row_rpm(c, r));
  for (int32_t col = 0; col < COLUMNS; col++) fprintf(table, "%g\n", column_load(col));
  bool ok = true;
  for (int32_t r = 0; ok && r < ROWS; r++) {
    for (int32_t col = 0; ok && col < COLUMNS; col++) {
      snprintf(name, sizeof name, "default%s_r%dc%d.raw", c.name, r, col);
      fprintf(table, "-1 %d @%s\n", CELL_CYCLES, name);
      ok = write_samples(out_dir, name, cells[r][col], PEAK / peak);
      names->push_back(std::string("@") + name);
    }
  }
  ok = fclose(table) == 0 && ok;
  names->push_back(std::string("@") + table_name);

  snprintf(name, sizeof name, "default%s.braap", c.name);
  FILE* braap = dg_create(out_dir, name);
  if (!braap) return false;
  fprintf(braap,
          "# Engine sound of the \"%s\" class, %s (written by rt_datagen).\n"
          "soundtable @%s\n"
          "pipe %s  # length, spread, gain, first and last tap\n"
          "minrpm %g\n"
          "lowtorque %g\n"
          "hightorque %g\n"
          "bias %s\n"
          "scale %s\n",
          c.name, c.four_stroke ? "single-cylinder four-stroke" : "single-cylinder two-stroke",
          table_name, c.pipe, c.min_rpm, c.low_torque, c.high_torque, c.bias, c.scale);
  names->push_back(std::string("@") + name);
  return fclose(braap) == 0 && ok;
}

}  // namespace

bool datagen_sounds(const char* out_dir) {
  std::vector<std::string> names;
  int32_t index = 0;
  for (const EngineClass& c : CLASSES)
    if (!write_class(out_dir, c, index++, &names)) return false;
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  return dg_pack(out_dir, "sounds.saf", list.data(), (int32_t)list.size());
}
