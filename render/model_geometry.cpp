// Model geometry on the CPU: per-vertex tangents, skinning, the reflection
// texture coordinates of the angular environment map, and the choice of the
// level of detail.
#include <cmath>
#include <cstring>

#include "core/config.h"
#include "render/model.h"

namespace {

// The smallest uv determinant accepted, and the length of fallback tangents so they barely weigh
// in a vertex's sum.
constexpr float TINY = 1.0f / 1048576.0f;  // 2^-20
constexpr float TWO_PI = 6.28318530717958647692f;

void sub(const float a[3], const float b[3], float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = a[k] - b[k];
}

void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Unit length (in double, so that large vectors do not overflow); a zero
// vector stays zero.
void normalise(float v[3]) {
  double length = sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
  if (length > 0.0)
    for (int k = 0; k < 3; k++) v[k] = (float)(v[k] / length);
}

bool finite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// out = R v (R row-major).
void rotate(const float r[9], const float v[3], float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = r[3 * k] * v[0] + r[3 * k + 1] * v[1] + r[3 * k + 2] * v[2];
}

// out = R^T v.
void rotate_back(const float r[9], const float v[3], float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = r[k] * v[0] + r[3 + k] * v[1] + r[6 + k] * v[2];
}

}  // namespace

// ---------------------------------------------------------------- tangents

void triangle_tangent(const float p0[3], const float p1[3], const float p2[3], const float uv0[2],
                      const float uv1[2], const float uv2[2], float out[3]) {
  float e1[3], e2[3];
  sub(p1, p0, e1);
  sub(p2, p0, e2);
  float du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
  float du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
  // Solving e1 = du1 T + dv1 B and e2 = du2 T + dv2 B for the tangent T and bitangent B divides by
  // this determinant of the uv edges.
  float det = du1 * dv2 - du2 * dv1;
  if (fabsf(det) >= TINY) {
    float bitangent[3];
    for (int k = 0; k < 3; k++) {
      out[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
      bitangent[k] = (e2[k] * du1 - e1[k] * du2) / det;
    }
    float tb[3], face[3];
    cross(out, bitangent, tb);
    cross(e1, e2, face);
    // When T x B points against the face normal e1 x e2 (mirrored texture), the tangent is flipped
    // to match the winding.
    if (dot(tb, face) <= 0.0f)
      for (int k = 0; k < 3; k++) out[k] = -out[k];
    return;
  }
  // No usable texture mapping: along the longer edge, very short.
  const float* longer = dot(e1, e1) >= dot(e2, e2) ? e1 : e2;
  float length = sqrtf(dot(longer, longer));
  if (!(length > 0.0f)) {
    // A triangle with no edge length gets a tiny x-axis tangent.
    out[0] = TINY, out[1] = 0.0f, out[2] = 0.0f;
    return;
  }
  for (int k = 0; k < 3; k++) out[k] = longer[k] / length * TINY;
}

void mesh_compute_tangents(Mesh* mesh) {
  if (!mesh->tangents) return;
  // Sums start from zero on each call, so recomputing gives the same tangents.
  memset(mesh->tangents, 0, (size_t)mesh->vertex_count * 3 * sizeof(float));
  for (int32_t t = 0; t < mesh->triangle_count; t++) {
    const uint32_t* v = &mesh->indices[3 * t];
    float tangent[3];
    triangle_tangent(&mesh->positions[3 * v[0]], &mesh->positions[3 * v[1]],
                     &mesh->positions[3 * v[2]], &mesh->uvs[2 * v[0]], &mesh->uvs[2 * v[1]],
                     &mesh->uvs[2 * v[2]], tangent);
    // Coordinates near the float limit can overflow: such a triangle counts
    // as one without a usable mapping or area.
    if (!finite3(tangent)) tangent[0] = TINY, tangent[1] = 0.0f, tangent[2] = 0.0f;
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 3; k++) mesh->tangents[3 * v[c] + k] += tangent[k];
  }
  for (int32_t i = 0; i < mesh->vertex_count; i++) {
    float* t = &mesh->tangents[3 * i];
    if (!finite3(t)) t[0] = 1.0f, t[1] = 0.0f, t[2] = 0.0f;  // the sum overflowed
    normalise(t);
  }
}

// ---------------------------------------------------------------- skinning

