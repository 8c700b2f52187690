// "rabbithill": the default outdoor motocross circuit. A wide start chute with
// 30 gates merges into a lap of about 3100 ft that winds up and down four
// columns over a low hill: a wide bermed first turn, tabletops, a double, a
// step-up, a whoops section, sand, a muddy hollow, an off-camber hairpin and
// a finish-line jump.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/files.h"
#include "tools/datagen.h"
#include "tools/track_builder.h"
#include "tools/track_common.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr int32_t N_LOG2 = 10;
constexpr float SPACING = 0.5f;
constexpr float LOOP_WIDTH = 28.0f;
constexpr float GATE_X = 157.0f;  // file position of the gate row (the riders' line)
constexpr float CHUTE_Z = 900.0f;
constexpr int32_t START_GATES = 30;
constexpr float GATE_PITCH = 3.3f;

// The land: a low hill in the east half, gentle undulations and a rim of
// higher ground around the field.
float base_height(float x, float z) {
  float dx = x - 650.0f, dz = z - 470.0f;
  float h = 20.0f * expf(-(dx * dx + dz * dz) / (2.0f * 175.0f * 175.0f));
  h += 1.2f * sinf(x / 97.0f + 0.3f) * cosf(z / 123.0f - 0.5f) + 0.8f * sinf((x + z) / 61.0f);
  float edge = fmaxf(fabsf(x - 512.0f), fabsf(z - 512.0f)) - 450.0f;
  if (edge > 0) h += 14.0f * smooth01(edge / 62.0f);
  return h;
}

void build_layout(OutdoorTrack* L) {
  // Start chute: 110 ft wide at the gates, narrowing to the loop's width
  // where the lap joins it.
  TrackPath& c = L->chute;
  path_begin(&c, 100.0f, CHUTE_Z, 0.0f, 110.0f);
  path_straight_to_x(&c, 190.0f);
  path_straight(&c, 230.0f, 40.0f);
  path_straight(&c, 180.0f, LOOP_WIDTH);

  // The lap starts where it merges into the chute.
  TrackPath& p = L->loop;
  path_begin(&p, 520.0f, CHUTE_Z, 0.0f, LOOP_WIDTH);
  L->jump_count = 0;
  path_straight_to_x(&p, 760.0f);
  path_arc(&p, 100.0f, -90.0f, 0.07f);  // wide first turn, gently bermed
  // Column A, north: tabletop, then whoops.
  float a0 = p.points.data[p.points.count - 1].s;
  path_straight_to_z(&p, 250.0f);
  path_arc(&p, 70.0f, -180.0f, 0.16f);  // bermed hairpin
  // Column B, south: double, then sand.
  float b0 = p.points.data[p.points.count - 1].s;
  path_straight_to_z(&p, 650.0f);
  path_arc(&p, 70.0f, 180.0f, 0.16f);  // bermed hairpin
  // Column C, north: step-up, kicker.
  float c0 = p.points.data[p.points.count - 1].s;
  path_straight_to_z(&p, 250.0f);
  path_arc(&p, 70.0f, -180.0f, -0.05f);  // off-camber hairpin over the hill top
  // Column D, south: tabletop, mud, finish jump; then the turn into the chute.
  float d0 = p.points.data[p.points.count - 1].s;
  path_straight_to_z(&p, 820.0f);
  path_arc(&p, 80.0f, -90.0f, 0.05f);
  p.closed = true;

  // Jumps.
  L->jump_s[L->jump_count++] = a0 + 40;
  float e = profile_tabletop(&p, a0 + 40, 6.0f, 25.0f, 40.0f, 36.0f);
  L->jump_s[L->jump_count++] = e + 90;
  profile_whoops(&p, e + 90, 10, 12.0f, 2.0f);
  L->jump_s[L->jump_count++] = b0 + 45;
  e = profile_double(&p, b0 + 45, 6.0f, 27.0f, 58.0f, 5.0f, 36.0f);
  L->sand_s[0][0] = e + 30;
  L->sand_s[0][1] = e + 170;
  L->sand_count = 1;
  L->jump_s[L->jump_count++] = c0 + 50;
  e = profile_step_up(&p, c0 + 50, 4.5f, 25.0f, 14.0f, 7.0f, 28.0f, 45.0f);
  L->jump_s[L->jump_count++] = e + 70;
  profile_kicker(&p, e + 70, 2.5f, 24.0f);
  L->jump_s[L->jump_count++] = d0 + 40;
  e = profile_tabletop(&p, d0 + 40, 7.0f, 24.0f, 50.0f, 40.0f);
  // Muddy hollow: a shallow dip.
  L->mud_s[0][0] = e + 25;
  L->mud_s[0][1] = e + 85;
  L->mud_count = 1;
  float mud0 = L->mud_s[0][0], mud_len = L->mud_s[0][1] - L->mud_s[0][0];
  for (int32_t k = 0; k < p.points.count; k++) {
    PathPoint& q = p.points.data[k];
    if (q.s >= mud0 && q.s < mud0 + mud_len)
      q.profile -= 1.0f * 0.5f * (1 - cosf((q.s - mud0) / mud_len * 2 * PI));
  }
  L->jump_s[L->jump_count++] = L->mud_s[0][1] + 40;
  e = profile_tabletop(&p, L->mud_s[0][1] + 40, 5.0f, 23.0f, 32.0f, 34.0f);
  L->finish_s = e + 15;

  path_smooth_bank(&p, 12.0f);
  path_set_ground(&p, base_height, 45.0f);
  path_set_ground(&c, base_height, 80.0f);
}

