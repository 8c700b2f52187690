// The generated bike, wheel and rider models: every model the catalogue
// names reads back as ".jm" with a lower level of detail, the bike parts sit
// on the physics bodies that carry them (axles, pivot, grips, footpegs),
// two-strokes carry an expansion chamber, and the rider meshes are skinned
// by the nine rider bones in the rest T-pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/files.h"
#include "physics/catalogue.h"
#include "render/model.h"
#include "tests/test_helpers.h"

namespace {

const std::string BIN = RT_BINARY_DIR;

class GameDataModels : public ::testing::Test {
 protected:
  TempDir root;
  ScopedEnv env_xdg{"XDG_DATA_HOME", (root.path + "/xdg").c_str()};
  ScopedEnv env_rt{"RT_HOME", BIN.c_str()};
  void SetUp() override {
    models_purge(true);
    file_list_free();
  }
  void TearDown() override {
    models_purge(true);
    file_list_free();
  }
};

// One vertex of a mesh.
struct Vertex {
  const float* p;
  const float* n;
  const float* uv;
  const float* weight;  // skinned meshes only
  const int32_t* bone;
};

Vertex vertex(const Mesh& mesh, int32_t i) {
  Vertex v = {&mesh.positions[3 * i], &mesh.normals[3 * i], &mesh.uvs[2 * i], nullptr, nullptr};
  if (mesh.bone_count > 0) {
    v.weight = &mesh.weights[MESH_INFLUENCES * i];
    v.bone = &mesh.bones[MESH_INFLUENCES * i];
  }
  return v;
}

// Calls f for every vertex of every mesh.
template <typename F>
void each_vertex(const Model* m, F f) {
  for (int32_t k = 0; k < m->mesh_count; k++)
    for (int32_t i = 0; i < m->meshes[k].vertex_count; i++) f(vertex(m->meshes[k], i));
}

const Model* load(const std::string& name) {
  static const Model EMPTY = {};
  const Model* m = model_load(name.c_str());
  EXPECT_NE(m, nullptr) << name;
  return m ? m : &EMPTY;
}

int32_t triangles(const Model* m) {
  int32_t n = 0;
  for (int32_t k = 0; k < m->mesh_count; k++) n += m->meshes[k].triangle_count;
  return n;
}

// Distance from p to the nearest vertex of the model placed at offset.
float nearest(const Model* m, const float offset[3], const float p[3]) {
  float best = 1e9f;
  each_vertex(m, [&](const Vertex& v) {
    float d = 0;
    for (int k = 0; k < 3; k++) d += (v.p[k] + offset[k] - p[k]) * (v.p[k] + offset[k] - p[k]);
    best = std::min(best, sqrtf(d));
  });
  return best;
}

}  // namespace

TEST_F(GameDataModels, EveryCatalogueModelReadsWithALowerLevel) {
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    const BikeInfo* b = &bike_catalogue[i];
    for (int role = 0; role < BIKE_MODEL_COUNT; role++) {
      const char* name = bike_model_name(b, (BikeModelRole)role);
      SCOPED_TRACE(name);
      const Model* m = load(name);
      ASSERT_GT(m->mesh_count, 0);
      EXPECT_GT(triangles(m), 0);
      each_vertex(m, [](const Vertex& v) {
        EXPECT_NEAR(v.n[0] * v.n[0] + v.n[1] * v.n[1] + v.n[2] * v.n[2], 1.0f, 0.02f);
        EXPECT_GE(v.uv[0], -0.001f);
        EXPECT_LE(v.uv[0], 1.001f);
        EXPECT_GE(v.uv[1], -0.001f);
        EXPECT_LE(v.uv[1], 1.001f);
      });
      // The "_lod1" file is found as the model's level with factor 2 (the
      // plates' levels are as detailed as the plates).
      bool has_lod = role != MODEL_RIDER_BODY_FP && role != MODEL_RIDER_PLATE &&
                     role != MODEL_SIDE_PLATES && role != MODEL_FRONT_PLATE;
      if (has_lod) {
        ASSERT_EQ(m->level_count, 1);
        const Model* lod = m->levels[0].model;
        EXPECT_EQ(m->levels[0].factor, 2.0f);
        EXPECT_LT(triangles(lod), triangles(m));
        EXPECT_GT(triangles(lod), 0);
      }
      // Served from the models archive, gzip-compressed.
      const FileEntry* e = file_list_find((std::string(name + 1) + ".gz").c_str());
      ASSERT_NE(e, nullptr);
      EXPECT_NE(strstr(e->path, "models.saf"), nullptr);
    }
  }
}

