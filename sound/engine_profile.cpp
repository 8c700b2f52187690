// Engine sound profiles: the class defaults, the exhaust pipe taps and the
// ".braap" files that tune them.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/files.h"
#include "core/messages.h"
#include "sound/engine_sound.h"

namespace {

struct PipeValues {
  double length, spread, gain;
};
constexpr PipeValues FOUR_STROKE_PIPE = {5.0, 0.918, -0.85};
constexpr PipeValues TWO_STROKE_PIPE = {1.75, 0.3, -0.75};
// The pipe a ".braap" starts from: no resonance.
constexpr PipeValues NO_PIPE = {1.0, 1.0, 0.0};
// Taps longer than this would wrap the history.
constexpr double PIPE_MAX_LENGTH = 400.0;

// A null or empty class counts as four-stroke; otherwise a trailing 'f' decides. "250f" is
// four-stroke and "125" is not.
bool four_stroke_class(const char* bike_class) {
  if (!bike_class || !*bike_class) return true;
  return bike_class[strlen(bike_class) - 1] == 'f';
}

// The keyword at the start of text as a whole word; returns what follows it.
const char* keyword(const char* text, const char* word) {
  size_t n = strlen(word);
  if (strncmp(text, word, n) != 0) return nullptr;
  if (text[n] && !isspace((unsigned char)text[n])) return nullptr;
  return text + n;
}

// Finite numbers from text into out (at most max); returns how many.
int32_t read_numbers(const char* text, float* out, int32_t max) {
  int32_t n = 0;
  while (n < max) {
    char* end;
    double v = strtod(text, &end);
    if (end == text || !std::isfinite(v)) break;
    out[n++] = (float)v;
    text = end;
  }
  return n;
}

// The target keeps its value when the text has no finite number.
void read_number(const char* text, float* out) {
  float v;
  if (read_numbers(text, &v, 1) == 1) *out = v;
}

// Handles one ".braap" line: it cuts the comment at "#", skips leading space and matches keywords
// as whole words. Unknown lines are ignored.
void braap_line(SoundProfile* p, char* line) {
  if (char* hash = strchr(line, '#')) *hash = 0;
  while (isspace((unsigned char)*line)) line++;
  const char* rest;
  if ((rest = keyword(line, "pipe"))) {
    // Missing numbers take the four-stroke pipe and every tap.
    float v[3] = {(float)FOUR_STROKE_PIPE.length, (float)FOUR_STROKE_PIPE.spread,
                  (float)FOUR_STROKE_PIPE.gain};
    // Numbers that are missing keep the defaults, so "pipe 3" gives length 3 with the four-stroke
    // spread and gain.
    int32_t got = read_numbers(rest, v, 3);
    int32_t first = 0, last = PIPE_TAPS - 1;
    if (got == 3) {
      char* end;
      // The text is parsed again to step past the three numbers, because read_numbers does not
      // return where it stopped. A tap range is read only when all three numbers are present.
      for (int32_t skip = 0; skip < 3; skip++) strtod(rest, &end), rest = end;
      long a = strtol(rest, &end, 10);
      if (end != rest) {
        // The range is clamped to -1..PIPE_TAPS here, and set_pipe clamps it further to 0..15. A
        // last tap is read only when a first tap was given.
        first = (int32_t)std::max(-1L, std::min(a, (long)PIPE_TAPS));
        rest = end;
        long b = strtol(rest, &end, 10);
        if (end != rest) last = (int32_t)std::max(-1L, std::min(b, (long)PIPE_TAPS));
      }
    }
    set_pipe(p, v[0], v[1], v[2], first, last);
  } else if ((rest = keyword(line, "minrpm"))) {
    read_number(rest, &p->min_rpm);
  } else if ((rest = keyword(line, "lowtorque"))) {
    read_number(rest, &p->low_torque);
  } else if ((rest = keyword(line, "hightorque"))) {
    read_number(rest, &p->high_torque);
  } else if ((rest = keyword(line, "bias"))) {
    // Each "bias" or "scale" line replaces its whole list. A line with no numbers leaves the count
    // at 0 until braap_read restores a default.
    p->bias_count = read_numbers(rest, p->bias, SOUND_LIST_MAX);
  } else if ((rest = keyword(line, "scale"))) {
    p->scale_count = read_numbers(rest, p->scale, SOUND_LIST_MAX);
  } else if ((rest = keyword(line, "soundtable"))) {
    while (isspace((unsigned char)*rest)) rest++;
    char name[1024];
    // The table name is truncated to 1023 characters and trailing space is trimmed.
    snprintf(name, sizeof name, "%s", rest);
    size_t n = strlen(name);
    while (n > 0 && isspace((unsigned char)name[n - 1])) name[--n] = 0;
    // An empty or unknown table name keeps the current table and reports the name.
    const SoundTable* t = n > 0 ? sound_table_get(name) : nullptr;
    if (t)
      p->table = t;
    else
      print_messagef("Error reading '%.512s'", name);
  }
}

}  // namespace

