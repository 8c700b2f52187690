// The robots' learned racing lines: pieces of line recorded from
// riders, one store of SEGMENT_SLOTS pieces per section of the lap (the
// LineDatabase), their statistics from robot runs, the cost of a piece under
// each choice mode, the linking rule between pieces of consecutive sections,
// the chain planner and the best-lap plans, pruning of crowded sections, and
// the per-skill "ct03" lines files.
//
// Sections: the track's split gates cut the lap; the first lap has
// first_section_count sections, every normal lap normal_section_count. A
// running section index k wraps to k (k < first) or first + (k - first) mod
// normal.
//
// Lifetime: `line_db` is program-wide; lines_allocate sizes it from the
// timing counts when a session loads its track, session reset saves (with
// learning on), clears and loads it again; lines_free at session end.
#pragma once

#include <cstdint>

struct DataFile;
struct TimingData;

constexpr int32_t SEGMENT_SLOTS = 45;
// Points are sampled every this many ticks.
constexpr int32_t LINE_POINT_TICKS = 32;
// "no time" in the statistics.
constexpr int32_t LINE_NO_TIME = 1000000;
// Cost of an unreachable chain.
constexpr int32_t CHAIN_UNREACHABLE = 100000000;
// Statistics limits of the file reader.
constexpr int32_t LINE_SUM_LIMIT = 100000000;
constexpr int32_t LINE_COUNT_LIMIT = 65535;
constexpr int32_t LINE_MODES = 3;  // plans for choice modes 0, 1, 2

struct LinePoint {
  float x, y, z;
  float speed;  // negative = airborne
  float lean;
};

struct LineSegment {
  LinePoint* points;  // owned, nullptr when empty
  int32_t point_count;
  int32_t first_time;
  int32_t total_time;
  int32_t tested;
  int32_t best_first;
  int32_t best_total;
  int32_t sum_first;
  int32_t sum_total;
  int32_t crashes;
  int32_t last_picked;  // not stored in files
  int32_t id;
};

struct LineDatabase {
  LineSegment* slots;  // section_count * SEGMENT_SLOTS, nullptr when none
  int32_t first_section_count;
  int32_t normal_section_count;
  int32_t section_count;       // first + normal
  int32_t* plans[LINE_MODES];  // one id per section
  int32_t next_id;             // id counter (incremented before each use)
  char file_name[512];         // lines file read for this track ("" when none)
};

extern LineDatabase line_db;

// ---------------------------------------------------------------- store

// Sizes the database for the timing's required counts: every slot empty, the
// plans zero, the id counter 0. No sections when timing is missing or off.
void lines_allocate(LineDatabase* db, const TimingData* timing);
// Every piece freed and the store released.
void lines_free(LineDatabase* db);
// Frees every piece; slots empty, plans zero (the store stays sized).
void lines_clear(LineDatabase* db);
bool lines_exist(const LineDatabase* db);

// The wrapped section index of running section k (-1 when there are no sections).
int32_t lines_wrap_section(const LineDatabase* db, int32_t k);
// Slot j of wrapped section s (nullptr when out of range).
LineSegment* lines_slot(const LineDatabase* db, int32_t section, int32_t j);
// Occupied slots of wrapped section s.
int32_t lines_occupied(const LineDatabase* db, int32_t section);
// The slot holding piece id in wrapped section s, or nullptr.
LineSegment* lines_find_id(const LineDatabase* db, int32_t section, int32_t id);

// Number of split gates among the first n positions of the gate sequence.
int32_t section_of(const TimingData* timing, int32_t n);

void segment_clear(LineSegment* seg);
// Copies points into the slot as a newly accepted piece (statistics reset,
// next id). Fatal when memory runs out.
void segment_store(LineDatabase* db, LineSegment* seg, const LinePoint* points, int32_t count,
                   int32_t first_time, int32_t total_time);

// ---------------------------------------------------------------- costs

// Expected cost E of an occupied slot, in ticks.
int32_t segment_expected_cost(const LineSegment* seg);
// The slot of a full section to evict (index 0..44).
int32_t choose_eviction_victim(const LineDatabase* db, int32_t section);
// Cost of a piece under choice mode 0..3 (ticks, truncated).
int32_t segment_cost(const LineSegment* seg, int32_t mode);
// Whether b (next section) links after a.
bool segments_link(const LineSegment* a, const LineSegment* b);
// Circle through three ground-plane points (x, z): centre; false (centre
// 1e6 out along the first bisector) when the bisectors are parallel.
bool circle_through(double x0, double z0, double x1, double z1, double x2, double z2, double* cx,
                    double* cz);

// Result of the chain planner: cost[i][j] from start piece i of section
// `start` to piece j of the section after the window, and best
// predecessors per section of the window for backtracking.
struct ChainResult {
  int32_t start, count, mode;
  int32_t cost[SEGMENT_SLOTS][SEGMENT_SLOTS];
  // pred[n][i][j]: for window step n (1..count), the piece of section
  // start + n - 1 before piece j of section start + n on the best chain
  // from start piece i; 255 = none.
  uint8_t* pred;  // count * 45 * 45, owned
};
// Runs the planner over `count` sections from running section `start`.
// Returns false (result unusable) without sections or memory.
bool chain_costs(const LineDatabase* db, int32_t start, int32_t count, int32_t mode,
                 ChainResult* out);
void chain_free(ChainResult* r);

// The three plans (modes 0, 1, 2).
void plan_best_laps(LineDatabase* db);
// "Analyzing lines": thins first-lap sections with 44 or more pieces.
void prune_crowded_sections(LineDatabase* db);

// ---------------------------------------------------------------- files

// "lines_novice", "lines_amateur", "lines_expert" for skill 0, 1, 2.
const char* lines_file_name(int32_t skill);
// Reads a "ct03" stream into the (allocated, cleared) database; false when
// the header or the section count does not fit (the database stays empty).
bool lines_read(LineDatabase* db, DataFile* file);
bool lines_write(const LineDatabase* db, DataFile* file);
// Reads "@<track>/<skill file>"; remembers the name for lines_save.
bool lines_load(LineDatabase* db, const char* track_name, int32_t skill);
// Writes the database back to the file it was read from (nothing when none).
bool lines_save(const LineDatabase* db);
// Writes the database to a named file ("@..." or a path).
bool lines_save_as(const LineDatabase* db, const char* name);
