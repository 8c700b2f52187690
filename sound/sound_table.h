// Engine sound tables: short recordings of engine cycles arranged by engine
// speed (rows) and load (columns), and the raw sample files they are made of.
//
// Table file (text, read token by token):
//   SOUNDTABLE rows columns
//   one row value per row (engine speed in rpm, ascending)
//   one column value per column (load 0..1, ascending)
//   per row, per column: remap integers ended by -1, then the period (engine
//   cycles in the recording) and the sample file name.
// Sample file: raw signed 16-bit little-endian mono samples at 44100 Hz.
//
// Lifetime of the program-wide lists: a table is loaded once per name (and
// the two built-in tables are made on first use), a sample file once per
// name; both stay until sound_tables_free at shutdown. Tables are never
// changed after loading, so profiles hold plain pointers to them.
#pragma once

#include <cstdint>

struct DataFile;

constexpr int32_t SYNTH_RATE = 44100;       // samples per second of the synthesis
constexpr double SPEED_OF_SOUND = 1140.63;  // ft/s

// Names of the tables built into the program.
#define SOUND_TABLE_FOUR_STROKE "default_four_stroke"
#define SOUND_TABLE_TWO_STROKE "default_two_stroke"

// Limits that keep a damaged file from asking for absurd amounts of memory.
constexpr int32_t SOUND_TABLE_MAX_CELLS = 4096;
constexpr int32_t SOUND_TABLE_MAX_REMAP = 4096;
constexpr int32_t SOUND_TABLE_MAX_PERIOD = 65536;
constexpr int32_t SAMPLE_FILE_MAX_SAMPLES = 1 << 22;

struct SoundCell {
  const float* samples;  // -1..1, shared with the sample file cache
  int32_t count;         // > 0
  int32_t period;        // engine cycles in the recording, >= 1
  int32_t* remap;        // entries already reduced modulo period, or nullptr
  int32_t remap_count;
  float row_value;     // engine speed of the row (rpm)
  float column_value;  // load of the column (0..1)
};

struct SoundTable {
  const char* name;  // interned
  int32_t rows, columns;
  SoundCell* cells;       // rows x columns, row-major
  float* own_samples[2];  // built-in tables: their waveforms (else nullptr)
};

inline const SoundCell& sound_table_cell(const SoundTable* t, int32_t row, int32_t column) {
  return t->cells[row * t->columns + column];
}

// The table of that name: already loaded, one of the built-in tables, or
// read now from the file of that name. nullptr when it cannot be read (the
// reason is printed: "(%d, %d) Error reading '%.512s'" for a sample file,
// "(%d, %d) Bad remap entry"; a missing or malformed table file prints
// nothing here, its user says so).
const SoundTable* sound_table_get(const char* name);

// Reads a table from an open stream (the table is not listed; tests and the
// fuzz target). nullptr on any fault, with the message as above.
SoundTable* sound_table_read(DataFile* file, const char* name);
void sound_table_destroy(SoundTable* table);

// The sample file of that name, loaded once; nullptr when it is missing,
// empty or unreadable. count receives the number of samples.
const float* sample_file_get(const char* name, int32_t* count);

// Frees every table and sample file (shutdown, and tests).
void sound_tables_free();
