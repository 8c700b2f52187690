// Statues: placing and orienting them on the ground, the "statues" file and
// its writer, and the grid that finds the statues near a point.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/loading.h"
#include "core/mem.h"
#include "core/messages.h"
#include "platform/log.h"
#include "render/model.h"
#include "render/texture.h"
#include "track/heightfield.h"
#include "track/objects.h"
#include "track/shape.h"
#include "track/track.h"

static constexpr int32_t LINE_MAX = 4096;
static constexpr float TWO_PI = 6.28318530717958647692f;

// ---------------------------------------------------------------- orientation

static void normalise(float v[3]) {
  float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Zero-length or non-finite vectors are left unchanged rather than turned into NaNs.
  if (length > 0.0f && std::isfinite(length)) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
}

// out is written while a and b are still being read, so it must be a third array, never a or b.
static void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// At or above STATUE_FACING_ANGLE the result is the identity with face_distance = 2^angle; above
// -TWO_PI up follows the ground slope; otherwise up stays vertical. The columns of out are the
// first, up and third axes: angle 0 on flat ground gives (1, 0, 0), (0, 1, 0) and third = first ×
// up = (0, 0, 1).
void statue_orientation(const HeightField* hf, float x, float z, float angle, float out[3][3],
                        float* face_distance) {
  if (angle >= STATUE_FACING_ANGLE) {
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) out[r][c] = r == c ? 1.0f : 0.0f;
    *face_distance = exp2f(angle);
    return;
  }
  *face_distance = 0.0f;
  float first[3] = {cosf(angle), 0.0f, -sinf(angle)};
  float up[3] = {0.0f, 1.0f, 0.0f};
  if (angle > -TWO_PI) {
    // Tilt with the ground: the normal from the heights one unit along x and z.
    float h = objects_ground_height(hf, x, z);
    // Ground rising 0.5 per unit along x gives up = (-0.5, 1, 0) before normalising.
    up[0] = -(objects_ground_height(hf, x + 1.0f, z) - h);
    up[2] = -(objects_ground_height(hf, x, z + 1.0f) - h);
    normalise(up);
  }
  float third[3];
  // Third is made perpendicular to both, then first is rebuilt from up and third, so the axes stay
  // at right angles on tilted ground.
  cross(first, up, third);
  normalise(third);
  cross(up, third, first);
  normalise(first);
  for (int r = 0; r < 3; r++) {
    out[r][0] = first[r];
    out[r][1] = up[r];
    out[r][2] = third[r];
  }
}

// Recomputes y (ground height plus offset) and the orientation from the stored fields; an index
// that grow_at rejects does nothing.
void statue_place(TrackObjects* objects, const HeightField* hf, int32_t index) {
  Statue* s = grow_at(objects->statues, index);
  if (!s) return;
  s->y = objects_ground_height(hf, s->x, s->z) + s->offset;
  statue_orientation(hf, s->x, s->z, s->angle, s->orientation, &s->face_distance);
}

// ---------------------------------------------------------------- adding

static const char* name_or_none(const char* name) {
  // Null, empty and "null" all mean no asset; or_null writes a missing name back as "null", so
  // saved lines read back the same.
  if (!name || !name[0] || strcmp(name, "null") == 0) return nullptr;
  return intern_string(name);
}

// A texture loads only when a model is named too, and its maps only when shader_textures is set; a
// missing shape warns but the statue is still added. Returns the new index, or -1 when the array
// can't grow.
int32_t statue_add(TrackObjects* objects, const HeightField* hf, const char* model,
                   const char* texture, const char* shape, float x, float offset, float z,
                   float angle) {
  Statue s = {};
  s.model_name = name_or_none(model);
  s.texture_name = name_or_none(texture);
  s.shape_name = name_or_none(shape);
  s.model = s.model_name ? model_load(s.model_name) : nullptr;
  if (s.model_name && s.texture_name) {
    s.texture = texture_load(s.texture_name);
    if (objects->shader_textures)
      model_maps_for_texture(s.texture_name, s.model_name, &s.normal_texture, &s.specular_texture);
  }
  if (s.shape_name) {
    s.shape = shape_load(s.shape_name);
    if (!s.shape) print_messagef("Warning: missing shape file %.900s", s.shape_name);
  }
  s.x = x;
  s.z = z;
  s.offset = offset;
  s.angle = angle;
  s.last_hit_tick = -1;
  if (!grow_push(objects->statues, s)) return -1;
  int32_t index = objects->statues.count - 1;
  statue_place(objects, hf, index);
  return index;
}

