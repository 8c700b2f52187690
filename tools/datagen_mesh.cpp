// Mesh building and the ".jm" writer of the data generator.
#include "tools/datagen_mesh.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/datagen.h"

namespace {

constexpr float PI = 3.14159265358979f;

void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void normalize(float v[3]) {
  // Leaves a zero-length vector as it is instead of dividing by zero, so callers can pass
  // degenerate directions without getting NaNs.
  float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0)
    for (int k = 0; k < 3; k++) v[k] /= l;
}

}  // namespace

// Replaces both arrays with empty ones without releasing what they held, so use it on a new mesh
// or after mesh_free.
void mesh_init(DgMesh* m, float shininess, float r, float g, float b) {
  m->shininess = shininess;
  m->color[0] = r, m->color[1] = g, m->color[2] = b;
  m->verts = GrowArray<DgVertex>();
  m->tris = GrowArray<DgTri>();
}

void mesh_free(DgMesh* m) {
  grow_free(m->verts);
  grow_free(m->tris);
}

int32_t add_vertex(DgMesh* m, const float p[3], const float n[3], float u, float v) {
  DgVertex vx;
  // Zeroing the whole vertex also clears the bone weights w, so rigid meshes write zero weights in
  // version 2 files.
  memset(&vx, 0, sizeof vx);
  for (int k = 0; k < 3; k++) vx.p[k] = p[k], vx.n[k] = n[k];
  vx.uv[0] = u, vx.uv[1] = v;
  grow_push(m->verts, vx);
  return m->verts.count - 1;
}

// Indices must name vertices already added. The order is chosen so that the face normal e1 x e2
// points along the sum of the three vertex normals. For example, with corners (0,0,0), (1,0,0),
// (0,1,0) the cross product is (0,0,1): with +z normals the order stays a,b,c, and with -z normals
// it becomes a,c,b. A zero dot keeps the order given.
void add_tri(DgMesh* m, int32_t a, int32_t b, int32_t c) {
  const DgVertex* A = &m->verts.data[a];
  const DgVertex* B = &m->verts.data[b];
  const DgVertex* C = &m->verts.data[c];
  float e1[3], e2[3], cr[3];
  for (int k = 0; k < 3; k++) e1[k] = B->p[k] - A->p[k], e2[k] = C->p[k] - A->p[k];
  cross(e1, e2, cr);
  float dot = 0;
  for (int k = 0; k < 3; k++) dot += cr[k] * (A->n[k] + B->n[k] + C->n[k]);
  DgTri t = dot >= 0 ? DgTri{{a, b, c}} : DgTri{{a, c, b}};
  grow_push(m->tris, t);
}

// All four corners get the same normal n, and add_tri winds both halves to face it whatever order
// p is in.
void add_quad(DgMesh* m, const float p[4][3], const float n[3], const float uv[4][2]) {
  int32_t i[4];
  for (int k = 0; k < 4; k++) i[k] = add_vertex(m, p[k], n, uv[k][0], uv[k][1]);
  add_tri(m, i[0], i[1], i[2]);
  add_tri(m, i[0], i[2], i[3]);
}

void add_box(DgMesh* m, float x0, float y0, float z0, float x1, float y1, float z1, UvRect side,
             UvRect cap) {
  const float X[2] = {x0, x1}, Y[2] = {y0, y1}, Z[2] = {z0, z1};
  for (int axis = 0; axis < 3; axis++)
    for (int hi = 0; hi < 2; hi++) {
      float n[3] = {0, 0, 0};
      n[axis] = hi ? 1.0f : -1.0f;
      float p[4][3];
      // The face's two free axes: a runs along u, b along v.
      int a = axis == 0 ? 2 : 0, b = axis == 1 ? 2 : 1;
      const float* A = a == 0 ? X : a == 1 ? Y : Z;
      const float* B = b == 0 ? X : b == 1 ? Y : Z;
      const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      float uv[4][2];
      UvRect r = axis == 1 ? cap : side;
      for (int k = 0; k < 4; k++) {
        float fa = corner[k][0], fb = corner[k][1];
        p[k][axis] = hi ? (axis == 0   ? x1
                           : axis == 1 ? y1
                                       : z1)
                        : (axis == 0   ? x0
                           : axis == 1 ? y0
                                       : z0);
        // The corner fractions 0 or 1 pick the low or high coordinate from X, Y or Z.
        p[k][a] = A[(int)fa];
        p[k][b] = B[(int)fb];
        uv[k][0] = r.u0 + (r.u1 - r.u0) * fa;
        // Upright faces: the top of the box at the top of the picture.
        uv[k][1] = axis == 1 ? r.v0 + (r.v1 - r.v0) * fb : r.v1 + (r.v0 - r.v1) * fb;
      }
      add_quad(m, p, n, uv);
    }
}

