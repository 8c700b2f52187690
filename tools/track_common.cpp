// Shared pieces of the generated outdoor tracks (see tools/track_common.h).
#include "tools/track_common.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "core/mem.h"
#include "tools/datagen.h"

// Yaw for an object lined up with direction (dx, dz). The z part is negated, so travel along +x
// gives 0 and travel along +z (dx 0, dz 1) gives -pi/2, although a path heading for that same
// direction is +pi/2.
float along_angle(float dx, float dz) { return atan2f(-dz, dx); }

// Checks every fourth point against every later fourth point, so the cost is about (count/4)^2 / 2
// pairs. Two points fail when they are less than min_distance apart on the ground and at least
// `along` apart along the loop; closer pairs are neighbours on the same stretch and are skipped.
// The first failing pair is reported and ends the check.
bool track_check_separation(const OutdoorTrack* t, float min_distance, float along) {
  const TrackPath* p = &t->loop;
  float length = path_length(p);
  for (int32_t i = 0; i < p->points.count; i += 4) {
    for (int32_t j = i + 4; j < p->points.count; j += 4) {
      const PathPoint& a = p->points.data[i];
      const PathPoint& b = p->points.data[j];
      float ds = fabsf(a.s - b.s);
      // The loop is closed, so the distance along it is the shorter way round. For example, with
      // length 2000, s = 100 and s = 1950 are 150 ft apart, not 1850.
      if (ds > length - ds) ds = length - ds;
      if (ds < along) continue;
      if (hypotf(a.x - b.x, a.z - b.z) < min_distance) {
        fprintf(stderr, "rt_datagen: %s sections at s=%.0f and s=%.0f are too close\n", t->name,
                a.s, b.s);
        return false;
      }
    }
  }
  return true;
}

bool track_in_paddock(const OutdoorTrack* t, float x, float z) {
  // paddock holds x min, x max, z min, z max. The bounds are strict, so a point exactly on an edge
  // counts as outside.
  return x > t->paddock[0] && x < t->paddock[1] && z > t->paddock[2] && z < t->paddock[3];
}

bool field_on_track(const PathField* field, TrackPath* const* paths, float x, float z,
                    float margin) {
  // World feet are rounded to the nearest height sample, e.g. spacing 2 and x = 7 gives i = 4.
  int32_t i = (int32_t)lroundf(x / field->spacing), j = (int32_t)lroundf(z / field->spacing);
  return path_field_on_track(field, paths, i, j, margin);
}

float field_distance(const PathField* field, float x, float z) {
  int32_t i = (int32_t)lroundf(x / field->spacing), j = (int32_t)lroundf(z / field->spacing);
  // Samples outside the grid get 1e30 so callers treat them as far from every path. For example,
  // with spacing 2, x = -3 rounds to i = -2 and is far.
  if (i < 0 || j < 0 || i >= field->grid || j >= field->grid) return 1e30f;
  return field->dist[(size_t)j * field->grid + i];
}

namespace {

bool in_sections(const float (*sections)[2], int32_t count, float s) {
  // Both ends are excluded, and a section is a plain interval that does not wrap past the loop's
  // end.
  for (int32_t k = 0; k < count; k++)
    if (s > sections[k][0] && s < sections[k][1]) return true;
  return false;
}

}  // namespace