// Reads "[x offset z] angle model texture shape", e.g. "[10 0.5 -3] 0 rock.jm rock.png null" gives
// x 10, offset 0.5, z -3 and no shape. All seven fields must parse, all four numbers be finite and
// the add succeed, else false.
bool statue_add_line(TrackObjects* objects, const HeightField* hf, const char* line) {
  float v[4];
  char* names = (char*)mem_alloc(3 * (OBJECT_NAME_MAX + 1));
  if (!names) return false;
  char* model = names;
  char* texture = names + OBJECT_NAME_MAX + 1;
  char* shape = names + 2 * (OBJECT_NAME_MAX + 1);
  bool ok = sscanf(line, " [ %f %f %f ] %f %1023s %1023s %1023s", &v[0], &v[1], &v[2], &v[3], model,
                   texture, shape) == 7;
  for (int i = 0; ok && i < 4; i++) ok = std::isfinite(v[i]);
  if (ok) ok = statue_add(objects, hf, model, texture, shape, v[0], v[1], v[2], v[3]) >= 0;
  mem_free(names);
  return ok;
}

int32_t statues_read(TrackObjects* objects, const HeightField* hf, DataFile* file) {
  return objects_read_records(objects, hf, file, statue_add_line, "Loading statues");
}

bool statues_load(TrackObjects* objects, const HeightField* hf, const char* track_path) {
  return objects_load_records(objects, hf, track_path, "statues", statue_add_line,
                              "Loading statues");
}

// ---------------------------------------------------------------- writing

static const char* or_null(const char* name) { return name ? name : "null"; }

// Writes from first_file_statue on (negative counts as 0) in statue_add_line's layout; a failed
// line makes the result false, but later lines are still written.
bool statues_write(const TrackObjects* objects, DataFile* file, int32_t first_file_statue) {
  if (first_file_statue < 0) first_file_statue = 0;
  bool ok = true;
  for (int32_t i = first_file_statue; i < objects->statues.count; i++) {
    const Statue& s = objects->statues.data[i];
    if (data_printf(file, "[%f %f %f] %f %s %s %s\n", s.x, s.offset, s.z, s.angle,
                    or_null(s.model_name), or_null(s.texture_name), or_null(s.shape_name)) < 0)
      ok = false;
  }
  return ok;
}

bool statues_save(const TrackObjects* objects, const char* track_path, int32_t first_file_statue) {
  char* name = join(track_path, "statues");
  // The joined path is freed once data_open has used it; a failed join takes the same error path
  // as a failed open.
  DataFile* file = name ? data_open(name, "wb") : nullptr;
  mem_free(name);
  if (!file) {
    print_message("Can't open 'statues'\n");
    return false;
  }
  bool ok = statues_write(objects, file, first_file_statue);
  return data_close_written(file, ok);
}

// ---------------------------------------------------------------- grid

int32_t statue_grid_coord(float v, float world_size) {
  // Fractions 0.125 to 0.875 of world_size spread over 0 .. STATUE_GRID_SIDE: v / world_size = 0.5
  // gives (0.5 - 0.125) * 4/3 = 0.5, so STATUE_GRID_SIDE / 2. Values outside the span clamp to the
  // edge cells; a world_size that is not positive gives 0.
  if (!(world_size > 0.0f)) return 0;
  float t = floorf((v / world_size - 0.125f) * (4.0f / 3.0f) * (float)STATUE_GRID_SIDE);
  if (!(t >= 0.0f)) return 0;  // also NaN
  if (t > (float)(STATUE_GRID_SIDE - 1)) return STATUE_GRID_SIDE - 1;
  return (int32_t)t;
}

