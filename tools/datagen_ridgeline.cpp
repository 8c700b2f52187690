// "ridgeline": a winding circuit of about 4100 ft over a ridge in the
// north-east corner of its field. A 40-gate start and a 400 ft start
// straight into a wide first turn; then corners of every size both ways:
// S-bends, an off-camber turn over the ridge top, a bermed hairpin, a climb
// and a descent of more than 30 ft, a rhythm section, a triple, a step-down,
// whoops, sand and a muddy hollow.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "tools/datagen.h"
#include "tools/track_builder.h"
#include "tools/track_common.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr int32_t N_LOG2 = 10;
constexpr float SPACING = 0.5f;
constexpr float LOOP_WIDTH = 26.0f;
constexpr float GATE_X = 290.0f;
constexpr float CHUTE_Z = 910.0f;
constexpr int32_t START_GATES = 40;
constexpr float GATE_PITCH = 3.3f;

// The land: a ridge rising to about 38 ft in the north-east, rolling ground
// elsewhere and a rim of higher ground around the field.
float base_height(float x, float z) {
  float dx = x - 790.0f, dz = z - 150.0f;
  float h = 38.0f * expf(-(dx * dx + dz * dz) / (2.0f * 190.0f * 190.0f));
  h += 1.5f * sinf(x / 83.0f + 1.1f) * cosf(z / 109.0f - 0.2f) + 0.7f * sinf((x - z) / 57.0f);
  float edge = fmaxf(fabsf(x - 512.0f), fabsf(z - 512.0f)) - 470.0f;
  if (edge > 0) h += 12.0f * smooth01(edge / 40.0f);
  return h;
}

float end_s(const TrackPath* p) { return p->points.data[p->points.count - 1].s; }

// A step-down: a gentle climb to height, a short deck, a lip, then the
// ground falls away to half the height and a long landing runs down from
// there. Returns the distance past the landing.
float profile_step_down(TrackPath* path, float s0, float height, float climb, float deck,
                        float landing) {
  float lip = s0 + climb + deck, end = lip + 6 + landing;
  for (int32_t k = 0; k < path->points.count; k++) {
    PathPoint& q = path->points.data[k];
    float t = q.s - s0;
    if (t < 0 || q.s >= end) continue;
    float h;
    if (t < climb)
      h = height * smooth01(t / climb);
    else if (q.s < lip)
      h = height + 0.8f * smooth01((t - climb) / deck);
    else if (q.s < lip + 6)
      h = (height + 0.8f) - (height * 0.5f + 0.8f) * smooth01((q.s - lip) / 6);
    else
      h = height * 0.5f * (1 - smooth01((q.s - lip - 6) / landing));
    q.profile += h;
  }
  return end;
}

void mark_jump(OutdoorTrack* t, float s) {
  if (t->jump_count < TRACK_MAX_JUMPS) t->jump_s[t->jump_count++] = s;
}

