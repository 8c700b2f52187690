// Rider models: the body in the rest T-pose skinned by the nine rider bones
// (forearms, upper arms, shins, thighs, torso), the first-person arms, the
// number plate on the rider's back and the helmet with its visor peak and
// goggles. The T-pose comes from the catalogue: shoulders and hips at the
// bone centres, arms straight out along x, legs straight down, segment
// lengths from the arm and leg lengths; the rider faces -z.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "physics/catalogue.h"
#include "tools/datagen.h"
#include "tools/datagen_atlas.h"
#include "tools/datagen_draw.h"
#include "tools/datagen_mesh.h"

namespace {

enum Bone {
  L_FOREARM,
  R_FOREARM,
  L_UPPER_ARM,
  R_UPPER_ARM,
  L_SHIN,
  R_SHIN,
  L_THIGH,
  R_THIGH,
  TORSO
};

struct Pose {
  float shoulder_x, arm_y, elbow_x, hand_x;  // right side; the left is mirrored
  float hip_x, hip_y, knee_y, foot_y;
};

Pose rest_pose() {
  const BikeInfo* b = &bike_catalogue[0];
  const float(*c)[3] = b->pose_data->bone_centres;
  Pose p;
  p.shoulder_x = c[R_UPPER_ARM][0];
  p.arm_y = c[R_UPPER_ARM][1];
  p.elbow_x = c[R_FOREARM][0];
  p.hand_x = p.elbow_x + b->arm_lengths[1];
  p.hip_x = c[R_THIGH][0];
  p.hip_y = c[R_THIGH][1];
  p.knee_y = c[R_SHIN][1];
  p.foot_y = p.knee_y - b->leg_lengths[1];
  return p;
}

float smoothstep(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

// Weights by where a rest-pose vertex lies: along an arm between torso,
// upper arm and forearm; down a leg between torso, thigh and shin; the
// joints blend over a short stretch.
void weigh(const Pose& p, DgVertex* v) {
  memset(v->w, 0, sizeof v->w);
  float x = v->p[0], ax = fabsf(x), y = v->p[1];
  bool left = x < 0;
  if (ax > p.shoulder_x - 0.1f && y > p.arm_y - 0.35f) {
    float upper = 1 - smoothstep(p.elbow_x - 0.1f, p.elbow_x + 0.1f, ax);
    float body = 1 - smoothstep(p.shoulder_x - 0.1f, p.shoulder_x + 0.15f, ax);
    v->w[left ? L_FOREARM : R_FOREARM] = 1 - upper;
    v->w[left ? L_UPPER_ARM : R_UPPER_ARM] = upper * (1 - body);
    v->w[TORSO] = upper * body;
  } else if (y < p.hip_y + 0.1f) {
    float thigh = smoothstep(p.knee_y - 0.12f, p.knee_y + 0.12f, y);
    float body = smoothstep(p.hip_y - 0.2f, p.hip_y + 0.1f, y);
    v->w[left ? L_SHIN : R_SHIN] = 1 - thigh;
    v->w[left ? L_THIGH : R_THIGH] = thigh * (1 - body);
    v->w[TORSO] = thigh * body;
  } else {
    v->w[TORSO] = 1;
  }
}

void weigh_all(DgMesh* m, const Pose& p) {
  for (int32_t i = 0; i < m->verts.count; i++) weigh(p, &m->verts.data[i]);
}

void tube_x(DgMesh* m, float x0, float x1, float y, float r0, float r1, UvRect uv, int32_t sides) {
  float a[3] = {x0, y, 0.01f}, b[3] = {x1, y, 0.01f};
  add_tube(m, a, b, r0, r1, sides, true, uv_inner(uv));
}

// Both arms: sleeves, elbow pads, gloves round the grips at the hands.
void arms(DgMesh* m, const Pose& p, int32_t sides) {
  for (int s = -1; s <= 1; s += 2) {
    tube_x(m, s * (p.shoulder_x - 0.05f), s * p.elbow_x, p.arm_y, 0.19f, 0.15f, RT_SLEEVE, sides);
    tube_x(m, s * p.elbow_x, s * (p.hand_x - 0.12f), p.arm_y, 0.15f, 0.12f, RT_SLEEVE, sides);
    float elbow[3] = {s * p.elbow_x, p.arm_y, 0.06f}, er[3] = {0.14f, 0.14f, 0.14f};
    add_ellipsoid(m, elbow, er, sides, 4, uv_inner(RT_KNEE));
    float hand[3] = {s * (p.hand_x - 0.02f), p.arm_y - 0.02f, 0.0f}, hr[3] = {0.17f, 0.12f, 0.11f};
    add_ellipsoid(m, hand, hr, sides, 5, uv_inner(RT_GLOVE));
  }
}

bool body_model(const char* dir, const char* asset, const Pose& p, bool low) {
  DgMesh m;
  mesh_init(&m, 8, 0.1f, 0.1f, 0.1f);
  int32_t sides = low ? 6 : 12;
  // Torso: hips to chest, a flattened tube, with the shoulders rounded.
  int32_t first = m.verts.count;
  float a[3] = {0, p.hip_y - 0.1f, 0}, b[3] = {0, p.arm_y + 0.05f, 0};
  add_tube(&m, a, b, 1.0f, 1.2f, sides, true, uv_inner(RT_JERSEY_FRONT));
  const float S[9] = {0.4f, 0, 0, 0, 1, 0, 0, 0, 0.36f}, T[3] = {0, 0, 0.02f};
  mesh_transform(&m, first, S, T);
  // The back half of the torso takes the jersey's back.
  for (int32_t i = first; i < m.verts.count; i++) {
    DgVertex* v = &m.verts.data[i];
    if (v->p[2] > 0.03f) v->uv[0] += RT_JERSEY_BACK.u0 - RT_JERSEY_FRONT.u0;
  }
  int32_t torso_end = m.verts.count;
  for (int s = -1; s <= 1; s += 2) {
    float sh[3] = {s * p.shoulder_x, p.arm_y, 0.01f}, sr[3] = {0.22f, 0.22f, 0.24f};
    add_ellipsoid(&m, sh, sr, sides, 6, uv_inner(RT_JERSEY_FRONT));
  }
  // Neck with its brace.
  float n0[3] = {0, p.arm_y + 0.05f, 0}, n1[3] = {0, p.arm_y + 0.35f, -0.02f};
  add_tube(&m, n0, n1, 0.12f, 0.11f, sides, true, uv_inner(RT_DARK));
  float brace[3] = {0, p.arm_y + 0.1f, 0}, br[3] = {0.3f, 0.08f, 0.25f};
  add_ellipsoid(&m, brace, br, sides, 4, uv_inner(RT_DARK));
  arms(&m, p, sides);
  // Legs: pants to the knee pads, boots from mid-shin to the foot.
  for (int s = -1; s <= 1; s += 2) {
    float x = s * p.hip_x;
    float h[3] = {x, p.hip_y + 0.05f, 0.03f}, k[3] = {x, p.knee_y, 0.01f};
    add_tube(&m, h, k, 0.27f, 0.19f, sides, true, uv_inner(RT_PANTS));
    float knee[3] = {x, p.knee_y, -0.06f}, kr[3] = {0.17f, 0.22f, 0.16f};
    add_ellipsoid(&m, knee, kr, sides, 5, uv_inner(RT_KNEE));
    float mid[3] = {x, (p.knee_y + p.foot_y) / 2 + 0.2f, 0.01f};
    add_tube(&m, k, mid, 0.18f, 0.17f, sides, true, uv_inner(RT_PANTS));
    float ankle[3] = {x, p.foot_y + 0.12f, 0.01f};
    add_tube(&m, mid, ankle, 0.19f, 0.17f, sides, true, uv_inner(RT_BOOT));
    // The foot: the footpeg sits under its middle.
    add_box(&m, x - 0.14f, p.foot_y - 0.09f, -0.42f, x + 0.14f, p.foot_y + 0.14f, 0.2f,
            uv_inner(RT_BOOT), uv_inner(RT_BOOT));
  }
  weigh_all(&m, p);
  // The whole trunk, pelvis included, moves with the torso.
  for (int32_t i = first; i < torso_end; i++) {
    memset(m.verts.data[i].w, 0, sizeof m.verts.data[i].w);
    m.verts.data[i].w[TORSO] = 1;
  }
  return write_model(dir, asset, &m, 1, DG_MAX_BONES, "rider");
}

bool fp_model(const char* dir, const char* asset, const Pose& p) {
  DgMesh m;
  mesh_init(&m, 8, 0.1f, 0.1f, 0.1f);
  arms(&m, p, 10);
  weigh_all(&m, p);
  return write_model(dir, asset, &m, 1, DG_MAX_BONES, "rider");
}

// The number on the rider's back, a little off the jersey's back panel.
bool plate_model(const char* dir, const char* asset, const Pose& p) {
  DgMesh m;
  mesh_init(&m, 8, 0.1f, 0.1f, 0.1f);
  float y0 = p.hip_y + 0.55f, y1 = y0 + 0.6f, z = 0.31f;
  float q[4][3] = {{-0.3f, y1, z}, {0.3f, y1, z}, {0.3f, y0, z}, {-0.3f, y0, z}};
  float n[3] = {0, 0, 1};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  add_quad(&m, q, n, uv);
  weigh_all(&m, p);
  return write_model(dir, asset, &m, 1, DG_MAX_BONES, "rider");
}

// The helmet about the head point, y up, facing -z: shell, chin bar, the
// peak over the eye port and the goggles across it.
bool head_model(const char* dir, const char* asset, bool low) {
  DgMesh m;
  mesh_init(&m, 48, 0.7f, 0.7f, 0.7f);
  int32_t sides = low ? 8 : 18;
  float c[3] = {0, 0.04f, 0.02f}, r[3] = {0.4f, 0.43f, 0.48f};
  add_ellipsoid(&m, c, r, sides, low ? 5 : 10, uv_inner(HT_SHELL));
  float chin0[3] = {0, -0.24f, -0.3f}, chin1[3] = {0, -0.3f, -0.56f};
  add_tube(&m, chin0, chin1, 0.2f, 0.12f, sides / 2 + 2, true, uv_inner(HT_CHIN));
  // Peak: a slab over the eyes reaching forward and slightly down.
  const float peak[][2] = {{0.3f, -0.2f}, {0.36f, -0.3f}, {0.26f, -0.72f}, {0.21f, -0.68f}};
  add_slab(&m, peak, 4, -0.3f, 0.3f, uv_inner(HT_PEAK));
  // Goggles: lens across the eye port, strap round the shell.
  add_box(&m, -0.27f, -0.04f, -0.5f, 0.27f, 0.15f, -0.42f, uv_inner(HT_LENS), uv_inner(HT_STRAP));
  if (!low) {
    float s0[3] = {-0.41f, 0.06f, -0.3f}, s1[3] = {-0.41f, 0.06f, 0.3f};
    add_tube(&m, s0, s1, 0.04f, 0.04f, 4, true, uv_inner(HT_STRAP));
    s0[0] = s1[0] = 0.41f;
    add_tube(&m, s0, s1, 0.04f, 0.04f, 4, true, uv_inner(HT_STRAP));
  }
  return write_model(dir, asset, &m, 1);
}

}  // namespace

bool datagen_rider_models(const char* out_dir, DgNameList* names) {
  const BikeInfo* b = &bike_catalogue[0];
  Pose p = rest_pose();
  bool ok = body_model(out_dir, b->rider_body_model, p, false) &&
            body_model(out_dir, "@rider_body_lod1.jm", p, true) &&
            fp_model(out_dir, b->rider_body_fp_model, p) &&
            plate_model(out_dir, b->rider_plate_model, p) &&
            head_model(out_dir, b->rider_head_model, false) &&
            head_model(out_dir, "@rider_head_lod1.jm", true);
  for (const char* n : {b->rider_body_model, "@rider_body_lod1.jm", b->rider_body_fp_model,
                        b->rider_plate_model, b->rider_head_model, "@rider_head_lod1.jm"})
    ok = ok && dg_names_add(names, n);
  return ok;
}
