// Camera arithmetic without a window: projection extents, the rider's eye,
// ghost fading, the ground average, trackside aiming, the free camera and
// the key-frame path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/program.h"
#include "render/scene/camera.h"
#include "tests/bike_fixture.h"
#include "track/heightfield.h"
#include "track/objects.h"

namespace {

constexpr float PI_F = 3.14159265f;
constexpr float DT = (float)TICK_SECONDS;

TEST(Projection, WideWindowsSeeMoreAtTheSidesNarrowOnesKeepTheHorizontalAngle) {
  const float tan55 = tanf(55 * PI_F / 180);
  struct Case {
    int32_t width, height;
    float half_width, half_height;
  } cases[] = {
      {1920, 1080, tan55 * 0.75f * 1920 / 1080, tan55 * 0.75f},
      {1440, 1080, tan55, tan55 * 0.75f},
      {1080, 1080, tan55, tan55},
      {800, 1200, tan55, tan55 * 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    float w = 0, h = 0;
    projection_extents(c.width, c.height, 110, &w, &h);
    EXPECT_NEAR(w, c.half_width, 1e-5);
    EXPECT_NEAR(h, c.half_height, 1e-5);
  }
  // 1920 x 1080 shows the vertical extent of 1440 x 1080 and more at the sides.
  float w169, h169, w43, h43;
  projection_extents(1920, 1080, 110, &w169, &h169);
  projection_extents(1440, 1080, 110, &w43, &h43);
  EXPECT_FLOAT_EQ(h169, h43);
  EXPECT_GT(w169, w43);
}

// Culling by a sphere against the view: a camera at the origin looking along
// -z with a 90 degree horizontal view (half extents 1 and 0.75), far plane 1000.
TEST(Projection, SpheresOutsideTheViewAreCulledThoseTouchingItKept) {
  Projection saved = projection;
  projection.half_width = 1;
  projection.half_height = 0.75f;
  projection.near_plane = 0.25f;
  projection.far_plane = 1000;
  const float eye[3] = {0, 0, 0}, ahead[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    float x, y, z, radius;
    bool visible;
  };
  const Case cases[] = {
      {0, 0, -10, 1, true},       // straight ahead
      {0, 0, 10, 1, false},       // behind
      {0, 0, 0.5f, 1, true},      // around the eye
      {15, 0, -10, 1, false},     // right of the view: 5 beyond the plane's x
      {11, 0, -10, 1, true},      // 1 beyond in x = 0.71 from the plane, under the radius
      {0, 9, -10, 1, false},      // above: 1.5 beyond in y = 1.2 from the plane
      {0, 8, -10, 1, true},       // 0.5 beyond in y = 0.4 from the plane
      {0, 0, -1002, 1, false},    // past the far plane
      {0, 0, -1000.5f, 1, true},  // reaching back over it
      {-30, 0, -10, 25, true},    // a large sphere off to the side reaches in
  };
  for (const Case& c : cases) {
    const float centre[3] = {c.x, c.y, c.z};
    EXPECT_EQ(sphere_in_view(eye, ahead, centre, c.radius), c.visible)
        << c.x << " " << c.y << " " << c.z << " r " << c.radius;
  }
  // Looking along +x instead, what lies there is kept and what lies behind is not.
  float rotation[9];
  const float target[3] = {1, 0, 0}, there[3] = {10, 0, 0}, behind[3] = {-10, 0, 0};
  look_at_rotation(eye, target, rotation);
  EXPECT_TRUE(sphere_in_view(eye, rotation, there, 1));
  EXPECT_FALSE(sphere_in_view(eye, rotation, behind, 1));
  projection = saved;
}

TEST(FirstPersonEye, HalfHeightLiesBetweenTheTwoEnds) {
  const struct {
    double height;
    float y, z;
  } cases[] = {{0, 0.5f, -0.4f}, {0.5, 0.7792f, -0.7967f}, {1, 1.0584f, -1.1934f}};
  for (const auto& c : cases) {
    float eye[3];
    first_person_eye_local(c.height, eye);
    EXPECT_FLOAT_EQ(eye[0], 0);
    EXPECT_NEAR(eye[1], c.y, 1e-4);
    EXPECT_NEAR(eye[2], c.z, 1e-4);
  }
}

TEST(GhostOpacity, InvisibleAtHalfTheFadeDistanceOpaqueAtIt) {
  const float f = 40;
  const struct {
    float distance, opacity;
  } cases[] = {{0, 0}, {f / 2, 0}, {f * 0.75f, 0.5f}, {f, 1}, {f * 3, 1}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ghost_opacity(c.distance, f), c.opacity);
  EXPECT_FLOAT_EQ(ghost_opacity(5, 0), 1);  // no fading distance: never faded
}

// A 5 x 5 field of spacing 1, flat at 0 but for one sample.
struct SmallField {
  HeightField hf = {};
  std::vector<float> heights;
  SmallField() {
    EXPECT_TRUE(hf_set_geometry(&hf, 1, 1.0f, 0, 100));
    heights.assign(hf.grid_size * hf.grid_size, 0.0f);
    hf.heights = heights.data();
  }
  float& at(int i, int j) { return heights[j * hf.grid_size + i]; }
};

TEST(GroundHeightAverage, WeighsTheDiscAndItsOneSpacingRim) {
  SmallField field;
  ASSERT_EQ(field.hf.grid_size, 5);
  field.at(2, 2) = 10;
  // Radius 1 around (2, 2): the centre and the four neighbours (distance 1)
  // weigh 1, the diagonals (1.414) weigh 2 - 1.414, farther ones nothing.
  float diagonal = 2 - sqrtf(2);
  EXPECT_NEAR(ground_height_average_on(&field.hf, 2, 2, 1), 10 / (5 + 4 * diagonal), 1e-5);
  // Radius 0.5: the centre weighs 1, the neighbours (distance 1, in the
  // rim) 0.5 each, the diagonals 1.5 - 1.414; the raised sample is a neighbour.
  field.at(2, 2) = 0;
  field.at(3, 2) = 6;
  float rim = 1.5f - sqrtf(2);
  EXPECT_NEAR(ground_height_average_on(&field.hf, 2, 2, 0.5f), 6 * 0.5f / (1 + 4 * 0.5f + 4 * rim),
              1e-5);
  // Far outside the field nothing weighs anything: the nearest (border) sample.
  field.at(4, 4) = 7;
  EXPECT_FLOAT_EQ(ground_height_average_on(&field.hf, 40, 40, 2), 7);
  // A flat field averages to its height anywhere.
  for (float& h : field.heights) h = 3;
  EXPECT_FLOAT_EQ(ground_height_average_on(&field.hf, 1.3f, 2.7f, 10), 3);
}

TrackCamera camera_at(float x, float y, float z, float autofovsize = 0) {
  TrackCamera c = {};
  c.x = x;
  c.y = y;
  c.z = z;
  c.fov = 90;
  c.autofovsize = autofovsize;
  return c;
}

TEST(AimCamera, SnapsOnTheFirstTickThenTurnsAtMostTheRateLimit) {
  TrackCamera c = camera_at(0, 0, 0);
  const float still[3] = {0, 0, 0};
  const float ahead[3] = {0, 10, 10};
  aim_camera(&c, ahead, still, true);
  EXPECT_NEAR(c.state[CAM_YAW], 0, 1e-6);
  EXPECT_NEAR(c.state[CAM_PITCH], PI_F / 4, 1e-6);

  // The target a quarter turn to the side: one tick turns by the limit.
  const float side[3] = {10, 10, 0};
  aim_camera(&c, side, still, false);
  EXPECT_NEAR(c.state[CAM_YAW], CAMERA_MAX_RATE * DT, 1e-5);
  EXPECT_NEAR(c.state[CAM_YAW_RATE], CAMERA_MAX_RATE, 1e-3);
  for (int i = 0; i < 200; i++) aim_camera(&c, side, still, false);
  EXPECT_NEAR(c.state[CAM_YAW], PI_F / 2, 1e-4);
  EXPECT_NEAR(c.state[CAM_PITCH], PI_F / 4, 1e-4);

  // A small error closes at once; pitch eases in by a factor pi/4.
  TrackCamera d = camera_at(0, 0, 0);
  aim_camera(&d, ahead, still, true);
  const float slightly[3] = {0.1f, 10, 10};
  float want = atan2f(0.1f, 10);
  aim_camera(&d, slightly, still, false);
  EXPECT_NEAR(d.state[CAM_YAW], want, 1e-6);
  const float higher[3] = {0, 10.2f, 10};
  float before = d.state[CAM_PITCH];
  float pitch_error = atan2f(10.2f, 10) - before;
  aim_camera(&d, higher, still, false);
  EXPECT_NEAR(d.state[CAM_PITCH] - before, pitch_error * PI_F / 4, 1e-5);
}

TEST(AimCamera, AimsOneTickAheadAlongTheVelocity) {
  TrackCamera c = camera_at(0, 0, 0);
  const float at[3] = {0, 0, 10};
  const float moving[3] = {128, 0, 0};  // one unit per tick along x
  aim_camera(&c, at, moving, true);
  EXPECT_NEAR(c.state[CAM_YAW], atan2f(1, 10), 1e-6);
}

TEST(AimCamera, ZoomFollowsTheDistanceWithinItsLimit) {
  TrackCamera c = camera_at(0, 0, 0, 10);
  const float still[3] = {0, 0, 0};
  const float far[3] = {0, 0, 100};
  aim_camera(&c, far, still, true);
  float fov_far = 2 * atan2f(10, 100) * 180 / PI_F;
  EXPECT_NEAR(c.fov, fov_far, 1e-4);  // at once on the first tick

  // Much nearer: the change per tick is at most dt * (2 |change| + 1).
  const float near[3] = {0, 0, 20};
  float fov_near = 2 * atan2f(10, 20) * 180 / PI_F;
  float change = fov_near - c.fov;
  aim_camera(&c, near, still, false);
  EXPECT_NEAR(c.fov - fov_far, DT * (2 * change + 1), 1e-4);
  for (int i = 0; i < 2000; i++) aim_camera(&c, near, still, false);
  EXPECT_NEAR(c.fov, fov_near, 1e-3);
  // Without autofovsize the field of view stays.
  TrackCamera fixed = camera_at(0, 0, 0);
  aim_camera(&fixed, near, still, true);
  EXPECT_FLOAT_EQ(fixed.fov, 90);
}

float ground_at_50(float, float, float) { return 50; }

TEST(FreeCamera, ThrottleAndBrakeSetTheSpeedWithinLimitsAndItDecaysToRest) {
  FreeCamera f = {};
  const float start[3] = {10, 60, 10};
  free_camera_reset(&f, start, 90);
  EXPECT_FLOAT_EQ(f.y, 65);  // 5 above the bike
  float controls[CONTROL_SLOT_COUNT] = {};
  controls[THROTTLE] = 1;
  free_camera_fly(&f, controls, nullptr);
  EXPECT_FLOAT_EQ(f.speed, 80 * DT);
  for (int i = 0; i < 400; i++) free_camera_fly(&f, controls, nullptr);
  EXPECT_FLOAT_EQ(f.speed, 100);
  controls[THROTTLE] = 0;
  controls[FRONT_BRAKE] = 1;
  for (int i = 0; i < 800; i++) free_camera_fly(&f, controls, nullptr);
  EXPECT_FLOAT_EQ(f.speed, -100);
  controls[FRONT_BRAKE] = 0;
  free_camera_fly(&f, controls, nullptr);
  EXPECT_FLOAT_EQ(f.speed, -100 + 60 * DT);
  for (int i = 0; i < 400; i++) free_camera_fly(&f, controls, nullptr);
  EXPECT_FLOAT_EQ(f.speed, 0);  // rests, does not swing past 0
}

TEST(FreeCamera, FliesAlongItsViewAndStaysAboveTheGround) {
  FreeCamera f = {};
  f.y = 100;
  f.speed = 100 - 80 * DT;
  float controls[CONTROL_SLOT_COUNT] = {};
  controls[THROTTLE] = 1;
  free_camera_fly(&f, controls, nullptr);  // speed 100; yaw 0, pitch 0 is +z
  EXPECT_NEAR(f.z, 100 * DT, 1e-5);
  EXPECT_NEAR(f.x, 0, 1e-6);
  // Steering turns the yaw by 3pi/8 a second, shift the pitch by pi/4.
  controls[THROTTLE] = 0;
  controls[STEER] = 1;
  controls[SHIFT] = -1;
  float yaw = f.yaw, pitch = f.pitch;
  free_camera_fly(&f, controls, nullptr);
  EXPECT_NEAR(f.yaw - yaw, 3 * PI_F / 8 * DT, 1e-6);
  EXPECT_NEAR(f.pitch - pitch, -PI_F / 4 * DT, 1e-6);
  // Diving: never below the averaged ground + 2.
  f.pitch = -1.5f;
  f.speed = 100;
  controls[THROTTLE] = 1;
  controls[STEER] = controls[SHIFT] = 0;
  for (int i = 0; i < 256; i++) free_camera_fly(&f, controls, ground_at_50);
  EXPECT_FLOAT_EQ(f.y, 52);
}

CameraKey key(int32_t tick, float x, float fov, float yaw = 0) {
  CameraKey k = {};
  k.tick = tick;
  k.position[0] = x;
  k.position[1] = 10;
  k.position[2] = -x;
  camera_quaternion(yaw, 0, k.orientation);
  k.fov = fov;
  return k;
}

struct KeyCamera : testing::Test {
  SceneCameras cams = {};
  void TearDown() override { grow_free(cams.keys); }
};

TEST_F(KeyCamera, NoKeysHasNoEffect) {
  float p[3], q[4], fov;
  EXPECT_FALSE(key_camera_at(&cams, 50, p, q, &fov));
  EXPECT_FALSE(key_camera_remove_nearest(&cams, 50));
}

TEST_F(KeyCamera, PassesThroughItsKeysSmoothlyAndHoldsTheEnds) {
  // Inserted out of order; kept by tick.
  ASSERT_TRUE(key_camera_insert(&cams, key(200, 20, 70, 1.0f)));
  ASSERT_TRUE(key_camera_insert(&cams, key(0, 0, 90)));
  ASSERT_TRUE(key_camera_insert(&cams, key(100, 10, 60, 0.5f)));
  ASSERT_TRUE(key_camera_insert(&cams, key(300, 40, 50, 1.5f)));
  ASSERT_EQ(cams.keys.count, 4);
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(cams.keys.data[i].tick, i * 100);

  float p[3], q[4], fov;
  const struct {
    double tick;
    float x, fov;
  } at_keys[] = {{-50, 0, 90},  {0, 0, 90},    {100, 10, 60},
                 {200, 20, 70}, {300, 40, 50}, {1000, 40, 50}};
  for (const auto& c : at_keys) {
    SCOPED_TRACE(c.tick);
    ASSERT_TRUE(key_camera_at(&cams, c.tick, p, q, &fov));
    EXPECT_NEAR(p[0], c.x, 1e-4);
    EXPECT_NEAR(p[2], -c.x, 1e-4);
    EXPECT_NEAR(fov, c.fov, 1e-4);
  }
  // Between keys: continuous (no jump either side of a key) and unit quaternions.
  float before[3], after[3];
  ASSERT_TRUE(key_camera_at(&cams, 99.99, before, q, &fov));
  ASSERT_TRUE(key_camera_at(&cams, 100.01, after, q, &fov));
  EXPECT_NEAR(before[0], 10, 0.01);
  EXPECT_NEAR(after[0], 10, 0.01);
  for (double t = 0; t <= 300; t += 7) {
    ASSERT_TRUE(key_camera_at(&cams, t, p, q, &fov));
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-5);
    EXPECT_NEAR(p[1], 10, 1e-4);
  }
  // Half-way between two keys the position lies between them.
  ASSERT_TRUE(key_camera_at(&cams, 150, p, q, &fov));
  EXPECT_GT(p[0], 10);
  EXPECT_LT(p[0], 20);
}

TEST_F(KeyCamera, DeletingRemovesTheNearestKey) {
  for (int32_t t : {0, 100, 200}) ASSERT_TRUE(key_camera_insert(&cams, key(t, t / 10.0f, 90)));
  ASSERT_TRUE(key_camera_remove_nearest(&cams, 140));
  ASSERT_EQ(cams.keys.count, 2);
  EXPECT_EQ(cams.keys.data[0].tick, 0);
  EXPECT_EQ(cams.keys.data[1].tick, 200);
  // A key of the same tick replaces the old one.
  ASSERT_TRUE(key_camera_insert(&cams, key(200, 99, 45)));
  ASSERT_EQ(cams.keys.count, 2);
  EXPECT_FLOAT_EQ(cams.keys.data[1].fov, 45);
}

TEST(CameraRotation, KeyOrientationLooksWhereYawAndPitchPoint) {
  const float cases[][2] = {{0, 0}, {1.0f, 0.3f}, {-2.5f, -0.7f}, {3.0f, 1.2f}};
  for (const auto& c : cases) {
    float q[4], from_q[9], direct[9];
    camera_quaternion(c[0], c[1], q);
    key_orientation_rotation(q, from_q);
    yaw_pitch_rotation(c[0], c[1], direct);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(from_q[i], direct[i], 1e-5) << i;
    float d[3];
    rotation_view_direction(direct, d);
    EXPECT_NEAR(d[0], sinf(c[0]) * cosf(c[1]), 1e-5);
    EXPECT_NEAR(d[1], sinf(c[1]), 1e-5);
    EXPECT_NEAR(d[2], cosf(c[0]) * cosf(c[1]), 1e-5);
  }
}

using RiderCamera = BikeWorld;

TEST_F(RiderCamera, EyeRidesInTheRiderFrameAndPitchesDown) {
  Bike* b = add_bike();
  ASSERT_NE(b, nullptr);
  float eye[3], rotation[9];
  first_person_camera(b, 0.5, 0, eye, rotation);
  dVector3 want;
  dBodyGetRelPointPos(b->body[RIDER], 0, 0.7792, -0.7967, want);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(eye[i], want[i], 1e-4);
  // Upright on flat ground at heading 0: looking along -z, level.
  float d[3];
  rotation_view_direction(rotation, d);
  EXPECT_NEAR(d[2], -1, 0.05);
  first_person_camera(b, 0.5, 30, eye, rotation);
  float pitched[3];
  rotation_view_direction(rotation, pitched);
  float level = atan2f(d[1], -d[2]), down = atan2f(pitched[1], -pitched[2]);
  EXPECT_NEAR(level - down, 30 * PI_F / 180, 1e-4);
}

}  // namespace
