// The terrain mesh of one frame: split bits from the camera windows and the
// level-of-detail values, then triangle fans around the centres of the split
// nodes, nearest first, with the view cull and the edge-midpoint rule that
// keeps a coarse node from leaving a gap against a finer neighbour. The fans
// are built into a plain list that GL then draws.
#include <epoxy/gl.h>

#include <cmath>
#include <cstring>

#include "core/program.h"
#include "platform/log.h"
#include "render/gl.h"
#include "render/render_stats.h"
#include "render/scene/terrain_internal.h"
#include "render/shaders.h"

namespace {

// Border directions around a node's centre, in (x, z): even = edge midpoints,
// odd = corners.
constexpr int32_t DIRECTIONS[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                      {0, 1},  {1, 1},   {1, 0},  {1, -1}};
// Children nearest first, by the camera's quadrant of the node.
constexpr int32_t CHILD_ORDER[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
// Quadrants in turning order: child index of the quadrant spanning
// directions 2p .. 2p + 2.
constexpr int32_t QUADRANT_CHILD[4] = {0, 2, 3, 1};

// Camera coordinates far outside the field are limited before they become
// node numbers.
constexpr float CAMERA_LIMIT = 1048576.0f;

float limited(float v) {
  if (!(v > -CAMERA_LIMIT)) return -CAMERA_LIMIT;  // NaN too
  return v < CAMERA_LIMIT ? v : CAMERA_LIMIT;
}

void set_bit(TerrainRenderer* r, int32_t node) { r->split[node >> 5] |= 1u << (node & 31); }

void split_visit(const HeightField* hf, TerrainRenderer* r, float cx, float cz, int32_t level,
                 int32_t a, int32_t b) {
  int32_t node = terrain_node_index(level, a, b);
  double size = hf->world_size / (double)(1 << level);
  double dx = cx - (a + 0.5) * size, dz = cz - (b + 0.5) * size;
  bool split = terrain_split_bit(r, node) || (double)r->lod[node] > dx * dx + dz * dz;
  if (!split) return;
  set_bit(r, node);
  if (level == r->n) return;
  for (int32_t c = 0; c < 4; c++)
    split_visit(hf, r, cx, cz, level + 1, 2 * a + (c & 1), 2 * b + (c >> 1));
}

struct MeshBuild {
  HeightField* hf;
  TerrainRenderer* r;
  float camera[3];
  float view[3];
  float ci, cj;  // camera in samples
};

bool culled(const MeshBuild* m, int32_t level, int32_t a, int32_t b) {
  double size = m->hf->world_size / (double)(1 << level);
  double corner[3] = {(a + (m->view[0] >= 0 ? 1 : 0)) * size,
                      m->view[1] >= 0 ? m->r->max_height : m->r->min_height,
                      (b + (m->view[2] >= 0 ? 1 : 0)) * size};
  double dot = 0;
  for (int32_t k = 0; k < 3; k++) dot += (corner[k] - m->camera[k]) * m->view[k];
  return dot < 0;
}

// The ground texture for a drawn node: the finest ready near texture whose
// window holds it, else the far texture of its block.
void choose_texture(const MeshBuild* m, int32_t level, int32_t x0, int32_t z0, int32_t* tex_level,
                    int32_t* slot) {
  TerrainRenderer* r = m->r;
  int32_t first = r->n - level;
  if (first < r->levels_skipped) first = r->levels_skipped;
  for (int32_t L = first; L < TERRAIN_NEAR_LEVELS; L++) {
    int32_t tx = x0 >> (L + 1), tz = z0 >> (L + 1);
    if (tx < r->window_x[L] || tx >= r->window_x[L] + TERRAIN_WINDOW_SIDE || tz < r->window_z[L] ||
        tz >= r->window_z[L] + TERRAIN_WINDOW_SIDE)
      continue;
    int32_t s = (tx & 3) + 4 * (tz & 3);
    const GroundTexture* gt = &r->near_textures[L][s];
    if (gt->ready && gt->x == tx && gt->z == tz) {
      *tex_level = L;
      *slot = s;
      return;
    }
  }
  int32_t bx = x0 >> (TERRAIN_FAR_LEVEL + 1), bz = z0 >> (TERRAIN_FAR_LEVEL + 1);
  *tex_level = TERRAIN_FAR_LEVEL;
  *slot = bz * r->far_per_side + bx;
}

// Whether the node across the edge in direction d (even) is split or lies
// outside the field.
bool midpoint_needed(const TerrainRenderer* r, int32_t level, int32_t a, int32_t b, int32_t d) {
  int32_t na = a + DIRECTIONS[d][0], nb = b + DIRECTIONS[d][1];
  int32_t side = 1 << level;
  if (na < 0 || nb < 0 || na >= side || nb >= side) return true;
  return terrain_split_bit(r, terrain_node_index(level, na, nb));
}

struct FanBuild {
  const MeshBuild* m;
  int32_t ci, cj, half;  // centre and half size in samples
  int32_t oi, oj;        // texture square origin
  float scale;           // 1 / texture square side
};

void push_vertex(const FanBuild* f, int32_t i, int32_t j) {
  const HeightField* hf = f->m->hf;
  TerrainVertex v = {(float)i * hf->spacing, hf_sample(hf, i, j), (float)j * hf->spacing,
                     (float)(i - f->oi) * f->scale, (float)(j - f->oj) * f->scale};
  if (!grow_push(f->m->r->vertices, v)) fatal_out_of_memory();
}

void push_direction(const FanBuild* f, int32_t d) {
  push_vertex(f, f->ci + DIRECTIONS[d & 7][0] * f->half, f->cj + DIRECTIONS[d & 7][1] * f->half);
}

// The fans of a drawn node over its unsplit quadrants (bit c = child c unsplit).
void emit_fans(const MeshBuild* m, int32_t level, int32_t a, int32_t b, int32_t unsplit) {
  TerrainRenderer* r = m->r;
  int32_t s = terrain_node_samples(r->n, level);
  FanBuild f = {m, a * s + s / 2, b * s + s / 2, s / 2, 0, 0, 0};
  int32_t tex_level, slot;
  choose_texture(m, level, a * s, b * s, &tex_level, &slot);
  int32_t side = 1 << (tex_level + 1);
  f.oi = (f.ci / side) * side;
  f.oj = (f.cj / side) * side;
  f.scale = 1.0f / (float)side;
  bool open[4];  // quadrant in turning position p is drawn here
  int32_t open_count = 0;
  for (int32_t p = 0; p < 4; p++) {
    open[p] = (unsplit >> QUADRANT_CHILD[p]) & 1;
    open_count += open[p];
  }
  int32_t node = terrain_node_index(level, a, b);
  auto begin_fan = [&]() {
    TerrainFan fan = {r->vertices.count, 0, node, tex_level, slot};
    push_vertex(&f, f.ci, f.cj);
    return fan;
  };
  auto end_fan = [&](TerrainFan fan) {
    fan.count = r->vertices.count - fan.first;
    if (!grow_push(r->fans, fan)) fatal_out_of_memory();
  };
  if (open_count == 4) {
    TerrainFan fan = begin_fan();
    int32_t first_direction = -1;
    for (int32_t d = 0; d < 8; d++) {
      if (!(d & 1) && !midpoint_needed(r, level, a, b, d)) continue;
      if (first_direction < 0) first_direction = d;
      push_direction(&f, d);
    }
    push_direction(&f, first_direction);
    end_fan(fan);
    return;
  }
  // Runs of open quadrants, each begun after a closed one.
  for (int32_t p = 0; p < 4; p++) {
    if (!open[p] || open[(p + 3) & 3]) continue;
    TerrainFan fan = begin_fan();
    push_direction(&f, 2 * p);
    int32_t q = p;
    for (;;) {
      push_direction(&f, 2 * q + 1);
      bool last = !open[(q + 1) & 3];
      int32_t mid = (2 * q + 2) & 7;
      if (last || midpoint_needed(r, level, a, b, mid)) push_direction(&f, mid);
      if (last) break;
      q = (q + 1) & 3;
    }
    end_fan(fan);
  }
}

// Debug check: an unsplit quadrant (child c of a drawn node) against a split
// neighbour whose children along the shared edge are split again would leave
// a gap, the levels differing by two.
void check_cracks(const TerrainRenderer* r, int32_t level, int32_t a, int32_t b, int32_t unsplit) {
  int32_t child_level = level + 1, side = 1 << child_level;
  if (child_level >= r->n) return;  // the neighbours' children would be below the deepest level
  for (int32_t c = 0; c < 4; c++) {
    if (!((unsplit >> c) & 1)) continue;
    int32_t ca = 2 * a + (c & 1), cb = 2 * b + (c >> 1);
    for (int32_t d = 0; d < 8; d += 2) {
      int32_t na = ca + DIRECTIONS[d][0], nb = cb + DIRECTIONS[d][1];
      if (na < 0 || nb < 0 || na >= side || nb >= side) continue;
      if (!terrain_split_bit(r, terrain_node_index(child_level, na, nb))) continue;
      for (int32_t k = 0; k < 4; k++) {
        // Only the grandchildren along the edge facing the quadrant.
        int32_t kx = k & 1, kz = k >> 1;
        if ((DIRECTIONS[d][0] > 0 && kx != 0) || (DIRECTIONS[d][0] < 0 && kx != 1) ||
            (DIRECTIONS[d][1] > 0 && kz != 0) || (DIRECTIONS[d][1] < 0 && kz != 1))
          continue;
        int32_t ga = 2 * na + kx, gb = 2 * nb + kz;
        if (terrain_split_bit(r, terrain_node_index(child_level + 1, ga, gb))) {
          log_printf("Found a crack!\n");
          return;
        }
      }
    }
  }
}

void draw_node(const MeshBuild* m, int32_t level, int32_t a, int32_t b) {
  if (culled(m, level, a, b)) return;
  TerrainRenderer* r = m->r;
  if (level == r->n) {
    emit_fans(m, level, a, b, 15);
    return;
  }
  int32_t s = terrain_node_samples(r->n, level);
  int32_t q = (m->ci >= (float)(a * s + s / 2) ? 1 : 0) | (m->cj >= (float)(b * s + s / 2) ? 2 : 0);
  int32_t unsplit = 0;
  for (int32_t k = 0; k < 4; k++) {
    int32_t c = CHILD_ORDER[q][k];
    int32_t ca = 2 * a + (c & 1), cb = 2 * b + (c >> 1);
    if (terrain_split_bit(r, terrain_node_index(level + 1, ca, cb)))
      draw_node(m, level + 1, ca, cb);
    else
      unsplit |= 1 << c;
  }
  if (unsplit) {
    if (debug_level >= 1) check_cracks(r, level, a, b, unsplit);
    emit_fans(m, level, a, b, unsplit);
  }
}

}  // namespace

bool terrain_split_bit(const TerrainRenderer* r, int32_t node) {
  return (r->split[node >> 5] >> (node & 31)) & 1;
}

void terrain_split_build(HeightField* hf, const float camera[3]) {
  TerrainRenderer* r = hf->renderer;
  if (!r) return;
  memset(r->split, 0, (size_t)(r->node_count + 31) / 32 * sizeof(uint32_t));
  int32_t n = r->n;
  // Nodes larger than a far texture are always split, so that each drawn
  // node lies within one ground texture.
  for (int32_t level = 0; level < n - TERRAIN_FAR_LEVEL; level++)
    for (int32_t k = terrain_level_offset(level); k < terrain_level_offset(level + 1); k++)
      set_bit(r, k);
  // Windows around the camera, each nested in the next coarser one with a
  // node to spare on every side.
  float cx = limited(camera[0]), cz = limited(camera[2]);
  // The camera's deepest node, limited so that a tiny spacing cannot overflow it.
  int32_t ci = (int32_t)limited(floorf(cx / hf->spacing / 2));
  int32_t cj = (int32_t)limited(floorf(cz / hf->spacing / 2));
  int32_t x0 = ci - TERRAIN_SPLIT_WINDOW, x1 = ci + TERRAIN_SPLIT_WINDOW;
  int32_t z0 = cj - TERRAIN_SPLIT_WINDOW, z1 = cj + TERRAIN_SPLIT_WINDOW;
  for (int32_t level = n; level >= 0; level--) {
    int32_t last = (1 << level) - 1;
    for (int32_t b = z0 < 0 ? 0 : z0; b <= z1 && b <= last; b++)
      for (int32_t a = x0 < 0 ? 0 : x0; a <= x1 && a <= last; a++)
        set_bit(r, terrain_node_index(level, a, b));
    x0 = (x0 >> 1) - 1;
    x1 = (x1 >> 1) + 1;
    z0 = (z0 >> 1) - 1;
    z1 = (z1 >> 1) + 1;
  }
  split_visit(hf, r, cx, cz, 0, 0, 0);
}

void terrain_mesh_build(HeightField* hf, const float camera[3], const float view[3]) {
  TerrainRenderer* r = hf->renderer;
  if (!r) return;
  r->vertices.count = 0;
  r->fans.count = 0;
  terrain_split_build(hf, camera);
  MeshBuild m = {hf, r, {camera[0], camera[1], camera[2]}, {view[0], view[1], view[2]}, 0, 0};
  m.ci = limited(camera[0]) / hf->spacing;
  m.cj = limited(camera[2]) / hf->spacing;
  draw_node(&m, 0, 0, 0);
}

void terrain_mesh_draw(HeightField* hf) {
  TerrainRenderer* r = hf->renderer;
  if (!r || !gl_info.detected || r->fans.count == 0) return;
  bool shaders = hf->shaders && program_handle(PROGRAM_TERRAIN) != 0;
  bool arrays = !run_options.no_vertex_arrays;
  int32_t units = shaders ? 3 : 1;
  use_program(shaders ? PROGRAM_TERRAIN : PROGRAM_FIXED);
  glColor4f(1, 1, 1, 1);
  glDisableClientState(GL_COLOR_ARRAY);
  for (int32_t u = units - 1; u >= 0; u--) {
    if (gl_info.multitexture) {
      glActiveTexture(GL_TEXTURE0 + u);
      glClientActiveTexture(GL_TEXTURE0 + u);
    }
    glEnable(GL_TEXTURE_2D);
    if (arrays) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, sizeof(TerrainVertex), &r->vertices.data[0].s);
    }
  }
  if (arrays) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(TerrainVertex), &r->vertices.data[0].x);
  }
  const GroundTexture* bound = nullptr;
  for (int32_t k = 0; k < r->fans.count; k++) {
    const TerrainFan* fan = &r->fans.data[k];
    const GroundTexture* gt = terrain_texture_at(r, fan->level, fan->slot);
    if (gt && gt != bound) {
      uint32_t ids[3] = {gt->id, gt->normal_id, gt->specular_id};
      for (int32_t u = units - 1; u >= 0; u--) {
        if (gl_info.multitexture) glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, ids[u]);
        render_stats.texture_binds++;
      }
      bound = gt;
    }
    if (arrays) {
      glDrawArrays(GL_TRIANGLE_FAN, fan->first, fan->count);
    } else {
      glBegin(GL_TRIANGLE_FAN);
      for (int32_t v = fan->first; v < fan->first + fan->count; v++) {
        const TerrainVertex* tv = &r->vertices.data[v];
        for (int32_t u = 0; u < units; u++)
          if (gl_info.multitexture)
            glMultiTexCoord2f(GL_TEXTURE0 + u, tv->s, tv->t);
          else
            glTexCoord2f(tv->s, tv->t);
        glVertex3f(tv->x, tv->y, tv->z);
      }
      glEnd();
    }
    render_stats.ground_triangles += fan->count - 1;
  }
  if (arrays) glDisableClientState(GL_VERTEX_ARRAY);
  for (int32_t u = units - 1; u >= 0; u--) {
    if (gl_info.multitexture) {
      glActiveTexture(GL_TEXTURE0 + u);
      glClientActiveTexture(GL_TEXTURE0 + u);
    }
    if (arrays) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (u > 0) glDisable(GL_TEXTURE_2D);
  }
  if (shaders) use_program(PROGRAM_FIXED);
}
