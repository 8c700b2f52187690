// Sound tables and sample files: the two tables built into the program, the
// table file reader and the once-per-name caches.
#include "sound/sound_table.h"

#include <cmath>
#include <cstring>

#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"

namespace {

// A cache entry for a decoded sample file. Its samples stay allocated until sound_tables_free and
// may be shared by many cells.
struct SampleFile {
  const char* name;  // interned
  float* samples;
  int32_t count;
};

// Program-wide caches (see the header for their lifetime).
GrowArray<SoundTable*> tables;
// Both caches only grow; entries are released only by sound_tables_free.
GrowArray<SampleFile> sample_files;

constexpr int32_t BUILTIN_SAMPLES = 1024;

float* alloc_floats(int32_t count) {
  return (float*)mem_alloc_or_die((size_t)count * sizeof(float));
}

SoundTable* table_alloc(const char* name, int32_t rows, int32_t columns) {
  SoundTable* t = (SoundTable*)mem_alloc_zeroed(1, sizeof(SoundTable));
  if (!t) fatal_out_of_memory();
  t->name = intern_string(name);
  t->rows = rows;
  t->columns = columns;
  t->cells = (SoundCell*)mem_alloc_zeroed((size_t)rows * (size_t)columns, sizeof(SoundCell));
  if (!t->cells) fatal_out_of_memory();
  return t;
}

// The built-in tables: one row, load 0 and load 1, each a 1024-sample cycle.
// Column 0 is column 1 at a quarter of its level. The table owns them.
SoundTable* builtin_table(bool four_stroke) {
  const char* name = four_stroke ? SOUND_TABLE_FOUR_STROKE : SOUND_TABLE_TWO_STROKE;
  float* loud = alloc_floats(BUILTIN_SAMPLES);
  float* quiet = alloc_floats(BUILTIN_SAMPLES);
  for (int32_t i = 0; i < BUILTIN_SAMPLES; i++) {
    double x = i / (double)(BUILTIN_SAMPLES - 1);
    // x runs from 0 to 1 over the cycle. The four-stroke cycle carries a rectified sine centred on
    // zero throughout.
    double v = four_stroke ? (std::fabs(std::sin(3 * M_PI * x + 0.5246)) - 0.5) * 0.5 : 0;
    // A burst in the first quarter decays linearly to zero at x = 0.25. It is one sine cycle for
    // two-stroke and two cycles for four-stroke.
    if (x < 0.25) v += std::sin((four_stroke ? 16 : 8) * M_PI * x) * (1 - 4 * x);
    loud[i] = (float)v;
    quiet[i] = (float)(v * 0.25);
  }
  SoundTable* t = table_alloc(name, 1, 2);
  // Freed by sound_table_destroy; samples of cells read from files belong to the sample-file cache
  // instead.
  t->own_samples[0] = quiet;
  t->own_samples[1] = loud;
  t->cells[0] = SoundCell{quiet, BUILTIN_SAMPLES, 1, nullptr, 0, 0, 0};
  t->cells[1] = SoundCell{loud, BUILTIN_SAMPLES, 1, nullptr, 0, 0, 1};
  return t;
}

const SoundTable* find_table(const char* name) {
  for (int32_t i = 0; i < tables.count; i++)
    if (strcmp(tables.data[i]->name, name) == 0) return tables.data[i];
  return nullptr;
}

// Whole signed 16-bit little-endian samples; a trailing odd byte is ignored.
// A failed growth of the buffer stops the file (it counts as unreadable).
bool read_samples(const char* name, float** out, int32_t* count) {
  DataFile* f = data_open(name, "rb");
  if (!f) return false;
  int32_t n = 0, capacity = 0;
  float* samples = nullptr;
  uint8_t buf[4096];
  bool ok = true;
  size_t got;
  while (ok && (got = data_read(f, buf, sizeof buf)) >= 2) {
    for (size_t i = 0; i + 1 < got; i += 2) {
      if (n == capacity) {
        // Capacity doubles from 8192. Growth past SAMPLE_FILE_MAX_SAMPLES is refused like a failed
        // allocation.
        int32_t bigger = capacity ? capacity * 2 : 8192;
        float* grown = bigger <= SAMPLE_FILE_MAX_SAMPLES
                           ? (float*)mem_realloc(samples, (size_t)bigger * sizeof(float))
                           : nullptr;
        if (!grown) {
          ok = false;
          break;
        }
        samples = grown;
        capacity = bigger;
      }
      // Example: bytes 0x00 0x80 form -32768 and give -1.0.
      samples[n++] = (float)(int16_t)(buf[i] | buf[i + 1] << 8) / 32768.0f;
    }
    if (got & 1) break;  // an odd byte can only be the last one
  }
  data_close(f);
  // A file with no whole sample also counts as unreadable.
  if (!ok || n == 0) {
    mem_free(samples);
    return false;
  }
  *out = samples;
  *count = n;
  return true;
}

bool read_cell(DataFile* f, SoundTable* t, int32_t row, int32_t column) {
  SoundCell& cell = t->cells[row * t->columns + column];
  int32_t remap[SOUND_TABLE_MAX_REMAP];
  int32_t remap_count = 0;
  for (;;) {
    int32_t v;
    // The remap list ends at -1. A missing number, or one more entry than SOUND_TABLE_MAX_REMAP,
    // fails the cell.
    if (data_scanf(f, " %d", &v) != 1 || (v != -1 && remap_count == SOUND_TABLE_MAX_REMAP)) {
      print_messagef("(%d, %d) Bad remap entry", row, column);
      return false;
    }
    if (v == -1) break;
    remap[remap_count++] = v;
  }
  float period;
  char sample_name[1024];
  // This failure prints no message, unlike the others in this function.
  if (data_scanf(f, " %f %1023s", &period, sample_name) != 2) return false;
  // A non-finite period or one below 1 becomes 1; larger ones are capped at
  // SOUND_TABLE_MAX_PERIOD.
  cell.period = std::isfinite(period) && period >= 1
                    ? (int32_t)std::fmin(period, (float)SOUND_TABLE_MAX_PERIOD)
                    : 1;
  if (remap_count > 0) {
    cell.remap = (int32_t*)mem_alloc_or_die((size_t)remap_count * sizeof(int32_t));
    for (int32_t i = 0; i < remap_count; i++)
      cell.remap[i] = (remap[i] % cell.period + cell.period) % cell.period;
    cell.remap_count = remap_count;
  }
  // If this fails, the remap stays in the cell and sound_table_destroy frees it.
  cell.samples = sample_file_get(sample_name, &cell.count);
  if (!cell.samples) {
    print_messagef("(%d, %d) Error reading '%.512s'", row, column, sample_name);
    return false;
  }
  return true;
}

}  // namespace