// Each tile cell spans two height samples. A cell corner is grass when the sample at twice its
// index is off every riding surface, even with a 1 ft margin. The four corners of a cell form a
// mask: all grass gives grass (or hardpack inside the paddock), mixed corners give one of the
// fourteen border tiles, and no grass gives a dirt kind chosen from the cell's middle sample.
void track_paint_tiles(HeightField* hf, const PathField* field, TrackPath* const* paths,
                       const OutdoorTrack* t) {
  int32_t cells = 1 << hf->size_log2, corners = cells + 1;
  // There are cells + 1 corners per side, because neighbouring cells share their edge corners.
  bool* grass = (bool*)mem_alloc_or_die((size_t)corners * corners);
  for (int32_t cz = 0; cz < corners; cz++)
    for (int32_t cx = 0; cx < corners; cx++)
      grass[(size_t)cz * corners + cx] = !path_field_on_track(field, paths, 2 * cx, 2 * cz, 1.0f);
  hf->tilemap = (uint8_t*)mem_alloc_or_die((size_t)cells * cells);
  for (int32_t cz = 0; cz < cells; cz++) {
    for (int32_t cx = 0; cx < cells; cx++) {
      int32_t mask = tile_corner_mask(grass, corners, cx, cz);
      uint8_t tile;
      // The cell's centre in world feet, used for the paddock test and the chute's hardpack
      // cut-off.
      float x = ((float)cx + 0.5f) * hf->tile_size, z = ((float)cz + 0.5f) * hf->tile_size;
      if (mask == 15) {
        tile = track_in_paddock(t, x, z) ? T_HARDPACK : T_GRASS;
      } else if (mask != 0) {
        tile = (uint8_t)(T_TRANSITION_FIRST + mask - 1);
      } else {
        // The sample at odd indices (2cx+1, 2cz+1) lies midway between the cell's corners.
        size_t idx = (size_t)(2 * cz + 1) * field->grid + (size_t)(2 * cx + 1);
        const TrackPath* path = paths[field->which[idx]];
        float s = field->s[idx], d = field->dist[idx];
        const PathPoint* q = path_at(path, s);
        // The inner part of the surface stops 3 ft short of each edge. When there is no point (q
        // is null), inner is 0 and no sand or mud can be painted.
        float inner = q ? q->width * 0.5f - 3.0f : 0;
        // About 22% of dirt cells get the alternate dirt picture. Salt 7 keeps this pick separate
        // from the jitter's salt 11.
        tile = cell_hash(cx, cz, 7) < 0.22f ? T_DIRT_ALT : T_DIRT;
        if (path == &t->chute && x < t->chute_hard_x) tile = T_HARDPACK;
        // Sand and mud only go on the loop's inner surface. Mud is tested last, so it wins where a
        // sand and a mud section overlap.
        if (path == &t->loop && d < inner) {
          // Ends of the sand and mud patches are ragged, not a straight line.
          float jitter = (cell_hash(cx, cz, 11) - 0.5f) * 8.0f;
          if (in_sections(t->sand_s, t->sand_count, s + jitter)) tile = T_SAND;
          if (in_sections(t->mud_s, t->mud_count, s + jitter)) tile = T_MUD;
        }
      }
      hf->tilemap[(size_t)cz * cells + cx] = tile;
    }
  }
  mem_free(grass);
}

// Six plain grounds are written, then the border tiles for masks 1 to 14 in the same order
// track_paint_tiles counts them from T_TRANSITION_FIRST. Masks 0 and 15 have no border tile
// because they paint dirt or grass.
bool track_write_tileinfo(const char* dir) {
  FILE* f = dg_create(dir, "tileinfo");
  if (!f) return false;
  tileinfo_write_tile(f, GROUND_DIRT, DG_TILE_DIRT);
  tileinfo_write_tile(f, GROUND_GRASS, DG_TILE_GRASS);
  tileinfo_write_tile(f, GROUND_HARDPACK, DG_TILE_HARDPACK);
  tileinfo_write_tile(f, GROUND_SAND, DG_TILE_SAND);
  tileinfo_write_tile(f, GROUND_MUD, DG_TILE_MUD);
  tileinfo_write_tile(f, GROUND_DIRT, DG_TILE_DIRT_ALT);
  for (int32_t mask = 1; mask <= 14; mask++) {
    char code[5], name[64];
    // Bit 3 comes first, so mask 6 becomes "0110": top-right and bottom-right are grass.
    for (int b = 0; b < 4; b++) code[b] = (mask >> (3 - b)) & 1 ? '1' : '0';
    code[4] = 0;
    snprintf(name, sizeof name, DG_TILE_DIRT_GRASS_FORMAT, code);
    // The riding line of a border tile is dirt.
    tileinfo_write_tile(f, GROUND_DIRT, name);
  }
  return fclose(f) == 0;
}

