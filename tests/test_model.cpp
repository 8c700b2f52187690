// Models without GL: the ".jm" reader (versions, meshes, weights, texture v,
// reflective materials, malformed files), the cache with its case warning,
// "_lod" levels and their choice by distance, purging by generation, skin
// variants and the normal/specular maps of a texture, and the POV-Ray text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/program.h"
#include "render/model.h"
#include "render/texture.h"
#include "tests/test_helpers.h"

namespace {

// A triangle of three vertices "x y z nx ny nz u v" with the given extra
// numbers (bone weights) after each vertex.
std::string triangle_mesh(const std::string& header, const std::vector<std::string>& extra = {}) {
  // The third vertex has texture v 0.25, so the reader's flip of v can be checked (1 - 0.25 =
  // 0.75). The other two vertices have v 0.
  const char* vertices[3] = {"0 0 0 0 0 1 0 0", "1 0 0 0 0 1 1 0", "0 1 0 0 0 1 0 0.25"};
  std::string s = header + "\n";
  for (int i = 0; i < 3; i++) {
    s += vertices[i];
    // When extra is given it needs one entry per vertex. The three entries go to vertices 0, 1 and
    // 2 in that order.
    if (!extra.empty()) s += " " + extra[i];
    s += "\n";
  }
  return s + "0 1 2\n";
}

// Returns model_read's result, which is null when the text is rejected. The memory file is closed
// before returning.
Model* read_text(const std::string& text, const char* name = "test.jm") {
  DataFile* f = data_open_memory(text.data(), text.size(), false, false);
  Model* m = model_read(f, name);
  data_close(f);
  return m;
}

// Scans every line of the message ring for an exact match. Empty or null slots are skipped.
bool message_seen(const std::string& text) {
  for (int i = 0; i < MESSAGE_RING_LINES; i++) {
    const char* line = message_history_line(message_history, i);
    if (line && text == line) return true;
  }
  return false;
}

// Counts exact matches, so a warning that must appear only once can be told apart from a repeated
// one.
int message_count(const std::string& text) {
  int n = 0;
  for (int i = 0; i < MESSAGE_RING_LINES; i++) {
    const char* line = message_history_line(message_history, i);
    if (line && text == line) n++;
  }
  return n;
}

class ModelTest : public ::testing::Test {
 protected:
  TempDir data;
  TempDir home;
  // Members are initialised in declaration order, so both TempDirs exist before the ScopedEnv
  // members read their paths. RT_HOME points at the data directory that add writes into, which is
  // where the "@" names in these tests are found.
  ScopedEnv env_rt{"RT_HOME", data.path.c_str()};
  ScopedEnv env_xdg{"XDG_DATA_HOME", home.path.c_str()};
  // Saved at construction and restored in TearDown, because the purge test raises debug_level.
  int32_t old_debug = debug_level;
  void SetUp() override {
    // clear runs both here and in TearDown, so every test starts with empty model and texture
    // caches, a reset texture generation and no stale file list.
    clear();
    message_history_clear(message_history);
  }
  void TearDown() override {
    clear();
    debug_level = old_debug;
  }
  static void clear() {
    models_purge(true);
    textures_purge(true);
    texture_generation_reset_for_tests();
    file_list_free();
  }
  void add(const std::string& name, const std::string& content) {
    std::string path = data.file(name);
    make_parent_dirs(path.c_str(), false);
    write_file(path, content);
    // The file list is dropped after each write so the next lookup sees the new file.
    file_list_free();
  }
};

}  // namespace

// ---------------------------------------------------------------- reading

