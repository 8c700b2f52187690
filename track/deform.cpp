// The ground's height-change kernel and the marks it leaves for the terrain
// renderer.
#include "track/deform.h"

#include <cmath>

#include "core/mem.h"
#include "track/heightfield.h"
#include "track/track.h"

namespace {

// The kernel's window around (x, z): rows and columns first..first + n - 1,
// with the centre in sample units and the radius h in samples.
struct Window {
  int32_t col0, row0, n;
  double fx, fz, h;
};

bool kernel_window(const HeightField* hf, float x, float z, float radius, Window* w) {
  if (!hf->heights || !(hf->spacing > 0) || !(radius > 0) || !std::isfinite(radius) ||
      !std::isfinite(x) || !std::isfinite(z))
    return false;
  w->h = (double)radius / hf->spacing;
  w->n = 2 * (int32_t)ceil(w->h);
  w->fx = (double)x / hf->spacing;
  w->fz = (double)z / hf->spacing;
  double cx = floor(w->fx), cz = floor(w->fz);
  // Far outside the grid nothing is touched (and the indices stay small).
  double g = hf->grid_size;
  if (cx < -w->n || cz < -w->n || cx > g + w->n || cz > g + w->n) return false;
  w->col0 = (int32_t)cx - w->n / 2 + 1;
  w->row0 = (int32_t)cz - w->n / 2 + 1;
  return true;
}

inline double kernel_weight(const Window& w, int32_t row, int32_t col) {
  double dz = w.fz - row, dx = w.fx - col;
  double d2 = dz * dz + dx * dx;
  if (d2 > w.h * w.h) return 0;  // outside: no square root needed
  double s = sqrt(d2) / w.h;
  return (2 * s - 3) * s * s + 1;
}

}  // namespace

double hf_deform_weight_sum(const HeightField* hf, float x, float z, float radius) {
  Window w;
  if (!kernel_window(hf, x, z, radius, &w)) return 0;
  int32_t g = hf->grid_size;
  double sum = 0;
  for (int32_t row = w.row0; row < w.row0 + w.n; row++) {
    if (row < 0 || row >= g) continue;
    for (int32_t col = w.col0; col < w.col0 + w.n; col++)
      if (col >= 0 && col < g) sum += kernel_weight(w, row, col);
  }
  return sum;
}

double hf_deform(HeightField* hf, float x, float z, float radius, float amount) {
  if (hf->deform_locked || amount == 0 || !std::isfinite(amount)) return 0;
  Window w;
  if (!kernel_window(hf, x, z, radius, &w)) return 0;
  int32_t g = hf->grid_size;
  double added = 0;
  float low = hf->min_height, high = hf->max_height;
  int32_t r0 = g, r1 = -1, c0 = g, c1 = -1;
  for (int32_t row = w.row0; row < w.row0 + w.n; row++) {
    if (row < 0 || row >= g) continue;
    float* line = hf->heights + (size_t)row * (size_t)g;
    for (int32_t col = w.col0; col < w.col0 + w.n; col++) {
      if (col < 0 || col >= g) continue;
      double weight = kernel_weight(w, row, col);
      if (weight <= 0) continue;
      float before = line[col];
      float after = before + (float)(amount * weight);
      line[col] = after;
      added += (double)after - (double)before;
      if (after < low) low = after;
      if (after > high) high = after;
      if (row < r0) r0 = row;
      if (row > r1) r1 = row;
      if (col < c0) c0 = col;
      if (col > c1) c1 = col;
    }
  }
  if (r1 < 0) return 0;
  hf->min_height = low;
  hf->max_height = high;
  hf->change_count++;
  // The normals (and so the shading) of the neighbours change too.
  hf_mark_changed(hf, c0 - 1, r0 - 1, c1 + 1, r1 + 1);
  return added * (double)hf->spacing * (double)hf->spacing;
}

double terrain_deform(float x, float z, float radius, float amount) {
  return hf_deform(&track.hf, x, z, radius, amount);
}

void hf_mark_changed(HeightField* hf, int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
  int32_t g = hf->grid_size;
  if (g <= 0) return;
  if (!hf->change_blocks) {
    int32_t side = (g + TERRAIN_CHANGE_BLOCK - 1) / TERRAIN_CHANGE_BLOCK;
    hf->change_blocks = (uint8_t*)mem_alloc_zeroed((size_t)side * (size_t)side, 1);
    if (!hf->change_blocks) fatal_out_of_memory();
    hf->change_blocks_per_side = side;
  }
  x0 = x0 < 0 ? 0 : x0;
  z0 = z0 < 0 ? 0 : z0;
  x1 = x1 >= g ? g - 1 : x1;
  z1 = z1 >= g ? g - 1 : z1;
  if (x0 > x1 || z0 > z1) return;
  int32_t side = hf->change_blocks_per_side;
  for (int32_t bz = z0 / TERRAIN_CHANGE_BLOCK; bz <= z1 / TERRAIN_CHANGE_BLOCK; bz++)
    for (int32_t bx = x0 / TERRAIN_CHANGE_BLOCK; bx <= x1 / TERRAIN_CHANGE_BLOCK; bx++)
      hf->change_blocks[bz * side + bx] = 1;
  hf->changed = true;
}

void hf_take_changes(HeightField* hf,
                     void (*visit)(int32_t x0, int32_t z0, int32_t x1, int32_t z1, void* context),
                     void* context) {
  if (!hf->changed || !hf->change_blocks) return;
  hf->changed = false;
  int32_t side = hf->change_blocks_per_side, g = hf->grid_size;
  for (int32_t bz = 0; bz < side; bz++)
    for (int32_t bx = 0; bx < side; bx++) {
      uint8_t* mark = &hf->change_blocks[bz * side + bx];
      if (!*mark) continue;
      *mark = 0;
      int32_t x0 = bx * TERRAIN_CHANGE_BLOCK, z0 = bz * TERRAIN_CHANGE_BLOCK;
      int32_t x1 = x0 + TERRAIN_CHANGE_BLOCK - 1, z1 = z0 + TERRAIN_CHANGE_BLOCK - 1;
      if (visit) visit(x0, z0, x1 < g ? x1 : g - 1, z1 < g ? z1 : g - 1, context);
    }
}
