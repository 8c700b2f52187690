// Generated statue models in the ".jm" text format (version 1): hay bale,
// tuff block, tire stack, sign board and the starting gate.
//
// Units are feet; y is up and the origin is on the ground at the object's
// centre. Texture v is written with 1 at the top of the picture.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/mem.h"
#include "tools/datagen.h"
#include "tools/datagen_mesh.h"

// Shared with the shape writer: the starting gate's geometry. The gate
// statue turns about its first axis through its origin, which lies on the
// ground this far in front of the riders' front wheels' row; raised, the plate
// stands upright across the grid place, lowered it lies turned down into the
// ground by the drop angle.
extern const float DG_GATE_DROP_ANGLE = 0.5890486f;  // 3/16 of a half turn
extern const float DG_GATE_PLATE_Z = 3.0f;           // raised plate, towards the riders (+z)
extern const float DG_GATE_PLATE_HEIGHT = 1.7f;
extern const float DG_GATE_HALF_WIDTH = 1.4f;

// The gate as modelled: a raised-state point (y, z) turned down into the
// lowered (modelled) state.
void dg_gate_lower(float y, float z, float* out_y, float* out_z) {
  float c = cosf(DG_GATE_DROP_ANGLE), s = sinf(DG_GATE_DROP_ANGLE);
  *out_y = c * y - s * z;
  *out_z = s * y + c * z;
}

namespace {

bool haybale(const char* dir) {
  DgMesh m;
  mesh_init(&m, 4, 0.1f, 0.1f, 0.08f);
  add_box(&m, -1.75f, 0, -0.9f, 1.75f, 1.4f, 0.9f, UvRect{0, 0, 1, 1}, UvRect{0, 0, 1, 0.5f});
  return write_model(dir, DG_HAYBALE_MODEL, &m, 1);
}

bool tuffblock(const char* dir) {
  DgMesh m;
  mesh_init(&m, 24, 0.3f, 0.3f, 0.3f);
  add_box(&m, -2, 0, -0.6f, 2, 1.5f, 0.6f, UvRect{0, 0, 1, 1}, UvRect{0, 0, 1, 0.3f});
  return write_model(dir, DG_TUFFBLOCK_MODEL, &m, 1);
}

// The stack in full and two coarser levels for the distance: a track has
// dozens of them in view at once.
bool tire_stack(const char* dir) {
  struct Level {
    const char* name;
    int32_t ring_steps, tube_steps;
  };
  const Level levels[] = {
      {DG_TIRE_MODEL, 24, 10}, {"@tire_lod1.jm", 12, 6}, {"@tire_lod2.jm", 8, 4}};
  for (const Level& level : levels) {
    DgMesh m;
    mesh_init(&m, 8, 0.15f, 0.15f, 0.15f);
    for (int k = 0; k < TIRE_LAYERS; k++)
      add_torus(&m, 0.75f, 0.3f, 0.3f + 0.6f * k, level.ring_steps, level.tube_steps);
    if (!write_model(dir, level.name, &m, 1)) return false;
  }
  return true;
}

bool sign(const char* dir) {
  DgMesh m;
  mesh_init(&m, 16, 0.2f, 0.2f, 0.2f);
  // The board faces +z (towards the camera once turned); its back shows the
  // picture mirrored so the lettering reads from behind too.
  UvRect black = {0.005f, 0.005f, 0.015f, 0.015f};
  add_box(&m, -1.7f, 0, -0.1f, -1.5f, 3.2f, 0.1f, black, black);
  add_box(&m, 1.5f, 0, -0.1f, 1.7f, 3.2f, 0.1f, black, black);
  float front[4][3] = {{-2, 3, 0.12f}, {2, 3, 0.12f}, {2, 5, 0.12f}, {-2, 5, 0.12f}};
  float back[4][3] = {{2, 3, -0.12f}, {-2, 3, -0.12f}, {-2, 5, -0.12f}, {2, 5, -0.12f}};
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  float nf[3] = {0, 0, 1}, nb[3] = {0, 0, -1};
  add_quad(&m, front, nf, uv);
  add_quad(&m, back, nb, uv);
  // Board edges.
  add_box(&m, -2, 2.95f, -0.11f, 2, 3, 0.11f, black, black);
  add_box(&m, -2, 5, -0.11f, 2, 5.05f, 0.11f, black, black);
  return write_model(dir, DG_SIGN_MODEL, &m, 1);
}

// A box given in the raised gate's frame, turned down into the model.
void add_gate_box(DgMesh* m, float x0, float y0, float z0, float x1, float y1, float z1,
                  UvRect side, UvRect cap) {
  int32_t first = m->verts.count;
  add_box(m, x0, y0, z0, x1, y1, z1, side, cap);
  for (int32_t k = first; k < m->verts.count; k++) {
    DgVertex* v = &m->verts.data[k];
    dg_gate_lower(v->p[1], v->p[2], &v->p[1], &v->p[2]);
    dg_gate_lower(v->n[1], v->n[2], &v->n[1], &v->n[2]);
  }
}

bool startgate(const char* dir) {
  DgMesh meshes[2];
  // The plate with its two arms, turning about the pivot beam.
  DgMesh* plate = &meshes[0];
  mesh_init(plate, 32, 0.5f, 0.5f, 0.5f);
  float w = DG_GATE_HALF_WIDTH, z = DG_GATE_PLATE_Z;
  add_gate_box(plate, -w, 0, z - 0.05f, w, DG_GATE_PLATE_HEIGHT, z + 0.05f, UvRect{0, 0, 1, 1},
               UvRect{0, 0, 1, 0.05f});
  for (int side = -1; side <= 1; side += 2) {
    float x = side * (w - 0.15f);
    add_gate_box(plate, x - 0.08f, 0, 0.2f, x + 0.08f, 0.15f, z - 0.05f,
                 UvRect{0.0f, 0.0f, 0.2f, 0.15f}, UvRect{0.0f, 0.0f, 0.2f, 0.15f});
  }
  // The pivot beam on the ground.
  DgMesh* beam = &meshes[1];
  mesh_init(beam, 48, 0.6f, 0.6f, 0.6f);
  add_box(beam, -w - 0.1f, 0, -0.2f, w + 0.1f, 0.3f, 0.2f, UvRect{0, 0.02f, 1, 0.15f},
          UvRect{0, 0.02f, 1, 0.15f});
  return write_model(dir, DG_STARTGATE_MODEL, meshes, 2);
}

}  // namespace

bool datagen_models(const char* out_dir) {
  return haybale(out_dir) && tuffblock(out_dir) && tire_stack(out_dir) && sign(out_dir) &&
         startgate(out_dir);
}