TEST_F(ModelTest, VersionsMeshesAndMaterials) {
  // Version 1: two meshes, the second reflective with reflectivity 0.8.
  Model* m = read_text("JM1\n" + triangle_mesh("16 0.3 0.1 0.2 0.3 3 1") +
                       triangle_mesh("-1 0.8 0.5 0.6 0.7 3 1"));
  // In a version 1 mesh header, "16 0.3 0.1 0.2 0.3 3 1" gives shininess 16, reflectivity 0.3,
  // colour 0.1 0.2 0.3, 3 vertices and 1 triangle. A shininess of -1 marks the second mesh as
  // reflective, which makes the whole model reflective.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->version, 1);
  ASSERT_EQ(m->mesh_count, 2);
  EXPECT_TRUE(m->reflective);
  const Mesh& plain = m->meshes[0];
  EXPECT_EQ(plain.shininess, 16.0f);
  EXPECT_EQ(plain.vertex_count, 3);
  EXPECT_EQ(plain.triangle_count, 1);
  EXPECT_EQ(plain.bone_count, 0);
  EXPECT_FLOAT_EQ(plain.color[0], 0.1f);
  EXPECT_FLOAT_EQ(plain.color[2], 0.3f);
  EXPECT_EQ(plain.color[3], 1.0f);  // reflectivity counts only for reflective meshes
  EXPECT_EQ(m->meshes[1].shininess, MESH_REFLECTIVE);
  EXPECT_FLOAT_EQ(m->meshes[1].color[3], 0.8f);
  // Texture v of 0.25 is stored as 0.75, of 0 as 1.
  EXPECT_FLOAT_EQ(plain.uvs[5], 0.75f);
  EXPECT_FLOAT_EQ(plain.uvs[1], 1.0f);
  EXPECT_EQ(plain.uvs[2], 1.0f);
  EXPECT_EQ(plain.indices[2], 2u);
  model_free(m);

  // Version 0: one white mesh with shininess 32.
  m = read_text(triangle_mesh("3 1"));
  // A version 0 file has no "JM" line, and its header holds only the vertex and triangle counts.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->version, 0);
  ASSERT_EQ(m->mesh_count, 1);
  EXPECT_EQ(m->meshes[0].shininess, 32.0f);
  for (float c : m->meshes[0].color) EXPECT_EQ(c, 1.0f);
  EXPECT_FALSE(m->reflective);
  model_free(m);
}

// The radius the scene culls a model by reaches its farthest vertex in any mesh.
TEST_F(ModelTest, RadiusReachesTheFarthestVertexOfAnyMesh) {
  // The vertex (3,4,0) lies 5 from the origin and beats (0,-2,0) at 2 and everything in the first
  // mesh at 1. The radius is therefore 5 even though the farthest vertex sits in the second mesh.
  std::string far_mesh =
      "16 0 1 1 1 3 1\n0 0 0 0 0 1 0 0\n3 4 0 0 0 1 1 0\n0 -2 0 0 0 1 0 1\n0 1 2\n";
  Model* m = read_text("JM1\n" + triangle_mesh("16 0 1 1 1 3 1") + far_mesh);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->mesh_count, 2);
  EXPECT_FLOAT_EQ(m->radius, 5.0f);
  model_free(m);
  // In the plain triangle the farthest vertices are (1,0,0) and (0,1,0), both at distance 1.
  m = read_text(triangle_mesh("3 1"));
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->radius, 1.0f);
  model_free(m);
}

TEST_F(ModelTest, TruncatedMeshKeepsTheMeshesBeforeIt) {
  std::string two = "JM1\n" + triangle_mesh("8 1 1 1 1 3 1") + triangle_mesh("9 1 1 1 1 3 1");
  // The third mesh promises 3 vertices but the text ends inside its second vertex. The reader
  // keeps the two complete meshes and warns with the mesh number counted from 1.
  Model* m = read_text(two + "10 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0", "cut.jm");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mesh_count, 2);
  EXPECT_EQ(m->meshes[1].shininess, 9.0f);
  EXPECT_TRUE(message_seen("Warning: error reading mesh 3 of 'cut.jm'"));
  model_free(m);
  // A file that ends cleanly after its meshes reads without a warning.
  message_history_clear(message_history);
  m = read_text(two + "\n\n", "whole.jm");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mesh_count, 2);
  // An empty first history line means nothing at all was logged.
  EXPECT_EQ(message_history_line(message_history, 0)[0], 0);
  model_free(m);
}