// ring_steps and tube_steps must be positive. The grid has (ring_steps+1)*(tube_steps+1) vertices
// because the seam columns are repeated so the texture can wrap; ring 8 and tube 4 give 45
// vertices and 64 triangles.
void add_torus(DgMesh* m, float R, float r, float y, int32_t ring_steps, int32_t tube_steps) {
  int32_t first = m->verts.count;
  for (int32_t i = 0; i <= ring_steps; i++) {
    float t = 2 * PI * i / ring_steps;
    for (int32_t j = 0; j <= tube_steps; j++) {
      float f = 2 * PI * j / tube_steps;
      float n[3] = {cosf(t) * cosf(f), sinf(f), sinf(t) * cosf(f)};
      float p[3] = {cosf(t) * (R + r * cosf(f)), y + r * sinf(f), sinf(t) * (R + r * cosf(f))};
      // u runs 0..4, so the texture repeats four times around the ring; v stays within 0.1..0.9 of
      // the picture.
      add_vertex(m, p, n, 4.0f * i / ring_steps, 0.1f + 0.8f * j / tube_steps);
    }
  }
  int32_t row = tube_steps + 1;
  for (int32_t i = 0; i < ring_steps; i++)
    for (int32_t j = 0; j < tube_steps; j++) {
      // The quad's corners are a (i,j), b (i+1,j), c (i+1,j+1) and d (i,j+1).
      int32_t a = first + i * row + j, b = a + row, c = b + 1, d = a + 1;
      add_tri(m, a, b, c);
      add_tri(m, a, c, d);
    }
}

