/*
 * Reads a .jm model into a JmModel through the program's DataFile scanner. jm_read picks the
 * layout by whether the stream starts with "JM" and a number, reads each mesh header and passes
 * its counts to read_mesh, which reads the vertices through read_vertex and then three indices per
 * triangle. With a header, the first mesh that fails ends the loop and the meshes before it are
 * kept.
 */
#include "tests/jm_reader.h"

#include <cstring>

#include "core/files.h"

namespace {

bool read_vertex(DataFile* f, int bones, JmVertex* v, bool* too_many) {
  float x[8];
  for (float& k : x)
    if (data_scanf(f, " %f", &k) != 1) return false;
  memcpy(v->p, x, sizeof v->p);
  memcpy(v->n, x + 3, sizeof v->n);
  v->uv[0] = x[6], v->uv[1] = 1 - x[7];
  for (int s = 0; s < 4; s++) v->weight[s] = 0, v->bone[s] = 0;
  for (int b = 0; b < bones; b++) {
    float w;
    if (data_scanf(f, " %f", &w) != 1) return false;
    // Each positive weight takes the slot of the smallest one kept so far, and pushing out a
    // nonzero weight sets too_many; for weights 0.5, 0.1, 0.2, 0.3, 0.4 the last one replaces 0.1.
    if (w <= 0) continue;
    int smallest = 0;
    for (int s = 1; s < 4; s++)
      if (v->weight[s] < v->weight[smallest]) smallest = s;
    if (v->weight[smallest] != 0) *too_many = true;
    v->weight[smallest] = w, v->bone[smallest] = b;
  }
  if (bones > 0) {
    float sum = v->weight[0] + v->weight[1] + v->weight[2] + v->weight[3];
    // With no positive weight the sum is 0 and each slot gets 0.25 on bone 0.
    for (float& w : v->weight) w = sum == 0 ? 0.25f : w / sum;
  }
  return true;
}

bool read_mesh(DataFile* f, int bones, int vertices, int triangles, JmMeshData* m) {
  if (vertices < 0 || triangles < 0) return false;
  m->vertices.resize(vertices);
  for (JmVertex& v : m->vertices)
    if (!read_vertex(f, bones, &v, &m->too_many_influences)) return false;
  m->indices.resize((size_t)triangles * 3);
  for (int& i : m->indices)
    if (data_scanf(f, " %d", &i) != 1 || i < 0 || i >= vertices) return false;
  return true;
}

}  // namespace

bool jm_read(const char* name, JmModel* out) {
  *out = JmModel();
  DataFile* f = data_open(name, "rb");
  if (!f) return false;
  bool ok = true;
  if (data_scanf(f, " JM%d", &out->version) == 1) {
    char skeleton[1024] = "";
    if (out->version == 2)
      ok = data_scanf(f, " %d %1023s", &out->bones, skeleton) == 2 && out->bones >= 0;
    else
      ok = out->version == 1;
    out->skeleton = skeleton;
    while (ok) {
      JmMeshData m;
      int v, t;
      if (data_scanf(f, " %f %f %f %f %f %d %d", &m.shininess, &m.reflectivity, &m.colour[0],
                     &m.colour[1], &m.colour[2], &v, &t) != 7)
        break;
      if (!read_mesh(f, out->bones, v, t, &m)) break;
      out->meshes.push_back(m);
    }
  } else {
    int v, t;
    JmMeshData m = {32, 1, {1, 1, 1}, {}, {}};
    ok = data_scanf(f, " %d %d", &v, &t) == 2 && read_mesh(f, 0, v, t, &m);
    if (ok) out->meshes.push_back(m);
  }
  data_close(f);
  return ok && !out->meshes.empty();
}