TEST_F(ModelTest, MalformedFilesGiveTheirMessageAndNoModel) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const std::string mesh = triangle_mesh("8 1 1 1 1 3 1");
  const std::string VERTICES = "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 0\n";
  // Each broken input yields null plus its own message. The "index past the vertices" case uses
  // index 3 against 3 vertices, so valid indices run from 0 to 2.
  const Case cases[] = {
      {"version 3", "JM3\n" + mesh, "Unknown model version in 'bad.jm'"},
      {"no version number", "JMx\n" + mesh, "Unknown model version in 'bad.jm'"},
      {"version 2 without skeleton", "JM2\n", "Error reading skeleton of 'bad.jm'"},
      {"negative bone count", "JM2 -1 rider\n" + mesh, "Error reading skeleton of 'bad.jm'"},
      {"no meshes", "JM1\n", "Error reading model 'bad.jm'"},
      {"empty", "", "Error reading model 'bad.jm'"},
      {"index past the vertices", "JM1\n8 1 1 1 1 3 1\n" + VERTICES + "0 1 3\n",
       "Error reading model 'bad.jm'"},
      {"negative index", "3 1\n" + VERTICES + "0 -1 2\n", "Error reading model 'bad.jm'"},
      {"negative count", "JM1\n8 1 1 1 1 -3 1\n", "Error reading model 'bad.jm'"},
      {"count over the limit", "JM1\n8 1 1 1 1 99999999 1\n0 0 0 0 0 1 0 0\n",
       "Error reading model 'bad.jm'"},
      {"not a number", "JM1\n8 1 1 1 1 3 1\n0 0 0 0 0 1 0 x\n", "Error reading model 'bad.jm'"},
      {"infinite coordinate", "JM1\n8 1 1 1 1 3 1\n0 inf 0 0 0 1 0 0\n",
       "Error reading model 'bad.jm'"},
      {"version 0 truncated", "3 1\n0 0 0 0 0 1\n", "Error reading model 'bad.jm'"},
  };
  // The history is cleared per case so that message_seen only matches that case's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    message_history_clear(message_history);
    EXPECT_EQ(read_text(c.text, "bad.jm"), nullptr);
    EXPECT_TRUE(message_seen(c.message)) << message_history_line(message_history, 0);
  }
}

// Vertex 0 fills its four slots with bones 0..3 (0.1 to 0.4). Bone 4's 0.5 then replaces the
// smallest slot, 0.1, and the weights are divided by 0.5+0.2+0.3+0.4 = 1.4. Vertex 1 drops its
// slot-1 weight 0.2 in favour of 0.1 and is divided by 1.3. Vertex 2 has no weight at all and gets
// 0.25 four times on bone 0.
TEST_F(ModelTest, BoneWeightsKeepFourNormalisedInfluences) {
  // Five bones; vertex 0 has five positive weights (two such vertices warn
  // once), vertex 1 has one, vertex 2 none.
  Model* m = read_text(
      "JM2 5 rider\n" + triangle_mesh("8 1 1 1 1 3 1",
                                      {"0.1 0.2 0.3 0.4 0.5", "0.5 0.2 0.3 0.4 0.1", "0 0 0 0 0"}),
      "skin.jm");
  ASSERT_NE(m, nullptr);
  const Mesh& mesh = m->meshes[0];
  EXPECT_EQ(m->version, 2);
  EXPECT_EQ(mesh.bone_count, 5);
  EXPECT_TRUE(mesh.extra_influences);
  // Two vertices carry five influences, yet the warning appears once for the file.
  EXPECT_EQ(message_count("Warning: vertex with more than 4 bone influences in 'skin.jm'"), 1);
  struct Expected {
    float weights[4];
    int32_t bones[4];
  };
  // The fifth weight replaces the smallest slot (the first when tied), even
  // when it is smaller itself.
  const Expected expected[3] = {
      {{0.5f / 1.4f, 0.2f / 1.4f, 0.3f / 1.4f, 0.4f / 1.4f}, {4, 1, 2, 3}},
      {{0.5f / 1.3f, 0.1f / 1.3f, 0.3f / 1.3f, 0.4f / 1.3f}, {0, 4, 2, 3}},
      {{0.25f, 0.25f, 0.25f, 0.25f}, {0, 0, 0, 0}},
  };
  for (int v = 0; v < 3; v++)
    for (int s = 0; s < 4; s++) {
      EXPECT_NEAR(mesh.weights[4 * v + s], expected[v].weights[s], 1e-6f) << v << " " << s;
      EXPECT_EQ(mesh.bones[4 * v + s], expected[v].bones[s]) << v << " " << s;
    }
  // The skinned arrays start as the rest pose.
  EXPECT_EQ(memcmp(mesh.skinned_positions, mesh.positions, 9 * sizeof(float)), 0);
  model_free(m);
  // Weights near the float limit still normalise.
  m = read_text("JM2 2 big\n" + triangle_mesh("8 1 1 1 1 3 1", {"3e38 3e38", "1 0", "0 1"}));
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->meshes[0].weights[0], 0.5f);
  EXPECT_FLOAT_EQ(m->meshes[0].weights[1], 0.5f);
  model_free(m);
}

// ---------------------------------------------------------------- cache, levels, purge

