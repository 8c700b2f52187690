// The ".jm" reader, the model cache by name with its generations, the
// "_lod" levels of detail, purging, and the skin variants of a model with the
// normal and specular maps of its textures.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/program.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/texture.h"

namespace {

// Longest name kept in the fixed buffers below; the skeleton scan uses the matching width %1023s,
// and each buffer adds one byte for the terminator.
constexpr int32_t NAME_MAX_LENGTH = 1023;
// Arrays grow in steps while a mesh is read, so that a count in a file
// header allocates no more than the data that really follows.
constexpr int32_t FIRST_CAPACITY = 1024;

// Every model loaded through model_load, searched first by exact and then by case-insensitive
// name; models_purge compacts it in place and frees its storage on a full purge.
GrowArray<Model*> cache;

// ---------------------------------------------------------------- reading one mesh

bool all_finite(const float* v, int32_t n) {
  // Rejects NaN and infinities, so no non-finite value reaches the mesh arrays or the radius
  // computed in new_model.
  for (int32_t i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

template <typename T>
void grow_to(T** array, int32_t per_item, int32_t items) {
  // The byte count is computed in size_t, so items times per_item cannot overflow int. A failed
  // resize ends the program through fatal_out_of_memory, so callers never see a null array.
  T* bigger = (T*)mem_realloc(*array, (size_t)items * per_item * sizeof(T));
  if (!bigger) fatal_out_of_memory();
  *array = bigger;
}

// Room for `items` vertices in every per-vertex array of the mesh.
void vertex_capacity(Mesh* m, int32_t items) {
  // Weights and bones are allocated only for a mesh with bones, each with MESH_INFLUENCES slots
  // per vertex.
  grow_to(&m->positions, 3, items);
  grow_to(&m->normals, 3, items);
  grow_to(&m->uvs, 2, items);
  if (m->bone_count > 0) {
    grow_to(&m->weights, MESH_INFLUENCES, items);
    grow_to(&m->bones, MESH_INFLUENCES, items);
  }
}

// Keeps a positive weight in the four slots: it replaces the smallest one
// (the first smallest when tied). True when a non-zero weight was replaced.
bool keep_influence(float* w, int32_t* b, float weight, int32_t bone) {
  // The scan starts at slot 0 and uses strict <, so ties keep the lowest slot. Example: w = {0.5,
  // 0.2, 0.2, 0.7} with weight 0.4 writes slot 1 and returns true, because 0.2 was not zero.
  int32_t smallest = 0;
  for (int32_t s = 1; s < MESH_INFLUENCES; s++)
    if (w[s] < w[smallest]) smallest = s;
  // Only positive weights are ever stored, so a non-zero smallest slot means all four are taken
  // and one influence is dropped.
  bool replaced = w[smallest] != 0.0f;
  w[smallest] = weight;
  b[smallest] = bone;
  return replaced;
}

// Reads one weight per bone of the skeleton for this vertex and keeps at most MESH_INFLUENCES of
// them; zero and negative weights are skipped.
bool read_weights(DataFile* f, Mesh* m, int32_t vertex) {
  float* w = &m->weights[vertex * MESH_INFLUENCES];
  int32_t* b = &m->bones[vertex * MESH_INFLUENCES];
  // Clearing first leaves every unused slot at bone 0 with weight 0.
  for (int32_t s = 0; s < MESH_INFLUENCES; s++) w[s] = 0.0f, b[s] = 0;
  for (int32_t bone = 0; bone < m->bone_count; bone++) {
    float weight;
    if (data_scanf(f, " %f", &weight) != 1 || !std::isfinite(weight)) return false;
    // extra_influences stays set on the mesh once any vertex drops a weight; read_vertices uses it
    // to warn only once.
    if (weight > 0.0f && keep_influence(w, b, weight, bone)) m->extra_influences = true;
  }
  // In double: four weights near the float limit still sum.
  double sum = (double)w[0] + w[1] + w[2] + w[3];
  // Normalises the kept weights to sum 1: 0.2, 0.2, 0, 0 become 0.5, 0.5, 0, 0. A vertex with no
  // positive weight gets 0.25 in each slot, all on bone 0.
  for (int32_t s = 0; s < MESH_INFLUENCES; s++) w[s] = sum > 0.0 ? (float)(w[s] / sum) : 0.25f;
  return true;
}

// Reads count records of eight floats (position, normal, uv), plus the bone weights of a skinned
// mesh; returns false on the first short or non-finite record.
bool read_vertices(DataFile* f, Mesh* m, int32_t count, const char* name) {
  int32_t capacity = 0;
  bool warned = false;
  for (int32_t i = 0; i < count; i++) {
    if (i >= capacity) {
      // Capacity starts at min(count, 1024), doubles, and jumps straight to count once it passes
      // half of count, so it never exceeds count. Example: count 3000 gives 1024, then 2048, then
      // 3000.
      capacity = capacity ? (capacity > count / 2 ? count : capacity * 2)
                          : (count < FIRST_CAPACITY ? count : FIRST_CAPACITY);
      vertex_capacity(m, capacity);
    }
    float v[8];
    if (data_scanf(f, " %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                   &v[7]) != 8 ||
        !all_finite(v, 8))
      return false;
    memcpy(&m->positions[3 * i], v, 3 * sizeof(float));
    memcpy(&m->normals[3 * i], v + 3, 3 * sizeof(float));
    m->uvs[2 * i] = v[6];
    // The v coordinate is flipped, so a file's 0.25 is stored as 0.75.
    m->uvs[2 * i + 1] = 1.0f - v[7];
    if (m->bone_count > 0) {
      if (!read_weights(f, m, i)) return false;
      if (m->extra_influences && !warned) {
        print_messagef("Warning: vertex with more than 4 bone influences in '%.900s'", name);
        warned = true;
      }
    }
    // vertex_count rises only after a whole vertex is read, and read_triangles checks every index
    // against it.
    m->vertex_count = i + 1;
  }
  return true;
}

// Uses the same capacity steps as read_vertices, with three indices per triangle.
bool read_triangles(DataFile* f, Mesh* m, int32_t count) {
  int32_t capacity = 0;
  for (int32_t i = 0; i < count; i++) {
    if (i >= capacity) {
      capacity = capacity ? (capacity > count / 2 ? count : capacity * 2)
                          : (count < FIRST_CAPACITY ? count : FIRST_CAPACITY);
      grow_to(&m->indices, 3, capacity);
    }
    // Read as long long, so negative or oversized values are rejected before the cast to uint32_t;
    // each index must name a vertex already read.
    long long k[3];
    if (data_scanf(f, " %lld %lld %lld", &k[0], &k[1], &k[2]) != 3) return false;
    for (int32_t c = 0; c < 3; c++) {
      if (k[c] < 0 || k[c] >= m->vertex_count) return false;
      m->indices[3 * i + c] = (uint32_t)k[c];
    }
    m->triangle_count = i + 1;
  }
  return true;
}

// Calls mesh_delete_list, releases each array, then zeroes the whole mesh so its counts and
// pointers read as empty; used on partly read meshes and from model_free.
void mesh_free_arrays(Mesh* m) {
  mesh_delete_list(m);
  mem_free(m->positions);
  mem_free(m->normals);
  mem_free(m->uvs);
  mem_free(m->tangents);
  mem_free(m->weights);
  mem_free(m->bones);
  mem_free(m->skinned_positions);
  mem_free(m->skinned_normals);
  mem_free(m->skinned_tangents);
  mem_free(m->reflection_uvs);
  mem_free(m->indices);
  memset(m, 0, sizeof *m);
}

// Copies an array of floats (the rest pose for the skinned arrays).
float* copy_floats(const float* from, int32_t count) {
  // Allocates at least one float, so a zero count still returns a block; the copy is skipped then.
  float* to = (float*)mem_alloc((size_t)(count > 0 ? count : 1) * sizeof(float));
  if (!to) fatal_out_of_memory();
  if (count > 0) memcpy(to, from, (size_t)count * sizeof(float));
  return to;
}

// The arrays computed after reading: tangents, the skinning targets holding
// the rest pose, the reflection coordinates.
void mesh_finish(Mesh* m) {
  // An empty mesh still gets a one-element tangent array. Tangents are computed before the skinned
  // copies because skinned_tangents starts as a copy of them.
  int32_t n = m->vertex_count > 0 ? m->vertex_count : 1;
  m->tangents = (float*)mem_alloc_zeroed((size_t)n * 3, sizeof(float));
  if (!m->tangents) fatal_out_of_memory();
  mesh_compute_tangents(m);
  if (m->bone_count > 0) {
    m->skinned_positions = copy_floats(m->positions, 3 * m->vertex_count);
    m->skinned_normals = copy_floats(m->normals, 3 * m->vertex_count);
    m->skinned_tangents = copy_floats(m->tangents, 3 * m->vertex_count);
  }
  // Only reflective meshes get reflection_uvs, starting as a copy of the texture coordinates.
  if (m->shininess == MESH_REFLECTIVE) m->reflection_uvs = copy_floats(m->uvs, 2 * m->vertex_count);
}

// Reads the vertices and triangles of a mesh whose header is already read.
bool read_mesh_body(DataFile* f, Mesh* m, int32_t vertices, int32_t triangles, const char* name) {
  // The counts come from the file: a negative count or one above the mesh limits fails before
  // anything is allocated.
  if (vertices < 0 || triangles < 0 || vertices > MESH_MAX_VERTICES ||
      triangles > MESH_MAX_TRIANGLES)
    return false;
  if (!read_vertices(f, m, vertices, name) || !read_triangles(f, m, triangles)) return false;
  // mesh_finish runs only on a fully read mesh; on failure the caller frees the partial arrays.
  mesh_finish(m);
  return true;
}

// The pushed copy holds the same array pointers as the caller's Mesh, so the caller must not free
// its local copy afterwards.
void push_mesh(GrowArray<Mesh>* meshes, const Mesh* m) {
  if (!grow_push(*meshes, *m)) fatal_out_of_memory();
}

// Versions 1 and 2: meshes until one does not read. Returns false when a
// mesh broke off (rather than the file ending).
bool read_meshes(DataFile* f, int32_t bone_count, const char* name, GrowArray<Mesh>* meshes) {
  for (;;) {
    Mesh m;
    memset(&m, 0, sizeof m);
    m.bone_count = bone_count;
    float h[5];
    int32_t vertices, triangles;
    int got = data_scanf(f, " %f %f %f %f %f %d %d", &h[0], &h[1], &h[2], &h[3], &h[4], &vertices,
                         &triangles);
    // EOF before the first header field means the file ended cleanly after the last mesh.
    if (got == EOF) return true;
    // Header order: shininess, an alpha used only by reflective meshes, red, green, blue, then the
    // vertex and triangle counts.
    bool ok = got == 7 && all_finite(h, 5);
    if (ok) {
      m.shininess = h[0];
      m.color[0] = h[2];
      m.color[1] = h[3];
      m.color[2] = h[4];
      m.color[3] = h[0] == MESH_REFLECTIVE ? h[1] : 1.0f;
      ok = read_mesh_body(f, &m, vertices, triangles, name);
    }
    if (!ok) {
      // A broken mesh is freed here and reading stops; the meshes pushed before it stay in the
      // array.
      mesh_free_arrays(&m);
      return false;
    }
    push_mesh(meshes, &m);
  }
}

// Skips white space; the next character without taking it.
int peek_past_blanks(DataFile* f) {
  // Leaves the first non-blank byte unread, so model_read can test for the 'J' of a versioned
  // header and still scan it with data_scanf.
  int c;
  while ((c = data_peek(f)) != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
    data_getc(f);
  return c;
}

// Takes over the mesh array's storage (data and count) without copying, so the caller must not
// free it afterwards. A null name is stored as an empty string.
Model* new_model(const char* name, int32_t version, GrowArray<Mesh>* meshes) {
  Model* model = (Model*)mem_alloc_zeroed(1, sizeof(Model));
  char* own_name = mem_strdup(name ? name : "");
  if (!model || !own_name) fatal_out_of_memory();
  model->name = own_name;
  model->version = version;
  // Stamped with the current texture generation, which models_purge compares against.
  model->generation = texture_generation();
  model->mesh_count = meshes->count;
  model->meshes = meshes->data;
  // radius is the largest distance of any vertex from the model's origin: squared lengths are
  // compared and one root taken, so a farthest vertex at (3, 4, 0) gives 5.
  float farthest = 0;
  for (int32_t i = 0; i < meshes->count; i++) {
    const Mesh& m = meshes->data[i];
    if (m.shininess == MESH_REFLECTIVE) model->reflective = true;
    for (int32_t v = 0; v < m.vertex_count; v++) {
      const float* p = &m.positions[3 * v];
      farthest = fmaxf(farthest, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
  }
  model->radius = sqrtf(farthest);
  return model;
}

void free_meshes(GrowArray<Mesh>* meshes) {
  for (int32_t i = 0; i < meshes->count; i++) mesh_free_arrays(&meshes->data[i]);
  grow_free(*meshes);
}

}  // namespace

// Returns null for a null file, an unknown version, a bad skeleton line or no readable mesh; a
// file that breaks off after at least one mesh still yields a model, with a warning.
Model* model_read(DataFile* f, const char* name) {
  if (!f) return nullptr;
  if (!name) name = "";
  GrowArray<Mesh> meshes;
  int32_t version = 0;
  bool complete;
  // A leading 'J' selects the versioned headers JM1 and JM2; anything else is read as version 0.
  if (peek_past_blanks(f) == 'J') {
    if (data_scanf(f, "JM%d", &version) != 1 || (version != 1 && version != 2)) {
      print_messagef("Unknown model version in '%.900s'", name);
      return nullptr;
    }
    int32_t bone_count = 0;
    if (version == 2) {
      char skeleton[NAME_MAX_LENGTH + 1];
      // Version 2 adds a bone count and a skeleton name; the name is scanned into a buffer that
      // fits width 1023 but is not used further here.
      if (data_scanf(f, " %d %1023s", &bone_count, skeleton) != 2 || bone_count < 0) {
        print_messagef("Error reading skeleton of '%.900s'", name);
        return nullptr;
      }
    }
    complete = read_meshes(f, bone_count, name, &meshes);
  } else {
    // Version 0: one mesh without a header or material.
    Mesh m;
    memset(&m, 0, sizeof m);
    // Version 0 gets a fixed material: shininess 32 and opaque white.
    m.shininess = 32.0f;
    for (float& c : m.color) c = 1.0f;
    int32_t vertices, triangles;
    complete = data_scanf(f, " %d %d", &vertices, &triangles) == 2 &&
               read_mesh_body(f, &m, vertices, triangles, name);
    if (complete)
      push_mesh(&meshes, &m);
    else
      mesh_free_arrays(&m);
  }
  if (meshes.count == 0) {
    print_messagef("Error reading model '%.900s'", name);
    free_meshes(&meshes);
    return nullptr;
  }
  if (!complete)
    print_messagef("Warning: error reading mesh %d of '%.900s'", (int)meshes.count + 1, name);
  // The array is trimmed before new_model takes its storage.
  grow_shrink(meshes);
  return new_model(name, version, &meshes);
}

// Level models are read through read_file, not model_load, so they are not in the cache and are
// freed only here, recursively, before the meshes, name and model.
void model_free(Model* model) {
  if (!model) return;
  for (int32_t i = 0; i < model->level_count; i++) model_free(model->levels[i].model);
  mem_free(model->levels);
  for (int32_t i = 0; i < model->mesh_count; i++) mesh_free_arrays(&model->meshes[i]);
  mem_free(model->meshes);
  mem_free(model->name);
  mem_free(model);
}

// ---------------------------------------------------------------- cache and levels

namespace {

Model* read_file(const char* name) {
  DataFile* f = data_open(name, "rb");
  if (!f) return nullptr;
  Model* model = model_read(f, name);
  data_close(f);
  // Lists are compiled at once only when GL has been detected.
  if (model && gl_info.detected) model_compile_lists(model);
  return model;
}

// Compares the last bytes of the first length characters case-insensitively, so ".GZ" matches
// ".gz".
bool ends_with(const char* text, size_t length, const char* tail) {
  size_t m = strlen(tail);
  return length >= m && strncasecmp(text + length - m, tail, m) == 0;
}

// Length of name without its extension (from the last '.' after the last '/').
size_t stem_length(const char* name) {
  // Example: "a.b/model.jm" and "a.b/model" both give 9; the folder's '.' is ignored because the
  // search for '.' starts at the last slash.
  const char* slash = strrchr(name, '/');
  const char* dot = strrchr(slash ? slash : name, '.');
  return dot ? (size_t)(dot - name) : strlen(name);
}

// Grows the array by one and inserts the level so factors stay ascending, equal factors after
// existing ones. Example: levels at 2 and 8 plus a new 4 give 2, 4, 8.
void add_level(Model* model, float factor, Model* level) {
  ModelLevel* bigger = (ModelLevel*)mem_realloc(
      model->levels, (size_t)(model->level_count + 1) * sizeof(ModelLevel));
  if (!bigger) fatal_out_of_memory();
  model->levels = bigger;
  int32_t at = model->level_count;
  while (at > 0 && model->levels[at - 1].factor > factor) {
    model->levels[at] = model->levels[at - 1];
    at--;
  }
  model->levels[at] = {factor, level};
  model->level_count++;
}

// Case-insensitive, so file-list entries that differ only in case, or only in a stripped ".scram"
// or ".gz", load one level.
bool has_level_named(const Model* model, const char* name) {
  for (int32_t i = 0; i < model->level_count; i++)
    if (strcasecmp(model->levels[i].model->name, name) == 0) return true;
  return false;
}

// Every game-data file "<stem>_lod<n>..." becomes a level with factor 2^n.
void load_levels(Model* model) {
  // model_load calls this only for names beginning with '@'.
  const char* name = model->name + 1;  // without the "@"
  size_t stem = stem_length(name);
  const char* const* files = file_list();
  for (int32_t i = 0; files && files[i]; i++) {
    const char* path = files[i];
    // A file matches when it starts with the model's stem, case-insensitively, then "_lod" and a
    // digit. Example: model "@bikes/frame.jm" and file "bikes/frame_lod2.jm" give n = 2.
    if (strncasecmp(path, name, stem) != 0 || strncasecmp(path + stem, "_lod", 4) != 0) continue;
    const char* digits = path + stem + 4;
    if (*digits < '0' || *digits > '9') continue;
    char* rest;
    long n = strtol(digits, &rest, 10);
    // A name ending right after the digits has no extension and is skipped, as is an exponent
    // above MODEL_MAX_LOD_EXPONENT.
    if (!*rest || n > MODEL_MAX_LOD_EXPONENT) continue;
    size_t length = strlen(path);
    // ".scram" is stripped first and then ".gz", so "x_lod1.jm.gz.scram" becomes "x_lod1.jm".
    if (ends_with(path, length, ".scram")) length -= 6;
    if (ends_with(path, length, ".gz")) length -= 3;
    char* level_name = (char*)mem_alloc(length + 2);
    if (!level_name) fatal_out_of_memory();
    // The '@' prefix is put back, as on the model's own name.
    level_name[0] = '@';
    memcpy(level_name + 1, path, length);
    level_name[length + 1] = 0;
    if (!has_level_named(model, level_name)) {
      Model* level = read_file(level_name);
      // ldexpf(1, n) is 2 to the n: n = 3 gives factor 8.
      if (level) add_level(model, ldexpf(1.0f, (int)n), level);
    }
    mem_free(level_name);
  }
}

Model* find_cached(const char* name, bool ignore_case) {
  for (int32_t i = 0; i < cache.count; i++) {
    Model* m = cache.data[i];
    if (ignore_case ? strcasecmp(m->name, name) == 0 : strcmp(m->name, name) == 0) return m;
  }
  return nullptr;
}

// A model found again belongs to the current track, so that the purge after
// the track's load keeps it; models loaded before any track stay for good.
Model* reuse(Model* m) {
  if (m->generation != 0) m->generation = texture_generation();
  return m;
}

}  // namespace

// Exact match first, then a case-insensitive one with a warning, then the file; a failed read is
// not cached, so a later call tries the file again.
Model* model_load(const char* name) {
  if (!name || !*name) return nullptr;
  if (Model* m = find_cached(name, false)) return reuse(m);
  if (Model* m = find_cached(name, true)) {
    print_messagef("Warning: case mismatch on '%.900s'", name);
    return reuse(m);
  }
  Model* model = read_file(name);
  if (!model) return nullptr;
  // Only '@' names get levels of detail.
  if (name[0] == '@') load_levels(model);
  if (!grow_push(cache, model)) fatal_out_of_memory();
  return model;
}

int32_t model_count() { return cache.count; }

// With all false, frees models stamped with an older non-zero generation and keeps the rest in
// their order; with all true, frees every model and the cache storage. Example: at generation 5 a
// model at 0 or 5 stays and one at 4 is freed.
void models_purge(bool all) {
  int32_t current = texture_generation();
  int32_t kept = 0;
  for (int32_t i = 0; i < cache.count; i++) {
    Model* m = cache.data[i];
    if (all || (m->generation != 0 && m->generation != current)) {
      if (debug_level > 0) print_messagef("deleting model %.900s", m->name);
      model_free(m);
    } else {
      // Kept models slide down over the freed ones, so the order of the survivors is unchanged.
      cache.data[kept++] = m;
    }
  }
  cache.count = kept;
  if (all) grow_free(cache);
}

// ---------------------------------------------------------------- skins and maps

namespace {

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The skin's id with its leading "-": from the first "-" of the file name up
// to the second; false when there are fewer than two.
bool skin_id(const char* skin, const char** id, size_t* length) {
  // Example: "skins/bike-red-v2.png" gives the id "-red", of length 4.
  const char* first = strchr(base_name(skin), '-');
  const char* second = first ? strchr(first + 1, '-') : nullptr;
  if (!second) return false;
  *id = first;
  *length = (size_t)(second - first);
  return true;
}

// Loads text with its tail from `cut` replaced by suffix + each extension.
uint32_t load_map(const char* text, size_t cut, const char* suffix) {
  static const char* const EXTENSIONS[] = {".seq", ".png", ".ppm"};
  char name[NAME_MAX_LENGTH + 32];
  // A cut above 1023 fails at once; otherwise the buffer has 31 more bytes for suffix and
  // extension, and snprintf truncates anything longer.
  if (cut > NAME_MAX_LENGTH) return 0;
  for (const char* extension : EXTENSIONS) {
    // Example: text "bike.png", cut 4, suffix "_norm" tries bike_norm.seq, bike_norm.png, then
    // bike_norm.ppm, returning the first non-zero id.
    snprintf(name, sizeof name, "%.*s%s%s", (int)cut, text, suffix, extension);
    if (uint32_t id = texture_load(name)) return id;
  }
  return 0;
}

// A texture's map: a "-repeat" texture keeps its wrapping in the map's name.
uint32_t map_of_texture(const char* texture, const char* kind) {
  // Example: "bike-repeat.png" with "_norm" looks up "bike_norm-repeat" with each extension.
  static const char REPEAT[] = "-repeat";
  const size_t repeat_length = sizeof REPEAT - 1;
  size_t stem = stem_length(texture);
  char suffix[32];
  if (stem >= repeat_length &&
      strncmp(texture + stem - repeat_length, REPEAT, repeat_length) == 0) {
    snprintf(suffix, sizeof suffix, "%s-repeat", kind);
    return load_map(texture, stem - repeat_length, suffix);
  }
  return load_map(texture, stem, kind);
}

// Fills only a map still zero, so an earlier find wins; texture_rules adds the "-repeat" handling
// used for texture names.
void find_maps(const char* name, bool texture_rules, uint32_t* normal, uint32_t* specular) {
  if (!name || !*name) return;
  if (!*normal)
    *normal =
        texture_rules ? map_of_texture(name, "_norm") : load_map(name, stem_length(name), "_norm");
  if (!*specular)
    *specular =
        texture_rules ? map_of_texture(name, "_spec") : load_map(name, stem_length(name), "_spec");
}

}  // namespace

// Builds the model's name up to its first dash, or else its extension, then the skin's id and
// ".jm". Example: "bikes/frame-std.jm" with skin "skins/bike-red-1.png" gives
// "bikes/frame-red.jm". False without a skin id, when the file has neither '-' nor '.', or when
// out is too small.
bool model_variant_name(const char* model_path, const char* skin, char* out, size_t size) {
  if (!model_path || !skin || !*skin || size == 0) return false;
  const char* file = base_name(model_path);
  const char* dash = strchr(file, '-');
  size_t stem = dash ? (size_t)(dash - model_path) : stem_length(model_path);
  if (!dash && !strchr(file, '.')) return false;
  const char* id;
  size_t id_length;
  if (!skin_id(skin, &id, &id_length)) return false;
  int written = snprintf(out, size, "%.*s%.*s.jm", (int)stem, model_path, (int)id_length, id);
  // snprintf returns the untruncated length, so a value of size or more means the name did not
  // fit.
  return written > 0 && (size_t)written < size;
}

// Tries the variant beside the model, then the same file name in the skin's folder; without a
// variant name it loads the plain model.
Model* model_load_for_skin(const char* model_path, const char* skin, bool warn) {
  char variant[NAME_MAX_LENGTH + 1];
  if (!model_variant_name(model_path, skin, variant, sizeof variant)) {
    Model* plain = model_load(model_path);
    if (!plain && warn) print_messagef("Warning: Can't load %.900s", model_path ? model_path : "");
    return plain;
  }
  if (Model* m = model_load(variant)) return m;
  const char* slash = strrchr(skin, '/');
  if (!slash) {
    if (warn) print_messagef("Warning: Can't load %.900s", variant);
    return nullptr;
  }
  // The variant's file name in the skin's folder.
  const char* file = strrchr(variant, '/');
  // A leading '@' is dropped from a name without a folder, since the skin's folder goes in front
  // of it.
  file = file ? file + 1 : variant[0] == '@' ? variant + 1 : variant;
  char other[2 * NAME_MAX_LENGTH + 2];
  // Example: variant "bikes/frame-red.jm" and skin "custom/bike-red-1.png" give
  // "custom/frame-red.jm".
  snprintf(other, sizeof other, "%.*s%s", (int)(slash + 1 - skin), skin, file);
  if (Model* m = model_load(other)) return m;
  if (warn) print_messagef("Warning: Can't load %.450s or %.450s", variant, other);
  return nullptr;
}

// Looks for maps beside the texture itself, then beside the model's variant for that texture, then
// beside the model; each later step fills only maps still missing.
void model_maps_for_texture(const char* texture, const char* model_path, uint32_t* normal_map,
                            uint32_t* specular_map) {
  *normal_map = 0;
  *specular_map = 0;
  find_maps(texture, true, normal_map, specular_map);
  if (*normal_map && *specular_map) return;
  char variant[NAME_MAX_LENGTH + 1];
  if (model_path && texture && model_variant_name(model_path, texture, variant, sizeof variant))
    find_maps(variant, false, normal_map, specular_map);
  if (*normal_map && *specular_map) return;
  find_maps(model_path, false, normal_map, specular_map);
}
