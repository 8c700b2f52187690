// Bike models: for every model base of the catalogue the frame, the upper
// and lower fork, the swingarm and the two number plate models, each with a
// "_lod1" level; and the two wheels. Every part is shaped in the bike's
// reset-pose frame from the catalogue's geometry (axles, steering head and
// axis, swingarm pivot, grips and footpegs) and then moved into the frame of
// the physics body that carries it, so the parts meet where the bodies meet.
// Two-strokes get a finned barrel and an expansion chamber, four-strokes a
// cylinder head and a header pipe.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "physics/catalogue.h"
#include "tools/datagen.h"
#include "tools/datagen_atlas.h"
#include "tools/datagen_draw.h"
#include "tools/datagen_mesh.h"

namespace {

constexpr float PI = 3.14159265358979f;
const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct Geo {
  const BikeInfo* info;
  float axis[3];                  // steering axis, unit, pointing up
  float forward[3];               // across the axis in the side view, pointing forward
  float front_outer, rear_outer;  // tyre outer radii
  bool two_stroke;
  int32_t sides;  // round parts' facets (fewer in the low level)
  bool low;
};

// A point on the steering axis, t feet up from the steering body's centre.
void on_axis(const Geo& g, float t, float x, float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = g.info->steering_pos[k] + g.axis[k] * t;
  out[0] = x;
}
// A point on a fork leg: s feet up the leg from the front axle.
void on_leg(const Geo& g, float s, float x, float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = g.info->front_wheel.pos[k] + g.axis[k] * s;
  out[0] = x;
}

void tube(DgMesh* m, const Geo& g, float x0, float y0, float z0, float x1, float y1, float z1,
          float r0, float r1, UvRect uv) {
  float a[3] = {x0, y0, z0}, b[3] = {x1, y1, z1};
  add_tube(m, a, b, r0, r1, g.sides, true, uv_inner(uv));
}
// The same tube on both sides (x and -x).
void tube2(DgMesh* m, const Geo& g, float x0, float y0, float z0, float x1, float y1, float z1,
           float r0, float r1, UvRect uv) {
  tube(m, g, x0, y0, z0, x1, y1, z1, r0, r1, uv);
  tube(m, g, -x0, y0, z0, -x1, y1, z1, r0, r1, uv);
}
// A path of tubes through points (x, y, z).
void pipe(DgMesh* m, const Geo& g, const float (*p)[3], const float* radius, int32_t n, UvRect uv) {
  for (int32_t i = 0; i + 1 < n; i++)
    tube(m, g, p[i][0], p[i][1], p[i][2], p[i + 1][0], p[i + 1][1], p[i + 1][2], radius[i],
         radius[i + 1], uv);
}
// A slab on both sides between |x| = x0 and x1.
void slab2(DgMesh* m, const float (*pts)[2], int32_t n, float x0, float x1, UvRect uv) {
  add_slab(m, pts, n, x0, x1, uv_inner(uv));
  add_slab(m, pts, n, -x1, -x0, uv_inner(uv));
}

// Moves the mesh from the bike frame into the frame of the body at `body`.
void to_body(DgMesh* m, const float body[3]) {
  float t[3] = {-body[0], -body[1], -body[2]};
  mesh_transform(m, 0, IDENTITY, t);
}

// ------------------------------------------------------------ frame

void engine(DgMesh* m, const Geo& g) {
  // Crankcases between the frame rails, covers on both sides.
  const float cases[][2] = {{1.12f, 2.78f}, {1.05f, 3.35f}, {1.15f, 3.95f}, {1.75f, 4.0f},
                            {2.2f, 3.6f},   {2.25f, 2.95f}, {1.75f, 2.62f}};
  add_slab(m, cases, 7, -0.27f, 0.27f, uv_inner(BT_ENGINE));
  float clutch[3] = {0.3f, 1.62f, 3.35f}, flywheel[3] = {-0.3f, 1.7f, 3.62f};
  add_disc(m, clutch, 0.36f, 0.05f, g.sides * 2, uv_inner(BT_ENGINE));
  add_disc(m, flywheel, 0.27f, 0.05f, g.sides * 2, uv_inner(BT_ENGINE));
  if (g.two_stroke) {
    // Barrel leaning forward, the head's fins on top.
    tube(m, g, 0, 2.1f, 3.05f, 0, 2.75f, 2.82f, 0.25f, 0.24f, BT_CYLINDER);
    int32_t fins = g.low ? 2 : 5;
    for (int32_t i = 0; i < fins; i++) {
      float f = 0.75f + 0.2f * i / fins;
      tube(m, g, 0, 2.1f + 0.65f * f, 3.05f - 0.23f * f, 0, 2.13f + 0.65f * f, 3.04f - 0.23f * f,
           0.31f, 0.31f, BT_CYLINDER);
    }
    // Reed block and carburettor behind the barrel.
    add_box(m, -0.12f, 2.2f, 3.3f, 0.12f, 2.5f, 3.75f, uv_inner(BT_ENGINE), uv_inner(BT_ENGINE));
  } else {
    tube(m, g, 0, 2.1f, 3.05f, 0, 2.6f, 2.88f, 0.27f, 0.27f, BT_CYLINDER);
    // Head and cam cover.
    add_box(m, -0.3f, 2.55f, 2.55f, 0.3f, 2.95f, 3.25f, uv_inner(BT_CYLINDER), uv_inner(BT_ENGINE));
    add_box(m, -0.22f, 2.95f, 2.62f, 0.22f, 3.05f, 3.15f, uv_inner(BT_ENGINE), uv_inner(BT_ENGINE));
    add_box(m, -0.12f, 2.5f, 3.25f, 0.12f, 2.8f, 3.7f, uv_inner(BT_BLACK), uv_inner(BT_BLACK));
  }
}

void exhaust(DgMesh* m, const Geo& g) {
  if (g.two_stroke) {
    // Expansion chamber: out of the barrel's front, down and round to the
    // right, the fat belly along the frame, the stinger into the silencer.
    const float p[][3] = {{0.0f, 2.45f, 2.62f},  {0.12f, 2.3f, 2.28f}, {0.3f, 1.95f, 2.3f},
                          {0.42f, 1.85f, 2.75f}, {0.42f, 2.1f, 3.4f},  {0.38f, 2.45f, 4.0f},
                          {0.34f, 2.75f, 4.5f}};
    const float r[] = {0.1f, 0.14f, 0.2f, 0.24f, 0.22f, 0.12f, 0.07f};
    pipe(m, g, p, r, 7, BT_PIPE);
    tube(m, g, 0.34f, 2.75f, 4.5f, 0.34f, 3.05f, 5.4f, 0.12f, 0.14f, BT_SILENCER);
    tube(m, g, 0.34f, 3.05f, 5.4f, 0.34f, 3.2f, 5.95f, 0.14f, 0.11f, BT_SILENCER);
  } else {
    // Header from the head's front, round the right side, back to the silencer.
    const float p[][3] = {{0.05f, 2.75f, 2.5f}, {0.2f, 2.45f, 2.25f}, {0.36f, 2.05f, 2.5f},
                          {0.38f, 2.05f, 3.4f}, {0.36f, 2.45f, 4.1f}, {0.34f, 2.8f, 4.55f}};
    const float r[] = {0.075f, 0.075f, 0.08f, 0.085f, 0.09f, 0.1f};
    pipe(m, g, p, r, 6, BT_PIPE);
    tube(m, g, 0.34f, 2.8f, 4.55f, 0.34f, 3.15f, 5.75f, 0.17f, 0.17f, BT_SILENCER);
    tube(m, g, 0.34f, 3.15f, 5.75f, 0.34f, 3.22f, 6.05f, 0.17f, 0.08f, BT_BLACK);
  }
}

bool frame_model(const char* dir, const char* asset, const Geo& g) {
  DgMesh m;
  mesh_init(&m, 24, 0.4f, 0.4f, 0.4f);
  const BikeInfo* b = g.info;
  float h0[3], h1[3];
  on_axis(g, 0.14f, 0, h0);
  on_axis(g, 0.66f, 0, h1);
  add_tube(&m, h0, h1, 0.1f, 0.1f, g.sides, true, uv_inner(BT_FRAME));
  // Twin spars from the head tube to the pivot plates; the down tube and
  // cradle under the engine.
  const float spar[][3] = {{0.12f, h1[1] - 0.1f, h1[2] + 0.05f},
                           {0.27f, 3.25f, 2.9f},
                           {0.27f, 2.9f, 3.6f},
                           {0.3f, 2.35f, 4.0f},
                           {0.32f, b->swingarm_pivot[1], b->swingarm_pivot[2]}};
  const float spar_r[] = {0.09f, 0.1f, 0.1f, 0.09f, 0.08f};
  pipe(&m, g, spar, spar_r, 5, BT_FRAME);
  float mirrored[5][3];
  for (int i = 0; i < 5; i++)
    mirrored[i][0] = -spar[i][0], mirrored[i][1] = spar[i][1], mirrored[i][2] = spar[i][2];
  pipe(&m, g, mirrored, spar_r, 5, BT_FRAME);
  tube(&m, g, 0, h0[1] + 0.05f, h0[2] + 0.05f, 0, 1.75f, 2.15f, 0.075f, 0.075f, BT_FRAME);
  const float cradle[][3] = {{0.05f, 1.75f, 2.15f},
                             {0.15f, 1.05f, 2.55f},
                             {0.15f, 0.98f, 3.6f},
                             {0.2f, 1.3f, 4.05f},
                             {0.3f, b->swingarm_pivot[1], b->swingarm_pivot[2]}};
  const float cradle_r[] = {0.06f, 0.06f, 0.06f, 0.06f, 0.06f};
  pipe(&m, g, cradle, cradle_r, 5, BT_FRAME);
  for (int i = 0; i < 5; i++)
    mirrored[i][0] = -cradle[i][0], mirrored[i][1] = cradle[i][1], mirrored[i][2] = cradle[i][2];
  pipe(&m, g, mirrored, cradle_r, 5, BT_FRAME);
  // Pivot plates around the swingarm pivot.
  float py = b->swingarm_pivot[1], pz = b->swingarm_pivot[2];
  const float plate[][2] = {{py + 0.75f, pz - 0.2f},
                            {py + 0.8f, pz + 0.15f},
                            {py - 0.25f, pz + 0.2f},
                            {py - 0.35f, pz - 0.05f},
                            {py, pz - 0.3f}};
  slab2(&m, plate, 5, 0.27f, 0.36f, BT_FRAME);
  // Subframe under the seat.
  tube2(&m, g, 0.25f, 3.05f, 3.85f, 0.22f, 3.38f, 6.2f, 0.05f, 0.04f, BT_ALLOY);
  tube2(&m, g, 0.27f, 2.3f, 4.15f, 0.22f, 3.3f, 5.9f, 0.045f, 0.04f, BT_ALLOY);
  engine(&m, g);
  exhaust(&m, g);
  // Shock and its spring behind the engine, airbox under the seat.
  tube(&m, g, 0, 3.1f, 4.3f, 0, 1.55f, 4.55f, 0.07f, 0.07f, BT_ALLOY);
  if (!g.low) tube(&m, g, 0, 2.9f, 4.33f, 0, 1.95f, 4.5f, 0.13f, 0.13f, BT_CHAIN);
  add_box(&m, -0.27f, 2.55f, 4.35f, 0.27f, 3.35f, 5.3f, uv_inner(BT_BLACK), uv_inner(BT_BLACK));
  // Radiators and their shrouds, tank, seat.
  add_box(&m, 0.22f, 2.3f, 2.45f, 0.34f, 3.2f, 2.95f, uv_inner(BT_RADIATOR), uv_inner(BT_RADIATOR));
  add_box(&m, -0.34f, 2.3f, 2.45f, -0.22f, 3.2f, 2.95f, uv_inner(BT_RADIATOR),
          uv_inner(BT_RADIATOR));
  const float shroud[][2] = {{2.65f, 2.32f}, {3.42f, 2.4f}, {3.55f, 3.4f},
                             {3.28f, 3.95f}, {2.5f, 3.45f}, {2.2f, 2.8f}};
  slab2(&m, shroud, 6, 0.34f, 0.4f, BT_SHROUD);
  float tank_c[3] = {0, 3.25f, 3.15f}, tank_r[3] = {0.33f, 0.3f, 0.65f};
  add_ellipsoid(&m, tank_c, tank_r, g.sides, g.low ? 4 : 8, uv_inner(BT_TANK));
  const float seat[][2] = {
      {3.28f, 3.0f}, {3.58f, 3.15f}, {3.6f, 6.05f}, {3.46f, 6.25f}, {3.3f, 6.1f}};
  add_slab(&m, seat, 5, -0.21f, 0.21f, uv_inner(BT_SEAT));
  // Number panels under the seat, rear fender, skid plate.
  const float panel[][2] = {{2.5f, 4.6f}, {3.38f, 4.5f}, {3.38f, 5.95f}, {2.5f, 5.95f}};
  slab2(&m, panel, 4, 0.3f, 0.35f, BT_SIDE_PANEL);
  const float fender[][2] = {
      {3.3f, 5.5f}, {3.56f, 5.6f}, {3.76f, 7.2f}, {3.68f, 7.3f}, {3.45f, 6.8f}};
  add_slab(&m, fender, 5, -0.23f, 0.23f, uv_inner(BT_FENDER));
  add_box(&m, -0.2f, 0.9f, 2.6f, 0.2f, 0.96f, 3.95f, uv_inner(BT_BLACK), uv_inner(BT_BLACK));
  // Footpegs (where the rider's feet rest), brake pedal and gear lever.
  for (int side = 0; side < 2; side++) {
    float peg[3];
    for (int k = 0; k < 3; k++) peg[k] = b->frame_pos[k] + b->footpeg_pos[side][k];
    // In two halves meeting under the foot's place.
    for (float end : {-0.18f, 0.18f})
      add_box(&m, fminf(peg[0], peg[0] + end), peg[1] - 0.04f, peg[2] - 0.1f,
              fmaxf(peg[0], peg[0] + end), peg[1] + 0.03f, peg[2] + 0.1f, uv_inner(BT_ALLOY),
              uv_inner(BT_ALLOY));
  }
  tube(&m, g, 0.33f, 1.55f, 4.0f, 0.35f, 1.38f, 3.55f, 0.035f, 0.03f, BT_ALLOY);
  tube(&m, g, -0.36f, 1.9f, 3.72f, -0.38f, 1.55f, 3.5f, 0.035f, 0.03f, BT_ALLOY);
  to_body(&m, b->frame_pos);
  return write_model(dir, asset, &m, 1);
}

// ------------------------------------------------------------ fork, bar, plates

// Front plate square: centre, the plate's up direction is the axis.
void front_plate_centre(const Geo& g, float out[3]) {
  on_leg(g, 2.35f, 0, out);
  for (int k = 1; k < 3; k++) out[k] += g.forward[k] * 0.4f;
}

bool fork_upper_model(const char* dir, const char* asset, const Geo& g) {
  DgMesh m;
  mesh_init(&m, 32, 0.5f, 0.5f, 0.5f);
  const BikeInfo* b = g.info;
  float leg = b->fork_leg_spacing / 2, a[3], c[3];
  // Outer tubes between the clamps and below them.
  for (int side = -1; side <= 1; side += 2) {
    on_leg(g, 1.25f, side * leg, a);
    on_leg(g, 3.0f, side * leg, c);
    add_tube(&m, a, c, 0.105f, 0.105f, g.sides, true, uv_inner(BT_ALLOY));
  }
  // Clamps and the stem.
  for (float t : {0.02f, 0.7f}) {
    float lo[3], hi[3];
    on_axis(g, t, 0, lo);
    on_axis(g, t + 0.12f, 0, hi);
    for (int side = -1; side <= 1; side += 2) {
      float e[3] = {side * (leg + 0.12f), lo[1] + 0.05f, lo[2]};
      float s0[3] = {0, lo[1] + 0.05f, lo[2]};
      add_tube(&m, s0, e, 0.1f, 0.1f, g.sides, true, uv_inner(BT_ALLOY));
    }
    add_tube(&m, lo, hi, 0.08f, 0.08f, g.sides, true, uv_inner(BT_ALLOY));
  }
  // Handlebar: clamped on risers above the top clamp, bending up and back to
  // the grips where the rider's hands are.
  float top[3], grip[2][3];
  on_axis(g, 0.85f, 0, top);
  for (int s = 0; s < 2; s++)
    for (int k = 0; k < 3; k++) grip[s][k] = b->steering_pos[k] + b->grip_pos[s][k];
  float bar_y = top[1] + 0.1f, bar_z = top[2];
  add_box(&m, -0.25f, top[1] - 0.05f, bar_z - 0.1f, 0.25f, bar_y + 0.05f, bar_z + 0.1f,
          uv_inner(BT_ACCENT), uv_inner(BT_ACCENT));
  for (int s = 0; s < 2; s++) {
    float sx = grip[s][0] < 0 ? -1.0f : 1.0f;
    const float bar[][3] = {{0, bar_y, bar_z},
                            {sx * 0.35f, bar_y, bar_z},
                            {sx * 0.72f, grip[s][1] - 0.04f, grip[s][2] - 0.02f},
                            {sx * 1.3f, grip[s][1], grip[s][2]}};
    const float r[] = {0.05f, 0.05f, 0.045f, 0.045f};
    pipe(&m, g, bar, r, 4, BT_ALLOY);
    // Grip around the hand's place (a ring of it right there), lever in
    // front of it.
    tube(&m, g, sx * 0.82f, grip[s][1], grip[s][2], grip[s][0], grip[s][1], grip[s][2], 0.07f,
         0.07f, BT_BLACK);
    tube(&m, g, grip[s][0], grip[s][1], grip[s][2], sx * 1.3f, grip[s][1], grip[s][2], 0.07f, 0.07f,
         BT_BLACK);
    tube(&m, g, sx * 0.74f, grip[s][1] + 0.03f, grip[s][2] - 0.1f, sx * 1.22f, grip[s][1] - 0.08f,
         grip[s][2] - 0.32f, 0.03f, 0.025f, BT_ALLOY);
    add_box(&m, fminf(sx * 0.62f, sx * 0.76f), grip[s][1] - 0.05f, grip[s][2] - 0.12f,
            fmaxf(sx * 0.62f, sx * 0.76f), grip[s][1] + 0.07f, grip[s][2] + 0.05f,
            uv_inner(BT_BLACK), uv_inner(BT_BLACK));
  }
  // Front fender under the bottom clamp: an arc over the tyre.
  float fc[3];
  on_leg(g, 0.95f, 0, fc);
  float rf = g.front_outer + 0.17f;
  int32_t steps = g.low ? 6 : 14;
  float back[3] = {0, -g.forward[1], -g.forward[2]};
  int32_t first = m.verts.count;
  for (int32_t i = 0; i <= steps; i++) {
    float th = (-0.95f + 1.6f * i / steps);
    float d[3];
    for (int k = 1; k < 3; k++) d[k] = g.axis[k] * cosf(th) - back[k] * sinf(th);
    d[0] = 0;
    for (int face = 0; face < 2; face++)
      for (int side = -1; side <= 1; side += 2) {
        float p[3] = {side * 0.26f, fc[1] + d[1] * (rf + face * 0.02f),
                      fc[2] + d[2] * (rf + face * 0.02f)};
        float n[3] = {0, face ? d[1] : -d[1], face ? d[2] : -d[2]};
        add_vertex(&m, p, n, side < 0 ? BT_FENDER.u0 + 0.02f : BT_FENDER.u1 - 0.02f,
                   BT_FENDER.v0 + 0.02f + (BT_FENDER.v1 - BT_FENDER.v0 - 0.04f) * i / steps);
      }
  }
  for (int32_t i = 0; i < steps; i++)
    for (int face = 0; face < 2; face++) {
      int32_t v = first + i * 4 + face * 2, w = v + 4;
      add_tri(&m, v, v + 1, w + 1);
      add_tri(&m, v, w + 1, w);
    }
  // Front number plate's backing, in the plate background colour.
  float pc[3];
  front_plate_centre(g, pc);
  first = m.verts.count;
  // Built flat in (y, z) then stood in the plate's plane.
  const float flat[][2] = {{-0.4f, -0.42f}, {0.4f, -0.45f}, {0.4f, 0.45f}, {-0.4f, 0.42f}};
  add_slab(&m, flat, 4, -0.03f, 0.0f, uv_inner(BT_FRONT_PLATE));
  // The slab's x becomes the forward direction, its y the axis, its z across.
  const float R[9] = {0, 0, 1, g.forward[1], g.axis[1], 0, g.forward[2], g.axis[2], 0};
  mesh_transform(&m, first, R, pc);
  to_body(&m, b->steering_pos);
  return write_model(dir, asset, &m, 1);
}

bool fork_lower_model(const char* dir, const char* asset, const Geo& g) {
  DgMesh m;
  mesh_init(&m, 48, 0.6f, 0.6f, 0.6f);
  const BikeInfo* b = g.info;
  float leg = b->fork_leg_spacing / 2, a[3], c[3];
  for (int side = -1; side <= 1; side += 2) {
    // Stanchion reaching a travel's length into the outer tube, axle lug, guard.
    on_leg(g, 0.25f, side * leg, a);
    on_leg(g, 2.3f, side * leg, c);
    add_tube(&m, a, c, 0.08f, 0.08f, g.sides, true, uv_inner(BT_FORK_TUBE));
    on_leg(g, -0.12f, side * leg, a);
    on_leg(g, 0.28f, side * leg, c);
    add_tube(&m, a, c, 0.1f, 0.1f, g.sides, true, uv_inner(BT_ALLOY));
    on_leg(g, 0.3f, side * leg, a);
    on_leg(g, 1.1f, side * leg, c);
    for (int k = 1; k < 3; k++) a[k] += g.forward[k] * 0.03f, c[k] += g.forward[k] * 0.03f;
    add_tube(&m, a, c, 0.11f, 0.11f, g.sides, true, uv_inner(BT_FENDER));
  }
  const float* axle = b->front_wheel.pos;
  tube(&m, g, -leg, axle[1], axle[2], leg, axle[1], axle[2], 0.04f, 0.04f, BT_ALLOY);
  // Brake caliper on the left leg, behind the disc's edge.
  add_box(&m, -leg + 0.06f, axle[1] + 0.1f, axle[2] + 0.25f, -leg + 0.2f, axle[1] + 0.4f,
          axle[2] + 0.45f, uv_inner(BT_BLACK), uv_inner(BT_BLACK));
  to_body(&m, b->fork_lower_pos);
  return write_model(dir, asset, &m, 1);
}

bool swingarm_model(const char* dir, const char* asset, const Geo& g) {
  DgMesh m;
  mesh_init(&m, 40, 0.55f, 0.55f, 0.55f);
  const BikeInfo* b = g.info;
  const float* p = b->swingarm_pivot;
  const float* r = b->rear_wheel.pos;
  // Each arm tapers from the pivot to the axle block, outside the tyre.
  float dy = r[1] - p[1], dz = r[2] - p[2], l = sqrtf(dy * dy + dz * dz);
  float ny = -dz / l, nz = dy / l;  // across the arm in the side view
  const float arm[][2] = {{p[1] + ny * 0.15f, p[2] + nz * 0.15f},
                          {r[1] + ny * 0.09f + dy / l * 0.15f, r[2] + nz * 0.09f + dz / l * 0.15f},
                          {r[1] - ny * 0.09f + dy / l * 0.15f, r[2] - nz * 0.09f + dz / l * 0.15f},
                          {p[1] - ny * 0.15f, p[2] - nz * 0.15f}};
  slab2(&m, arm, 4, 0.3f, 0.42f, BT_ALLOY);
  tube(&m, g, -0.42f, p[1], p[2], 0.42f, p[1], p[2], 0.09f, 0.09f, BT_ALLOY);
  tube(&m, g, -0.42f, r[1], r[2], 0.42f, r[1], r[2], 0.035f, 0.035f, BT_ALLOY);
  // Chain on the left from the countershaft sprocket to the rear sprocket.
  float cs[3] = {-0.36f, p[1] + 0.12f, p[2] - 0.28f};
  for (int run = -1; run <= 1; run += 2)
    tube(&m, g, cs[0], cs[1] + run * 0.12f, cs[2], cs[0], r[1] + run * 0.36f, r[2], 0.025f, 0.025f,
         BT_CHAIN);
  // Chain slider on the arm's top, linkage under the pivot.
  tube(&m, g, -0.36f, p[1] + 0.17f, p[2] + 0.1f, -0.36f, p[1] + ny * 0.13f + dy * 0.5f,
       p[2] + nz * 0.13f + dz * 0.5f, 0.04f, 0.04f, BT_BLACK);
  add_box(&m, -0.12f, p[1] - 0.35f, p[2] + 0.25f, 0.12f, p[1] - 0.1f, p[2] + 0.7f,
          uv_inner(BT_ALLOY), uv_inner(BT_ALLOY));
  to_body(&m, b->swingarm_pos);
  return write_model(dir, asset, &m, 1);
}

// The digits' quads over the number panels: the plate texture is clear but
// for the digits. u runs from the bike's front to its rear seen from either
// side (mirrored on the right), v from the top.
bool side_plates_model(const char* dir, const char* asset, const Geo& g) {
  DgMesh m;
  mesh_init(&m, 8, 0.2f, 0.2f, 0.2f);
  const float y0 = 2.58f, y1 = 3.33f, z0 = 4.87f, z1 = 5.62f;
  for (int side = -1; side <= 1; side += 2) {
    float x = side * 0.357f;
    float p[4][3] = {{x, y1, z0}, {x, y1, z1}, {x, y0, z1}, {x, y0, z0}};
    float n[3] = {(float)side, 0, 0};
    float ua = side < 0 ? 0.0f : 1.0f, ub = 1 - ua;
    const float uv[4][2] = {{ua, 0}, {ub, 0}, {ub, 1}, {ua, 1}};
    add_quad(&m, p, n, uv);
  }
  to_body(&m, g.info->frame_pos);
  return write_model(dir, asset, &m, 1);
}

bool front_plate_model(const char* dir, const char* asset, const Geo& g) {
  DgMesh m;
  mesh_init(&m, 8, 0.2f, 0.2f, 0.2f);
  float c[3];
  front_plate_centre(g, c);
  for (int k = 1; k < 3; k++) c[k] += g.forward[k] * 0.01f;
  const float h = 0.36f;
  float p[4][3];
  // Seen from the front, u runs from the bike's right (+x) to its left.
  const float corner[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; i++) {
    p[i][0] = corner[i][0] * h;
    for (int k = 1; k < 3; k++) p[i][k] = c[k] + g.axis[k] * corner[i][1] * h;
  }
  add_quad(&m, p, g.forward, uv);
  to_body(&m, g.info->steering_pos);
  return write_model(dir, asset, &m, 1);
}

// ------------------------------------------------------------ wheels

// A wheel about its axle (the model's x axis): knobby tyre of the wheel's
// outer radius, rim, spokes, hub, brake disc (left in front, right at the
// rear) and, at the rear, the sprocket on the left.
bool wheel_model(const char* dir, const char* asset, const WheelInfo& w, bool rear, bool low) {
  DgMesh m;
  mesh_init(&m, 16, 0.15f, 0.15f, 0.15f);
  const float c[3] = {0, 0, 0};
  float outer = w.ring_radius + w.tyre_radius, height = rear ? 0.36f : 0.3f;
  float half = rear ? 0.19f : 0.15f, rim = outer - height;
  int32_t sides = low ? 16 : 40;
  const float tyre[][2] = {{rim, -half * 0.75f},          {rim + height * 0.45f, -half},
                           {outer - 0.05f, -half * 0.8f}, {outer, -half * 0.3f},
                           {outer, half * 0.3f},          {outer - 0.05f, half * 0.8f},
                           {rim + height * 0.45f, half},  {rim, half * 0.75f}};
  add_lathe(&m, c, tyre, 8, sides, uv_inner(WT_TREAD));
  if (!low) {
    // Knobs in staggered rows round the tread.
    int32_t rows = 40;
    for (int32_t i = 0; i < rows; i++)
      for (int32_t j = 0; j < (i % 2 ? 3 : 2); j++) {
        float x = (i % 2 ? -half * 0.55f + half * 0.55f * j : -half * 0.3f + half * 0.6f * j);
        int32_t first = m.verts.count;
        add_box(&m, x - 0.04f, outer - 0.01f, -0.035f, x + 0.04f, outer + 0.04f, 0.035f,
                uv_inner(WT_TREAD), uv_inner(WT_TREAD));
        float a = 2 * PI * (i + 0.25f * (i % 2)) / rows;
        const float R[9] = {1, 0, 0, 0, cosf(a), -sinf(a), 0, sinf(a), cosf(a)};
        const float t[3] = {0, 0, 0};
        mesh_transform(&m, first, R, t);
      }
  }
  // Rim, hub and spokes.
  const float rim_p[][2] = {
      {rim - 0.04f, -0.09f}, {rim + 0.01f, -0.1f}, {rim + 0.01f, 0.1f}, {rim - 0.04f, 0.09f}};
  add_lathe(&m, c, rim_p, 4, sides, uv_inner(WT_RIM));
  const float hub[][2] = {{0.05f, -0.3f}, {0.16f, -0.26f}, {0.1f, -0.12f},
                          {0.1f, 0.12f},  {0.16f, 0.26f},  {0.05f, 0.3f}};
  add_lathe(&m, c, hub, 6, low ? 8 : 16, uv_inner(WT_HUB));
  int32_t spokes = low ? 12 : 36;
  for (int32_t i = 0; i < spokes; i++) {
    float a0 = 2 * PI * i / spokes, a1 = a0 + (i % 2 ? 0.5f : -0.5f);
    float side = i % 2 ? 0.24f : -0.24f;
    float p0[3] = {side, 0.15f * cosf(a0), 0.15f * sinf(a0)};
    float p1[3] = {side * 0.2f, (rim - 0.03f) * cosf(a1), (rim - 0.03f) * sinf(a1)};
    add_tube(&m, p0, p1, 0.012f, 0.012f, 3, false, uv_inner(WT_SPOKE));
  }
  // Brake disc and, at the rear, the sprocket.
  float disc_x = rear ? 0.27f : -0.27f, disc_r = rear ? 0.4f : 0.45f;
  const float disc[][2] = {{0.18f, disc_x - 0.01f},
                           {disc_r, disc_x - 0.01f},
                           {disc_r, disc_x + 0.01f},
                           {0.18f, disc_x + 0.01f}};
  add_lathe(&m, c, disc, 4, sides, uv_inner(WT_DISC));
  if (rear) {
    const float sprocket[][2] = {{0.17f, -0.3f}, {0.36f, -0.3f}, {0.36f, -0.28f}, {0.17f, -0.28f}};
    add_lathe(&m, c, sprocket, 4, sides, uv_inner(WT_SPROCKET));
  }
  return write_model(dir, asset, &m, 1);
}

Geo geometry(const BikeInfo* b, bool low) {
  Geo g;
  g.info = b;
  float d[3], l = 0;
  for (int k = 0; k < 3; k++) d[k] = b->steering_pos[k] - b->fork_lower_pos[k], l += d[k] * d[k];
  l = sqrtf(l);
  for (int k = 0; k < 3; k++) g.axis[k] = d[k] / l;
  g.forward[0] = 0, g.forward[1] = g.axis[2], g.forward[2] = -g.axis[1];
  g.front_outer = b->front_wheel.ring_radius + b->front_wheel.tyre_radius;
  g.rear_outer = b->rear_wheel.ring_radius + b->rear_wheel.tyre_radius;
  g.two_stroke = !strchr(b->bike_class, 'f');
  g.sides = low ? 5 : 10;
  g.low = low;
  return g;
}

typedef bool (*PartFn)(const char* dir, const char* asset, const Geo& g);

}  // namespace