void add_tube(DgMesh* m, const float a[3], const float b[3], float ra, float rb, int32_t sides,
              bool caps, UvRect uv) {
  float axis[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  float len = sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  // A zero-length tube adds nothing.
  if (len <= 0) return;
  normalize(axis);
  // Two directions across the axis.
  float helper[3] = {1, 0, 0};
  // The helper must not be near the axis, or the cross product would be tiny and its direction
  // unstable.
  if (fabsf(axis[0]) > 0.9f) helper[0] = 0, helper[1] = 1;
  float s[3], t[3];
  cross(axis, helper, s);
  normalize(s);
  // axis and s are perpendicular unit vectors, so t is already unit length.
  cross(axis, s, t);
  // This is the tangent of the cone's half angle; when ra > rb, adding axis*slope tilts the
  // normals towards b. For a cylinder slope is 0.
  float slope = (ra - rb) / len;  // normals lean towards the narrow end
  int32_t first = m->verts.count;
  for (int32_t i = 0; i <= sides; i++) {
    float f = 2 * PI * i / sides, c = cosf(f), sn = sinf(f);
    float dir[3], n[3];
    for (int k = 0; k < 3; k++) dir[k] = s[k] * c + t[k] * sn, n[k] = dir[k] + axis[k] * slope;
    normalize(n);
    float pa[3], pb[3];
    for (int k = 0; k < 3; k++) pa[k] = a[k] + dir[k] * ra, pb[k] = b[k] + dir[k] * rb;
    float u = uv.u0 + (uv.u1 - uv.u0) * i / sides;
    // Vertices come in pairs: even offsets at end a (v1), odd offsets at end b (v0); sides+1 pairs
    // repeat the seam.
    add_vertex(m, pa, n, u, uv.v1);
    add_vertex(m, pb, n, u, uv.v0);
  }
  for (int32_t i = 0; i < sides; i++) {
    int32_t p0 = first + 2 * i;
    add_tri(m, p0, p0 + 2, p0 + 3);
    add_tri(m, p0, p0 + 3, p0 + 1);
  }
  if (!caps) return;
  // Each cap gets its own centre and ring vertices so that they carry the flat cap normal instead
  // of the side normals.
  for (int end = 0; end < 2; end++) {
    const float* c = end ? b : a;
    float r = end ? rb : ra;
    float n[3];
    for (int k = 0; k < 3; k++) n[k] = end ? axis[k] : -axis[k];
    float um = (uv.u0 + uv.u1) / 2, vm = (uv.v0 + uv.v1) / 2;
    int32_t centre = add_vertex(m, c, n, um, vm);
    int32_t ring = m->verts.count;
    for (int32_t i = 0; i < sides; i++) {
      float f = 2 * PI * i / sides, p[3];
      for (int k = 0; k < 3; k++) p[k] = c[k] + (s[k] * cosf(f) + t[k] * sinf(f)) * r;
      // The cap's texture is the circle inscribed in uv, centred on its middle.
      add_vertex(m, p, n, um + (uv.u1 - uv.u0) * 0.5f * cosf(f),
                 vm + (uv.v1 - uv.v0) * 0.5f * sinf(f));
    }
    // The fan closes with the modulo; add_tri makes it face n.
    for (int32_t i = 0; i < sides; i++) add_tri(m, centre, ring + i, ring + (i + 1) % sides);
  }
}

void add_ellipsoid(DgMesh* m, const float c[3], const float r[3], int32_t slices, int32_t stacks,
                   UvRect uv) {
  int32_t first = m->verts.count;
  for (int32_t j = 0; j <= stacks; j++) {
    float lat = PI * j / stacks - PI / 2;  // bottom to top
    for (int32_t i = 0; i <= slices; i++) {
      float lon = 2 * PI * i / slices;
      float d[3] = {cosf(lat) * sinf(lon), sinf(lat), cosf(lat) * cosf(lon)};
      float p[3], n[3];
      // The normal direction d/r is the gradient of the ellipsoid surface, which differs from d
      // when the half axes differ.
      for (int k = 0; k < 3; k++) p[k] = c[k] + d[k] * r[k], n[k] = d[k] / r[k];
      normalize(n);
      add_vertex(m, p, n, uv.u0 + (uv.u1 - uv.u0) * i / slices,
                 uv.v1 + (uv.v0 - uv.v1) * j / stacks);
    }
  }
  int32_t row = slices + 1;
  for (int32_t j = 0; j < stacks; j++)
    for (int32_t i = 0; i < slices; i++) {
      int32_t a = first + j * row + i, b = a + 1, cc = a + row + 1, d = a + row;
      // At the poles the whole row collapses to one point: on the bottom row a and b coincide, so
      // that triangle is skipped, and on the top row the same holds for cc and d.
      if (j > 0) add_tri(m, a, b, cc);
      if (j < stacks - 1) add_tri(m, a, cc, d);
    }
}

// n must be at least 1, since pts[0] is read unguarded; with fewer than 3 points no side triangles
// are made.
void add_slab(DgMesh* m, const float (*pts)[2], int32_t n, float x0, float x1, UvRect uv) {
  float ymin = pts[0][0], ymax = ymin, zmin = pts[0][1], zmax = zmin;
  for (int32_t i = 1; i < n; i++) {
    ymin = fminf(ymin, pts[i][0]), ymax = fmaxf(ymax, pts[i][0]);
    zmin = fminf(zmin, pts[i][1]), zmax = fmaxf(zmax, pts[i][1]);
  }
  // A flat outline would give a zero extent, so 1 is used in its place to avoid dividing by zero.
  float dy = ymax > ymin ? ymax - ymin : 1, dz = zmax > zmin ? zmax - zmin : 1;
  for (int side = 0; side < 2; side++) {
    float x = side ? x1 : x0, nrm[3] = {side ? 1.0f : -1.0f, 0, 0};
    int32_t first = m->verts.count;
    for (int32_t i = 0; i < n; i++) {
      float p[3] = {x, pts[i][0], pts[i][1]};
      // Seen from either side the picture runs from the front (small z) on the left.
      add_vertex(m, p, nrm, uv.u0 + (uv.u1 - uv.u0) * (pts[i][1] - zmin) / dz,
                 uv.v0 + (uv.v1 - uv.v0) * (ymax - pts[i][0]) / dy);
    }
    // Each side is a fan from the first point, which covers the outline correctly only when it is
    // convex.
    for (int32_t i = 1; i + 1 < n; i++) add_tri(m, first, first + i, first + i + 1);
  }
  // The rim, facing outwards from the outline.
  float cy = 0, cz = 0;
  // The centroid of the outline points gives the inside reference for turning rim normals
  // outwards.
  for (int32_t i = 0; i < n; i++) cy += pts[i][0] / n, cz += pts[i][1] / n;
  for (int32_t i = 0; i < n; i++) {
    const float* a = pts[i];
    const float* b = pts[(i + 1) % n];
    // (-dz, dy) is perpendicular to the edge (dy, dz) in the y-z plane; repeated points give zero
    // length and are skipped.
    float ny = -(b[1] - a[1]), nz = b[0] - a[0];
    float l = sqrtf(ny * ny + nz * nz);
    if (l <= 0) continue;
    ny /= l, nz /= l;
    if (ny * (a[0] - cy) + nz * (a[1] - cz) < 0) ny = -ny, nz = -nz;
    float q[4][3] = {{x0, a[0], a[1]}, {x1, a[0], a[1]}, {x1, b[0], b[1]}, {x0, b[0], b[1]}};
    float nrm[3] = {0, ny, nz};
    float um = (uv.u0 + uv.u1) / 2, vm = (uv.v0 + uv.v1) / 2;
    // All four rim corners sample the rectangle's middle, so the rim shows one colour.
    const float tuv[4][2] = {{um, vm}, {um, vm}, {um, vm}, {um, vm}};
    add_quad(m, q, nrm, tuv);
  }
}

void add_disc(DgMesh* m, const float c[3], float r, float hw, int32_t sides, UvRect uv) {
  // The result is a capped cylinder 2*hw wide along x.
  float a[3] = {c[0] - hw, c[1], c[2]}, b[3] = {c[0] + hw, c[1], c[2]};
  add_tube(m, a, b, r, r, sides, true, uv);
}

void mesh_transform(DgMesh* m, int32_t first, const float R[9], const float t[3]) {
  for (int32_t i = first; i < m->verts.count; i++) {
    DgVertex* v = &m->verts.data[i];
    float p[3], n[3];
    for (int k = 0; k < 3; k++) {
      p[k] = R[k * 3] * v->p[0] + R[k * 3 + 1] * v->p[1] + R[k * 3 + 2] * v->p[2] + t[k];
      n[k] = R[k * 3] * v->n[0] + R[k * 3 + 1] * v->n[1] + R[k * 3 + 2] * v->n[2];
    }
    // Scaled shapes keep unit normals.
    normalize(n);
    memcpy(v->p, p, sizeof p);
    memcpy(v->n, n, sizeof n);
  }
}

void mesh_mirror_x(DgMesh* m, int32_t first_vertex, int32_t first_tri) {
  // The counts are taken before pushing so the loops copy only the old range, not the copies.
  int32_t vcount = m->verts.count, tcount = m->tris.count;
  for (int32_t i = first_vertex; i < vcount; i++) {
    DgVertex v = m->verts.data[i];
    v.p[0] = -v.p[0], v.n[0] = -v.n[0];
    grow_push(m->verts, v);
  }
  // Copy k of vertex i lands at i + shift: with vcount 10 and first_vertex 6, vertex 7 maps to 11.
  // The triangles from first_tri on must use only vertices from first_vertex on.
  int32_t shift = vcount - first_vertex;
  for (int32_t i = first_tri; i < tcount; i++) {
    // r is built before the push, so the reference t is no longer needed once the array may grow.
    const DgTri& t = m->tris.data[i];
    // Mirroring flips the winding.
    DgTri r = {{t.v[0] + shift, t.v[2] + shift, t.v[1] + shift}};
    grow_push(m->tris, r);
  }
}

bool write_model(const char* out_dir, const char* asset, DgMesh* meshes, int32_t count,
                 int32_t bones, const char* skeleton) {
  // A null file means it could not be created; the meshes are still freed below.
  FILE* f = dg_create(out_dir, dg_file(asset));
  bool ok = f != nullptr;
  if (f) {
    if (bones > 0)
      fprintf(f, "JM2\n%d %s\n", bones, skeleton);
    else
      fprintf(f, "JM1\n");
    for (int32_t i = 0; i < count; i++) {
      DgMesh* m = &meshes[i];
      // Each mesh header holds shininess, a constant 1.0, the colour, and the vertex and triangle
      // counts. Triangle indices that follow are 0-based within that mesh.
      fprintf(f, "%.4f 1.0 %.4f %.4f %.4f %d %d\n", m->shininess, m->color[0], m->color[1],
              m->color[2], m->verts.count, m->tris.count);
      for (int32_t k = 0; k < m->verts.count; k++) {
        const DgVertex* v = &m->verts.data[k];
        // Texture v is written flipped: the reader stores 1 - v.
        fprintf(f, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f", v->p[0], v->p[1], v->p[2], v->n[0],
                v->n[1], v->n[2], v->uv[0], 1.0f - v->uv[1]);
        // bones must not exceed DG_MAX_BONES. Weights at or below zero are written as a bare 0.
        for (int32_t b = 0; b < bones; b++) fprintf(f, v->w[b] > 0 ? " %.3f" : " 0", v->w[b]);
        fputc('\n', f);
      }
      for (int32_t k = 0; k < m->tris.count; k++)
        fprintf(f, "%d %d %d\n", m->tris.data[k].v[0], m->tris.data[k].v[1], m->tris.data[k].v[2]);
    }
    // fclose also reports buffered write errors, so its result decides success.
    ok = fclose(f) == 0;
  }
  // The meshes are freed whether or not writing succeeded, so callers must not free them again.
  for (int32_t i = 0; i < count; i++) mesh_free(&meshes[i]);
  return ok;
}

void add_lathe(DgMesh* m, const float c[3], const float (*profile)[2], int32_t n, int32_t sides,
               UvRect uv) {
  int32_t first = m->verts.count;
  for (int32_t j = 0; j < n; j++) {
    // Profile tangent from the neighbours; the normal is it turned outwards.
    const float* a = profile[j > 0 ? j - 1 : j];
    // At the ends the tangent is one-sided, taken from the point itself and its only neighbour.
    const float* b = profile[j + 1 < n ? j + 1 : j];
    float dr = b[0] - a[0], dx = b[1] - a[1];
    // The tangent (dr, dx) turned a quarter is (dx, -dr). Where x grows along the profile, nr is
    // positive and the normal points away from the axis.
    float nr = dx, nx = -dr, l = sqrtf(nr * nr + nx * nx);
    if (l > 0) nr /= l, nx /= l;
    for (int32_t i = 0; i <= sides; i++) {
      float f = 2 * PI * i / sides, cs = cosf(f), sn = sinf(f);
      // The profile's radius sweeps around in the y-z plane and its offset runs along x.
      float p[3] = {c[0] + profile[j][1], c[1] + profile[j][0] * cs, c[2] + profile[j][0] * sn};
      float nrm[3] = {nx, nr * cs, nr * sn};
      add_vertex(m, p, nrm, uv.u0 + (uv.u1 - uv.u0) * i / sides,
                 uv.v0 + (uv.v1 - uv.v0) * j / (n > 1 ? n - 1 : 1));
    }
  }
  int32_t row = sides + 1;
  for (int32_t j = 0; j + 1 < n; j++)
    for (int32_t i = 0; i < sides; i++) {
      int32_t a = first + j * row + i, b = a + 1, cc = a + row + 1, d = a + row;
      add_tri(m, a, b, cc);
      add_tri(m, a, cc, d);
    }
}