// Without a height field the size stored by the last grid build is reused.
static float hf_world_size(const TrackObjects* objects, const HeightField* hf) {
  return hf ? hf->world_size : objects->grid_world_size;
}

// Inserts index into an ascending bucket unless it is there already.
static void bucket_insert(GrowArray<int32_t>& bucket, int32_t index) {
  // For {2, 5, 9} and 7 the scan stops at 2, the push gives {2, 5, 9, 7}, and the memmove shifts 9
  // up for {2, 5, 7, 9}; a failed push changes nothing.
  int32_t at = bucket.count;
  while (at > 0 && bucket.data[at - 1] > index) at--;
  if (at > 0 && bucket.data[at - 1] == index) return;
  if (!grow_push(bucket, index)) return;
  memmove(&bucket.data[at + 1], &bucket.data[at],
          (size_t)(bucket.count - 1 - at) * sizeof(int32_t));
  bucket.data[at] = index;
}

// Indexes the statue in every cell its bounding square (the radius around x, z) touches; statues
// without a shape stay out of the grid.
void statue_grid_add(TrackObjects* objects, const HeightField* hf, int32_t index) {
  const Statue* s = grow_at(objects->statues, index);
  if (!s || !s->shape) return;
  objects->grid_world_size = hf_world_size(objects, hf);
  float ws = objects->grid_world_size;
  float radius = s->shape->bounding_radius;
  if (!(radius >= 0.0f)) radius = 0.0f;
  int32_t i0 = statue_grid_coord(s->x - radius, ws), i1 = statue_grid_coord(s->x + radius, ws);
  int32_t j0 = statue_grid_coord(s->z - radius, ws), j1 = statue_grid_coord(s->z + radius, ws);
  for (int32_t j = j0; j <= j1; j++)
    for (int32_t i = i0; i <= i1; i++)
      bucket_insert(objects->statue_grid[j * STATUE_GRID_SIDE + i], index);
}

void statue_grid_build(TrackObjects* objects, const HeightField* hf) {
  // Buckets keep their memory; adding the statues in index order leaves each bucket ascending.
  for (GrowArray<int32_t>& bucket : objects->statue_grid) bucket.count = 0;
  objects->grid_world_size = hf_world_size(objects, hf);
  for (int32_t i = 0; i < objects->statues.count; i++) statue_grid_add(objects, hf, i);
}

static int compare_index(const void* a, const void* b) {
  int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
  return (x > y) - (x < y);
}

// Candidates come by cell, not by distance. A statue spanning several cells appears in each, hence
// the sort and the duplicate removal.
int32_t objects_statues_near(const TrackObjects* objects, float x, float z,
                             GrowArray<int32_t>* out) {
  out->count = 0;
  float ws = objects->grid_world_size;
  int32_t i0 = statue_grid_coord(x - STATUE_NEAR_RANGE, ws);
  int32_t i1 = statue_grid_coord(x + STATUE_NEAR_RANGE, ws);
  int32_t j0 = statue_grid_coord(z - STATUE_NEAR_RANGE, ws);
  int32_t j1 = statue_grid_coord(z + STATUE_NEAR_RANGE, ws);
  for (int32_t j = j0; j <= j1; j++)
    for (int32_t i = i0; i <= i1; i++) {
      const GrowArray<int32_t>& bucket = objects->statue_grid[j * STATUE_GRID_SIDE + i];
      for (int32_t k = 0; k < bucket.count; k++) grow_push(*out, bucket.data[k]);
    }
  if (out->count > 1) {
    qsort(out->data, (size_t)out->count, sizeof(int32_t), compare_index);
    // Sorted {3, 3, 7, 8} keeps the first of each run: {3, 7, 8}.
    int32_t kept = 1;
    for (int32_t k = 1; k < out->count; k++)
      if (out->data[k] != out->data[kept - 1]) out->data[kept++] = out->data[k];
    out->count = kept;
  }
  return out->count;
}

// ---------------------------------------------------------------- current track

int32_t statues_near(float x, float z, GrowArray<int32_t>* out) {
  return objects_statues_near(&track.objects, x, z, out);
}

void statue_grid_rebuild() { statue_grid_build(&track.objects, &track.hf); }
