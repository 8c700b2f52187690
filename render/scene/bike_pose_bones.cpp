// The rider's bones, head frame and lean-back, from body frames.
#include <ode/ode.h>

#include <cmath>

#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/contact_geometry.h"
#include "physics/crash.h"
#include "render/scene/bike_pose.h"

namespace {

Vec3 v3(const double p[3]) { return vec3(p[0], p[1], p[2]); }
Vec3 v3f(const float p[3]) { return vec3(p[0], p[1], p[2]); }
void store(Vec3 v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Column c of a row-major rotation: the body's axis c in the world.
Vec3 axis(const BodyFrame& f, int c) {
  return vec3(f.rotation[c], f.rotation[3 + c], f.rotation[6 + c]);
}
// A vector of body coordinates turned into the world.
Vec3 turn(const BodyFrame& f, Vec3 v) {
  return axis(f, 0) * v.x + axis(f, 1) * v.y + axis(f, 2) * v.z;
}
// A body point in world coordinates.
Vec3 point(const BodyFrame& f, Vec3 v) { return v3(f.position) + turn(f, v); }
Vec3 point(const BodyFrame& f, double x, double y, double z) { return point(f, vec3(x, y, z)); }

Vec3 norm(Vec3 v) { return vec3_normalize(v); }

// Writes x, y and z as the columns of the bone's row-major rotation, the same layout BodyFrame
// uses, and takes the rest-pose centre from the bike's pose data, or zeros when the bike has none.
void set_bone(RiderBones* out, int32_t b, const BikeInfo* info, Vec3 x, Vec3 y, Vec3 z, Vec3 t) {
  const Vec3 cols[3] = {x, y, z};
  for (int c = 0; c < 3; c++) {
    out->rotations[b][c] = (float)cols[c].x;
    out->rotations[b][3 + c] = (float)cols[c].y;
    out->rotations[b][6 + c] = (float)cols[c].z;
  }
  out->translations[b][0] = (float)t.x;
  out->translations[b][1] = (float)t.y;
  out->translations[b][2] = (float)t.z;
  for (int k = 0; k < 3; k++)
    out->centres[b][k] = info->pose_data ? info->pose_data->bone_centres[b][k] : 0.0f;
}

// Vec3 form of limb_joint, passing the points through double arrays.
Vec3 joint(Vec3 a, double l1, Vec3 b, double l2, Vec3 pole) {
  double pa[3], pb[3], pp[3], out[3];
  store(a, pa);
  store(b, pb);
  store(pole, pp);
  limb_joint(pa, l1, pb, l2, pp, out);
  return v3(out);
}

}  // namespace

void limb_joint(const double a[3], double l1, const double b[3], double l2, const double pole[3],
                double out[3]) {
  Vec3 A = v3(a), B = v3(b), P = v3(pole);
  Vec3 u = norm(B - A);
  // The reach is capped below full extension. Example: l1 = l2 = 1 with the target 3 away gives d
  // = 1.9, so the joint is solved as if the target sat 1.9 along u.
  double d = fmin(vec3_length(B - A), 0.95 * (l1 + l2));
  if (d <= 0) {
    // Target on the root: the joint goes towards the pole.
    store(A + norm(P - A) * l1, out);
    return;
  }
  // h is how far along u the joint lies, from the two segment lengths and d; r is its distance off
  // that line. Example: l1 = l2 = 1, d = 1.9 gives h = 0.95 and r = sqrt(1 - 0.9025) ≈ 0.312. The
  // fmax keeps rounding from taking a root of a negative.
  double h = (d * d + l1 * l1 - l2 * l2) / (2 * d);
  double r = sqrt(fmax(l1 * l1 - h * h, 0));
  Vec3 pa = P - A;
  // The pole direction with its part along u removed, so the joint bends in the plane of root,
  // target and pole, on the pole's side.
  Vec3 v = norm(pa - u * vec3_dot(pa, u));
  store(A + u * h + v * r, out);
}

BodyFrame body_frame(const Bike* bike, int32_t body) {
  BodyFrame f;
  dBodyID id = bike->body[body];
  const dReal* p = dBodyGetPosition(id);
  const dReal* r = dBodyGetRotation(id);
  for (int k = 0; k < 3; k++) f.position[k] = p[k];
  // ODE stores rotations as 3x4 with a row stride of 4; only the first three entries of each row
  // are copied.
  for (int row = 0; row < 3; row++)
    for (int c = 0; c < 3; c++) f.rotation[3 * row + c] = r[4 * row + c];
  return f;
}

double rider_tilt_from(const BikeInfo* info, const BodyFrame& rider, const BodyFrame& steering,
                       BodyFrame* out) {
  *out = rider;
  // Both points are taken at x = 0, so the distance is between the mid-shoulder and the handlebar
  // centre.
  Vec3 p1 = point(rider, 0, info->shoulder_pos[0][1], info->shoulder_pos[0][2]);
  Vec3 p2 = point(steering, 0, info->grip_pos[0][1], info->grip_pos[0][2]);
  // Example: a distance of 0.75 gives w = 0.5. At 1.25 or more w is 0 and out stays the plain copy
  // of the rider frame.
  double w = 1.25 - vec3_length(p1 - p2);
  w = w < 0 ? 0 : w > 1 ? 1 : w;
  if (w <= 0) return 0;
  Vec3 X = axis(rider, 0), Y = axis(rider, 1), Z = axis(rider, 2);
  // Y is tipped towards the body's Z by 0.375 w, an angle of atan(0.375) at w = 1. The two cross
  // products rebuild an orthonormal frame that keeps X, so the turn is about the rider's X axis.
  Vec3 y1 = norm(Y + Z * (0.375 * w));
  Vec3 z1 = vec3_cross(X, y1);
  Vec3 y2 = vec3_cross(z1, X);
  const Vec3 cols[3] = {X, y2, z1};
  for (int c = 0; c < 3; c++) {
    out->rotation[c] = cols[c].x;
    out->rotation[3 + c] = cols[c].y;
    out->rotation[6 + c] = cols[c].z;
  }
  // Turned about the left hip: that point stays where it was.
  Vec3 hip = v3f(info->hip_pos[0]);
  // The hip's world point before the turn minus after it; adding that to the position keeps the
  // hip fixed.
  Vec3 moved = point(rider, hip) - point(*out, hip);
  store(v3(out->position) + moved, out->position);
  return w;
}

void rider_bones_from(const BikeInfo* info, const RiderPoseInput& in, RiderBones* out) {
  const BodyFrame& R = in.rider;
  const float(*sh)[3] = info->shoulder_pos;
  const float(*hp)[3] = info->hip_pos;
  // Arms.
  Vec3 sl = point(R, v3f(sh[0])), sr = point(R, v3f(sh[1]));
  Vec3 gl = point(in.steering, v3f(info->grip_pos[0])),
       gr = point(in.steering, v3f(info->grip_pos[1]));
  Vec3 ds = sr - sl, dg = gr - gl;
  // Hip-to-shoulder offset in the rider's y-z plane, turned into the world; it is the reference
  // the upper arms are oriented against.
  Vec3 T = turn(R, vec3(0, sh[0][1] - hp[0][1], sh[0][2] - hp[0][2]));
  // Left elbow pole: 0.5 to the rider's -x, 1 below and 2 towards +z of the shoulder. It is
  // lowered further when the right shoulder is higher in world y, and moved by minus the grip
  // span. The right pole mirrors it, with the grip span added and an extra drop of 0.125 times the
  // throttle.
  Vec3 pole_l = point(R, sh[0][0] - 0.5, sh[0][1] - 1 - 1.5 * fmax(ds.y, 0), sh[0][2] + 2.0) - dg;
  Vec3 el = joint(sl, info->arm_lengths[0], gl, info->arm_lengths[1], pole_l);
  Vec3 pole_r = point(R, sh[1][0] + 0.5,
                      sh[1][1] - 0.9 - 0.125 * in.throttle - 1.5 * fmax(-ds.y, 0), sh[1][2] + 2.0) +
                dg;
  Vec3 er = joint(sr, info->arm_lengths[0], gr, info->arm_lengths[1], pole_r);
  // Legs.
  Vec3 hl = point(R, v3f(hp[0])), hr = point(R, v3f(hp[1]));
  Vec3 xh = hr - hl;
  Vec3 fl = v3(in.feet[0]), fr = v3(in.feet[1]);
  // Knee poles are 0.5 out to each side and 2 towards -z of the hips, so the knees bend that way.
  Vec3 kl = joint(hl, info->leg_lengths[0], fl, info->leg_lengths[1],
                  point(R, hp[0][0] - 0.5, hp[0][1], hp[0][2] - 2.0));
  Vec3 kr = joint(hr, info->leg_lengths[0], fr, info->leg_lengths[1],
                  point(R, hp[1][0] + 0.5, hp[1][1], hp[1][2] - 2.0));
  // Shin reference axes: the hip axis on the peg, the bent knee's plane on the ground.
  Vec3 shin_axis[2];
  const Vec3 hips[2] = {hl, hr}, knees[2] = {kl, kr}, feet[2] = {fl, fr};
  for (int side = 0; side < 2; side++) {
    Vec3 n = vec3_cross(hips[side] - knees[side], feet[side] - knees[side]);
    double w = in.foot_weights[side];
    // Blends the hip axis towards the knee plane's normal by the foot weight; a weight of 0.5
    // gives the midpoint. When the leg is nearly straight the normal is too short (squared length
    // under 0.001) and the hip axis is used alone.
    shin_axis[side] = vec3_length_sq(n) >= 0.001 ? xh + (n - xh) * w : xh;
  }
  // Torso.
  Vec3 hm = point(R, 0, hp[0][1], hp[0][2]);
  Vec3 sm = point(R, 0, sh[0][1], sh[0][2]);
  Vec3 xr = axis(R, 0);

  // Forearm bones sit at the elbows. Their x runs along the forearm, and their y is normal to both
  // the grip line and the forearm.
  Vec3 f = norm(el - gl), m = norm(vec3_cross(gl - gr, f));
  set_bone(out, LEFT_FOREARM, info, f, m, vec3_cross(f, m), el);
  f = norm(gr - er);
  m = norm(vec3_cross(gr - gl, f));
  set_bone(out, RIGHT_FOREARM, info, f, m, vec3_cross(f, m), er);
  // Upper arm bones sit at the shoulders. Their z is normal to the arm and to the torso offset T,
  // and their y completes the frame.
  Vec3 u = norm(sl - el);
  m = norm(vec3_cross(u, T));
  set_bone(out, LEFT_UPPER_ARM, info, u, vec3_cross(m, u), m, sl);
  u = norm(er - sr);
  m = norm(vec3_cross(u, T));
  set_bone(out, RIGHT_UPPER_ARM, info, u, vec3_cross(m, u), m, sr);
  for (int side = 0; side < 2; side++) {
    Vec3 s = norm(knees[side] - feet[side]);
    Vec3 z = norm(vec3_cross(shin_axis[side], s));
    set_bone(out, side == 0 ? LEFT_SHIN : RIGHT_SHIN, info, vec3_cross(s, z), s, z, knees[side]);
    Vec3 d = norm(hips[side] - knees[side]);
    z = norm(vec3_cross(xh, d));
    set_bone(out, side == 0 ? LEFT_THIGH : RIGHT_THIGH, info, vec3_cross(d, z), d, z, hips[side]);
  }
  // The torso bone sits at the mid-hip. Its y runs from the mid-hip to the mid-shoulder, and its x
  // is the rider's x.
  Vec3 y = norm(sm - hm);
  set_bone(out, TORSO, info, xr, y, vec3_cross(xr, y), hm);
}

RiderPoseInput rider_pose_input(const Bike* bike) {
  RiderPoseInput in;
  BodyFrame rider = body_frame(bike, RIDER);
  in.steering = body_frame(bike, STEERING);
  // The bones are posed from the leaned-back frame; head_frame applies the same lean, so the head
  // and body agree.
  rider_tilt_from(&bike->info, rider, in.steering, &in.rider);
  FeetPose feet = feet_pose(bike);
  store(feet.left, in.feet[0]);
  store(feet.right, in.feet[1]);
  in.foot_weights[0] = feet.left_weight;
  in.foot_weights[1] = feet.right_weight;
  in.throttle = bike->throttle;
  return in;
}

void rider_bones(const Bike* bike, RiderBones* out) {
  rider_bones_from(&bike->info, rider_pose_input(bike), out);
}

void head_frame_from(const BikeInfo* info, const BodyFrame& rider, const double velocity[3],
                     double position[3], double rotation[9]) {
  store(point(rider, v3f(info->head_pos)), position);
  Vec3 Y = axis(rider, 1), Z = axis(rider, 2);
  Vec3 v = v3(velocity);
  double vz = vec3_dot(v, Z);
  // The body's +Z points to its rear. A rearward part of the velocity is dropped, so only forward
  // and sideways motion moves the gaze.
  if (vz >= 0) v = v - Z * vz;  // moving towards the body's rear
  Vec3 D = Z - v;
  double dl2 = vec3_length_sq(D);
  // While |D| is below 32, the horizontal departure of D from Z is scaled by |D|/32. At |D| = 16,
  // for example, only half of it counts.
  if (dl2 < 1024) {
    // At low speed the gaze stays with the body.
    double dl = sqrt(dl2);
    D.x = Z.x + (D.x - Z.x) * dl / 32;
    D.z = Z.z + (D.z - Z.z) * dl / 32;
  }
  double h = hypot(D.x, D.z);
  // The gaze's rise grows with the horizontal length h. Example: h = 30 gives 30·30·0.0058333 +
  // 7.5 = 12.75. From h = 60 on, the quadratic part is 0 and the rise is 0.25 h.
  double up = fmax((60 - h) * h * 0.0058333334, 0) + 0.25 * h;
  Vec3 L = norm(vec3(D.x, up, D.z));
  // Y and Z are orthonormal, so |1.5 Y ± Z| = sqrt(3.25); the factor makes A and B unit vectors.
  Vec3 A = (Y * 1.5 - Z) * 0.5547002, B = (Y * 1.5 + Z) * 0.5547002;
  Vec3 U = vec3(0, 1, 0);
  // World up is kept within 0.5 of A before it is used as the head's up reference.
  if (vec3_length(U - A) > 0.5) U = A + norm(U - A) * 0.5;
  // The look direction is pushed along A, clamped to within 0.75 of B, and then two thirds of its
  // A component is removed. This holds the head near its neutral pose.
  Vec3 M = L + A * (2 * vec3_dot(L, A));
  double mb = vec3_length(M - B);
  if (mb > 0.75) M = B + (M - B) * (0.75 / mb);
  M = M - A * (2.0 / 3.0 * vec3_dot(M, A));
  Vec3 side = vec3_cross(U, M);
  // The columns are side, up and forward, each normalised; the head looks along its z column.
  const Vec3 cols[3] = {norm(side), norm(vec3_cross(M, side)), norm(M)};
  for (int c = 0; c < 3; c++) {
    rotation[c] = cols[c].x;
    rotation[3 + c] = cols[c].y;
    rotation[6 + c] = cols[c].z;
  }
}

void head_frame(const Bike* bike, double position[3], double rotation[9]) {
  BodyFrame tilted;
  rider_tilt_from(&bike->info, body_frame(bike, RIDER), body_frame(bike, STEERING), &tilted);
  const dReal* v = dBodyGetLinearVel(bike->body[RIDER]);
  const double velocity[3] = {v[0], v[1], v[2]};
  head_frame_from(&bike->info, tilted, velocity, position, rotation);
}
