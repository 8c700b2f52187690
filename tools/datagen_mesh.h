// Triangle meshes of the data generator and their ".jm" writer: version 1
// for rigid models, version 2 with per-vertex bone weights for the skinned
// rider meshes. Units are feet; texture v is kept with 0 at the top of the
// picture and written flipped (the reader stores 1 - v).
#pragma once

#include <cstdint>

#include "core/mem.h"

constexpr int32_t DG_MAX_BONES = 9;

struct DgVertex {
  float p[3], n[3], uv[2];
  float w[DG_MAX_BONES];  // bone weights (skinned meshes only)
};
struct DgTri {
  int32_t v[3];
};

struct DgMesh {
  float shininess;  // specular exponent, -1 reflective, -2 self-lit
  float color[3];   // specular colour
  GrowArray<DgVertex> verts;
  GrowArray<DgTri> tris;
};

// Texture rectangle u0..u1, v0..v1 (v from the top of the picture).
struct UvRect {
  float u0, v0, u1, v1;
};

void mesh_init(DgMesh* m, float shininess, float r, float g, float b);
void mesh_free(DgMesh* m);
int32_t add_vertex(DgMesh* m, const float p[3], const float n[3], float u, float v);
// A triangle wound counter-clockwise seen from the side its normals face.
void add_tri(DgMesh* m, int32_t a, int32_t b, int32_t c);
// A flat quad p0..p3 (in order around it) facing n; uv per corner.
void add_quad(DgMesh* m, const float p[4][3], const float n[3], const float uv[4][2]);
// An axis-aligned box; `side` on the four upright faces, `cap` on top and bottom.
void add_box(DgMesh* m, float x0, float y0, float z0, float x1, float y1, float z1, UvRect side,
             UvRect cap);
// A torus about the y axis: ring radius R, tube radius r, centre height y.
void add_torus(DgMesh* m, float R, float r, float y, int32_t ring_steps, int32_t tube_steps);

// A tube from a to b with radii ra and rb (a cone when they differ), closed
// at both ends when caps; the texture wraps around once across uv.
void add_tube(DgMesh* m, const float a[3], const float b[3], float ra, float rb, int32_t sides,
              bool caps, UvRect uv);
// An ellipsoid around c with half axes r; the upper half when dome.
void add_ellipsoid(DgMesh* m, const float c[3], const float r[3], int32_t slices, int32_t stacks,
                   UvRect uv);
// A slab between x0 and x1 whose outline in the side view is the convex
// polygon (y, z) pts (n points, in order); the sides get uv over the
// outline's bounding box, the rim the rectangle's middle.
void add_slab(DgMesh* m, const float (*pts)[2], int32_t n, float x0, float x1, UvRect uv);
// A cylinder along x (a disc when thin): centre c, radius r, half width hw.
void add_disc(DgMesh* m, const float c[3], float r, float hw, int32_t sides, UvRect uv);

// Moves the vertices from index first on: p' = R p + t (R row-major 3x3),
// normals turned by R.
void mesh_transform(DgMesh* m, int32_t first, const float R[9], const float t[3]);
// Mirror copy across x = 0 of the vertices and triangles from index first on.
void mesh_mirror_x(DgMesh* m, int32_t first_vertex, int32_t first_tri);

// Writes the meshes (version 1, or version 2 with `bones` weights per vertex
// and the skeleton name) and frees them. False when the file can't be written.
bool write_model(const char* out_dir, const char* asset, DgMesh* meshes, int32_t count,
                 int32_t bones = 0, const char* skeleton = nullptr);

// A surface of revolution about the x axis through c: the profile is n
// points (radius, x offset) in order; normals come from the profile's slope
// and face away from the axis when the profile runs with growing x at its
// outer edge. v runs along the profile, u around.
void add_lathe(DgMesh* m, const float c[3], const float (*profile)[2], int32_t n, int32_t sides,
               UvRect uv);