TEST_F(ModelTest, CacheByNameWithCaseWarning) {
  add("box.jm", "JM1\n" + triangle_mesh("8 1 1 1 1 3 1"));
  Model* m = model_load("@box.jm");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "@box.jm");
  // A second load of the same name returns the cached pointer.
  EXPECT_EQ(model_load("@box.jm"), m);
  EXPECT_FALSE(message_seen("Warning: case mismatch on '@BOX.jm'"));
  // A name that differs only in case returns the same cached model and logs the case warning.
  EXPECT_EQ(model_load("@BOX.jm"), m);
  EXPECT_TRUE(message_seen("Warning: case mismatch on '@BOX.jm'"));
  EXPECT_EQ(model_count(), 1);
  // Neither a missing file nor an empty name adds an entry to the cache.
  EXPECT_EQ(model_load("@missing.jm"), nullptr);
  EXPECT_EQ(model_load(""), nullptr);
  EXPECT_EQ(model_count(), 1);
}

// Levels come from "_lod" plus a number: "_lod1" gets factor 2 and "_lod2" gets factor 4. The gzip
// file cone_lod2.jm.gz is found under the name without ".gz".
TEST_F(ModelTest, LodFilesBecomeLevelsChosenByDistance) {
  // Full model 3 triangles, "_lod1" 2, "_lod2" (gzip-compressed) 1; a file
  // without a number after "_lod" and another model's level are not levels.
  auto triangles = [](int n) {
    std::string s = "JM1\n8 1 1 1 1 3 " + std::to_string(n) + "\n";
    s += "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n";
    for (int i = 0; i < n; i++) s += "0 1 2\n";
    return s;
  };
  add("models/cone.jm", triangles(3));
  add("models/cone_lod1.jm", triangles(2));
  add("models/cone_lodx.jm", triangles(5));
  add("models/conex_lod1.jm", triangles(6));
  std::string lod2 = triangles(1);
  gzFile gz = gzopen(data.file("models/cone_lod2.jm.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, lod2.data(), (unsigned)lod2.size());
  gzclose(gz);
  // The gzip file is written without add, so the file list is dropped by hand here.
  file_list_free();

  Model* m = model_load("@models/cone.jm");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->level_count, 2);
  EXPECT_EQ(m->levels[0].factor, 2.0f);
  EXPECT_STREQ(m->levels[0].model->name, "@models/cone_lod1.jm");
  EXPECT_EQ(m->levels[1].factor, 4.0f);
  EXPECT_STREQ(m->levels[1].model->name, "@models/cone_lod2.jm");
  EXPECT_EQ(m->levels[1].model->meshes[0].triangle_count, 1);
  EXPECT_EQ(model_count(), 1);  // levels belong to their model

  struct Case {
    double bias, scale;
    float distance;
    int triangles;
  };
  // Every case fits the rule "distance times scale plus bias, once it reaches a level's factor,
  // picks that level". For example, bias 3 with distance 1 gives 4, which reaches factor 4 and
  // picks the one-triangle level. Scale 0 keeps the value at 0 and so keeps the full model.
  const Case cases[] = {
      {50, 1, 0, 1},  {50, 1, 1000, 1},                // bias above both factors: the last level
      {0, 1, 1, 3},   {0, 1, 3, 2},     {0, 1, 5, 1},  // growing distance
      {0, 0.5, 5, 2}, {0, 0, 1e6f, 3},                 // the scale stretches distance
      {3, 1, 0, 2},   {3, 1, 1, 1},                    // factor 2 always, 4 from 1 unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "bias " << c.bias << " scale " << c.scale << " distance " << c.distance);
    const Model* level = model_level_for(m, c.distance, c.bias, c.scale);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->meshes[0].triangle_count, c.triangles);
  }
  // The draw uses the derived settings.
  DerivedSettings saved = derived;
  derived.lod_bias = 0;
  derived.lod_scale = 1;
  // With bias 0 and scale 1, distance 3 reaches factor 2 but not 4, so the two-triangle level is
  // used.
  EXPECT_EQ(model_choose_level(m, 3)->meshes[0].triangle_count, 2);
  derived = saved;
}

