// A reader of the ".jm" model format for the tests (the program's model
// module reads the same layout): version 0 without a header, versions 1 and
// 2 with "JM%d", version 2 with a bone count and skeleton name and the bone
// weights after each vertex, kept as the four largest positive weights
// normalised to sum 1. Texture v is stored as 1 - v.
#pragma once

#include <string>
#include <vector>

struct JmVertex {
  float p[3], n[3], uv[2];
  float weight[4];
  int bone[4];
};
struct JmMeshData {
  float shininess, reflectivity, colour[3];
  std::vector<JmVertex> vertices;
  std::vector<int> indices;  // three per triangle
  bool too_many_influences = false;
};
struct JmModel {
  int version = 0, bones = 0;
  std::string skeleton;
  std::vector<JmMeshData> meshes;
};

// False when the file can't be opened or its header is wrong; meshes read
// before a broken one are kept.
bool jm_read(const char* name, JmModel* out);
