// Bikes drawn for real in the test process's GL context: the generated bike
// and rider models at the bike's bodies, which parts each rider mode leaves
// out, and that drawing leaves every body of the simulation bit for bit as
// it was, the rider's lean back off the handlebar included.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/mem.h"
#include "render/gl.h"
#include "render/gl_texture.h"
#include "render/model.h"
#include "render/render_stats.h"
#include "render/scene/bike_draw.h"
#include "render/scene/bike_pose.h"
#include "render/scene/camera.h"
#include "render/texture.h"
#include "tests/bike_fixture.h"
#include "tests/gl_context.h"

namespace {

// Everything ODE keeps of a body's motion, as raw numbers.
struct BodyState {
  dReal values[3 + 12 + 4 + 3 + 3 + 3 + 3];
};

std::vector<BodyState> body_states(const Bike* bike) {
  std::vector<BodyState> out(BIKE_BODY_COUNT);
  for (int b = 0; b < BIKE_BODY_COUNT; b++) {
    dBodyID id = bike->body[b];
    dReal* v = out[b].values;
    memcpy(v, dBodyGetPosition(id), 3 * sizeof(dReal));
    memcpy(v + 3, dBodyGetRotation(id), 12 * sizeof(dReal));
    memcpy(v + 15, dBodyGetQuaternion(id), 4 * sizeof(dReal));
    memcpy(v + 19, dBodyGetLinearVel(id), 3 * sizeof(dReal));
    memcpy(v + 22, dBodyGetAngularVel(id), 3 * sizeof(dReal));
    memcpy(v + 25, dBodyGetForce(id), 3 * sizeof(dReal));
    memcpy(v + 28, dBodyGetTorque(id), 3 * sizeof(dReal));
  }
  return out;
}

class BikeDraw : public BikeWorld {
 protected:
  Bike* bike = nullptr;
  BikeAssets assets = {};
  bool entered = false;
  float eye[3] = {};