TEST_F(ModelTest, PurgeDropsModelsOfOlderGenerations) {
  for (const char* name : {"a.jm", "b.jm", "c.jm", "d.jm"})
    add(name, "JM1\n" + triangle_mesh("8 1 1 1 1 3 1"));
  // Set before the loads so that purge's "deleting model" lines can be checked in the history.
  debug_level = 1;
  Model* a = model_load("@a.jm");  // before any track: kept for good
  texture_generation_advance();    // first track
  Model* b = model_load("@b.jm");
  Model* d = model_load("@d.jm");
  texture_generation_advance();  // second track uses b again and adds c
  EXPECT_EQ(model_load("@b.jm"), b);
  Model* c = model_load("@c.jm");
  // Model a was loaded before the first advance and keeps generation 0 even when loaded again
  // later. Purging without force spares it.
  EXPECT_EQ(model_load("@a.jm"), a);
  EXPECT_EQ(a->generation, 0);
  // d was last used in generation 1 while b and c were used in generation 2, so only d is deleted.
  models_purge(false);
  EXPECT_EQ(model_count(), 3);
  EXPECT_TRUE(message_seen("deleting model @d.jm"));
  EXPECT_FALSE(message_seen("deleting model @b.jm"));
  EXPECT_EQ(model_load("@a.jm"), a);
  EXPECT_EQ(model_load("@b.jm"), b);
  EXPECT_EQ(model_load("@c.jm"), c);
  EXPECT_EQ(model_count(), 3);
  (void)d;
  models_purge(true);
  EXPECT_EQ(model_count(), 0);
  EXPECT_TRUE(message_seen("deleting model @a.jm"));
}

// ---------------------------------------------------------------- skins and maps

TEST_F(ModelTest, SkinVariantNames) {
  // The colour comes from the skin's file name between its first and second "-", for example
  // "blue" from "450sxfv2016-blue-x.png". That colour either replaces a "-" part already in the
  // model name or goes in before ".jm".
  struct Case {
    const char* model;
    const char* skin;
    const char* variant;  // nullptr = none
  };
  const Case cases[] = {
      {"@450sxfv2016_frame.jm", "@skins/450sxfv2016-blue-x.png", "@450sxfv2016_frame-blue.jm"},
      {"@bikes/frame-old.jm", "@skins/b-red-1.png", "@bikes/frame-red.jm"},
      {"@a.b/frame", "@s/x-red-y.png", nullptr},  // no extension, no "-"
      {"@frame.jm", "@skins/plain.png", nullptr},
      {"@frame.jm", "@skins/one-dash.png", nullptr},
      {"@frame.jm", "@sk-ins/x-red-.png", "@frame-red.jm"},  // only the file name counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + std::string(" ") + c.skin);
    char out[256];
    bool made = model_variant_name(c.model, c.skin, out, sizeof out);
    EXPECT_EQ(made, c.variant != nullptr);
    // The out buffer is only checked when a name was made.
    if (made && c.variant) {
      EXPECT_STREQ(out, c.variant);
    }
  }
}

// The variant beside the model (bikes/frame-red.jm) is tried first. Next comes a file with the
// model's base name plus the colour in the skin's folder (skins/frame-blue.jm). A skin without a
// colour gives the plain model.
TEST_F(ModelTest, LoadForSkinTriesTheVariantThenTheSkinFolder) {
  std::string mesh = "JM1\n" + triangle_mesh("8 1 1 1 1 3 1");
  add("bikes/frame.jm", mesh);
  add("bikes/frame-red.jm", mesh);
  add("skins/frame-blue.jm", mesh);
  Model* red = model_load_for_skin("@bikes/frame.jm", "@skins/bike-red-1.png", true);
  ASSERT_NE(red, nullptr);
  EXPECT_STREQ(red->name, "@bikes/frame-red.jm");
  Model* blue = model_load_for_skin("@bikes/frame.jm", "@skins/bike-blue-1.png", true);
  ASSERT_NE(blue, nullptr);
  EXPECT_STREQ(blue->name, "@skins/frame-blue.jm");
  Model* plain = model_load_for_skin("@bikes/frame.jm", "@skins/plain.png", true);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name, "@bikes/frame.jm");
  // A null skin returns the same cached plain model.
  EXPECT_EQ(model_load_for_skin("@bikes/frame.jm", nullptr, false), plain);

  struct Case {
    const char* model;
    const char* skin;
    const char* message;
  };
  // A skin with no folder only tries the variant beside the model, so its message names one file.
  const Case failures[] = {
      {"@bikes/frame.jm", "@skins/bike-green-1.png",
       "Warning: Can't load @bikes/frame-green.jm or @skins/frame-green.jm"},
      {"@bikes/frame.jm", "bike-green-1.png", "Warning: Can't load @bikes/frame-green.jm"},
      {"@bikes/none.jm", nullptr, "Warning: Can't load @bikes/none.jm"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.message);
    message_history_clear(message_history);
    // With warn false a failed load logs nothing. With warn true it names each file that was
    // tried.
    EXPECT_EQ(model_load_for_skin(c.model, c.skin, false), nullptr);
    EXPECT_EQ(message_history_line(message_history, 0)[0], 0);  // quiet without warn
    EXPECT_EQ(model_load_for_skin(c.model, c.skin, true), nullptr);
    EXPECT_TRUE(message_seen(c.message)) << message_history_line(message_history, 0);
  }
}