// Placed at their bodies' reset-pose positions the parts meet where the
// physics joins the bodies and where the rider's hands and feet go.
TEST_F(GameDataModels, BikePartsSitOnTheirBodies) {
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    const BikeInfo* b = &bike_catalogue[i];
    SCOPED_TRACE(b->name);
    const Model *frame = load(b->frame_model), *upper = load(b->fork_upper_model);
    const Model *lower = load(b->fork_lower_model), *arm = load(b->swingarm_model);
    const float* fw = b->front_wheel.pos;
    const float* rw = b->rear_wheel.pos;
    float leg = b->fork_leg_spacing / 2;
    for (int s = 0; s < 2; s++) {
      float grip[3], peg[3], lug[3] = {s ? leg : -leg, fw[1], fw[2]};
      for (int k = 0; k < 3; k++) {
        grip[k] = b->steering_pos[k] + b->grip_pos[s][k];
        peg[k] = b->frame_pos[k] + b->footpeg_pos[s][k];
      }
      EXPECT_LT(nearest(upper, b->steering_pos, grip), 0.1f);
      EXPECT_LT(nearest(frame, b->frame_pos, peg), 0.2f);
      EXPECT_LT(nearest(lower, b->fork_lower_pos, lug), 0.15f);
    }
    for (float x : {-0.36f, 0.36f}) {  // the arms, outside the tyre
      const float pivot[3] = {x, b->swingarm_pivot[1], b->swingarm_pivot[2]},
                  axle[3] = {x, rw[1], rw[2]};
      EXPECT_LT(nearest(arm, b->swingarm_pos, pivot), 0.2f);
      EXPECT_LT(nearest(arm, b->swingarm_pos, axle), 0.2f);
    }
    EXPECT_LT(nearest(frame, b->frame_pos, b->swingarm_pivot), 0.4f);
    // The steering head: the fork's clamps and the frame's head tube on the axis.
    EXPECT_LT(nearest(frame, b->frame_pos, b->steering_pos), 0.35f);
    EXPECT_LT(nearest(upper, b->steering_pos, b->steering_pos), 0.3f);
    // Ground clearance and the expansion chamber of the two-strokes, whose
    // belly bulges out on the right in front of the engine.
    float lowest = 1e9f, bulge = 0;
    for (int32_t i = 0; i < frame->meshes[0].vertex_count; i++) {
      Vertex v = vertex(frame->meshes[0], i);
      float y = v.p[1] + b->frame_pos[1], z = v.p[2] + b->frame_pos[2];
      lowest = std::min(lowest, y);
      if (y > 1.7f && y < 2.2f && z > 2.5f && z < 3.5f) bulge = std::max(bulge, v.p[0]);
    }
    EXPECT_GT(lowest, 0.8f);
    bool two_stroke = !strchr(b->bike_class, 'f');
    if (two_stroke)
      EXPECT_GT(bulge, 0.6f);
    else
      EXPECT_LT(bulge, 0.55f);
  }
}

TEST_F(GameDataModels, WheelsMatchTheirTyres) {
  const BikeInfo* b = &bike_catalogue[0];
  for (bool rear : {false, true}) {
    const WheelInfo& w = rear ? b->rear_wheel : b->front_wheel;
    const Model* m = load(rear ? b->rear_wheel_model : b->front_wheel_model);
    ASSERT_GT(m->mesh_count, 0);
    float outer = 0, width = 0;
    for (int32_t i = 0; i < m->meshes[0].vertex_count; i++) {
      Vertex v = vertex(m->meshes[0], i);
      outer = std::max(outer, hypotf(v.p[1], v.p[2]));
      width = std::max(width, fabsf(v.p[0]));
    }
    // Tyre knobs stand a little proud of the tyre's rolling radius.
    EXPECT_NEAR(outer, w.ring_radius + w.tyre_radius, 0.06f) << rear;
    EXPECT_LT(width, 0.4f);
  }
}

