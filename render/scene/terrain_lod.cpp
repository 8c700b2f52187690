// Level-of-detail values of the terrain quadtree: per node the squared
// distance within which it must be drawn finer, from the node's largest
// height error against its two corner triangles. Computed level by level from
// the deepest up in a pass that a work budget can cut anywhere; the pass
// resumes where it stopped and swaps the arrays when it completes.
#include <cmath>
#include <cstring>

#include "core/config.h"
#include "core/mem.h"
#include "render/scene/terrain_internal.h"

namespace {

constexpr double HALF_DIAGONAL = 0.70710678;
// A neighbour's value reaches this many node sizes further (sqrt(10) / 2,
// slightly rounded up), so that drawn neighbours never differ by two levels.
constexpr double NEIGHBOUR_REACH = 3.1622777 * 0.50048828125;

// Height of the corner triangles at (p, q) samples into a node of side s.
// The diagonal alternates with the node's parity as in the height query.
inline float plane_height(const float corner[4], bool odd, int32_t p, int32_t q, int32_t s) {
  float u = (float)p / (float)s, v = (float)q / (float)s;
  float h00 = corner[0], h10 = corner[1], h01 = corner[2], h11 = corner[3];
  if (!odd) {  // diagonal (0, 0) - (1, 1)
    if (u >= v) return h00 + u * (h10 - h00) + v * (h11 - h10);
    return h00 + v * (h01 - h00) + u * (h11 - h01);
  }
  // diagonal (1, 0) - (0, 1)
  if (u + v <= 1) return h00 + u * (h10 - h00) + v * (h01 - h00);
  return h11 + (1 - u) * (h01 - h11) + (1 - v) * (h10 - h11);
}

void node_corners(const HeightField* hf, int32_t level, int32_t a, int32_t b, float corner[4]) {
  int32_t s = terrain_node_samples(hf->size_log2, level);
  int32_t x0 = a * s, z0 = b * s;
  corner[0] = hf_sample(hf, x0, z0);
  corner[1] = hf_sample(hf, x0 + s, z0);
  corner[2] = hf_sample(hf, x0, z0 + s);
  corner[3] = hf_sample(hf, x0 + s, z0 + s);
}

// Largest error over row q of the node.
float row_error(const HeightField* hf, int32_t level, int32_t a, int32_t b, const float corner[4],
                int32_t q) {
  int32_t s = terrain_node_samples(hf->size_log2, level);
  bool odd = ((a + b) & 1) != 0;
  const float* row = hf->heights + (size_t)(b * s + q) * (size_t)hf->grid_size + (size_t)(a * s);
  float worst = 0;
  for (int32_t p = 0; p <= s; p++) {
    float e = fabsf(row[p] - plane_height(corner, odd, p, q, s));
    if (e > worst) worst = e;
  }
  return worst;
}

float node_value(const HeightField* hf, int32_t level, float error) {
  double node_size = hf->world_size / (double)(1 << level);
  double r = error / terrain_detail_value() + node_size * HALF_DIAGONAL;
  return (float)(r * r);
}

// Work left: negative budgets never run out.
struct Budget {
  int64_t left;
  bool unlimited;
  bool spent() const { return !unlimited && left <= 0; }
  void pay(int64_t units) {
    if (!unlimited) left -= units;
  }
};

void pass_start(TerrainRenderer* r) {
  r->pass_running = true;
  r->pass_level = r->n;
  r->pass_phase = 0;
  r->pass_node = 0;
  r->pass_row = -1;
  r->pass_error = 0;
  r->heights_changed = false;
}

// Phase 0 of one level: error values (with the children's values below the
// deepest level). Returns false when the budget ran out.
bool level_errors(HeightField* hf, TerrainRenderer* r, Budget* budget) {
  int32_t level = r->pass_level, side = 1 << level, count = side * side;
  int32_t s = terrain_node_samples(r->n, level);
  while (r->pass_node < count) {
    int32_t a = r->pass_node % side, b = r->pass_node / side;
    float corner[4];
    node_corners(hf, level, a, b, corner);
    if (r->pass_row < 0) {
      if (budget->spent()) return false;
      budget->pay(2 * TERRAIN_LOD_TRIANGLE_COST);
      r->pass_row = 0;
      r->pass_error = 0;
    }
    while (r->pass_row <= s) {
      if (budget->spent()) return false;
      float e = row_error(hf, level, a, b, corner, r->pass_row);
      if (e > r->pass_error) r->pass_error = e;
      budget->pay(s + 1);
      r->pass_row++;
    }
    float value = node_value(hf, level, r->pass_error);
    if (level == r->n) {
      r->lod_next[terrain_node_index(level, a, b)] = value;
    } else {
      for (int32_t c = 0; c < 4; c++) {
        float child = r->lod_next[terrain_node_index(level + 1, 2 * a + (c & 1), 2 * b + (c >> 1))];
        if (child > value) value = child;
      }
      r->lod_scratch[r->pass_node] = value;
    }
    r->pass_node++;
    r->pass_row = -1;
  }
  return true;
}

// Phase 1: each node raised to its neighbours' values reaching one node size
// and a half further.
bool level_neighbours(HeightField* hf, TerrainRenderer* r, Budget* budget) {
  int32_t level = r->pass_level, side = 1 << level, count = side * side;
  double reach = hf->world_size / (double)side * NEIGHBOUR_REACH;
  while (r->pass_node < count) {
    if (budget->spent()) return false;
    int32_t a = r->pass_node % side, b = r->pass_node / side;
    float value = r->lod_scratch[r->pass_node];
    for (int32_t dz = -1; dz <= 1; dz++)
      for (int32_t dx = -1; dx <= 1; dx++) {
        int32_t na = a + dx, nb = b + dz;
        if ((dx == 0 && dz == 0) || na < 0 || nb < 0 || na >= side || nb >= side) continue;
        double root = sqrt((double)r->lod_scratch[na + nb * side]) + reach;
        float raised = (float)(root * root);
        if (raised > value) value = raised;
      }
    r->lod_next[terrain_node_index(level, a, b)] = value;
    budget->pay(8 * TERRAIN_LOD_NEIGHBOUR_COST);
    r->pass_node++;
  }
  return true;
}

}  // namespace

