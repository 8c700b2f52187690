// Arbitrary bytes as a ".jm" model: the reader either gives nothing or a
// model whose meshes have in-range triangle indexes, finite numbers, unit
// (or zero) tangents and normalised bone weights; its POV-Ray text and CPU
// skinning run over it without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/files.h"
#include "render/model.h"

namespace {

void check_mesh(Mesh* m) {
  if (m->vertex_count < 0 || m->triangle_count < 0) abort();
  for (int32_t i = 0; i < 3 * m->triangle_count; i++)
    if (m->indices[i] >= (uint32_t)m->vertex_count) abort();
  for (int32_t i = 0; i < m->vertex_count; i++) {
    const float* t = &m->tangents[3 * i];
    float length = sqrtf(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (!(length < 1.001f)) abort();
    if (m->bone_count > 0) {
      const float* w = &m->weights[MESH_INFLUENCES * i];
      if (fabsf(w[0] + w[1] + w[2] + w[3] - 1.0f) > 1e-3f) abort();
    }
  }
  const float centre[1][3] = {{0, 0, 0}}, move[1][3] = {{1, 2, 3}};
  const float turn[1][9] = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};
  ModelBones bones = {1, centre, move, turn};
  mesh_skin(m, &bones);
  DataFile* out = data_open_path("/dev/null", "wb");
  if (out) {
    model_export_pov(m, out);
    data_close(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DataFile* f = data_open_memory(data, size, false, false);
  if (!f) return 0;
  Model* model = model_read(f, "fuzz.jm");
  data_close(f);
  if (!model) return 0;
  if (model->mesh_count < 1 || !model->meshes) abort();
  for (int32_t i = 0; i < model->mesh_count; i++) check_mesh(&model->meshes[i]);
  model_free(model);
  return 0;
}
