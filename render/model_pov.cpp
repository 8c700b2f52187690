// A mesh in POV-Ray's "mesh2" syntax (the editor's scene export).
#include "core/files.h"
#include "render/model.h"

namespace {

// No comma after the last item: separator(2, 3) gives "".
const char* separator(int32_t i, int32_t count) { return i + 1 < count ? "," : ""; }

// Writes a counted block of three-float vectors and stops at the first failed write, returning
// false.
bool vectors3(DataFile* file, const char* title, const float* v, int32_t count) {
  bool ok = data_printf(file, "\t%s {\n\t\t%d\n", title, (int)count) >= 0;
  for (int32_t i = 0; i < count && ok; i++)
    ok = data_printf(file, "\t\t<%f,%f,%f>%s\n", v[3 * i], v[3 * i + 1], v[3 * i + 2],
                     separator(i, count)) >= 0;
  return ok && data_puts(file, "\t}\n") >= 0;
}

}  // namespace

// Writes positions, normals, uvs and faces of one mesh as a mesh2 block; returns false on null
// input or any failed write, which may leave partial output.
bool model_export_pov(const Mesh* mesh, DataFile* file) {
  if (!mesh || !file) return false;
  int32_t v = mesh->vertex_count, t = mesh->triangle_count;
  bool ok = data_puts(file, "mesh2 {\n") >= 0;
  ok = ok && vectors3(file, "vertex_vectors", mesh->positions, v);
  ok = ok && vectors3(file, "normal_vectors", mesh->normals, v);
  ok = ok && data_printf(file, "\tuv_vectors {\n\t\t%d\n", (int)v) >= 0;
  for (int32_t i = 0; i < v && ok; i++)
    ok = data_printf(file, "\t\t<%f,%f>%s\n", mesh->uvs[2 * i], mesh->uvs[2 * i + 1],
                     separator(i, v)) >= 0;
  ok = ok && data_printf(file, "\t}\n\tface_indices {\n\t\t%d\n", (int)t) >= 0;
  for (int32_t i = 0; i < t && ok; i++) {
    const uint32_t* k = &mesh->indices[3 * i];
    ok = data_printf(file, "\t\t<%d,%d,%d>%s\n", (int)k[0], (int)k[1], (int)k[2],
                     separator(i, t)) >= 0;
  }
  return ok && data_puts(file, "\t}\n}\n") >= 0;
}