double terrain_detail_value() {
  double d = derived.terrain_detail;
  if (!(d > 0)) d = 1e-9;  // no detail value: every error counts fully
  return d;
}

float terrain_node_error(const HeightField* hf, int32_t level, int32_t a, int32_t b) {
  float corner[4];
  node_corners(hf, level, a, b, corner);
  int32_t s = terrain_node_samples(hf->size_log2, level);
  float worst = 0;
  for (int32_t q = 0; q <= s; q++) {
    float e = row_error(hf, level, a, b, corner, q);
    if (e > worst) worst = e;
  }
  return worst;
}

bool terrain_lod_step(HeightField* hf, int64_t budget_units) {
  TerrainRenderer* r = hf->renderer;
  if (!r || !hf->heights) return false;
  if (!r->pass_running) pass_start(r);
  Budget budget = {budget_units, budget_units < 0};
  while (r->pass_level >= 0) {
    bool finished =
        r->pass_phase == 0 ? level_errors(hf, r, &budget) : level_neighbours(hf, r, &budget);
    if (!finished) return false;
    r->pass_node = 0;
    r->pass_row = -1;
    if (r->pass_phase == 0 && r->pass_level < r->n) {
      r->pass_phase = 1;
    } else {
      r->pass_phase = 0;
      r->pass_level--;
    }
  }
  float* done = r->lod_next;
  r->lod_next = r->lod;
  r->lod = done;
  r->pass_running = false;
  r->passes_done++;
  return true;
}

bool terrain_renderer_create(HeightField* hf) {
  if (!hf->heights || hf->size_log2 < 0) return false;
  if (hf->renderer) terrain_renderer_destroy(hf);
  TerrainRenderer* r = (TerrainRenderer*)mem_alloc_zeroed(1, sizeof(TerrainRenderer));
  if (!r) fatal_out_of_memory();
  r->n = hf->size_log2;
  r->node_count = terrain_level_offset(r->n + 1);
  size_t bytes = (size_t)r->node_count * sizeof(float);
  r->lod = (float*)mem_alloc_or_die(bytes);
  r->lod_next = (float*)mem_alloc_or_die(bytes);
  memset(r->lod, 0, bytes);
  memset(r->lod_next, 0, bytes);
  size_t scratch = r->n > 0 ? (size_t)1 << (2 * (r->n - 1)) : 1;
  r->lod_scratch = (float*)mem_alloc_or_die(scratch * sizeof(float));
  r->split = (uint32_t*)mem_alloc_zeroed((size_t)(r->node_count + 31) / 32, sizeof(uint32_t));
  if (!r->split) fatal_out_of_memory();
  size_t count = (size_t)hf->grid_size * (size_t)hf->grid_size;
  r->min_height = r->max_height = hf->heights[0];
  for (size_t k = 1; k < count; k++) {
    if (hf->heights[k] < r->min_height) r->min_height = hf->heights[k];
    if (hf->heights[k] > r->max_height) r->max_height = hf->heights[k];
  }
  hf->renderer = r;
  terrain_lod_step(hf, -1);  // the whole pass at load
  return true;
}

void terrain_renderer_destroy(HeightField* hf) {
  TerrainRenderer* r = hf->renderer;
  if (!r) return;
  terrain_textures_destroy(hf);
  mem_free(r->lod);
  mem_free(r->lod_next);
  mem_free(r->lod_scratch);
  mem_free(r->split);
  grow_free(r->vertices);
  grow_free(r->fans);
  mem_free(r);
  hf->renderer = nullptr;
}