void build_layout(OutdoorTrack* L) {
  // Start chute: 150 ft wide at the gates, narrowing to the lap's width
  // where the lap joins it, 400 ft before the first turn.
  TrackPath& c = L->chute;
  path_begin(&c, 230.0f, CHUTE_Z, 0.0f, 150.0f);
  path_straight_to_x(&c, 320.0f);
  path_straight(&c, 130.0f, 40.0f);
  path_straight(&c, 120.0f, LOOP_WIDTH);

  TrackPath& p = L->loop;
  path_begin(&p, 520.0f, CHUTE_Z, 0.0f, LOOP_WIDTH);
  L->jump_count = 0;
  path_straight_to_x(&p, 690.0f);
  path_arc(&p, 150.0f, -90.0f, 0.06f);  // wide first turn, left, gently bermed
  float climb0 = end_s(&p);
  path_straight(&p, 60.0f);
  path_arc(&p, 70.0f, 35.0f, 0.04f);   // S-bend up the hill: right,
  path_arc(&p, 70.0f, -35.0f, 0.04f);  // left
  float climb1 = end_s(&p);
  path_straight_to_z(&p, 220.0f);       // the climb to the ridge
  path_arc(&p, 60.0f, -90.0f, -0.06f);  // off-camber left over the ridge top
  path_straight(&p, 30.0f);
  path_arc(&p, 45.0f, 90.0f, 0.08f);  // S-bend along the ridge: right,
  path_straight(&p, 15.0f);
  path_arc(&p, 45.0f, -90.0f, 0.08f);  // left
  float rhythm0 = end_s(&p);
  path_straight_to_x(&p, 360.0f);      // the descent with the rhythm section
  path_arc(&p, 50.0f, -90.0f, 0.10f);  // left, down the middle
  float drop0 = end_s(&p);
  path_straight_to_z(&p, 280.0f);
  path_arc(&p, 60.0f, -90.0f, 0.08f);  // left, east
  float triple0 = end_s(&p);
  path_straight_to_x(&p, 560.0f);
  path_arc(&p, 50.0f, 90.0f, 0.18f);  // bermed hairpin, right
  path_arc(&p, 50.0f, 90.0f, 0.18f);
  float step0 = end_s(&p);
  path_straight_to_x(&p, 330.0f);
  path_arc(&p, 30.0f, -60.0f, 0.05f);  // tight S-bend: left,
  path_arc(&p, 30.0f, 60.0f, 0.05f);   // right
  path_straight_to_x(&p, 130.0f);
  path_arc(&p, 45.0f, -90.0f, 0.10f);  // left, south
  float whoops0 = end_s(&p);
  path_straight_to_z(&p, 630.0f);
  path_arc(&p, 60.0f, -90.0f, 0.10f);  // left, east
  float sand0 = end_s(&p);
  path_straight_to_x(&p, 300.0f);
  path_arc(&p, 50.0f, -90.0f, 0.06f);  // left, north
  path_straight_to_z(&p, 590.0f);
  path_arc(&p, 50.0f, 90.0f, 0.06f);  // right, east
  float table0 = end_s(&p);
  path_straight_to_x(&p, 640.0f);
  path_arc(&p, 50.0f, 90.0f, 0.10f);  // right, south
  path_straight_to_z(&p, 620.0f);
  path_arc(&p, 60.0f, 90.0f, 0.06f);  // right, west
  float mud0 = end_s(&p);
  path_straight_to_x(&p, 540.0f);
  path_arc(&p, 60.0f, -90.0f, 0.06f);  // left, south
  float finish0 = end_s(&p);
  path_straight_to_z(&p, 870.0f);
  path_arc(&p, 40.0f, -90.0f, 0.12f);  // left onto the finish straight
  p.closed = true;

  // The climb: a tabletop halfway up.
  mark_jump(L, climb1 + 90);
  profile_tabletop(&p, climb1 + 90, 5.0f, 24.0f, 35.0f, 34.0f);
  (void)climb0;
  // Rhythm section: seven rollers 24 ft apart, to be doubled or tripled.
  mark_jump(L, rhythm0 + 40);
  profile_whoops(&p, rhythm0 + 40, 7, 24.0f, 3.2f);
  // A kicker into the blind drop down the middle.
  mark_jump(L, drop0 + 30);
  profile_kicker(&p, drop0 + 30, 2.5f, 24.0f);
  // The triple: three tall rollers in a row.
  mark_jump(L, triple0 + 25);
  profile_whoops(&p, triple0 + 25, 3, 30.0f, 4.5f);
  // The step-down after the hairpin.
  mark_jump(L, step0 + 20);
  profile_step_down(&p, step0 + 20, 6.0f, 45.0f, 20.0f, 45.0f);
  // Whoops down the west side.
  mark_jump(L, whoops0 + 5);
  profile_whoops(&p, whoops0 + 5, 8, 12.0f, 2.0f);
  // Sand along the south-west row.
  L->sand_s[0][0] = sand0 + 20;
  L->sand_s[0][1] = sand0 + 140;
  L->sand_count = 1;
  // A double across the middle.
  mark_jump(L, table0 + 40);
  profile_double(&p, table0 + 40, 5.5f, 26.0f, 45.0f, 4.5f, 34.0f);
  // Muddy hollow.
  L->mud_s[0][0] = mud0 + 10;
  L->mud_s[0][1] = mud0 + 70;
  L->mud_count = 1;
  float mud_len = L->mud_s[0][1] - L->mud_s[0][0];
  for (int32_t k = 0; k < p.points.count; k++) {
    PathPoint& q = p.points.data[k];
    if (q.s >= L->mud_s[0][0] && q.s < L->mud_s[0][1])
      q.profile -= 0.5f * (1 - cosf((q.s - L->mud_s[0][0]) / mud_len * 2 * PI));
  }
  // Finish jump on the way down to the last turn.
  mark_jump(L, finish0 + 40);
  float e = profile_tabletop(&p, finish0 + 40, 4.5f, 23.0f, 30.0f, 32.0f);
  // The finish line just past the landing of the finish jump, so that the
  // first lap runs from the gates through the chute and a whole lap.
  L->finish_s = e + 15;

  path_smooth_bank(&p, 12.0f);
  path_set_ground(&p, base_height, 45.0f);
  path_set_ground(&c, base_height, 80.0f);
}

