// Models: triangle meshes read from ".jm" text files, one Model per file
// name with its lower-detail levels ("_lod" files), per-vertex tangents,
// display lists, materials, the reflective pass, skinning and the POV-Ray
// "mesh2" export.
//
// A model loads the same with and without GL: display lists are compiled
// only when the driver has been detected (gl_info.detected); drawing needs
// the GL context.
//
// Lifetime: models load on first use and stay cached until models_purge
// removes those of older generations (the texture generation, render/texture.h)
// or all of them at exit. Freeing a Model frees its meshes, their display
// lists and its levels of detail.
#pragma once

#include <cstddef>
#include <cstdint>

struct DataFile;

// Bone influences kept per vertex.
constexpr int32_t MESH_INFLUENCES = 4;
// Shininess values that mark a mesh's material.
constexpr float MESH_REFLECTIVE = -1.0f;
constexpr float MESH_SELF_LIT = -2.0f;
// Sanity limits of one mesh in a file; a mesh above them is malformed.
constexpr int32_t MESH_MAX_VERTICES = 1 << 24;
constexpr int32_t MESH_MAX_TRIANGLES = 1 << 24;
// Levels of detail are "_lod<n>" files with n up to this.
constexpr int32_t MODEL_MAX_LOD_EXPONENT = 30;

struct Mesh {
  float shininess;  // specular exponent (>= 0), MESH_REFLECTIVE or MESH_SELF_LIT
  float color[4];   // red, green, blue; reflectivity for reflective meshes, else 1
  int32_t vertex_count;
  int32_t triangle_count;
  int32_t bone_count;  // of the file's skeleton; 0 = rigid
  float* positions;    // 3 per vertex
  float* normals;      // 3 per vertex
  float* uvs;          // 2 per vertex, v stored as 1 - v of the file
  float* tangents;     // 3 per vertex (computed)
  // Skinned meshes only (bone_count > 0):
  float* weights;            // 4 per vertex, summing to 1
  int32_t* bones;            // 4 per vertex, bone indexes
  float* skinned_positions;  // CPU skinning results (the rest pose until skinned)
  float* skinned_normals;    //
  float* skinned_tangents;   //
  float* reflection_uvs;     // reflective meshes: the CPU reflection coordinates
  uint32_t* indices;         // 3 per triangle, counter-clockwise
  uint32_t display_list;     // 0 = none
  bool extra_influences;     // a vertex had more than 4 positive weights
};

struct Model;

struct ModelLevel {
  float factor;  // distance factor 2^n of a "_lod<n>" file
  Model* model;
};

struct Model {
  char* name;  // the file name requested
  int32_t generation;
  int32_t version;  // 0, 1 or 2
  int32_t mesh_count;
  Mesh* meshes;     // in file order; meshes[0] is the model's first mesh
  bool reflective;  // any mesh is reflective
  float radius;     // farthest vertex from the model's origin, over every mesh
  int32_t level_count;
  ModelLevel* levels;  // ascending factor
};

// The textures a model is drawn with (0 = none): the colour texture on unit
// 0, with shaders the normal map on unit 1 and the specular map on unit 2.
struct ModelTextures {
  uint32_t texture;
  uint32_t normal_map;
  uint32_t specular_map;
};

// Bone transforms for skinning: per bone a centre, a translation and a
// row-major 3x3 rotation; a vertex influenced by bone b moves to
// R_b (p - c_b) + t_b. Influences of bones at or above count are ignored.
struct ModelBones {
  int32_t count;
  const float (*centres)[3];
  const float (*translations)[3];
  const float (*rotations)[9];
};

// ---------------------------------------------------------------- loading and the cache

