// What the outdoor motocross tracks of the data generator share: the
// standard ground tiles, places beside the course, the paint of the ground,
// the timing (lap checkpoints and the start chute), the trees, the flaggers
// and the trackside cameras. Each track file lays out its own course and
// fills an OutdoorTrack record; these functions turn it into files.
#pragma once

#include <cstdint>

#include "tools/track_builder.h"

// Tile indices of the standard tileinfo, in its order.
enum : int32_t {
  T_DIRT = 0,
  T_GRASS,
  T_HARDPACK,
  T_SAND,
  T_MUD,
  T_DIRT_ALT,
  T_TRANSITION_FIRST,  // dirt-grass-0001 .. 1110 follow (mask m at T_TRANSITION_FIRST + m - 1)
};

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// 0 below 0, 1 above 1, a smooth S between.
inline float smooth01(float t) {
  t = clampf(t, 0, 1);
  return t * t * (3 - 2 * t);
}

struct Place {
  float x, z;
};

// The point lateral feet to the rider's right of q.
inline Place beside(const PathPoint* q, float lateral) {
  return Place{q->x - q->dz * lateral, q->z + q->dx * lateral};
}
// Angle of a statue whose first axis runs along (dx, dz).
float along_angle(float dx, float dz);

constexpr int32_t TRACK_MAX_SECTIONS = 4;
constexpr int32_t TRACK_MAX_JUMPS = 16;

// One course: the lap, the start chute and where things are along the lap.
struct OutdoorTrack {
  const char* name;  // for messages
  TrackPath loop;
  TrackPath chute;
  float loop_width;
  float gate_x, chute_z;  // the riders' line of the starting gates, the chute's centre
  int32_t start_gates;
  float gate_pitch;
  float finish_s;
  float sand_s[TRACK_MAX_SECTIONS][2];
  int32_t sand_count;
  float mud_s[TRACK_MAX_SECTIONS][2];
  int32_t mud_count;
  float jump_s[TRACK_MAX_JUMPS];  // take-offs (hay bales, flaggers)
  int32_t jump_count;
  float paddock[4];             // x0, x1, z0, z1 of the hard standing beside the start
  float chute_hard_x;           // the chute is hard-packed up to here
  float chute_checkpoint_s[2];  // the first lap's checkpoints along the chute
};

// Sections of the lap far apart along it must stay apart on the ground.
bool track_check_separation(const OutdoorTrack* t, float min_distance, float along);
bool track_in_paddock(const OutdoorTrack* t, float x, float z);
// Horizontal distance from (x, z) to the nearest course (huge when far).
float field_distance(const PathField* field, float x, float z);
// Whether the riding surface covers (x, z) (with margin).
bool field_on_track(const PathField* field, TrackPath* const* paths, float x, float z,
                    float margin);

// Grass off the course with dirt-grass borders, dirt (with its variant) on
// it, hard standing in the paddock and the start area, sand and mud in their
// sections.
void track_paint_tiles(HeightField* hf, const PathField* field, TrackPath* const* paths,
                       const OutdoorTrack* t);
// The standard "tileinfo": dirt, grass, hardpack, sand, mud, dirt variant and
// the fourteen dirt-grass borders.
bool track_write_tileinfo(const char* dir);

// Starting gates across the chute, checkpoints every ~70 ft of the lap from
// just after the finish line (the normal lap), two more on the chute opening
// the first lap. gate_s receives each lap checkpoint's distance. Returns the
// number of lap checkpoints (0 on failure).
int32_t track_add_timing(TimingData* timing, TrackObjects* objects, HeightField* hf,
                         const OutdoorTrack* t, float* gate_s);
// Trees and bushes off the course (count tries from a seeded generator) and
// tinted banners along the chute between chute_s0 and chute_s1.
void track_add_trees(TrackObjects* objects, const HeightField* hf, const PathField* field,
                     const OutdoorTrack* t, int32_t count, uint32_t seed, float chute_s0,
                     float chute_s1);
// The starter in front of the gates, the lap flagger at the finish and a
// corner flagger on the blind side of every jump.
bool track_write_flaggers(const char* dir, const OutdoorTrack* t, const float* gate_s,
                          int32_t loop_gates);
// cameras trackside cameras spread over the lap, on the side with more room,
// each covering the checkpoints nearest to it.
bool track_write_cameras(const char* dir, const PathField* field, const OutdoorTrack* t,
                         const TimingData* timing, int32_t cameras);

// ---------------------------------------------------------------- the whole build

// What differs between the outdoor tracks beyond their layout.
struct OutdoorSettings {
  const char* desc;      // the "desc" file's text
  const char* lighting;  // the "lighting" file's text
  const SunLight* sun;
  float (*base)(float x, float z);  // the land around the course
  int32_t n_log2;
  float spacing;
  float separation, separation_along;  // see track_check_separation
  // Decals laid on the ground after the shading.
  void (*decals)(HeightField* hf, const OutdoorTrack* t);
  // Statues beside the course (after the starting gates): a marker on the
  // outside of the turns every corner_spacing feet (tyres where the turn is
  // wider than fast_radius, when that is above 0; tuff blocks elsewhere), hay
  // bales beside the jumps, tyres along the chute from chute_tyres_s0 to
  // chute_tyres_s1 and camera-facing sponsor boards at the distances signs.
  float corner_spacing;
  float fast_radius;
  float chute_tyres_s0, chute_tyres_s1;
  const float* signs;
  int32_t sign_count;
  int32_t trees;
  uint32_t tree_seed;
  float banner_s0, banner_s1;  // banners along the chute
  int32_t cameras;
};

// Builds the track directory "<out_dir><t->name>/" from a laid-out course:
// the sculpted and shaded terrain with its tiles and decals, the timing, the
// objects, flaggers, cameras, lighting, description and map. Frees the
// course's paths.
bool track_build_outdoor(const char* out_dir, OutdoorTrack* t, const OutdoorSettings* setup);