void sound_profile_default(SoundProfile* p, const char* bike_class) {
  memset(p, 0, sizeof *p);
  bool four = four_stroke_class(bike_class);
  // The "50" class changes only the high torque, from 3.5 to 1.5.
  bool fifty = bike_class && strcmp(bike_class, "50") == 0;
  p->table = sound_table_get(four ? SOUND_TABLE_FOUR_STROKE : SOUND_TABLE_TWO_STROKE);
  p->pulses_per_rev = four ? 0.5f : 1.0f;
  p->low_torque = four ? -2.5f : -3.5f;
  p->high_torque = four ? 2.5f : fifty ? 1.5f : 3.5f;
  p->min_rpm = 1000;
  PipeValues pipe = four ? FOUR_STROKE_PIPE : TWO_STROKE_PIPE;
  set_pipe(p, pipe.length, pipe.spread, pipe.gain, 0, PIPE_TAPS - 1);
  p->bias[0] = 0;
  p->bias_count = 1;
  p->scale[0] = 1;
  p->scale_count = 1;
}

void pipe_defaults(const char* bike_class, double* length, double* spread, double* gain) {
  // Only the exact classes "250f" and "450f" choose the four-stroke pipe here. A null class gets
  // the two-stroke pipe, unlike sound_profile_default.
  bool four = bike_class && (strcmp(bike_class, "250f") == 0 || strcmp(bike_class, "450f") == 0);
  PipeValues pipe = four ? FOUR_STROKE_PIPE : TWO_STROKE_PIPE;
  *length = pipe.length;
  *spread = pipe.spread;
  *gain = pipe.gain;
}

void set_pipe(SoundProfile* p, double a, double b, double g, int32_t first, int32_t last) {
  // First is clamped to 0..15, and last to first..15, so at least one tap is always written.
  first = std::max(0, std::min(first, PIPE_TAPS - 1));
  last = std::max(first, std::min(last, PIPE_TAPS - 1));
  double m = std::min(a, b);
  int32_t n = last - first + 1;
  for (int32_t i = first; i <= last; i++) {
    double length = a;
    if (first < last) {
      double k = i - first, K = last - first;
      // Tap lengths fall from a at the first tap to a - m at the last, since (K + 1)*m/n = m. With
      // a=5, b=0.918 and taps 0..15, tap 0 is 5 and tap 15 is 5 - 0.918 = 4.082.
      length = a - (k + (k / K) * (k / K)) * m / n;
    }
    if (!(length > 0)) length = 0;  // also NaN
    if (length > PIPE_MAX_LENGTH) length = PIPE_MAX_LENGTH;
    // The round trip 2*length/SPEED_OF_SOUND is converted to samples and subtracted from
    // ENGINE_RING. Masking w + delay then reads the sample written that many samples ago.
    p->taps[i].delay = ENGINE_RING - (int32_t)std::lround(2 * length / SPEED_OF_SOUND * SYNTH_RATE);
    // The total gain is split evenly over the taps. A non-finite gain gives 0, and synthesis skips
    // a tap with gain 0.
    p->taps[i].gain = std::isfinite(g) ? (float)(g / n) : 0.0f;
  }
}

void braap_read(SoundProfile* p, DataFile* f) {
  // A ".braap" starts from the NO_PIPE values with gain 0, so the taps stay silent unless a "pipe"
  // line sets them. The lists start empty.
  set_pipe(p, NO_PIPE.length, NO_PIPE.spread, NO_PIPE.gain, 0, PIPE_TAPS - 1);
  p->bias_count = 0;
  p->scale_count = 0;
  char line[2048];
  while (data_read_line(f, line, sizeof line)) braap_line(p, line);
  // Each list keeps at least one entry, so the modulo by its count in start_cycle never divides by
  // zero.
  if (p->bias_count == 0) p->bias[p->bias_count++] = 0;
  if (p->scale_count == 0) p->scale[p->scale_count++] = 1;
}

bool braap_load(SoundProfile* p, const char* hint, const char* bike_class) {
  char name[1024];
  DataFile* f = nullptr;
  if (hint && *hint) {
    // Eight bytes are kept free so ".braap" and its terminator fit after a full-length stem.
    snprintf(name, sizeof name - 8, "%s", hint);
    char* slash = strrchr(name, '/');
    char* base = slash ? slash + 1 : name;  // cuts stay in the file name
    char* dot = strrchr(base, '.');
    if (dot) *dot = 0;
    size_t stem = strlen(name);
    // Tries the stem, then cuts it at each last "-" in the file name: "bikes/cr-250-red.png" tries
    // "bikes/cr-250-red.braap", then "bikes/cr-250.braap", then "bikes/cr.braap".
    for (;;) {
      strcpy(name + stem, ".braap");
      if ((f = data_open(name, "rb"))) break;
      name[stem] = 0;
      char* dash = strrchr(base, '-');
      if (!dash) break;
      *dash = 0;
      stem = (size_t)(dash - name);
    }
  }
  if (!f && bike_class) {
    // The class must equal one of these five names exactly, or no default file is tried.
    for (const char* c : {"50", "125", "250f", "250", "450f"}) {
      if (strcmp(bike_class, c) == 0) {
        snprintf(name, sizeof name, "@default%s.braap", c);
        f = data_open(name, "rb");
      }
    }
  }
  // Without a file the profile is not touched.
  if (!f) return false;
  braap_read(p, f);
  data_close(f);
  return true;
}
