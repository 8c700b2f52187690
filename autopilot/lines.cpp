// The LineDatabase: slots, costs, linking, the chain planner, best-lap plans,
// pruning and the "ct03" lines files.
#include "autopilot/lines.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/mem.h"
#include "core/program.h"
#include "platform/log.h"
#include "track/timing.h"

// Holds line_db, the store of recorded pieces: each section has SEGMENT_SLOTS slots, and the
// sections are the first lap's followed by one normal lap, with later laps wrapped onto the normal
// ones by lines_wrap_section. Pieces enter through segment_store or lines_read and carry ride
// statistics that the cost functions turn into tick costs. chain_costs runs a dynamic programme
// over linked pieces across consecutive sections, and plan_best_laps uses it to write, per mode,
// the planned piece id for every section into db->plans. lines_allocate must run first; most calls
// return early or fail on a database without slots.
LineDatabase line_db;

namespace {

// Converts tick counts to seconds for logs and sets segment_cost's crash penalty of 5/TICK = 640
// ticks.
constexpr double TICK = 1.0 / 128;
constexpr int32_t FIVE_SECONDS = 640;  // round(5 / TICK_SECONDS)
// Marks pred cells that no chain reached.
constexpr uint8_t NO_PRED = 255;

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Bit length of v (0 for 0).
int32_t bit_length(uint32_t v) {
  // For example 5 gives 3 and 8 gives 4.
  int32_t n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

double dist2_xz(const LinePoint& a, const LinePoint& b) {
  // Height y is ignored; only the ground plane counts.
  double dx = (double)a.x - b.x, dz = (double)a.z - b.z;
  return dx * dx + dz * dz;
}

// Proper intersection of segments p1-p2 and q1-q2 in the ground plane.
double cross(double ax, double az, double bx, double bz, double cx, double cz) {
  // Sign of the cross product of a->b and a->c: positive and negative put c on opposite sides,
  // zero means collinear.
  return (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
}
bool segments_cross(const LinePoint& p1, const LinePoint& p2, const LinePoint& q1,
                    const LinePoint& q2) {
  double d1 = cross(p1.x, p1.z, p2.x, p2.z, q1.x, q1.z);
  double d2 = cross(p1.x, p1.z, p2.x, p2.z, q2.x, q2.z);
  double d3 = cross(q1.x, q1.z, q2.x, q2.z, p1.x, p1.z);
  double d4 = cross(q1.x, q1.z, q2.x, q2.z, p2.x, p2.z);
  // Both pairs need strictly opposite signs, so touching ends or collinear overlap do not count as
  // crossing.
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

bool paths_cross(const LineSegment* a, const LineSegment* b) {
  // Tests every pair of consecutive-point segments, so cost grows with the product of the two
  // point counts.
  for (int32_t i = 0; i + 1 < a->point_count; i++)
    for (int32_t j = 0; j + 1 < b->point_count; j++)
      if (segments_cross(a->points[i], a->points[i + 1], b->points[j], b->points[j + 1]))
        return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- store

void segment_clear(LineSegment* seg) {
  mem_free(seg->points);
  memset(seg, 0, sizeof *seg);
  // Times start at LINE_NO_TIME so the first credited ride becomes best_first/best_total through
  // the min comparisons; id 0 makes the piece unfindable.
  seg->first_time = LINE_NO_TIME;
  seg->total_time = LINE_NO_TIME;
  seg->best_first = LINE_NO_TIME;
  seg->best_total = LINE_NO_TIME;
}

void lines_allocate(LineDatabase* db, const TimingData* timing) {
  // Drops previous content while keeping file_name; inactive timing or invalid lap counts leave
  // the database empty.
  lines_free(db);
  if (!timing || !timing->active) return;
  int32_t first = timing->first_lap_required, normal = timing->normal_lap_required;
  if (first < 0 || normal <= 0) return;
  int32_t sections = first + normal;
  // Section-major layout: slot j of section s is at s * SEGMENT_SLOTS + j.
  db->slots = (LineSegment*)mem_alloc_zeroed((size_t)sections * SEGMENT_SLOTS, sizeof(LineSegment));
  if (!db->slots) fatal_out_of_memory();
  for (int32_t m = 0; m < LINE_MODES; m++) {
    db->plans[m] = (int32_t*)mem_alloc_zeroed((size_t)sections, sizeof(int32_t));
    if (!db->plans[m]) fatal_out_of_memory();
  }
  db->first_section_count = first;
  db->normal_section_count = normal;
  db->section_count = sections;
  // Clearing sets the LINE_NO_TIME sentinels that zeroed memory lacks.
  for (int32_t i = 0; i < sections * SEGMENT_SLOTS; i++) segment_clear(&db->slots[i]);
  db->next_id = 0;
}

// Keeps the allocation; zeroed plans name no piece, since id 0 is never found.
void lines_clear(LineDatabase* db) {
  if (!db->slots) return;
  for (int32_t i = 0; i < db->section_count * SEGMENT_SLOTS; i++) segment_clear(&db->slots[i]);
  for (int32_t m = 0; m < LINE_MODES; m++)
    if (db->plans[m]) memset(db->plans[m], 0, sizeof(int32_t) * (size_t)db->section_count);
}

void lines_free(LineDatabase* db) {
  lines_clear(db);
  mem_free(db->slots);
  for (int32_t m = 0; m < LINE_MODES; m++) mem_free(db->plans[m]);
  char name[sizeof db->file_name];
  // The file name survives the wipe, so lines_save after reallocation still targets the last
  // loaded file.
  memcpy(name, db->file_name, sizeof name);
  memset(db, 0, sizeof *db);
  memcpy(db->file_name, name, sizeof name);
}

bool lines_exist(const LineDatabase* db) { return db->slots && db->section_count > 0; }

// With 3 first-lap and 5 normal sections, 0..2 map to themselves and 10 maps to 3 + 7 % 5 = 5; a
// negative k or missing database gives -1.
int32_t lines_wrap_section(const LineDatabase* db, int32_t k) {
  if (!lines_exist(db) || k < 0) return -1;
  int32_t f = db->first_section_count;
  if (k < f) return k;
  return f + (k - f) % db->normal_section_count;
}

LineSegment* lines_slot(const LineDatabase* db, int32_t section, int32_t j) {
  if (!lines_exist(db) || section < 0 || section >= db->section_count || j < 0 ||
      j >= SEGMENT_SLOTS)
    return nullptr;
  // Bad indices, including the -1 from lines_wrap_section, give nullptr, which callers can pass on
  // to lines_find_id.
  return &db->slots[section * SEGMENT_SLOTS + j];
}

int32_t lines_occupied(const LineDatabase* db, int32_t section) {
  int32_t n = 0;
  for (int32_t j = 0; j < SEGMENT_SLOTS; j++) {
    const LineSegment* s = lines_slot(db, section, j);
    if (s && s->point_count > 0) n++;
  }
  return n;
}

LineSegment* lines_find_id(const LineDatabase* db, int32_t section, int32_t id) {
  // 0 is the empty id in picked and plans, so it never matches.
  if (id == 0) return nullptr;
  for (int32_t j = 0; j < SEGMENT_SLOTS; j++) {
    LineSegment* s = lines_slot(db, section, j);
    if (s && s->point_count > 0 && s->id == id) return s;
  }
  return nullptr;
}

int32_t section_of(const TimingData* timing, int32_t n) {
  // Counts split positions strictly before n. For n = 21 with first_lap_count 10, normal_lap_count
  // 8, first_lap_required 3 and normal_lap_required 2: rest 11 gives 3 + 1*2 plus splits at
  // positions 10..12. The result is unwrapped.
  if (!timing || n <= 0) return 0;
  int32_t fp = timing->first_lap_count, np = timing->normal_lap_count;
  auto splits = [&](int32_t from, int32_t to) {  // positions from..to-1
    int32_t c = 0;
    for (int32_t p = from; p < to; p++)
      if (timing_position_splits(timing, p)) c++;
    return c;
  };
  if (n <= fp || np <= 0) return splits(0, n < fp ? n : fp);
  int32_t rest = n - fp;
  return timing->first_lap_required + (rest / np) * timing->normal_lap_required +
         splits(fp, fp + rest % np);
}

void segment_store(LineDatabase* db, LineSegment* seg, const LinePoint* points, int32_t count,
                   int32_t first_time, int32_t total_time) {
  // The copy is made before segment_clear frees the old points, so points may be this piece's own
  // array. Statistics restart and the fresh id stops robots' stale picked ids from matching.
  LinePoint* copy = (LinePoint*)mem_alloc((size_t)count * sizeof(LinePoint));
  if (!copy) fatal_out_of_memory();
  memcpy(copy, points, (size_t)count * sizeof(LinePoint));
  segment_clear(seg);
  seg->points = copy;
  seg->point_count = count;
  seg->first_time = first_time;
  seg->total_time = total_time;
  seg->id = ++db->next_id;
}

// ---------------------------------------------------------------- costs

int32_t segment_expected_cost(const LineSegment* seg) {
  // Untested pieces cost total_time*5/4, plus 640 ticks if they crashed: total 800 gives 1000 or
  // 1640. Tested pieces cost their crash share of 640 plus mean total: 3 rides, 1 crash, sum 3000
  // give 160 + 1000 = 1160.
  if (seg->tested < 1) {
    int32_t e = (int32_t)((int64_t)seg->total_time * 5 / 4);
    return seg->crashes < 1 ? e : e + FIVE_SECONDS;
  }
  return (int32_t)((int64_t)seg->crashes * FIVE_SECONDS / (seg->tested + seg->crashes) +
                   seg->sum_total / seg->tested);
}

int32_t choose_eviction_victim(const LineDatabase* db, int32_t section) {
  int64_t e[SEGMENT_SLOTS];
  int32_t reliable = 0;
  for (int32_t j = 0; j < SEGMENT_SLOTS; j++) {
    const LineSegment* s = lines_slot(db, section, j);
    e[j] = -1;
    if (!s || s->point_count <= 0) continue;
    e[j] = segment_expected_cost(s);
    bool unique = true;
    for (int32_t k = 0; k < SEGMENT_SLOTS && unique; k++) {
      const LineSegment* o = lines_slot(db, section, k);
      if (k == j || !o || o->point_count <= 0) continue;
      if (dist2_xz(s->points[0], o->points[0]) < 4) unique = false;
    }
    // A piece starting at least 2 units from every other piece's start gets its cost cut to three
    // quarters, making distinct lines less likely to be evicted.
    if (unique) e[j] = e[j] * 3 / 4;
    if (s->crashes < s->tested) reliable++;
  }
  int32_t victim = -1;
  for (int32_t j = 0; j < SEGMENT_SLOTS; j++) {
    const LineSegment* s = lines_slot(db, section, j);
    if (e[j] < 0) continue;
    // While fewer than 23 pieces have fewer crashes than rides, those pieces are never chosen; the
    // victim is the highest adjusted cost, or slot 0 if none qualifies.
    if (reliable < 23 && s->crashes < s->tested) continue;
    if (victim < 0 || e[j] > e[victim]) victim = j;
  }
  return victim < 0 ? 0 : victim;
}

int32_t segment_cost(const LineSegment* seg, int32_t mode) {
  if (mode == 3) {
    // More than 5 attempts with crashes exceeding four times the rides bars the piece.
    if (seg->tested + seg->crashes > 5 && 4 * seg->tested < seg->crashes) return 100000;
    int32_t b = bit_length((uint32_t)seg->tested + 4u * (uint32_t)seg->crashes);
    // Never-tried pieces cost 0, so this mode's chains favour them; 2 rides and 1 crash give
    // bit_length(6) = 3, costing 7000.
    return 1000 * (b >= 1 ? b + 4 : 0);
  }
  int32_t need = mode == 2 ? 1 : 5;
  // Too few rides makes the piece cost LINE_NO_TIME.
  if (seg->tested < need) return LINE_NO_TIME;
  double f = 5.0 / TICK;
  double r = (double)seg->crashes / (double)(seg->tested + seg->crashes);
  double a = (double)seg->sum_first / (double)seg->tested;
  double factor = mode == 0 ? 1.0 : (mode == 1 ? 1.1428572 : 4.0);
  // Mean first-section time plus the crash ratio times the mode factor, clamped to 1, times 640
  // ticks; in mode 2, 3 rides and 1 crash give 0.25*4 = 1, the full 640.
  return (int32_t)(a + clamp01(r * factor) * f);
}

bool circle_through(double x0, double z0, double x1, double z1, double x2, double z2, double* cx,
                    double* cz) {
  // Bisector of chord 0-1: points p with (p - m1) . d1 = 0.
  double m1x = (x0 + x1) / 2, m1z = (z0 + z1) / 2, d1x = x1 - x0, d1z = z1 - z0;
  double m2x = (x1 + x2) / 2, m2z = (z1 + z2) / 2, d2x = x2 - x1, d2z = z2 - z1;
  // det is zero when the chords are parallel, i.e. the points are collinear or repeated.
  double det = d1x * d2z - d1z * d2x;
  if (fabs(det) <= 1e-6) {
    // Out along the first bisector (perpendicular to the first chord).
    double len = sqrt(d1x * d1x + d1z * d1z);
    double ux = len > 0 ? -d1z / len : 1, uz = len > 0 ? d1x / len : 0;
    *cx = m1x + ux * 1e6;
    *cz = m1z + uz * 1e6;
    return false;
  }
  // Cramer's rule on d1.c = d1.m1 and d2.c = d2.m2 gives the centre.
  double c1 = d1x * m1x + d1z * m1z, c2 = d2x * m2x + d2z * m2z;
  *cx = (c1 * d2z - d1z * c2) / det;
  *cz = (d1x * c2 - c1 * d2x) / det;
  return true;
}

bool segments_link(const LineSegment* a, const LineSegment* b) {
  if (!a || !b || a->point_count <= 2 || b->point_count <= 1) return false;
  // The circle is fitted through a's last three points, so a needs at least three and b at least
  // two.
  const LinePoint* p = a->points + a->point_count - 3;
  double cx, cz;
  circle_through(p[0].x, p[0].z, p[1].x, p[1].z, p[2].x, p[2].z, &cx, &cz);
  double r = hypot(p[2].x - cx, p[2].z - cz);
  // b may start up to 15 lower in speed magnitude than a ends; a straight ending gives a far
  // centre and a huge radius.
  if (fabs(p[2].speed) > fabs(b->points[0].speed) + 15) return false;
  double d0 = hypot(b->points[0].x - cx, b->points[0].z - cz);
  double d1 = hypot(b->points[1].x - cx, b->points[1].z - cz);
  double lo = r - 2.5 > 0 ? r - 2.5 : 0;
  // b's first point must lie within 2.5 of the circle and its second point keep its distance from
  // the centre within 2, so b follows the arc rather than cutting across it.
  if (d0 < lo || d0 > r + 2.5) return false;
  return fabs(d1 - d0) <= 2;
}

bool chain_costs(const LineDatabase* db, int32_t start, int32_t count, int32_t mode,
                 ChainResult* out) {
  // out is zeroed first, so chain_free is valid after a false return.
  memset(out, 0, sizeof *out);
  if (!lines_exist(db) || count <= 0) return false;
  out->start = start;
  out->count = count;
  out->mode = mode;
  out->pred = (uint8_t*)mem_alloc((size_t)count * SEGMENT_SLOTS * SEGMENT_SLOTS);
  if (!out->pred) return false;
  memset(out->pred, NO_PRED, (size_t)count * SEGMENT_SLOTS * SEGMENT_SLOTS);
  const int64_t INF = CHAIN_UNREACHABLE;
  // d[i][a] is the best cost from start piece i to piece a of the current section; INF means
  // unreachable.
  static thread_local int64_t d[SEGMENT_SLOTS][SEGMENT_SLOTS], nd[SEGMENT_SLOTS][SEGMENT_SLOTS];
  int32_t s0 = lines_wrap_section(db, start);
  int32_t starts[SEGMENT_SLOTS], ns = 0;
  for (int32_t i = 0; i < SEGMENT_SLOTS; i++) {
    for (int32_t j = 0; j < SEGMENT_SLOTS; j++) d[i][j] = INF;
    const LineSegment* s = lines_slot(db, s0, i);
    if (s && s->point_count > 0) {
      d[i][i] = 0;
      starts[ns++] = i;
    }
  }
  // Step n moves from section start+n to start+n+1, adding the cost of the piece left behind.
  for (int32_t n = 0; n < count; n++) {
    int32_t sa = lines_wrap_section(db, start + n), sb = lines_wrap_section(db, start + n + 1);
    int32_t as[SEGMENT_SLOTS], na = 0, bs[SEGMENT_SLOTS], nb = 0;
    int64_t cost[SEGMENT_SLOTS];
    for (int32_t a = 0; a < SEGMENT_SLOTS; a++) {
      const LineSegment* s = lines_slot(db, sa, a);
      if (s && s->point_count > 0) {
        as[na++] = a;
        cost[a] = segment_cost(s, mode);
      }
      const LineSegment* t = lines_slot(db, sb, a);
      if (t && t->point_count > 0) bs[nb++] = a;
    }
    // Only occupied pairs are filled, and only those are read.
    bool link[SEGMENT_SLOTS][SEGMENT_SLOTS];
    for (int32_t x = 0; x < na; x++)
      for (int32_t y = 0; y < nb; y++)
        link[as[x]][bs[y]] = segments_link(lines_slot(db, sa, as[x]), lines_slot(db, sb, bs[y]));
    uint8_t* pred = out->pred + (size_t)n * SEGMENT_SLOTS * SEGMENT_SLOTS;
    for (int32_t x = 0; x < ns; x++) {
      int32_t i = starts[x];
      for (int32_t b = 0; b < SEGMENT_SLOTS; b++) nd[i][b] = INF;
      for (int32_t y = 0; y < nb; y++) {
        int32_t b = bs[y];
        int64_t best = INF;
        int32_t best_a = -1;
        for (int32_t z = 0; z < na; z++) {
          int32_t a = as[z];
          if (d[i][a] >= INF || !link[a][b]) continue;
          int64_t c = d[i][a] + cost[a];
          if (c < best) {
            best = c;
            best_a = a;
          }
        }
        nd[i][b] = min64(best, INF);
        // pred at step n, row i, column b remembers the piece before b on the best chain from i.
        if (best_a >= 0) pred[i * SEGMENT_SLOTS + b] = (uint8_t)best_a;
      }
    }
    for (int32_t x = 0; x < ns; x++) memcpy(d[starts[x]], nd[starts[x]], sizeof d[0]);
  }
  // After count steps d[i][j] sums the costs of pieces in sections start..start+count-1 and ends
  // on piece j of section start+count.
  for (int32_t i = 0; i < SEGMENT_SLOTS; i++)
    for (int32_t j = 0; j < SEGMENT_SLOTS; j++) out->cost[i][j] = (int32_t)min64(d[i][j], INF);
  for (int32_t i = 0; i < SEGMENT_SLOTS; i++) {
    bool started = false;
    for (int32_t x = 0; x < ns; x++) started |= starts[x] == i;
    if (!started)
      for (int32_t j = 0; j < SEGMENT_SLOTS; j++) out->cost[i][j] = CHAIN_UNREACHABLE;
  }
  return true;
}

void chain_free(ChainResult* r) {
  mem_free(r->pred);
  r->pred = nullptr;
}

namespace {

// Fills plan ids for the window's sections by backtracking from piece j of
// the section after the window on the chain from start piece i.
void backtrack(const LineDatabase* db, const ChainResult* r, int32_t i, int32_t j, int32_t* plan) {
  int32_t piece = j;
  for (int32_t n = r->count; n >= 1; n--) {
    int32_t sec = lines_wrap_section(db, r->start + n - 1);
    int32_t a = piece < 0 ? NO_PRED
                          : r->pred[(size_t)(n - 1) * SEGMENT_SLOTS * SEGMENT_SLOTS +
                                    (size_t)i * SEGMENT_SLOTS + piece];
    // Once a step has no predecessor, piece becomes -1 and every earlier section of the window is
    // planned as 0.
    if (a == NO_PRED) {
      plan[sec] = 0;
      piece = -1;
      continue;
    }
    const LineSegment* s = lines_slot(db, sec, a);
    plan[sec] = s ? s->id : 0;
    piece = a;
  }
}

}  // namespace

void plan_best_laps(LineDatabase* db) {
  if (!lines_exist(db)) return;
  int32_t f0 = db->first_section_count, n = db->normal_section_count;
  for (int32_t mode = 0; mode < LINE_MODES; mode++) {
    int32_t* plan = db->plans[mode];
    memset(plan, 0, sizeof(int32_t) * (size_t)db->section_count);
    ChainResult normal;
    // The window spans one normal lap from its first section, so the section after it wraps back
    // to the start and cost[i][i] is a closed lap returning to piece i.
    if (!chain_costs(db, f0, n, mode, &normal)) {
      chain_free(&normal);
      continue;
    }
    int32_t f = -1;
    int64_t best = CHAIN_UNREACHABLE;
    for (int32_t i = 0; i < SEGMENT_SLOTS; i++)
      if (normal.cost[i][i] < best) {
        best = normal.cost[i][i];
        f = i;
      }
    if (f >= 0) backtrack(db, &normal, f, f, plan);
    chain_free(&normal);
    int64_t first_best = CHAIN_UNREACHABLE;
    // The first-lap chain runs from section 0 into section f0 and must end on piece f, handing
    // over to the planned normal lap.
    if (f >= 0 && f0 > 0) {
      ChainResult first;
      if (chain_costs(db, 0, f0, mode, &first)) {
        int32_t w = -1;
        for (int32_t i = 0; i < SEGMENT_SLOTS; i++)
          if (first.cost[i][f] < first_best) {
            first_best = first.cost[i][f];
            w = i;
          }
        if (w >= 0) backtrack(db, &first, w, f, plan);
      }
      chain_free(&first);
    }
    if (debug_level >= 1) {
      // Prints seconds; an unreachable result prints CHAIN_UNREACHABLE scaled by TICK.
      log_printf("First lap: %f\n", (double)first_best * TICK);
      log_printf("Normal lap: %f\n", (double)best * TICK);
    }
  }
}

void prune_crowded_sections(LineDatabase* db) {
  if (!lines_exist(db)) return;
  // Only first-lap sections are pruned; each pass clears the piece crossing the most others in the
  // ground plane until fewer than 44 remain.
  for (int32_t sec = 0; sec < db->first_section_count; sec++) {
    while (lines_occupied(db, sec) >= 44) {
      int32_t crossings[SEGMENT_SLOTS] = {0};
      for (int32_t a = 0; a < SEGMENT_SLOTS; a++) {
        LineSegment* sa = lines_slot(db, sec, a);
        if (sa->point_count < 2) continue;
        for (int32_t b = 0; b < SEGMENT_SLOTS; b++) {
          LineSegment* sb = lines_slot(db, sec, b);
          if (b == a || sb->point_count < 2) continue;
          if (paths_cross(sa, sb) || paths_cross(sb, sa)) crossings[a]++;
        }
      }
      int32_t cand = -1;
      for (int32_t a = 0; a < SEGMENT_SLOTS; a++) {
        if (crossings[a] <= 0) continue;
        if (cand < 0 || crossings[a] > crossings[cand]) {
          cand = a;
          continue;
        }
        // On equal crossings: if both are untested, the lower total_time takes over; a tested
        // piece replaces an untested one; if both are tested, the lower mean total takes over. The
        // final candidate is cleared.
        if (crossings[a] < crossings[cand]) continue;
        const LineSegment* c = lines_slot(db, sec, cand);
        const LineSegment* l = lines_slot(db, sec, a);
        bool replace = false;
        if (c->tested == 0 && l->tested == 0)
          replace = l->total_time < c->total_time;
        else if (c->tested == 0 && l->tested > 0)
          replace = true;
        else if (c->tested > 0 && l->tested > 0)
          replace = l->sum_total / l->tested < c->sum_total / c->tested;
        if (replace) cand = a;
      }
      if (cand >= 0) segment_clear(lines_slot(db, sec, cand));
      // With no crossings cand stays -1, so eviction clears a piece instead.
      if (lines_occupied(db, sec) >= 44) {
        segment_clear(lines_slot(db, sec, choose_eviction_victim(db, sec)));
      }
    }
  }
}

// ---------------------------------------------------------------- files

const char* lines_file_name(int32_t skill) {
  // Any skill other than 0 or 1 uses the expert file.
  switch (skill) {
    case 0: return "lines_novice";
    case 1: return "lines_amateur";
    default: return "lines_expert";
  }
}

namespace {

// Skips the rest of the current line.
void skip_line(DataFile* file) {
  int c;
  while ((c = data_getc(file)) != EOF && c != '\n') {
  }
}

void scale_statistics(long long* tested, long long* crashes, long long* sum_first,
                      long long* sum_total) {
  // Up to 16 halvings while any value exceeds its limit; rescaling the sums keeps the per-ride
  // mean up to truncation, e.g. tested 10 and sum_total 12345 become 5 and 6170.
  for (int32_t k = 0; k < 16; k++) {
    if (!(*sum_total > LINE_SUM_LIMIT || *tested > LINE_COUNT_LIMIT || *crashes > LINE_COUNT_LIMIT))
      break;
    long long h = *tested / 2;
    if (h > 0) {
      *sum_total = h * (*sum_total / *tested);
      *sum_first = h * (*sum_first / *tested);
      *tested = h;
    }
    *crashes /= 2;
  }
  // The final clamp forces every value into [0, limit] so the int32 narrowing on load cannot
  // overflow.
  auto clamp = [](long long v, long long hi) { return v > hi ? hi : (v < 0 ? 0 : v); };
  *sum_first = clamp(*sum_first, LINE_SUM_LIMIT);
  *sum_total = clamp(*sum_total, LINE_SUM_LIMIT);
  *tested = clamp(*tested, LINE_COUNT_LIMIT);
  *crashes = clamp(*crashes, LINE_COUNT_LIMIT);
}

// Most points a piece may have (a minute of riding per section is plenty).
constexpr int32_t MAX_PIECE_POINTS = 100000;

}  // namespace

bool lines_read(LineDatabase* db, DataFile* file) {
  // Layout: "ct03 <sections>", then per section a piece count, and per piece nine numbers and
  // point_count lines "[x y z] speed lean". Only a bad header or a section count mismatch returns
  // false; later errors return true, keeping what was read.
  if (!lines_exist(db) || !file) return false;
  char magic[8] = {0};
  int32_t sections = -1;
  if (data_scanf(file, "%7s %d", magic, &sections) != 2) return false;
  if (strcmp(magic, "ct03") != 0 || sections != db->section_count) return false;
  for (int32_t sec = 0; sec < sections; sec++) {
    int32_t count = 0;
    // A missing or negative count stops reading.
    if (data_scanf(file, "%d", &count) != 1 || count < 0) break;
    int32_t slot = 0;
    for (int32_t e = 0; e < count; e++) {
      int32_t point_count, first_time, total_time, best_first, best_total;
      long long tested, sum_first, sum_total, crashes;
      // Field order: point_count, first_time, total_time, tested, best_first, best_total,
      // sum_first, sum_total, crashes.
      if (data_scanf(file, "%d %d %d %lld %d %d %lld %lld %lld", &point_count, &first_time,
                     &total_time, &tested, &best_first, &best_total, &sum_first, &sum_total,
                     &crashes) != 9)
        return true;
      if (point_count < 0 || point_count > MAX_PIECE_POINTS) return true;
      LinePoint* points = point_count > 0
                              ? (LinePoint*)mem_alloc((size_t)point_count * sizeof(LinePoint))
                              : nullptr;
      if (point_count > 0 && !points) fatal_out_of_memory();
      bool good = point_count > 0;
      for (int32_t p = 0; p < point_count; p++) {
        LinePoint& q = points[p];
        // A malformed point line is skipped to its end and drops the piece; non-finite values drop
        // it too.
        if (data_scanf(file, " [%f %f %f] %f %f", &q.x, &q.y, &q.z, &q.speed, &q.lean) != 5) {
          good = false;
          if (data_peek(file) == EOF) break;
          skip_line(file);
          continue;
        }
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
            !std::isfinite(q.speed) || !std::isfinite(q.lean))
          good = false;
      }
      // Pieces past SEGMENT_SLOTS are read and discarded; a dropped piece still uses its slot
      // index, leaving that slot as it was.
      bool kept = good && slot < SEGMENT_SLOTS;
      if (kept) {
        LineSegment* s = lines_slot(db, sec, slot);
        segment_clear(s);
        scale_statistics(&tested, &crashes, &sum_first, &sum_total);
        s->points = points;
        s->point_count = point_count;
        s->first_time = first_time;
        s->total_time = total_time;
        s->tested = (int32_t)tested;
        s->best_first = best_first;
        s->best_total = best_total;
        s->sum_first = (int32_t)sum_first;
        s->sum_total = (int32_t)sum_total;
        s->crashes = (int32_t)crashes;
        // Loaded pieces get fresh ids rather than any id from the file.
        s->id = ++db->next_id;
      } else {
        mem_free(points);
      }
      if (slot < SEGMENT_SLOTS) slot++;
      // End of file before the section's last piece stops reading.
      if (data_peek(file) == EOF && e + 1 < count) return true;
    }
  }
  return true;
}

bool lines_write(const LineDatabase* db, DataFile* file) {
  // Writes lines_read's layout; each count line equals the number of occupied pieces that follow
  // it. Writing stops at the first failed print.
  if (!lines_exist(db) || !file) return false;
  bool ok = data_printf(file, "ct03 %d\n", db->section_count) >= 0;
  for (int32_t sec = 0; sec < db->section_count && ok; sec++) {
    ok = data_printf(file, "%d\n", lines_occupied(db, sec)) >= 0;
    for (int32_t j = 0; j < SEGMENT_SLOTS && ok; j++) {
      const LineSegment* s = lines_slot(db, sec, j);
      if (s->point_count <= 0) continue;
      ok = data_printf(file, "%d %d %d %d %d %d %d %d %d\n", s->point_count, s->first_time,
                       s->total_time, s->tested, s->best_first, s->best_total, s->sum_first,
                       s->sum_total, s->crashes) >= 0;
      for (int32_t p = 0; p < s->point_count && ok; p++) {
        const LinePoint& q = s->points[p];
        ok = data_printf(file, "[%f %f %f] %f %f\n", q.x, q.y, q.z, q.speed, q.lean) >= 0;
      }
    }
  }
  return ok;
}

bool lines_load(LineDatabase* db, const char* track_name, int32_t skill) {
  // file_name stays empty unless the file opens, so a later lines_save fails instead of using a
  // stale name.
  db->file_name[0] = 0;
  if (!track_name || !lines_exist(db)) return false;
  snprintf(db->file_name, sizeof db->file_name, "@%s/%s", track_name, lines_file_name(skill));
  DataFile* file = data_open(db->file_name, "r");
  if (!file) {
    db->file_name[0] = 0;
    return false;
  }
  bool ok = lines_read(db, file);
  data_close(file);
  // Only a rejected header clears the database; partially read files keep their pieces.
  if (!ok) lines_clear(db);
  if (debug_level >= 1)
    for (int32_t s = 0; s < db->section_count; s++)
      log_printf("%d: %d\n", s, lines_occupied(db, s));
  return ok;
}

bool lines_save_as(const LineDatabase* db, const char* name) {
  if (!lines_exist(db) || !name || !*name) return false;
  DataFile* file = data_open(name, "w");
  if (!file) return false;
  // The write result is handed to data_close_written, whose return is the save's result.
  return data_close_written(file, lines_write(db, file));
}

// An empty file_name, left by a failed load, makes this return false.
bool lines_save(const LineDatabase* db) { return lines_save_as(db, db->file_name); }