  void SetUp() override {
    BikeWorld::SetUp();
    bool skip = false;
    std::string why;
    if (!gl_test_context_enter(&skip, &why)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    entered = true;
    texture_set_upload_ops(gl_texture_ops());
    gl_initial_state(false);
    bike = add_bike();
    ASSERT_NE(bike, nullptr);
    bike_assets_update(&assets, bike);
  }
  void TearDown() override {
    if (entered) {
      bike_assets_clear(&assets);
      models_purge(true);
      textures_purge(true);
      texture_set_upload_ops(nullptr);
    }
    BikeWorld::TearDown();
  }
  // Draws the bike from 10 ft to its right; returns the triangles drawn.
  int32_t draw(int32_t mode) {
    const dReal* p = dBodyGetPosition(bike->body[FRAME]);
    const float target[3] = {(float)p[0], (float)p[1] + 1.5f, (float)p[2]};
    eye[0] = target[0] + 10, eye[1] = target[1] + 1, eye[2] = target[2];
    float rotation[9];
    look_at_rotation(eye, target, rotation);
    glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    float m[16] = {
        rotation[0], rotation[3], rotation[6], 0, rotation[1], rotation[4], rotation[7], 0,
        rotation[2], rotation[5], rotation[8], 0, 0,           0,           0,           1};
    glLoadMatrixf(m);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHT0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_stats_reset();
    bike_draw(bike, &assets, mode, eye);
    return render_stats.model_triangles;
  }
  // Triangles of a model's opaque pass at a body, at the level drawn.
  int32_t drawn_triangles(BikeModelRole role, int32_t body) {
    const dReal* p = dBodyGetPosition(bike->body[body]);
    float d = (float)sqrt((p[0] - eye[0]) * (p[0] - eye[0]) + (p[1] - eye[1]) * (p[1] - eye[1]) +
                          (p[2] - eye[2]) * (p[2] - eye[2]));
    const Model* m = model_choose_level(assets.models[role], d);
    int32_t n = 0;
    for (int32_t i = 0; m && i < m->mesh_count && m->meshes[i].shininess != MESH_REFLECTIVE; i++)
      n += m->meshes[i].triangle_count;
    return n;
  }
  static double brightness() {
    std::vector<uint8_t> rgba = GlTest::read_pixels();
    double sum = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) sum += rgba[i] + rgba[i + 1] + rgba[i + 2];
    return sum;
  }
  int lit_pixels() {
    std::vector<uint8_t> rgba = GlTest::read_pixels();
    int n = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (rgba[i] + rgba[i + 1] + rgba[i + 2] > 30) n++;
    return n;
  }
};

TEST_F(BikeDraw, TheGeneratedModelsAndTexturesAreLoadedPerGroup) {
  for (int m = 0; m < BIKE_MODEL_COUNT; m++)
    EXPECT_NE(assets.models[m], nullptr) << bike->model_names[m];
  for (int g = 0; g < BIKE_DRAW_GROUPS; g++) EXPECT_NE(assets.groups[g].texture, 0u) << g;
  // A second update for the same bike keeps the record; a skin change reloads.
  const Model* frame = assets.models[MODEL_FRAME];
  bike_assets_update(&assets, bike);
  EXPECT_EQ(assets.models[MODEL_FRAME], frame);
  bike->texture_names[TEXTURE_BIKE] = intern_string("@no-such-skin.png");
  bike_assets_update(&assets, bike);
  // The missing skin falls back to the catalogue's texture, models and all.
  EXPECT_EQ(assets.groups[GROUP_BIKE].texture, texture_load(bike->info.default_bike_texture));
  EXPECT_EQ(assets.models[MODEL_FRAME], frame);
}

TEST_F(BikeDraw, DrawingLeavesTheSimulationBitForBit) {
  // The rider leaning over the bar, so that the drawing leans him back.
  dBodySetLinearVel(bike->body[RIDER], 3, -1, -40);
  dBodySetAngularVel(bike->body[FRAME], 0.5, 0.1, 0.2);
  dBodyAddForce(bike->body[RIDER], 1, 2, 3);
  const dReal* p = dBodyGetPosition(bike->body[RIDER]);
  dBodySetPosition(bike->body[RIDER], p[0], p[1] - 0.3, p[2] - 0.9);
  BodyFrame tilted;
  ASSERT_GT(
      rider_tilt_from(&bike->info, body_frame(bike, RIDER), body_frame(bike, STEERING), &tilted),
      0.25);
  std::vector<BodyState> before = body_states(bike);
  for (int mode = 0; mode < 3; mode++) {
    draw(mode);
    std::vector<BodyState> after = body_states(bike);
    for (int b = 0; b < BIKE_BODY_COUNT; b++)
      EXPECT_EQ(memcmp(&before[b], &after[b], sizeof(BodyState)), 0)
          << "body " << b << " changed by drawing in mode " << mode;
  }
  EXPECT_EQ(GlTest::gl_error(), 0u);
}

TEST_F(BikeDraw, RiderModesLeaveOutWhatTheRiderCannotSee) {
  int32_t outside = draw(RIDER_SEEN_FROM_OUTSIDE);
  int outside_pixels = lit_pixels();
  GlTest::save_frame("bike_draw_outside");
  int32_t hidden = draw(RIDER_FIRST_PERSON_HIDDEN);
  int hidden_pixels = lit_pixels();
  int32_t shown = draw(RIDER_FIRST_PERSON_SHOWN);
  EXPECT_GT(outside_pixels, 200) << "the bike and rider fill part of the picture";
  EXPECT_LT(hidden_pixels, outside_pixels) << "no rider, no swingarm, no rear wheel";
  // Riding in first person: no rider, swingarm or rear wheel.
  int32_t rider_parts = drawn_triangles(MODEL_RIDER_BODY, RIDER) +
                        drawn_triangles(MODEL_RIDER_PLATE, RIDER) +
                        drawn_triangles(MODEL_RIDER_HEAD, RIDER);
  int32_t rear =
      drawn_triangles(MODEL_SWINGARM, SWINGARM) + drawn_triangles(MODEL_REAR_WHEEL, REAR_WHEEL);
  EXPECT_GT(rider_parts, 0);
  EXPECT_GT(rear, 0);
  EXPECT_EQ(outside - hidden, rider_parts + rear);
  // Shown: the first-person body instead of body, head and plate.
  EXPECT_EQ(shown - hidden, drawn_triangles(MODEL_RIDER_BODY_FP, RIDER));
  // Knocked out, the whole bike is drawn again in first person (no rider).
  bike->crash_countdown = 200;
  int32_t knocked = draw(RIDER_FIRST_PERSON_HIDDEN);
  EXPECT_EQ(outside - knocked, rider_parts);
  EXPECT_EQ(GlTest::gl_error(), 0u);
}

TEST_F(BikeDraw, AGhostIsDrawnWithItsOpacityAndLeavesNoFadeBehind) {
  draw(RIDER_SEEN_FROM_OUTSIDE);
  double opaque = brightness();
  bike_draw_opacity = 0.5f;
  draw(RIDER_SEEN_FROM_OUTSIDE);
  bike_draw_opacity = 1;
  double ghost = brightness();
  // Over black, half the opacity gives about half the light.
  EXPECT_GT(ghost, 0.35 * opaque);
  EXPECT_LT(ghost, 0.65 * opaque);
  float material[4];
  glGetMaterialfv(GL_FRONT, GL_DIFFUSE, material);
  EXPECT_EQ(material[3], 1.0f) << "the faded material stayed set";
  draw(RIDER_SEEN_FROM_OUTSIDE);
  EXPECT_EQ(brightness(), opaque);
}

}  // namespace
