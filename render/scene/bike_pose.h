// The rider's pose for drawing: the nine bones that skin the rider meshes
// (arms to the grips, legs to the foot points, torso with the rider body),
// the head's frame looking where the bike goes, and the lean-back that keeps
// the chest off the handlebar.
//
// Pure arithmetic: the *_from functions take body frames and need neither
// the physics world nor GL (the offline model viewer poses its rider with
// them); the Bike forms read the bike's bodies and never change them.
#pragma once

#include <cstdint>

struct Bike;
struct BikeInfo;

// The rider meshes' bones, in the order of their weights.
enum RiderBone : int32_t {
  LEFT_FOREARM = 0,
  RIGHT_FOREARM = 1,
  LEFT_UPPER_ARM = 2,
  RIGHT_UPPER_ARM = 3,
  LEFT_SHIN = 4,
  RIGHT_SHIN = 5,
  LEFT_THIGH = 6,
  RIGHT_THIGH = 7,
  TORSO = 8,
  RIDER_BONE_COUNT = 9,
};

// A body's place: its position and its rotation (row-major, the body's axes
// as columns), as the models take them.
struct BodyFrame {
  double position[3];
  double rotation[9];
};

// Everything the bones are posed from, in world coordinates.
struct RiderPoseInput {
  BodyFrame rider;
  BodyFrame steering;
  double feet[2][3];       // left, right foot points
  double foot_weights[2];  // 0 on the peg .. 1 on the ground
  double throttle;
};

// Per bone the world translation, the rotation (row-major, the images of
// the model's axes as columns) and the rest-pose centre; the layout the
// model skinning takes (ModelBones).
struct RiderBones {
  float translations[RIDER_BONE_COUNT][3];
  float rotations[RIDER_BONE_COUNT][9];
  float centres[RIDER_BONE_COUNT][3];
};

// The elbow or knee of a limb from root a (first segment l1) towards target
// b (second segment l2), bent towards pole. A target beyond 0.95 of the full
// reach is taken at that distance in the same direction.
void limb_joint(const double a[3], double l1, const double b[3], double l2, const double pole[3],
                double out[3]);

// The frame of a body of the physics world.
BodyFrame body_frame(const Bike* bike, int32_t body);

// The rider frame leaned back about the left hip when the chest comes within
// 1.25 of the handlebar centre (by up to atan(0.375)); returns the weight w
// of the lean (0 = out is the rider frame unchanged).
double rider_tilt_from(const BikeInfo* info, const BodyFrame& rider, const BodyFrame& steering,
                       BodyFrame* out);

// The nine bones for a pose.
void rider_bones_from(const BikeInfo* info, const RiderPoseInput& in, RiderBones* out);
// The pose input of a bike: its (tilted) rider frame, steering frame, foot
// points and throttle.
RiderPoseInput rider_pose_input(const Bike* bike);
// rider_bones_from of rider_pose_input.
void rider_bones(const Bike* bike, RiderBones* out);

// The head's world position and rotation for a rider frame moving with
// velocity: looking along the travel and down, turned no further from its
// neutral pose than the neck allows.
void head_frame_from(const BikeInfo* info, const BodyFrame& rider, const double velocity[3],
                     double position[3], double rotation[9]);
// The same for a bike (its tilted rider frame and the RIDER body's velocity).
void head_frame(const Bike* bike, double position[3], double rotation[9]);