TEST_F(ModelTest, MapsComeFromTheTextureThenTheVariantThenTheModel) {
  const std::string ppm = "P3\n1 1\n255\n0 0 0\n";
  // Map files use "_norm" and "_spec" suffixes and may have a different extension from the
  // texture. Every one of them holds the same 1x1 PPM.
  for (const char* name : {"skins/bike-red-1_norm.png", "bikes/frame-red_spec.ppm",
                           "bikes/frame_norm.seq", "bikes/frame_spec.png", "rock_norm-repeat.ppm"})
    add(name, ppm);
  struct Case {
    const char* texture;
    const char* model;
    const char* normal;  // expected names, nullptr = none
    const char* specular;
  };
  // The red case finds the texture's own normal map but takes its specular map from the variant
  // frame-red. The blue case has no maps of its own and no variant maps, so it falls back to the
  // model's maps. For "rock-repeat.png" the suffix goes in front of "-repeat".
  const Case cases[] = {
      {"@skins/bike-red-1.png", "@bikes/frame.jm", "@skins/bike-red-1_norm.png",
       "@bikes/frame-red_spec.ppm"},
      {"@skins/bike-blue-1.png", "@bikes/frame.jm", "@bikes/frame_norm.seq",
       "@bikes/frame_spec.png"},
      {"@rock-repeat.png", "@nothing.jm", "@rock_norm-repeat.ppm", nullptr},
      {"@plain.png", "@nothing.jm", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texture);
    // Both outputs start at 99, so the cases that expect none prove that 0 is actually written.
    uint32_t normal = 99, specular = 99;
    model_maps_for_texture(c.texture, c.model, &normal, &specular);
    EXPECT_EQ(normal, c.normal ? texture_load(c.normal) : 0u);
    EXPECT_EQ(specular, c.specular ? texture_load(c.specular) : 0u);
    if (c.normal) {
      // This makes sure the equality above is not just 0 equal to 0.
      EXPECT_NE(normal, 0u);
    }
  }
}

// ---------------------------------------------------------------- POV-Ray

TEST_F(ModelTest, PovRayMesh2Text) {
  // The third vertex has normal (0,1,0) and v 0.25. The output shows the stored uvs, already
  // flipped to 0.75.
  Model* m = read_text(
      "JM1\n4 1 1 1 1 3 1\n"
      "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 2 0 0 1 0 0 0.25\n0 1 2\n");
  ASSERT_NE(m, nullptr);
  std::string path = data.file("out.pov");
  DataFile* f = data_open_path(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(model_export_pov(&m->meshes[0], f));
  data_close(f);
  // Every block gives its count followed by comma-separated entries, with no comma after the last
  // one. Numbers are printed with six decimals.
  EXPECT_EQ(read_file(path),
            "mesh2 {\n"
            "\tvertex_vectors {\n\t\t3\n"
            "\t\t<0.000000,0.000000,0.000000>,\n"
            "\t\t<1.000000,0.000000,0.000000>,\n"
            "\t\t<0.000000,2.000000,0.000000>\n"
            "\t}\n"
            "\tnormal_vectors {\n\t\t3\n"
            "\t\t<0.000000,0.000000,1.000000>,\n"
            "\t\t<0.000000,0.000000,1.000000>,\n"
            "\t\t<0.000000,1.000000,0.000000>\n"
            "\t}\n"
            "\tuv_vectors {\n\t\t3\n"
            "\t\t<0.000000,1.000000>,\n"
            "\t\t<1.000000,1.000000>,\n"
            "\t\t<0.000000,0.750000>\n"
            "\t}\n"
            "\tface_indices {\n\t\t1\n"
            "\t\t<0,1,2>\n"
            "\t}\n"
            "}\n");
  model_free(m);
}
