// Model geometry against hand-worked numbers: triangle and vertex tangents,
// CPU skinning, and the environment-map coordinates of a reflected view.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/files.h"
#include "render/model.h"

namespace {

constexpr float TINY = 1.0f / 1048576.0f;

Model* read_text(const std::string& text) {
  DataFile* f = data_open_memory(text.data(), text.size(), false, false);
  Model* m = model_read(f, "geometry.jm");
  data_close(f);
  return m;
}

void expect_vec(const float* got, const float (&want)[3], float tolerance) {
  for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], tolerance) << "component " << k;
}

}  // namespace

TEST(ModelGeometry, TriangleTangents) {
  struct Case {
    const char* what;
    float p[3][3];
    float uv[3][2];
    float tangent[3];
  };
  // e1 = (2,0,0), e2 = (0,3,0): with u along e1 the tangent is e1 / du1;
  // a mirrored mapping turns it to face with the triangle's winding; without
  // a mapping it runs along the longer edge with length 2^-20.
  const Case cases[] = {
      {"u along x", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {2, 0, 0}},
      {"u mirrored", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 0}, {-1, 0}, {0, 1}}, {2, 0, 0}},
      {"u along y", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 0}, {0, 1}, {1, 0}}, {0, -3, 0}},
      {"sheared", {{1, 1, 1}, {3, 1, 1}, {1, 4, 1}}, {{0, 0}, {0.5f, 0.5f}, {0, 1}}, {4, -3, 0}},
      {"no mapping", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 0}, {0, 0}, {0, 0}}, {0, TINY, 0}},
      {"no area", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 0}, {0, 0}, {0, 0}}, {TINY, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float t[3];
    triangle_tangent(c.p[0], c.p[1], c.p[2], c.uv[0], c.uv[1], c.uv[2], t);
    expect_vec(t, c.tangent, 1e-6f);
  }
}

// Per vertex the triangles' tangents are summed and normalised; a fold
// between two triangles mapped the same way keeps the tangent along u.
TEST(ModelGeometry, VertexTangentsAreNormalisedSums) {
  // File v is stored as 1 - v: stored uvs (0,0), (1,0), (0,1), (0,-1).
  Model* m = read_text(
      "JM1\n8 1 1 1 1 4 2\n"
      "0 0 0 0 0 1 0 1\n2 0 0 0 0 1 1 1\n0 1 0 0 0 1 0 0\n"
      "0 0 -1 0 1 0 0 2\n"
      "0 1 2\n0 3 1\n");
  ASSERT_NE(m, nullptr);
  const Mesh& mesh = m->meshes[0];
  for (int v = 0; v < 4; v++) {
    SCOPED_TRACE(v);
    expect_vec(&mesh.tangents[3 * v], {1, 0, 0}, 1e-6f);
  }
  model_free(m);
  // Coordinates near the float limit overflow the edges: the tangents stay
  // finite and of unit length.
  m = read_text(
      "JM1\n8 1 1 1 1 3 1\n"
      "-3e38 0 0 0 0 1 0 1\n3e38 0 0 0 0 1 1 1\n0 3e38 0 0 0 1 0 0\n0 1 2\n");
  ASSERT_NE(m, nullptr);
  for (int v = 0; v < 3; v++) {
    const float* t = &m->meshes[0].tangents[3 * v];
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f) << v;
  }
  model_free(m);
}

TEST(ModelGeometry, CpuSkinningMatchesHandWorkedVertices) {
  // Vertex 0 (1,0,0) half on each bone; vertex 1 (0,1,0) on bone 1; vertex 2
  // (0,0,1) on bone 2, which the draw does not give (left where it was).
  Model* m = read_text(
      "JM2 3 test\n8 1 1 1 1 3 1\n"
      "1 0 0 1 0 0 0 0 1 1 0\n"
      "0 1 0 0 1 0 1 0 0 1 0\n"
      "0 0 1 0 0 1 0 1 0 0 1\n"
      "0 1 2\n");
  ASSERT_NE(m, nullptr);
  Mesh* mesh = &m->meshes[0];
  // Bone 0: identity about the origin. Bone 1: a quarter turn about z
  // (x to y) about centre (1,0,0), moved to (0,2,0).
  const float centres[2][3] = {{0, 0, 0}, {1, 0, 0}};
  const float translations[2][3] = {{0, 0, 0}, {0, 2, 0}};
  const float rotations[2][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, 1}};
  ModelBones bones = {2, centres, translations, rotations};
  mesh_skin(mesh, &bones);
  const float h = sqrtf(0.5f);
  // 0.5 (1,0,0) + 0.5 (R (0,0,0) + (0,2,0)) = (0.5, 1, 0); normal (1,0,0)
  // and R (1,0,0) = (0,1,0) average to the diagonal.
  expect_vec(&mesh->skinned_positions[0], {0.5f, 1, 0}, 1e-6f);
  expect_vec(&mesh->skinned_normals[0], {h, h, 0}, 1e-6f);
  // R ((0,1,0) - (1,0,0)) + (0,2,0) = (-1,-1,0) + (0,2,0); normal R (0,1,0).
  expect_vec(&mesh->skinned_positions[3], {-1, 1, 0}, 1e-6f);
  expect_vec(&mesh->skinned_normals[3], {-1, 0, 0}, 1e-6f);
  // Vertex 2's only bone is missing: no influence counts.
  expect_vec(&mesh->skinned_positions[6], {0, 0, 0}, 1e-6f);
  // The tangent turns with its bones and stays unit length.
  const float* t = &mesh->skinned_tangents[3];
  EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
  // The rest pose is untouched.
  expect_vec(&mesh->positions[0], {1, 0, 0}, 0);
  model_free(m);
}

TEST(ModelGeometry, ReflectionCoordinatesOfTheAngularMap) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A quarter turn about y: the model's x axis points to world -z.
  const float turn_y[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  struct Case {
    const char* what;
    float eye[3], position[3];
    const float* rotation;
    const float* env;
    float vertex[3], normal[3];
    float uv[2];
  };
  // Looking down at 45 degrees onto a floor: the reflection leaves at 45
  // degrees from straight up, towards +x: u = 0.5 + (pi/4) / (2 pi).
  const Case cases[] = {
      {"straight down",
       {0, 10, 0},
       {0, 0, 0},
       identity,
       identity,
       {0, 0, 0},
       {0, 1, 0},
       {0.5f, 0.5f}},
      {"45 degrees",
       {-1, 1, 0},
       {0, 0, 0},
       identity,
       identity,
       {0, 0, 0},
       {0, 2, 0},
       {0.625f, 0.5f}},
      {"placed and turned model",
       {4, 1, 0},
       {5, 0, 0},
       turn_y,
       identity,
       {0, 0, 0},
       {0, 1, 0},
       {0.625f, 0.5f}},
      {"vertex off the origin",
       {5, 1, 0},
       {5, 0, 0},
       turn_y,
       identity,
       {0, 0, 1},
       {0, 1, 0},
       {0.625f, 0.5f}},
      {"turned environment",
       {-1, 1, 0},
       {0, 0, 0},
       identity,
       turn_y,
       {0, 0, 0},
       {0, 1, 0},
       {0.5f, 0.375f}},
      {"grazing", {-1, 0, 0}, {0, 0, 0}, identity, identity, {0, 0, 0}, {0, 0, -1}, {0.75f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float uv[2];
    reflection_uv(c.eye, c.position, c.rotation, c.env, c.vertex, c.normal, uv);
    EXPECT_NEAR(uv[0], c.uv[0], 1e-5f);
    EXPECT_NEAR(uv[1], c.uv[1], 1e-5f);
  }
}