const float SIGNS[] = {200, 700, 1150, 1650, 2150, 2700};

const char LIGHTING[] =
    "sun_vector [ 0.55 0.60 0.50 ]\n"
    "sun_color [ 0.78 0.76 0.70 ]\n"
    "ambient [ 0.40 0.42 0.46 ]\n"
    "global_ambient [ 0.20 0.20 0.20 ]\n"
    "near_plane 0.25\n"
    "far_plane 6000\n"
    "dynamic_lighting 1\n" DG_SKY_LIGHTING_LINES
    "fog [ 0.72 0.78 0.86 ] 0.0006\n"
    // A flare towards the sun: a glow on the sun, rings along the line
    // through the screen centre.
    "flare_vector [ 0.55 0.60 0.50 ]\n"
    "flare_element [ 0.0 1.0 ] [ 1.0 0.95 0.80 ] 0.20 " DG_FLARE_GLOW
    "\n"
    "flare_element [ 0.5 0.6 ] [ 0.50 0.60 0.80 ] 0.06 " DG_FLARE_RING
    "\n"
    "flare_element [ 1.1 0.5 ] [ 0.80 0.60 0.40 ] 0.10 " DG_FLARE_RING
    "\n"
    "flare_element [ 1.6 0.4 ] [ 0.60 0.80 0.60 ] 0.04 " DG_FLARE_GLOW "\n";

const SunLight SUN = {
    {0.55f, 0.60f, 0.50f}, {0.78f, 0.76f, 0.70f}, {0.40f, 0.42f, 0.46f}, 1.5f, 0.75f};

// Decals: the start and finish lines, braking marks, a puddle.
void add_decals(HeightField* hf, const OutdoorTrack* L) {
  decal_push(hf, GATE_X + 6, CHUTE_Z, PI / 2, 2.5f, 40.0f, DG_DECAL_START);
  const PathPoint* fin = path_at(&L->loop, L->finish_s);
  decal_push(hf, fin->x, fin->z, atan2f(fin->dz, fin->dx) + PI / 2, 2.5f, 12.0f, DG_DECAL_START);
  float hairpins[] = {0, 0, 0, 0};
  int32_t turns = 0;
  for (int32_t k = 1; k < L->loop.points.count && turns < 4; k++) {
    const PathPoint& q = L->loop.points.data[k];
    if (q.turn != 0 && L->loop.points.data[k - 1].turn == 0) hairpins[turns++] = q.s;
  }
  for (int32_t k = 0; k < turns; k++) {
    const PathPoint* q = path_at(&L->loop, hairpins[k] - 8);
    decal_push(hf, q->x, q->z, atan2f(q->dz, q->dx), 5.0f, 3.0f, DG_DECAL_TYRES);
  }
  const PathPoint* mud = path_at(&L->loop, (L->mud_s[0][0] + L->mud_s[0][1]) * 0.5f);
  decal_push(hf, mud->x, mud->z, atan2f(mud->dz, mud->dx), 14.0f, 1.6f, DG_DECAL_PUDDLE);
}

bool build(const char* out_dir) {
  OutdoorTrack L{};
  L.name = "rabbithill";
  L.loop_width = LOOP_WIDTH;
  L.gate_x = GATE_X;
  L.chute_z = CHUTE_Z;
  L.start_gates = START_GATES;
  L.gate_pitch = GATE_PITCH;
  const float paddock[4] = {90, 330, 560, 770};
  memcpy(L.paddock, paddock, sizeof paddock);
  L.chute_hard_x = GATE_X + 25;
  L.chute_checkpoint_s[0] = GATE_X + 150.0f - 100.0f;
  L.chute_checkpoint_s[1] = 420.0f - 100.0f;
  build_layout(&L);
  OutdoorSettings setup = {};
  setup.desc = "Rabbit Hill MX\n";
  setup.lighting = LIGHTING;
  setup.sun = &SUN;
  setup.base = base_height;
  setup.n_log2 = N_LOG2;
  setup.spacing = SPACING;
  setup.separation = 100.0f;
  setup.separation_along = 260.0f;
  setup.decals = add_decals;
  setup.corner_spacing = 6.0f;
  setup.fast_radius = 0;
  setup.chute_tyres_s0 = 100;
  setup.chute_tyres_s1 = 390;
  setup.signs = SIGNS;
  setup.sign_count = (int32_t)(sizeof SIGNS / sizeof SIGNS[0]);
  setup.trees = 700;
  setup.tree_seed = 0x7261u;
  setup.banner_s0 = 140;
  setup.banner_s1 = 310;
  setup.cameras = 8;
  return track_build_outdoor(out_dir, &L, &setup);
}

}  // namespace

bool datagen_track_rabbithill(const char* out_dir) { return build(out_dir); }