// Start gates are centred on chute_z. With 4 gates the offsets are -1.5, -0.5, 0.5 and 1.5 times
// gate_pitch.
int32_t track_add_timing(TimingData* timing, TrackObjects* objects, HeightField* hf,
                         const OutdoorTrack* t, float* gate_s) {
  constexpr float PI = 3.14159265358979f;
  for (int32_t k = 0; k < t->start_gates; k++) {
    float z = t->chute_z + ((float)k - (t->start_gates - 1) * 0.5f) * t->gate_pitch;
    starting_gate_add(timing, objects, hf, t->gate_x, 0, z, -PI / 2, STARTING_GATE_MODEL,
                      STARTING_GATE_TEXTURE, STARTING_GATE_SHAPE);
  }
  float length = path_length(&t->loop);
  // Loop checkpoints go about every 70 ft. A 2100 ft loop gets 30, spaced 70 ft apart.
  int32_t loop_gates = (int32_t)lroundf(length / 70.0f);
  // Two gate slots are kept for the chute checkpoints; too many loop gates returns 0 and adds no
  // checkpoints.
  if (loop_gates > TIMING_MAX_GATES - 2) return 0;
  float spacing = length / (float)loop_gates;
  for (int32_t k = 0; k < loop_gates; k++) {
    // The first checkpoint is one spacing past the finish, and the last one, k = loop_gates - 1,
    // lands on finish_s + length, which wraps back to the finish itself.
    float s = t->finish_s + (float)(k + 1) * spacing;
    if (s >= length - 0.01f) s -= length;
    gate_s[k] = s;
    checkpoint_add(timing, &t->loop, s, t->loop_width * 0.5f + 2.0f);
    // k is recorded as the gate index, which matches because the loop checkpoints are the first
    // ones added.
    timing->normal_lap[timing->normal_lap_count++] = k;
  }
  // Two checkpoints along the chute open the first lap, which then joins the
  // normal lap after the finish line.
  for (float s : t->chute_checkpoint_s) {
    const PathPoint* q = path_at(&t->chute, s);
    int32_t g = checkpoint_add(timing, &t->chute, s, q->width * 0.5f + 2.0f);
    timing->first_lap[timing->first_lap_count++] = g;
  }
  // After the chute, the first lap takes the loop checkpoints whose unwrapped distance passes the
  // loop's end. With finish_s 500, length 2100 and spacing 70, that is k = 22..29, at s = 10
  // through 500.
  for (int32_t k = 0; k < loop_gates; k++)
    if (t->finish_s + (float)(k + 1) * spacing >= length - 0.01f)
      timing->first_lap[timing->first_lap_count++] = k;
  timing_finish(timing);
  // 0 signals failure, whether from the gate limit or from timing staying inactive after
  // timing_finish.
  return timing->active ? loop_gates : 0;
}

void track_add_trees(TrackObjects* objects, const HeightField* hf, const PathField* field,
                     const OutdoorTrack* t, int32_t count, uint32_t seed, float chute_s0,
                     float chute_s1) {
  // Banners along the north side of the start chute.
  static const char* const BANNERS[] = {"#e02020#" DG_BB_BANNER1, "#2060e0#" DG_BB_BANNER2,
                                        "#f0c020#" DG_BB_BANNER1, "#20a040#" DG_BB_BANNER2};
  int32_t n = 0;
  // Banners go every 42 ft on the rider's left (a negative offset), 9 ft beyond the surface edge.
  // The four pictures and colours repeat in turn.
  for (float s = chute_s0; s < chute_s1; s += 42, n++) {
    const PathPoint* q = path_at(&t->chute, s);
    Place at = beside(q, -(q->width * 0.5f + 9.0f));
    billboard_create(objects, hf, at.x, 2.5f, at.z, 14.0f, 0.3f, BANNERS[n % 4]);
  }
  // Trees and bushes off the track.
  float world = hf->world_size;
  std::mt19937 rng(seed);
  // Takes 24 bits of the generator and scales them to 0..1 inclusive.
  auto u01 = [&]() { return (float)(rng() & 0xFFFFFF) / 16777215.0f; };
  for (int32_t k = 0; k < count; k++) {
    float x = 20 + u01() * (world - 40), z = 20 + u01() * (world - 40);
    // All four draws happen before the rejection test, so each attempt uses the same numbers for a
    // given seed whichever attempts are rejected. At most count objects get placed.
    float kind = u01(), size_pick = u01();
    if (track_in_paddock(t, x, z) || field_distance(field, x, z) < 55.0f) continue;
    // The kinds split 35% first tree, 35% second tree and 30% bush.
    if (kind < 0.35f) {
      float size = 22 + size_pick * 16;
      billboard_create(objects, hf, x, size * 0.5f - 0.5f, z, size, 1, DG_BB_TREE1);
    } else if (kind < 0.7f) {
      float size = 18 + size_pick * 14;
      billboard_create(objects, hf, x, size * 0.5f - 0.5f, z, size, 1, DG_BB_TREE2);
    } else {
      float size = 5 + size_pick * 4;
      billboard_create(objects, hf, x, size * 0.5f - 0.3f, z, size, 1, DG_BB_BUSH);
    }
  }
}

