// The rider's pose as numbers, without a screen: the limb joints, the lean
// back off the handlebar, the nine bones for a table of bike poses (hands on
// the grips, feet at the foot points, every bone a rotation), and the head
// looking where the bike goes.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/crash.h"
#include "render/scene/bike_pose.h"
#include "tests/bike_fixture.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180;

Vec3 pv(const double p[3]) { return vec3(p[0], p[1], p[2]); }
Vec3 pf(const float p[3]) { return vec3(p[0], p[1], p[2]); }
double dist(Vec3 a, Vec3 b) { return vec3_length(a - b); }

// Where a bone takes a rest-pose point: R (p - c) + t.
Vec3 bone_apply(const RiderBones& b, int bone, Vec3 p) {
  Vec3 q = p - pf(b.centres[bone]);
  const float* r = b.rotations[bone];
  return pf(b.translations[bone]) + vec3(r[0] * q.x + r[1] * q.y + r[2] * q.z,
                                         r[3] * q.x + r[4] * q.y + r[5] * q.z,
                                         r[6] * q.x + r[7] * q.y + r[8] * q.z);
}

void expect_rotation(const RiderBones& b, int bone) {
  const float* r = b.rotations[bone];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double d = r[i] * r[j] + r[3 + i] * r[3 + j] + r[6 + i] * r[6 + j];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-5) << "bone " << bone << " columns " << i << j;
    }
  double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
               r[2] * (r[3] * r[7] - r[4] * r[6]);
  EXPECT_NEAR(det, 1.0, 1e-5) << "bone " << bone << " is a reflection";
}

TEST(LimbJoint, ReachesTheTargetWithinReachAndBendsTowardsThePole) {
  struct Case {
    double b[3];
    double pole[3];
  } cases[] = {
      {{0, -2, 0}, {0, -1, -5}},   // bent forward
      {{1.2, 0.5, 0}, {0, 5, 0}},  // bent upwards
      {{0, 0, 1.9}, {-3, 0, 0}},   // nearly straight, sideways
  };
  const double a[3] = {0, 0, 0}, l1 = 1.3, l2 = 1.7;
  for (const Case& c : cases) {
    double j[3];
    limb_joint(a, l1, c.b, l2, c.pole, j);
    EXPECT_NEAR(dist(pv(j), pv(a)), l1, 1e-9);
    EXPECT_NEAR(dist(pv(j), pv(c.b)), l2, 1e-9);
    // On the pole's side of the line from a to b.
    Vec3 u = vec3_normalize(pv(c.b) - pv(a));
    Vec3 side = pv(c.pole) - u * vec3_dot(pv(c.pole), u);
    EXPECT_GT(vec3_dot(pv(j), side), 0);
  }
}

TEST(LimbJoint, BeyondReachStaysBentAndPointsAtTheTarget) {
  const double a[3] = {0, 0, 0}, b[3] = {0, -5, 0}, pole[3] = {0, 0, -1};
  const double l1 = 1.328, l2 = 1.701;
  double j[3];
  limb_joint(a, l1, b, l2, pole, j);
  EXPECT_NEAR(dist(pv(j), pv(a)), l1, 1e-9);
  // The joint as if the target lay at 0.95 of the full reach.
  Vec3 reached = vec3(0, -0.95 * (l1 + l2), 0);
  EXPECT_NEAR(dist(pv(j), reached), l2, 1e-9);
  EXPECT_LT(j[2], 0);  // bent towards the pole
  const double on_root[3] = {0, 0, 0};
  limb_joint(a, l1, on_root, l2, pole, j);
  EXPECT_TRUE(std::isfinite(j[0]) && std::isfinite(j[1]) && std::isfinite(j[2]));
}