// The rider meshes: version 2 with the nine bones, weights summing to one,
// at most four each; the hands follow the forearms, the boots the shins, the
// chest the torso; the T-pose reaches the catalogue's arm and leg lengths.
TEST_F(GameDataModels, RiderMeshesAreSkinnedInTheRestPose) {
  const BikeInfo* b = &bike_catalogue[0];
  const float(*c)[3] = b->pose_data->bone_centres;
  float hand_x = c[1][0] + b->arm_lengths[1];
  float foot_y = c[5][1] - b->leg_lengths[1];
  for (const char* name : {b->rider_body_model, b->rider_body_fp_model, b->rider_plate_model}) {
    SCOPED_TRACE(name);
    const Model* m = load(name);
    EXPECT_EQ(m->version, 2);
    bool used[9] = {};
    float reach = 0, lowest = 0;
    for (int32_t k = 0; k < m->mesh_count; k++) {
      const Mesh& mesh = m->meshes[k];
      EXPECT_EQ(mesh.bone_count, 9);
      EXPECT_FALSE(mesh.extra_influences);
      if (mesh.bone_count != 9) continue;
      for (int32_t i = 0; i < mesh.vertex_count; i++) {
        Vertex v = vertex(mesh, i);
        float sum = 0;
        for (int s = 0; s < 4; s++) {
          sum += v.weight[s];
          if (v.weight[s] > 0) used[v.bone[s]] = true;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-3f);
        auto weight_of = [&](int bone) {
          float w = 0;
          for (int s = 0; s < 4; s++) w += v.bone[s] == bone ? v.weight[s] : 0;
          return w;
        };
        reach = std::max(reach, fabsf(v.p[0]));
        lowest = std::min(lowest, v.p[1]);
        if (fabsf(v.p[0]) > hand_x - 0.3f) {
          EXPECT_NEAR(weight_of(v.p[0] < 0 ? 0 : 1), 1.0f, 1e-3f);
        }
        if (v.p[1] < foot_y + 0.4f) {
          EXPECT_NEAR(weight_of(v.p[0] < 0 ? 4 : 5), 1.0f, 1e-3f);
        }
        if (fabsf(v.p[0]) < 0.2f && v.p[1] > -0.3f && v.p[1] < 0.5f) {
          EXPECT_NEAR(weight_of(8), 1.0f, 1e-3f);
        }
      }
    }
    if (!strcmp(name, b->rider_body_model)) {
      for (int bone = 0; bone < 9; bone++) EXPECT_TRUE(used[bone]) << bone;
      EXPECT_NEAR(reach, hand_x + 0.15f, 0.1f);
      EXPECT_NEAR(lowest, foot_y - 0.09f, 0.05f);
    }
  }
  // The number plate faces back (+z) on the torso.
  const Model* plate = load(b->rider_plate_model);
  each_vertex(plate, [](const Vertex& v) { EXPECT_GT(v.n[2], 0.99f); });
}

// The helmet: centred on the head point, the peak and chin bar in front (-z).
TEST_F(GameDataModels, HelmetFacesForward) {
  const Model* m = load(bike_catalogue[0].rider_head_model);
  ASSERT_GT(m->mesh_count, 0);
  float front = 0, back = 0, top = 0;
  for (int32_t i = 0; i < m->meshes[0].vertex_count; i++) {
    Vertex v = vertex(m->meshes[0], i);
    front = std::min(front, v.p[2]);
    back = std::max(back, v.p[2]);
    top = std::max(top, v.p[1]);
  }
  EXPECT_LT(front, -0.65f);
  EXPECT_GT(back, 0.4f);
  EXPECT_LT(back, 0.6f);
  EXPECT_NEAR(top, 0.47f, 0.05f);
}