namespace {

// Index of the checkpoint nearest to distance s of the loop.
int32_t gate_near(const float* gate_s, int32_t count, float s, float length) {
  int32_t best = -1;
  float best_d = 1e30f;
  for (int32_t k = 0; k < count; k++) {
    float d = fabsf(gate_s[k] - s);
    if (d > length - d) d = length - d;
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

}  // namespace

bool track_write_flaggers(const char* dir, const OutdoorTrack* t, const float* gate_s,
                          int32_t loop_gates) {
  FILE* f = dg_create(dir, "flaggers");
  if (!f) return false;
  // Starter: in front of the gates, walks off the side before the drop.
  fprintf(f, "[%f %f %f] [%f %f %f] %f %f %f", t->gate_x + 25, 3.0, t->chute_z - 36, t->gate_x + 25,
          3.0, t->chute_z - 64, 6.0, 1.0, 4.0);
  for (int k = 1; k <= 5; k++) {
    char name[64];
    snprintf(name, sizeof name, DG_FLAG_STARTER_FORMAT, k);
    fprintf(f, " %s", name);
  }
  fputs("\n", f);
  // Lap flagger beside the finish line.
  const PathPoint* q = path_at(&t->loop, t->finish_s);
  // The lap flagger stands on the rider's left, 6 ft beyond the loop's edge.
  Place at = beside(q, -(t->loop_width * 0.5f + 6));
  fprintf(f, "[%f %f %f] %f %f", at.x, 3.0, at.z, 6.0, 1.0);
  for (int k = 1; k <= 4; k++) {
    char name[64];
    snprintf(name, sizeof name, DG_FLAG_LAP_FORMAT, k);
    fprintf(f, " %s", name);
  }
  fputs("\n", f);
  // Corner flaggers on the blind side of the jumps, waving while a rider is
  // between the take-off and the landing.
  float length = path_length(&t->loop);
  for (int32_t j = 0; j < t->jump_count; j++) {
    float s = t->jump_s[j];
    // The corner flagger stands 35 ft past the jump's start on the rider's right. path_at clamps,
    // so a jump near the loop's end does not wrap.
    const PathPoint* p = path_at(&t->loop, s + 35);
    Place f_at = beside(p, t->loop_width * 0.5f + 8);
    // g0 is the checkpoint nearest the take-off and g1 the one nearest 70 ft later. When both are
    // the same checkpoint, only one is written and -1 fills its place.
    int32_t g0 = gate_near(gate_s, loop_gates, s, length);
    int32_t g1 = gate_near(gate_s, loop_gates, s + 70, length);
    fprintf(f, "[%f %f %f] %f %f %d %d %d %d %s %s\n", f_at.x, 3.0, f_at.z, 6.0, 1.0, g0,
            g1 != g0 ? g1 : -1, -1, -1, DG_FLAG_CORNER, DG_FLAG_CORNER_WAVING);
  }
  return fclose(f) == 0;
}

bool track_write_cameras(const char* dir, const PathField* field, const OutdoorTrack* t,
                         const TimingData* timing, int32_t cameras) {
  FILE* f = dg_create(dir, "cameras");
  if (!f) return false;
  constexpr int32_t MAX_CAMERAS = 32;
  // Requests above 32 are clamped to 32. A request of 0 writes only the header line.
  if (cameras > MAX_CAMERAS) cameras = MAX_CAMERAS;
  float cam[MAX_CAMERAS][2];
  float length = path_length(&t->loop);
  for (int32_t k = 0; k < cameras; k++) {
    // Cameras are spread evenly, each offset 0.3 of a share. For example, 10 cameras on a 2000 ft
    // loop sit at s = 60, 260, 460 and so on.
    const PathPoint* q = path_at(&t->loop, length * ((float)k + 0.3f) / cameras);
    // The side with more room.
    Place a = beside(q, 45), b = beside(q, -45);
    // The camera goes on whichever side, 45 ft out, is farther from every centre line.
    Place at = field_distance(field, a.x, a.z) >= field_distance(field, b.x, b.z) ? a : b;
    cam[k][0] = at.x;
    cam[k][1] = at.z;
  }
  // Each checkpoint goes to the nearest camera.
  int32_t owner[TIMING_MAX_GATES];
  for (int32_t g = 0; g < timing->gate_count; g++) {
    float best = 1e30f;
    owner[g] = 0;
    for (int32_t k = 0; k < cameras; k++) {
      // Ownership uses ground distance only, from centre[0] (x) and centre[2] (z).
      float d =
          hypotf(cam[k][0] - timing->gates[g].centre[0], cam[k][1] - timing->gates[g].centre[2]);
      if (d < best) {
        best = d;
        owner[g] = k;
      }
    }
  }
  fputs("# trackside cameras: the gates each one covers, then its place\n", f);
  for (int32_t k = 0; k < cameras; k++) {
    // Odd cameras get fov 50 and autofovsize 12, even ones fov 60 and autofovsize 0. Heights cycle
    // through 18, 22 and 26 ft.
    fprintf(f, "fov %d\nautofovsize %d\ngate", k % 2 ? 50 : 60, k % 2 ? 12 : 0);
    for (int32_t g = 0; g < timing->gate_count; g++)
      if (owner[g] == k) fprintf(f, " %d", g);
    fprintf(f, "\naddcamera %f %f %f\n", cam[k][0], 18.0 + 4.0 * (k % 3), cam[k][1]);
  }
  return fclose(f) == 0;
}

namespace {

void add_statues(TrackObjects* objects, const HeightField* hf, const PathField* field,
                 TrackPath* const* paths, const OutdoorTrack* t, const OutdoorSettings* setup) {
  const TrackPath* p = &t->loop;
  float half = t->loop_width * 0.5f;
  float last_s = -100;
  for (int32_t k = 0; k < p->points.count; k++) {
    const PathPoint* q = &p->points.data[k];
    // Only turning points are used, and each marker must be at least corner_spacing along the path
    // after the previous one.
    if (q->turn == 0 || q->s - last_s < setup->corner_spacing) continue;
    last_s = q->s;
    // A right turn (turn > 0) puts the marker on the rider's left, so it always sits on the
    // outside of the turn.
    float lateral = q->turn > 0 ? -(half + 2.5f) : half + 2.5f;
    Place at = beside(q, lateral);
    if (field_on_track(field, paths, at.x, at.z, 2.0f)) continue;
    // The turn's sharpness from the heading change over the next 8 ft.
    bool fast = false;
    if (setup->fast_radius > 0) {
      const PathPoint* r = path_at(p, q->s + 8);
      // The cross product of the two unit directions is the sine of the heading change over 8 ft.
      // An arc of radius R turns by 8/R there, so a change below 8/fast_radius means a radius
      // wider than fast_radius. For example, fast_radius 80 gives a limit of 0.1, so a 100 ft arc
      // (about 0.08) is fast.
      fast = fabsf(q->dx * r->dz - q->dz * r->dx) < 8.0f / setup->fast_radius;
    }
    if (fast)
      statue_add(objects, hf, DG_TIRE_MODEL, DG_TIRE_TEXTURE, DG_TIRE_SHAPE, at.x, 0, at.z, 0);
    else
      statue_add(objects, hf, DG_TUFFBLOCK_MODEL, DG_TUFFBLOCK_TEXTURE, DG_TUFFBLOCK_SHAPE, at.x, 0,
                 at.z, along_angle(q->dx, q->dz));
  }
  // Hay bales along both sides of the jumps.
  for (int32_t j = 0; j < t->jump_count; j++) {
    // Hay bales go every 9 ft over the 70 ft after each jump's start, 3.5 ft beyond each edge.
    for (float s = t->jump_s[j]; s < t->jump_s[j] + 70; s += 9.0f) {
      const PathPoint* q = path_at(p, s);
      for (int side = -1; side <= 1; side += 2) {
        Place at = beside(q, side * (half + 3.5f));
        if (field_on_track(field, paths, at.x, at.z, 2.0f)) continue;
        statue_add(objects, hf, DG_HAYBALE_MODEL, DG_HAYBALE_TEXTURE, DG_HAYBALE_SHAPE, at.x, 0,
                   at.z, along_angle(q->dx, q->dz));
      }
    }
  }
  // Tyres along the start chute.
  const TrackPath* c = &t->chute;
  for (float s = setup->chute_tyres_s0; s < setup->chute_tyres_s1; s += 20) {
    const PathPoint* q = path_at(c, s);
    for (int side = -1; side <= 1; side += 2) {
      Place at = beside(q, side * (q->width * 0.5f + 3.0f));
      if (field_on_track(field, paths, at.x, at.z, 2.0f)) continue;
      statue_add(objects, hf, DG_TIRE_MODEL, DG_TIRE_TEXTURE, DG_TIRE_SHAPE, at.x, 0, at.z, 0);
    }
  }
  // Sponsor boards that always face the camera.
  for (int32_t k = 0; k < setup->sign_count; k++) {
    const PathPoint* q = path_at(p, setup->signs[k]);
    Place at = beside(q, half + 12);
    // When the right-hand spot is within 4 ft of any surface, the sign moves to the left side
    // without a second check.
    if (field_on_track(field, paths, at.x, at.z, 4.0f)) at = beside(q, -(half + 12));
    statue_add(objects, hf, DG_SIGN_MODEL, DG_SIGN_TEXTURE, "null", at.x, 0, at.z, 6.0f);
  }
}

}  // namespace

bool track_build_outdoor(const char* out_dir, OutdoorTrack* t, const OutdoorSettings* setup) {
  char dir[4096];
  snprintf(dir, sizeof dir, "%s%s/", out_dir, t->name);
  // The result of mkdir is ignored, so an existing directory is reused.
  mkdir(dir, 0755);
  // A failed separation check does not stop the build. Every file is still attempted, but the
  // result is false.
  bool ok = track_check_separation(t, setup->separation, setup->separation_along);
  TrackPath* paths[2] = {&t->loop, &t->chute};

  HeightField hf{};
  hf_set_geometry(&hf, setup->n_log2, setup->spacing, 0, 0);
  size_t samples = (size_t)hf.grid_size * hf.grid_size;
  hf.heights = (float*)mem_alloc_or_die(samples * sizeof(float));
  SculptParams sculpt = {1.5f, 10.0f, 2.2f};
  PathField field{};
  // sculpt_paths must run before track_paint_tiles because it fills the field that the painting
  // reads.
  sculpt_paths(&hf, paths, 2, setup->base, &sculpt, &field);
  track_paint_tiles(&hf, &field, paths, t);
  ok = ok && shade_terrain(&hf, setup->sun);
  // Decals must be pushed before terrain_save, which writes the decal list.
  setup->decals(&hf, t);
  ok = ok && terrain_save(&hf, dir);
  char path[4200];
  snprintf(path, sizeof path, "%sshadows.pgm", dir);
  ok = ok && write_shadows_pgm(&hf, path);
  ok = ok && track_write_tileinfo(dir);

  TimingData* timing = (TimingData*)mem_alloc_zeroed(1, sizeof(TimingData));
  TrackObjects objects;
  objects_init(&objects);
  timing_init(timing);
  float gate_s[TIMING_MAX_GATES];
  int32_t loop_gates = track_add_timing(timing, &objects, &hf, t, gate_s);
  // Statues that already exist at this point, such as any the start gates added, are left out of
  // the statues file.
  int32_t first_file_statue = objects.statues.count;
  // Once ok is false, each later write is skipped by && short-circuiting, but the objects below
  // are still placed and everything is freed.
  ok = ok && loop_gates > 0 && timing_save(timing, &objects, dir);

  add_statues(&objects, &hf, &field, paths, t, setup);
  track_add_trees(&objects, &hf, &field, t, setup->trees, setup->tree_seed, setup->banner_s0,
                  setup->banner_s1);
  ok = ok && statues_save(&objects, dir, first_file_statue);
  ok = ok && billboards_save(&objects, dir, 0);
  ok = ok && track_write_flaggers(dir, t, gate_s, loop_gates);
  ok = ok && track_write_cameras(dir, &field, t, timing, setup->cameras);
  ok = ok && track_write_text(dir, "lighting", setup->lighting);
  ok = ok && track_write_text(dir, "desc", setup->desc);
  snprintf(path, sizeof path, "%smap.png", dir);
  ok = ok && render_track_map(path, &hf, paths, 2, 256);

  objects_free(&objects);
  timing_free(timing);
  mem_free(timing);
  path_field_free(&field);
  // The loop and chute are freed here, so t's paths cannot be used after this call.
  path_free(&t->loop);
  path_free(&t->chute);
  terrain_free(&hf);
  if (!ok) fprintf(stderr, "rt_datagen: %s failed\n", t->name);
  return ok;
}