// The cached model for name, or a newly read one (with its "_lod" levels for
// "@" names); nullptr when the file cannot be read.
Model* model_load(const char* name);
// The skin-specific variant of a model (skin texture path, e.g.
// "@skins/bike-blue-x.png"), or the plain model without a variant; nullptr
// when it cannot be loaded (warn prints why).
Model* model_load_for_skin(const char* model_path, const char* skin_texture, bool warn);
// The variant model name for a model path and a skin texture path into out
// (size bytes); false when there is none.
bool model_variant_name(const char* model_path, const char* skin_texture, char* out, size_t size);
// The normal and specular maps paired with a texture (for shader drawing):
// "_norm"/"_spec" with ".seq", ".png", ".ppm" in place of the texture's
// extension, then of the skin variant's, then of the model's. 0 when none.
void model_maps_for_texture(const char* texture, const char* model_path, uint32_t* normal_map,
                            uint32_t* specular_map);
// Deletes every model of a generation that is neither 0 nor current (all of
// them when all).
void models_purge(bool all);
int32_t model_count();

// Reads a ".jm" stream into a new Model that is not cached (name is used in
// messages); tangents computed, no display lists. nullptr when nothing reads.
Model* model_read(DataFile* file, const char* name);
// Frees a model read with model_read (its levels too).
void model_free(Model* model);

// ---------------------------------------------------------------- geometry

// Sums each triangle's tangent into its vertices and normalises the sums.
void mesh_compute_tangents(Mesh* mesh);
// One triangle's tangent (not normalised) from its corners and texture
// coordinates.
void triangle_tangent(const float p0[3], const float p1[3], const float p2[3], const float uv0[2],
                      const float uv1[2], const float uv2[2], float out[3]);
// CPU skinning into the mesh's skinned arrays (normals and tangents
// normalised). A rigid mesh is left alone.
void mesh_skin(Mesh* mesh, const ModelBones* bones);
// Texture coordinates of the angular environment map for one vertex: the
// view vector from eye to the vertex (placed by rotation, row-major with the
// model's axes as columns, and position) reflected about its normal, turned
// into the world and by the environment matrix env (row-major).
void reflection_uv(const float eye[3], const float position[3], const float rotation[9],
                   const float env[9], const float vertex[3], const float normal[3],
                   float out_uv[2]);
// The level drawn at distance with a level-of-detail bias and scale.
const Model* model_level_for(const Model* model, float distance, double bias, double scale);
// The same with the derived settings' bias and scale.
const Model* model_choose_level(const Model* model, float distance);

// ---------------------------------------------------------------- drawing (GL)

// Compiles the display lists of a model's meshes where they are used
// (model_load does it when GL is there).
void model_compile_lists(Model* model);
// Opaque and self-lit meshes, up to the first reflective one; bones may be
// nullptr. rotation is row-major with the model's axes as columns.
void model_draw(const Model* model, const float eye[3], const float position[3],
                const float rotation[9], const ModelTextures* textures, const ModelBones* bones);
// The reflective meshes (second pass), coloured by their reflectivity.
void model_draw_reflective(const Model* model, const float eye[3], const float position[3],
                           const float rotation[9], const float env[9],
                           const ModelTextures* textures, const ModelBones* bones);
// The same two passes for a model whose bones place it in world
// coordinates (a skinned rider): no placement; position only chooses the
// level of detail.
void model_draw_posed(const Model* model, const float eye[3], const float position[3],
                      const ModelTextures* textures, const ModelBones* bones);
void model_draw_reflective_posed(const Model* model, const float eye[3], const float position[3],
                                 const float env[9], const ModelTextures* textures,
                                 const ModelBones* bones);
// Deletes a mesh's display list (when there is one and GL is there).
void mesh_delete_list(Mesh* mesh);
// The raw draw of one mesh: its display list, vertex arrays, or immediate
// mode with "--novertexarrays". Counts its vertices and triangles.
void mesh_draw(const Mesh* mesh);

// ---------------------------------------------------------------- export

// The mesh in POV-Ray "mesh2" syntax; false when writing failed.
bool model_export_pov(const Mesh* mesh, DataFile* file);