bool datagen_bike_models(const char* out_dir, DgNameList* names) {
  const char* suffixes[6] = {"_frame",    "_fork_upper",  "_fork_lower",
                             "_swingarm", "_side_plates", "_front_plate"};
  const PartFn parts[6] = {frame_model,    fork_upper_model,  fork_lower_model,
                           swingarm_model, side_plates_model, front_plate_model};
  bool ok = true;
  char done[BIKE_CATALOGUE_COUNT][64];
  int32_t done_count = 0;
  for (int32_t i = 0; ok && i < BIKE_CATALOGUE_COUNT; i++) {
    const BikeInfo* b = &bike_catalogue[i];
    char base[64];
    ok = bike_model_base(b, base, sizeof base);
    bool seen = false;
    for (int32_t k = 0; k < done_count; k++) seen = seen || !strcmp(done[k], base);
    if (!ok || seen) continue;
    snprintf(done[done_count++], sizeof done[0], "%s", base);
    for (int32_t level = 0; ok && level < 2; level++) {
      Geo g = geometry(b, level == 1);
      for (int32_t p = 0; ok && p < 6; p++) {
        char name[96];
        snprintf(name, sizeof name, "@%s%s%s.jm", base, suffixes[p], level ? "_lod1" : "");
        ok = parts[p](out_dir, name, g) && dg_names_add(names, name);
      }
    }
  }
  const BikeInfo* b = &bike_catalogue[0];
  ok = ok && wheel_model(out_dir, b->front_wheel_model, b->front_wheel, false, false) &&
       wheel_model(out_dir, "@front_wheel_lod1.jm", b->front_wheel, false, true) &&
       wheel_model(out_dir, b->rear_wheel_model, b->rear_wheel, true, false) &&
       wheel_model(out_dir, "@rear_wheel_lod1.jm", b->rear_wheel, true, true);
  for (const char* n :
       {b->front_wheel_model, "@front_wheel_lod1.jm", b->rear_wheel_model, "@rear_wheel_lod1.jm"})
    ok = ok && dg_names_add(names, n);
  return ok;
}
