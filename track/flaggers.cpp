// Flaggers: the starter, the lap flagger and the flaggers that wave at timing
// gates, read from the "flaggers" file. Each one is drawn as a billboard whose
// picture the scene swaps with the state of the race.
#include <cmath>
#include <cstring>

#include "core/files.h"
#include "core/loading.h"
#include "core/mem.h"
#include "render/texture.h"
#include "track/objects.h"

// Each name slot in the shared names buffer is NAME_SIZE bytes: the name plus its terminating
// zero.
static constexpr int32_t NAME_SIZE = OBJECT_NAME_MAX + 1;

// True when n is 0; any NaN or infinity makes the whole entry invalid.
static bool finite_all(const float* v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Reads `count` names " %1023s " into names[i * NAME_SIZE]; false when one is missing.
static bool read_names(DataFile* file, char* names, int count) {
  for (int i = 0; i < count; i++)
    if (data_scanf(file, " %1023s ", names + i * NAME_SIZE) != 1) return false;
  return true;
}

// Keeps a gate index within -1..gate_count-1. For example, with gate_count 3, gate 7 becomes 2 and
// -5 becomes -1. With gate_count 0, every gate becomes -1.
static int32_t clamp_gate(int32_t gate, int32_t gate_count) {
  if (gate > gate_count - 1) gate = gate_count - 1;
  if (gate < -1) gate = -1;
  return gate;
}

// Entry layout: v[0..2] is the billboard's placement, v[3..5] the second point, v[6..7] go to
// billboard_create and v[8] is the duration. The first name is the billboard's picture.
static bool read_starter(TrackObjects* objects, const HeightField* hf, DataFile* file,
                         char* names) {
  float v[9];
  if (data_scanf(file, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4],
                 &v[5], &v[6], &v[7], &v[8]) != 9)
    return false;
  if (!read_names(file, names, STARTER_TEXTURES) || !finite_all(v, 9)) return false;
  StarterFlagger& starter = objects->starter;
  starter.billboard = billboard_create(objects, hf, v[0], v[1], v[2], v[6], v[7], names);
  // The first point is where billboard_create actually put the billboard, and is set only when
  // grow_at finds it.
  const Billboard* placed = grow_at(objects->billboards, starter.billboard);
  if (placed) {
    starter.x1 = placed->x;
    starter.y1 = placed->y;
    starter.z1 = placed->z;
  }
  starter.x2 = v[3];
  // The second point's v[4] is a height above the ground under (v[3], v[5]), not an absolute
  // height.
  starter.y2 = objects_ground_height(hf, v[3], v[5]) + v[4];
  starter.z2 = v[5];
  starter.duration = v[8];
  const Billboard* b = grow_at(objects->billboards, starter.billboard);
  // Texture 0 reuses the billboard's own picture, or is 0 when there is no billboard; the
  // remaining names are loaded here.
  starter.textures[0] = b ? b->texture : 0;
  for (int i = 1; i < STARTER_TEXTURES; i++)
    starter.textures[i] = texture_load(names + i * NAME_SIZE);
  return true;
}

static bool read_lap_flagger(TrackObjects* objects, const HeightField* hf, DataFile* file,
                             char* names) {
  float v[5];
  if (data_scanf(file, " [ %f %f %f ] %f %f ", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
    return false;
  if (!read_names(file, names, LAP_FLAGGER_TEXTURES) || !finite_all(v, 5)) return false;
  LapFlagger& lap = objects->lap_flagger;
  lap.billboard = billboard_create(objects, hf, v[0], v[1], v[2], v[3], v[4], names);
  for (int i = 0; i < LAP_FLAGGER_TEXTURES; i++)
    lap.textures[i] = texture_load(names + i * NAME_SIZE);
  return true;
}

static bool read_flagger(TrackObjects* objects, const HeightField* hf, DataFile* file, char* names,
                         int32_t gate_count) {
  float v[5];
  int gates[FLAGGER_GATES];
  if (data_scanf(file, " [ %f %f %f ] %f %f %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                 &gates[0], &gates[1], &gates[2], &gates[3]) != 9)
    return false;
  if (!read_names(file, names, 2) || !finite_all(v, 5)) return false;
  Flagger f = {};
  f.billboard = billboard_create(objects, hf, v[0], v[1], v[2], v[3], v[4], names);
  // Unlike the starter and the lap flagger, a flagger whose billboard fails ends the list.
  if (f.billboard < 0) return false;
  // The first name gives the standing picture through the billboard and the second gives the
  // waving one.
  f.normal_texture = objects->billboards.data[f.billboard].texture;
  f.waving_texture = texture_load(names + NAME_SIZE);
  for (int i = 0; i < FLAGGER_GATES; i++) f.gates[i] = clamp_gate(gates[i], gate_count);
  return grow_push(objects->flaggers, f) != nullptr;
}

void flaggers_read(TrackObjects* objects, const HeightField* hf, DataFile* file,
                   int32_t gate_count) {
  // Clamped to 0..CAMERA_GATE_SLOTS first, so clamp_gate never produces an index past the camera
  // gate slots.
  if (gate_count > CAMERA_GATE_SLOTS) gate_count = CAMERA_GATE_SLOTS;
  if (gate_count < 0) gate_count = 0;
  char* names = (char*)mem_alloc(STARTER_TEXTURES * NAME_SIZE);
  if (!names) return;
  // Flaggers are read only after both fixed entries succeed. The loop stops at the first entry
  // that cannot be read, is not finite or cannot be stored.
  if (read_starter(objects, hf, file, names) && read_lap_flagger(objects, hf, file, names)) {
    while (read_flagger(objects, hf, file, names, gate_count)) loading_spinner("Loading flaggers");
  }
  mem_free(names);
}

bool flaggers_load(TrackObjects* objects, const HeightField* hf, const char* track_path,
                   int32_t gate_count) {
  // The joined path is freed right after the open. Only a missing file gives false; bad contents
  // still return true.
  char* name = join(track_path, "flaggers");
  DataFile* file = name ? data_open(name, "rb") : nullptr;
  mem_free(name);
  if (!file) return false;
  flaggers_read(objects, hf, file, gate_count);
  data_close(file);
  return true;
}