void mesh_skin(Mesh* mesh, const ModelBones* bones) {
  // Needs a skinned mesh, its skinned arrays and bones; otherwise nothing is written.
  if (mesh->bone_count <= 0 || !mesh->skinned_positions || !bones) return;
  for (int32_t i = 0; i < mesh->vertex_count; i++) {
    const float* p = &mesh->positions[3 * i];
    const float* n = &mesh->normals[3 * i];
    const float* t = &mesh->tangents[3 * i];
    float sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0}, st[3] = {0, 0, 0};
    for (int32_t s = 0; s < MESH_INFLUENCES; s++) {
      float w = mesh->weights[MESH_INFLUENCES * i + s];
      int32_t b = mesh->bones[MESH_INFLUENCES * i + s];
      // Zero weights and bone indexes outside 0..count-1 contribute nothing.
      if (w == 0.0f || b < 0 || b >= bones->count) continue;
      const float* r = bones->rotations[b];
      float local[3], turned[3];
      sub(p, bones->centres[b], local);
      rotate(r, local, turned);
      // Positions move to R(p - c) + t, weighted; normals and tangents are only rotated, and their
      // weighted sums are renormalised below because blended unit vectors come out shorter.
      for (int k = 0; k < 3; k++) sp[k] += w * (turned[k] + bones->translations[b][k]);
      rotate(r, n, turned);
      for (int k = 0; k < 3; k++) sn[k] += w * turned[k];
      rotate(r, t, turned);
      for (int k = 0; k < 3; k++) st[k] += w * turned[k];
    }
    normalise(sn);
    normalise(st);
    memcpy(&mesh->skinned_positions[3 * i], sp, sizeof sp);
    memcpy(&mesh->skinned_normals[3 * i], sn, sizeof sn);
    memcpy(&mesh->skinned_tangents[3 * i], st, sizeof st);
  }
}

// ---------------------------------------------------------------- reflections

void reflection_uv(const float eye[3], const float position[3], const float rotation[9],
                   const float env[9], const float vertex[3], const float normal[3],
                   float out_uv[2]) {
  // The eye in the model's frame, and the view vector there.
  float offset[3], eye_local[3], view[3];
  sub(eye, position, offset);
  rotate_back(rotation, offset, eye_local);
  sub(vertex, eye_local, view);
  float n[3] = {normal[0], normal[1], normal[2]};
  normalise(n);
  // Mirrors the view vector about the normal: v - 2(v . n) n.
  float d = 2.0f * dot(view, n);
  float reflected[3];
  for (int k = 0; k < 3; k++) reflected[k] = view[k] - d * n[k];
  float world[3], r[3];
  rotate(rotation, reflected, world);
  rotate(env, world, r);
  normalise(r);
  // Clamped so rounding cannot push acosf outside its domain.
  float y = r[1] < -1.0f ? -1.0f : r[1] > 1.0f ? 1.0f : r[1];
  float across = sqrtf(r[0] * r[0] + r[2] * r[2]);
  // Distance from the map centre is acos(y) / (2 pi): r = (1, 0, 0) gives acos(0) = pi/2, scale
  // 1/4, so uv (0.75, 0.5). A direction straight along y has across 0 and maps to the centre.
  float scale = across > 0.0f ? acosf(y) / (TWO_PI * across) : 0.0f;
  out_uv[0] = r[0] * scale + 0.5f;
  out_uv[1] = r[2] * scale + 0.5f;
}

// ---------------------------------------------------------------- levels of detail

const Model* model_level_for(const Model* model, float distance, double bias, double scale) {
  if (!model) return nullptr;
  const Model* drawn = model;
  for (int32_t i = 0; i < model->level_count; i++) {
    // Levels ascend by factor; each is taken while distance * scale reaches factor - bias, and one
    // with factor at or below bias is always taken. Factors 2 and 4, bias 0, scale 1, distance 3:
    // level 2 is drawn. A NaN distance stops at the first level with a positive adjusted factor.
    double f = (double)model->levels[i].factor - bias;
    if (f > 0.0 && !((double)distance * scale >= f)) break;
    drawn = model->levels[i].model;
  }
  return drawn;
}

const Model* model_choose_level(const Model* model, float distance) {
  return model_level_for(model, distance, derived.lod_bias, derived.lod_scale);
}