TEST(RiderTilt, LeansBackAboutTheLeftHipOnlyNearTheHandlebar) {
  const BikeInfo* info = &bike_catalogue[0];
  const BodyFrame rider = {{0, 3, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  // Chest point and the handlebar point of an unturned steering body at the origin.
  Vec3 chest = vec3(0, 3 + info->shoulder_pos[0][1], info->shoulder_pos[0][2]);
  Vec3 bar0 = vec3(0, info->grip_pos[0][1], info->grip_pos[0][2]);
  struct Case {
    double distance;
    double weight;
  } cases[] = {{2.0, 0}, {1.25, 0}, {0.75, 0.5}, {0.25, 1}, {0.05, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    // The handlebar point c.distance in front of the chest.
    Vec3 at = chest + vec3(0, 0, -c.distance) - bar0;
    BodyFrame steering = {{at.x, at.y, at.z}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    BodyFrame tilted;
    EXPECT_NEAR(rider_tilt_from(info, rider, steering, &tilted), c.weight, 1e-9);
    double angle = atan2(tilted.rotation[7], tilted.rotation[4]);  // Y's z against its y
    EXPECT_NEAR(angle, atan(0.375 * c.weight), 1e-9);
    // The left hip stays; the x axis stays.
    Vec3 hip = pf(info->hip_pos[0]);
    Vec3 before = pv(rider.position) + hip;
    Vec3 after =
        pv(tilted.position) +
        vec3(tilted.rotation[0] * hip.x + tilted.rotation[1] * hip.y + tilted.rotation[2] * hip.z,
             tilted.rotation[3] * hip.x + tilted.rotation[4] * hip.y + tilted.rotation[5] * hip.z,
             tilted.rotation[6] * hip.x + tilted.rotation[7] * hip.y + tilted.rotation[8] * hip.z);
    EXPECT_NEAR(dist(before, after), 0, 1e-9);
    EXPECT_EQ(tilted.rotation[0], 1);
  }
}

// ---------------------------------------------------------------- bikes in poses

class RiderPose : public BikeWorld {
 protected:
  Bike* bike = nullptr;
  double ground_offset = 0;  // of the placed bike above its reset pose
  void SetUp() override {
    BikeWorld::SetUp();
    bike = add_bike();
    ASSERT_NE(bike, nullptr);
    ground_offset = pos(bike, FRAME).y - bike_reset_position(bike->info, FRAME)[1];
  }
  // The reset bike turned about a world axis, then moved over the ground.
  void pose(double ax, double ay, double az, double angle) {
    bike_reset_pose(bike);
    if (angle != 0) bike_rotate(bike, ax, ay, az, angle);
    bike_translate(bike, 128, ground_offset, 128);
  }
};

struct PoseCase {
  const char* name;
  double axis[3];
  double angle;
  float dab_anim;
  int32_t crash_countdown;
  bool landing;      // falling fast
  bool hands_reach;  // the grips lie within the arms' reach
  bool feet_reach;   // the foot points lie within the legs' reach
};

const PoseCase POSE_CASES[] = {
    {"upright", {0, 0, 1}, 0, 0, 0, false, true, true},
    {"leaned 30 degrees", {0, 0, 1}, 30 * DEG, 0, 0, false, true, true},
    {"pitched nose down on a landing", {1, 0, 0}, -20 * DEG, 0, 0, true, true, true},
    // The ground point of the dabbing foot lies about 3.9 ft from the hip,
    // beyond the legs' 0.95 * 3.03 ft: the foot goes down towards it.
    {"dabbing, leaned left", {0, 0, 1}, 12 * DEG, 1, 0, false, true, false},
    {"knocked out, thrown off", {0, 0, 1}, 0, 0, 300, false, false, true},
};

TEST_F(RiderPose, HandsOnTheGripsAndFeetAtTheFootPoints) {
  const BikeInfo& info = bike->info;
  for (const PoseCase& c : POSE_CASES) {
    SCOPED_TRACE(c.name);
    pose(c.axis[0], c.axis[1], c.axis[2], c.angle);
    if (c.landing) {
      for (int b = 0; b < BIKE_BODY_COUNT; b++) dBodySetLinearVel(bike->body[b], 0, -25, -30);
    }
    bike->dab_anim = c.dab_anim;
    bike->crash_countdown = c.crash_countdown;
    if (c.crash_countdown > 0) {
      // Thrown off: the rider lies 3 ft to the side on his back, his feet
      // (the foot particles) on the ground 2.5 ft beyond his hips.
      const dReal* p = dBodyGetPosition(bike->body[RIDER]);
      dBodySetPosition(bike->body[RIDER], p[0] + 3, p[1] - 1.5, p[2]);
      dMatrix3 r;
      dRFromAxisAndAngle(r, 1, 0, 0, -80 * DEG);
      dBodySetRotation(bike->body[RIDER], r);
      float* particles[2] = {bike->left_foot_pos, bike->right_foot_pos};
      for (int side = 0; side < 2; side++) {
        const float* h = info.hip_pos[side];
        dVector3 f;
        dBodyGetRelPointPos(bike->body[RIDER], h[0], h[1] - 2.5, h[2], f);
        for (int k = 0; k < 3; k++) particles[side][k] = (float)f[k];
      }
    }
    FeetPose feet = feet_pose(bike);
    if (c.dab_anim > 0) {
      EXPECT_EQ(feet.left_weight, 1.0);
      EXPECT_LT(feet.left.y, 2.6);  // the left foot reaches for the ground
    }
    RiderBones bones;
    rider_bones(bike, &bones);
    for (int b = 0; b < RIDER_BONE_COUNT; b++) expect_rotation(bones, b);

    Vec3 grips[2];
    for (int side = 0; side < 2; side++) {
      dVector3 g;
      dBodyGetRelPointPos(bike->body[STEERING], info.grip_pos[side][0], info.grip_pos[side][1],
                          info.grip_pos[side][2], g);
      grips[side] = fx_vec(g);
    }
    const Vec3 foot_points[2] = {feet.left, feet.right};
    for (int side = 0; side < 2; side++) {
      SCOPED_TRACE(side == 0 ? "left" : "right");
      // Rest pose (T-pose): hands out along -x / +x, feet straight down.
      int forearm = side == 0 ? LEFT_FOREARM : RIGHT_FOREARM;
      int upper = side == 0 ? LEFT_UPPER_ARM : RIGHT_UPPER_ARM;
      int shin = side == 0 ? LEFT_SHIN : RIGHT_SHIN;
      int thigh = side == 0 ? LEFT_THIGH : RIGHT_THIGH;
      double sx = side == 0 ? -1 : 1;
      Vec3 hand = bone_apply(bones, forearm,
                             pf(bones.centres[forearm]) + vec3(sx * info.arm_lengths[1], 0, 0));
      Vec3 foot =
          bone_apply(bones, shin, pf(bones.centres[shin]) - vec3(0, info.leg_lengths[1], 0));
      // The limbs stay joined: the upper arm's elbow is the forearm's, the
      // thigh's knee the shin's.
      Vec3 elbow =
          bone_apply(bones, upper, pf(bones.centres[upper]) + vec3(sx * info.arm_lengths[0], 0, 0));
      EXPECT_LT(dist(elbow, pf(bones.translations[forearm])), 1e-4);
      Vec3 knee =
          bone_apply(bones, thigh, pf(bones.centres[thigh]) - vec3(0, info.leg_lengths[0], 0));
      EXPECT_LT(dist(knee, pf(bones.translations[shin])), 1e-4);
      // The forearm and shin point at their targets.
      Vec3 to_grip = vec3_normalize(grips[side] - elbow), fore = vec3_normalize(hand - elbow);
      EXPECT_GT(vec3_dot(to_grip, fore), 0.9999);
      Vec3 to_foot = vec3_normalize(foot_points[side] - knee), low = vec3_normalize(foot - knee);
      EXPECT_GT(vec3_dot(to_foot, low), 0.9999);
      // Within reach the hand is on the grip and the foot at its point.
      Vec3 shoulder = pf(bones.translations[upper]), hip = pf(bones.translations[thigh]);
      double arm = 0.95 * (info.arm_lengths[0] + info.arm_lengths[1]);
      double leg = 0.95 * (info.leg_lengths[0] + info.leg_lengths[1]);
      EXPECT_EQ(dist(shoulder, grips[side]) <= arm, c.hands_reach);
      bool foot_reaches = dist(hip, foot_points[side]) <= leg;
      // Only the dabbing (left) foot goes to the ground.
      EXPECT_EQ(foot_reaches, c.feet_reach || (c.dab_anim > 0 && side == 1));
      if (c.hands_reach) {
        EXPECT_LT(dist(hand, grips[side]), 0.01);
      }
      if (foot_reaches) {
        EXPECT_LT(dist(foot, foot_points[side]), 0.01);
      } else {
        EXPECT_LT(foot.y, knee.y);  // the leg stretches down towards the ground
      }
    }
    // The torso stands on the mid-hip and reaches towards the shoulders.
    dVector3 hm, sm;
    dBodyGetRelPointPos(bike->body[RIDER], 0, info.hip_pos[0][1], info.hip_pos[0][2], hm);
    dBodyGetRelPointPos(bike->body[RIDER], 0, info.shoulder_pos[0][1], info.shoulder_pos[0][2], sm);
    Vec3 torso_y =
        vec3(bones.rotations[TORSO][1], bones.rotations[TORSO][4], bones.rotations[TORSO][7]);
    EXPECT_GT(vec3_dot(torso_y, vec3_normalize(fx_vec(sm) - fx_vec(hm))), 0.9);
  }
}

TEST_F(RiderPose, ThrottleDropsTheRightElbowOnly) {
  pose(0, 0, 1, 0);
  RiderBones closed, open;
  bike->throttle = 0;
  rider_bones(bike, &closed);
  bike->throttle = 1;
  rider_bones(bike, &open);
  EXPECT_LT(open.translations[RIGHT_FOREARM][1], closed.translations[RIGHT_FOREARM][1] - 1e-4);
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(open.translations[LEFT_FOREARM][k], closed.translations[LEFT_FOREARM][k]);
}

TEST_F(RiderPose, HeadLooksWhereTheBikeGoesWithinTheNecksTurn) {
  pose(0, 0, 1, 0);
  struct Case {
    const char* name;
    double velocity[3];
    double gaze_x_sign;         // sign of the gaze's x (0: straight ahead)
    double down_min, down_max;  // degrees of the gaze below the horizon
  } cases[] = {
      {"standing", {0, 0, 0}, 0, 20, 40},
      {"fast ahead", {0, 0, -80}, 0, 5, 25},
      {"sliding right", {30, 0, -10}, 1, 0, 60},
      {"sliding left", {-30, 0, -10}, -1, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dBodySetLinearVel(bike->body[RIDER], c.velocity[0], c.velocity[1], c.velocity[2]);
    double position[3], r[9];
    head_frame(bike, position, r);
    // The head sits on the rider as drawn (leaned back off the bar).
    BodyFrame tilted;
    rider_tilt_from(&bike->info, body_frame(bike, RIDER), body_frame(bike, STEERING), &tilted);
    const double* r0 = tilted.rotation;
    const float* h = bike->info.head_pos;
    Vec3 expected = pv(tilted.position) + vec3(r0[0] * h[0] + r0[1] * h[1] + r0[2] * h[2],
                                               r0[3] * h[0] + r0[4] * h[1] + r0[5] * h[2],
                                               r0[6] * h[0] + r0[7] * h[1] + r0[8] * h[2]);
    EXPECT_LT(dist(pv(position), expected), 1e-9);
    RiderBones as_bones;  // reuse the rotation check
    for (int k = 0; k < 9; k++) as_bones.rotations[0][k] = (float)r[k];
    expect_rotation(as_bones, 0);
    // The gaze is the head's -z.
    Vec3 gaze = vec3(-r[2], -r[5], -r[8]);
    if (c.gaze_x_sign == 0)
      EXPECT_NEAR(gaze.x, 0, 1e-9);
    else
      EXPECT_GT(gaze.x * c.gaze_x_sign, 0.05);
    EXPECT_LT(gaze.z, 0);  // never looking back
    double down = -asin(gaze.y) / DEG;
    EXPECT_GT(down, c.down_min);
    EXPECT_LT(down, c.down_max);
  }
}

}  // namespace