const float* sample_file_get(const char* name, int32_t* count) {
  // Linear search by exact name. A failed read is not cached, so a later call tries the file
  // again.
  for (int32_t i = 0; i < sample_files.count; i++) {
    if (strcmp(sample_files.data[i].name, name) == 0) {
      *count = sample_files.data[i].count;
      return sample_files.data[i].samples;
    }
  }
  float* samples;
  int32_t n;
  if (!read_samples(name, &samples, &n)) return nullptr;
  if (!grow_push(sample_files, SampleFile{intern_string(name), samples, n})) fatal_out_of_memory();
  *count = n;
  return samples;
}

SoundTable* sound_table_read(DataFile* f, const char* name) {
  int32_t rows = 0, columns = 0;
  // The product limit is checked by division, so rows * columns cannot overflow.
  if (data_scanf(f, " SOUNDTABLE %d %d", &rows, &columns) != 2 || rows < 1 || columns < 1 ||
      rows > SOUND_TABLE_MAX_CELLS || columns > SOUND_TABLE_MAX_CELLS / rows)
    return nullptr;
  SoundTable* t = table_alloc(name, rows, columns);
  float value;
  bool ok = true;
  // One value per row, then one per column, both copied into every cell of that row or column.
  // Then come the cells, row by row.
  for (int32_t r = 0; ok && r < rows; r++) {
    ok = data_scanf(f, " %f", &value) == 1 && std::isfinite(value);
    for (int32_t c = 0; ok && c < columns; c++) t->cells[r * columns + c].row_value = value;
  }
  for (int32_t c = 0; ok && c < columns; c++) {
    ok = data_scanf(f, " %f", &value) == 1 && std::isfinite(value);
    for (int32_t r = 0; ok && r < rows; r++) t->cells[r * columns + c].column_value = value;
  }
  for (int32_t r = 0; ok && r < rows; r++) {
    for (int32_t c = 0; ok && c < columns; c++) ok = read_cell(f, t, r, c);
  }
  if (!ok) {
    sound_table_destroy(t);
    return nullptr;
  }
  return t;
}

void sound_table_destroy(SoundTable* t) {
  if (!t) return;
  // Only remaps, cells and built-in samples are freed here; file samples stay in their cache.
  for (int32_t i = 0; i < t->rows * t->columns; i++) mem_free(t->cells[i].remap);
  mem_free(t->cells);
  mem_free(t->own_samples[0]);
  mem_free(t->own_samples[1]);
  mem_free(t);
}

const SoundTable* sound_table_get(const char* name) {
  if (const SoundTable* t = find_table(name)) return t;
  SoundTable* t = nullptr;
  // The built-in names never open a file.
  if (strcmp(name, SOUND_TABLE_FOUR_STROKE) == 0 || strcmp(name, SOUND_TABLE_TWO_STROKE) == 0) {
    t = builtin_table(strcmp(name, SOUND_TABLE_FOUR_STROKE) == 0);
  } else {
    DataFile* f = data_open(name, "rb");
    if (!f) return nullptr;
    t = sound_table_read(f, name);
    data_close(f);
    // Failures are not cached, so the next call tries again.
    if (!t) return nullptr;
  }
  if (!grow_push(tables, t)) fatal_out_of_memory();
  return t;
}

void sound_tables_free() {
  // Tables go first because their cells point into the sample-file cache.
  for (int32_t i = 0; i < tables.count; i++) sound_table_destroy(tables.data[i]);
  grow_free(tables);
  for (int32_t i = 0; i < sample_files.count; i++) mem_free(sample_files.data[i].samples);
  grow_free(sample_files);
}
