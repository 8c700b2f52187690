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

// Windows up to this side keep their weights on the stack, so that they are
// worked out once per change.
constexpr int32_t STACK_WINDOW = 64;

// The weights of the window's samples (row-major, n x n, 0 outside the
// circle or the grid); returns their sum. Branch-free per sample: beyond the
// radius s is held at 1, where the weight is exactly 0.
double window_weights(const HeightField* hf, const Window& w, float* out) {
  int32_t g = hf->grid_size;
  const float h = (float)w.h, h2 = h * h, inv_h = 1.0f / h;
  const float base_x = (float)(w.fx - w.col0);  // centre's column within the window
  int32_t c0 = w.col0 < 0 ? -w.col0 : 0;
  int32_t c1 = w.col0 + w.n > g ? g - w.col0 : w.n;  // end, exclusive
  double sum = 0;
  for (int32_t r = 0; r < w.n; r++) {
    int32_t row = w.row0 + r;
    float* line = out + (size_t)r * w.n;
    for (int32_t c = 0; c < w.n; c++) line[c] = 0;
    float dz = (float)(w.fz - row);
    if (row < 0 || row >= g || dz * dz >= h2 || c0 >= c1) continue;
    float dz2 = dz * dz, row_sum = 0;
    for (int32_t c = c0; c < c1; c++) {
      float dx = base_x - (float)c;
      float d2 = dx * dx + dz2;
      d2 = d2 < h2 ? d2 : h2;
      float t = std::sqrt(d2) * inv_h;
      line[c] = (2 * t - 3) * t * t + 1;
    }
    for (int32_t c = c0; c < c1; c++) row_sum += line[c];
    sum += row_sum;
  }
  return sum;
}

// Adds amount x weight to every sample of the window inside the grid (a
// weight of 0 leaves the sample exactly as it was); returns the height added
// (the realised sum of the float changes), widens the height range and marks
// the samples changed.
double window_apply(HeightField* hf, const Window& w, const float* weights, double amount) {
  int32_t g = hf->grid_size;
  int32_t c0 = w.col0 < 0 ? -w.col0 : 0;
  int32_t c1 = w.col0 + w.n > g ? g - w.col0 : w.n;
  int32_t r0 = w.row0 < 0 ? -w.row0 : 0;
  int32_t r1 = w.row0 + w.n > g ? g - w.row0 : w.n;
  if (c0 >= c1 || r0 >= r1) return 0;
  const float a = (float)amount;
  double added = 0;
  float low = hf->min_height, high = hf->max_height;
  for (int32_t r = r0; r < r1; r++) {
    float* line = hf->heights + (size_t)(w.row0 + r) * (size_t)g + w.col0;
    const float* wl = weights + (size_t)r * w.n;
    for (int32_t c = c0; c < c1; c++) {
      float before = line[c];
      float after = before + a * wl[c];
      line[c] = after;
      added += (double)after - (double)before;
      low = after < low ? after : low;
      high = after > high ? after : high;
    }
  }
  hf->min_height = low;
  hf->max_height = high;
  hf->change_count++;
  // The normals (and so the shading) of the neighbours change too.
  hf_mark_changed(hf, w.col0 + c0 - 1, w.row0 + r0 - 1, w.col0 + c1, w.row0 + r1);
  return added;
}

// Large windows (the editor's big brushes): weights worked out as they go.
double deform_direct(HeightField* hf, const Window& w, float amount) {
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
  hf_mark_changed(hf, c0 - 1, r0 - 1, c1 + 1, r1 + 1);
  return added;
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
  double area = (double)hf->spacing * hf->spacing;
  if (w.n > STACK_WINDOW) return deform_direct(hf, w, amount) * area;
  float weights[STACK_WINDOW * STACK_WINDOW];
  window_weights(hf, w, weights);
  return window_apply(hf, w, weights, amount) * area;
}

double hf_deform_moved(HeightField* hf, float x, float z, float to_x, float to_z, float radius,
                       float amount) {
  if (hf->deform_locked || !(amount > 0) || !std::isfinite(amount)) return 0;
  Window cut, fill;
  if (!kernel_window(hf, x, z, radius, &cut) || !kernel_window(hf, to_x, to_z, radius, &fill))
    return 0;
  double area = (double)hf->spacing * hf->spacing;
  if (cut.n > STACK_WINDOW) {
    double fill_sum = hf_deform_weight_sum(hf, to_x, to_z, radius);
    if (!(fill_sum > 0)) return 0;
    double taken = -deform_direct(hf, cut, -amount);
    if (taken > 0) deform_direct(hf, fill, (float)(taken / fill_sum));
    return taken * area;
  }
  // Where the dirt goes must lie (partly) inside the grid, or none is taken.
  float fill_weights[STACK_WINDOW * STACK_WINDOW];
  double fill_sum = window_weights(hf, fill, fill_weights);
  if (!(fill_sum > 0)) return 0;
  float weights[STACK_WINDOW * STACK_WINDOW];
  window_weights(hf, cut, weights);
  double taken = -window_apply(hf, cut, weights, -amount);
  if (!(taken > 0)) return 0;
  // The heap's weights add up to fill_sum: it holds exactly what was taken.
  window_apply(hf, fill, fill_weights, taken / fill_sum);
  return taken * area;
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
                     void* context, int64_t max_samples) {
  if (!hf->changed || !hf->change_blocks) return;
  int32_t side = hf->change_blocks_per_side, g = hf->grid_size;
  int32_t start = hf->change_cursor >= 0 && hf->change_cursor < side ? hf->change_cursor : 0;
  int64_t given = 0;
  for (int32_t n = 0; n < side; n++) {
    int32_t bz = (start + n) % side;
    uint8_t* row = &hf->change_blocks[bz * side];
    for (int32_t bx = 0; bx < side; bx++) {
      if (!row[bx]) continue;
      int32_t end = bx;
      while (end + 1 < side && row[end + 1]) end++;
      for (int32_t k = bx; k <= end; k++) row[k] = 0;
      int32_t x0 = bx * TERRAIN_CHANGE_BLOCK, z0 = bz * TERRAIN_CHANGE_BLOCK;
      int32_t x1 = (end + 1) * TERRAIN_CHANGE_BLOCK - 1, z1 = z0 + TERRAIN_CHANGE_BLOCK - 1;
      x1 = x1 < g ? x1 : g - 1;
      z1 = z1 < g ? z1 : g - 1;
      if (visit) visit(x0, z0, x1, z1, context);
      given += (int64_t)(x1 - x0 + 1) * (z1 - z0 + 1);
      bx = end;
    }
    if (max_samples > 0 && given >= max_samples && n + 1 < side) {
      // Stopped early: marks may remain further on.
      hf->change_cursor = (bz + 1) % side;
      for (int32_t k = 0; k < side * side; k++)
        if (hf->change_blocks[k]) return;
      hf->changed = false;
      return;
    }
  }
  hf->change_cursor = 0;
  hf->changed = false;
}