const float SIGNS[] = {300, 900, 1500, 2100, 2700, 3300, 3800};

const char LIGHTING[] =
    "sun_vector [ -0.45 0.55 0.62 ]\n"
    "sun_color [ 0.80 0.76 0.68 ]\n"
    "ambient [ 0.40 0.42 0.47 ]\n"
    "global_ambient [ 0.20 0.20 0.20 ]\n"
    "near_plane 0.25\n"
    "far_plane 6000\n"
    "dynamic_lighting 1\n" DG_SKY_LIGHTING_LINES
    "fog [ 0.74 0.78 0.84 ] 0.0005\n"
    "flare_vector [ -0.45 0.55 0.62 ]\n"
    "flare_element [ 0.0 1.0 ] [ 1.0 0.95 0.80 ] 0.20 " DG_FLARE_GLOW
    "\n"
    "flare_element [ 0.5 0.6 ] [ 0.50 0.60 0.80 ] 0.06 " DG_FLARE_RING
    "\n"
    "flare_element [ 1.1 0.5 ] [ 0.80 0.60 0.40 ] 0.10 " DG_FLARE_RING
    "\n"
    "flare_element [ 1.6 0.4 ] [ 0.60 0.80 0.60 ] 0.04 " DG_FLARE_GLOW "\n";

const SunLight SUN = {
    {-0.45f, 0.55f, 0.62f}, {0.80f, 0.76f, 0.68f}, {0.40f, 0.42f, 0.47f}, 1.5f, 0.75f};

// Decals: the start and finish lines, braking marks before the first eight
// corners, a puddle in the hollow.
void add_decals(HeightField* hf, const OutdoorTrack* L) {
  decal_push(hf, GATE_X + 6, CHUTE_Z, PI / 2, 2.5f, 48.0f, DG_DECAL_START);
  const PathPoint* fin = path_at(&L->loop, L->finish_s);
  decal_push(hf, fin->x, fin->z, atan2f(fin->dz, fin->dx) + PI / 2, 2.5f, 12.0f, DG_DECAL_START);
  int32_t marks = 0;
  for (int32_t k = 1; k < L->loop.points.count && marks < 8; k++) {
    const PathPoint& q = L->loop.points.data[k];
    if (q.turn == 0 || L->loop.points.data[k - 1].turn != 0) continue;
    const PathPoint* b = path_at(&L->loop, q.s - 8);
    decal_push(hf, b->x, b->z, atan2f(b->dz, b->dx), 5.0f, 3.0f, DG_DECAL_TYRES);
    marks++;
  }
  const PathPoint* mud = path_at(&L->loop, (L->mud_s[0][0] + L->mud_s[0][1]) * 0.5f);
  decal_push(hf, mud->x, mud->z, atan2f(mud->dz, mud->dx), 14.0f, 1.6f, DG_DECAL_PUDDLE);
}

bool build(const char* out_dir) {
  OutdoorTrack L{};
  L.name = "ridgeline";
  L.loop_width = LOOP_WIDTH;
  L.gate_x = GATE_X;
  L.chute_z = CHUTE_Z;
  L.start_gates = START_GATES;
  L.gate_pitch = GATE_PITCH;
  const float paddock[4] = {60, 200, 760, 980};
  memcpy(L.paddock, paddock, sizeof paddock);
  L.chute_hard_x = GATE_X + 25;
  L.chute_checkpoint_s[0] = GATE_X + 150.0f - 230.0f;
  L.chute_checkpoint_s[1] = 250.0f;
  build_layout(&L);
  OutdoorSettings setup = {};
  setup.desc = "Ridgeline MX\n";
  setup.lighting = LIGHTING;
  setup.sun = &SUN;
  setup.base = base_height;
  setup.n_log2 = N_LOG2;
  setup.spacing = SPACING;
  setup.separation = 90.0f;
  setup.separation_along = 260.0f;
  setup.decals = add_decals;
  setup.corner_spacing = 7.0f;
  setup.fast_radius = 65.0f;
  setup.chute_tyres_s0 = 80;
  setup.chute_tyres_s1 = 330;
  setup.signs = SIGNS;
  setup.sign_count = (int32_t)(sizeof SIGNS / sizeof SIGNS[0]);
  setup.trees = 900;
  setup.tree_seed = 0x52494447u;
  setup.banner_s0 = 60;
  setup.banner_s1 = 300;
  setup.cameras = 12;
  return track_build_outdoor(out_dir, &L, &setup);
}

}  // namespace

bool datagen_track_ridgeline(const char* out_dir) { return build(out_dir); }
