// The seven shader programs on Mesa's software GL: they build, the slot
// switch counts only real changes, the bone and environment uploads land in
// the right programs, "lit" and "terrain" compute the lighting and fog of a
// hand-worked pixel, a broken source turns everything off with the driver's
// message, and masked extensions keep the programs unbuilt.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/config.h"
#include "core/files.h"
#include "render/gl.h"
#include "render/gl_texture.h"
#include "render/model.h"
#include "render/render_stats.h"
#include "render/shaders.h"
#include "tests/gl_context.h"
#include "tests/test_helpers.h"

namespace {

using GlShaders = GlTest;

GLint uniform_int(int32_t slot, const char* name) {
  GLint value = -12345;
  GLint at = glGetUniformLocationARB(program_handle(slot), name);
  EXPECT_GE(at, 0) << name << " in slot " << slot;
  if (at >= 0) glGetUniformivARB(program_handle(slot), at, &value);
  return value;
}

void uniform_floats(int32_t slot, const char* name, float* out) {
  GLint at = glGetUniformLocationARB(program_handle(slot), name);
  ASSERT_GE(at, 0) << name << " in slot " << slot;
  glGetUniformfvARB(program_handle(slot), at, out);
}

GLuint gl_current_program() {
  GLint p = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &p);
  return (GLuint)p;
}

TEST_F(GlShaders, AllSevenProgramsLinkAndTheirSamplersAreBound) {
  ASSERT_TRUE(gl_info.fragment_shader && gl_info.vertex_shader) << gl_info.extensions;
  LogCapture log;
  ASSERT_TRUE(shaders_build()) << log.text();
  for (int32_t slot = 1; slot < PROGRAM_SLOTS; slot++) {
    ASSERT_NE(program_handle(slot), 0u) << slot;
    GLint linked = 0;
    glGetObjectParameterivARB(program_handle(slot), GL_OBJECT_LINK_STATUS_ARB, &linked);
    EXPECT_TRUE(linked) << slot;
    EXPECT_EQ(uniform_int(slot, "tex"), 0) << slot;
  }
  EXPECT_EQ(program_handle(0), 0u);
  for (int32_t slot : {3, 4, 5, 7}) EXPECT_EQ(uniform_int(slot, "nmap"), 1) << slot;
  for (int32_t slot : {5, 7}) EXPECT_EQ(uniform_int(slot, "smap"), 2) << slot;
  EXPECT_EQ(uniform_int(6, "base"), 1);
  EXPECT_EQ(current_program(), 0);
  EXPECT_EQ(gl_current_program(), 0u);
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlShaders, UseProgramSwitchesOnlyWhenTheSlotChanges) {
  ASSERT_TRUE(shaders_build());
  struct Step {
    int32_t slot;
    int32_t switches;  // counted so far
  };
  const Step steps[] = {{0, 0}, {1, 1}, {1, 1}, {7, 2}, {7, 2},
                        {0, 3}, {0, 3}, {3, 4}, {8, 4}, {-1, 4}};
  render_stats_reset();
  for (const Step& s : steps) {
    int32_t before = current_program();
    use_program(s.slot);
    EXPECT_EQ(render_stats.program_switches, s.switches) << "after slot " << s.slot;
    int32_t now = s.slot >= 0 && s.slot < PROGRAM_SLOTS ? s.slot : before;
    EXPECT_EQ(current_program(), now);
    EXPECT_EQ(gl_current_program(), program_handle(now)) << "slot " << s.slot;
  }
}

const float CENTRES[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
const float TRANSLATIONS[3][3] = {{-1, -2, -3}, {0.5f, 0.25f, 0.125f}, {10, 20, 30}};
// Row-major rotations, deliberately not symmetric.
const float ROTATIONS[3][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};

TEST_F(GlShaders, SetBonesUploadsTheArraysToTheCurrentProgram) {
  ASSERT_TRUE(shaders_build());
  use_program(PROGRAM_NORM_SPEC_LIT);
  set_bones(3, CENTRES, TRANSLATIONS, ROTATIONS);
  EXPECT_EQ(uniform_int(PROGRAM_NORM_SPEC_LIT, "nbones"), 3);
  for (int b = 0; b < 3; b++) {
    float c[3], t[3], r[9];
    std::string i = "[" + std::to_string(b) + "]";
    uniform_floats(PROGRAM_NORM_SPEC_LIT, ("bone_c" + i).c_str(), c);
    uniform_floats(PROGRAM_NORM_SPEC_LIT, ("bone_t" + i).c_str(), t);
    uniform_floats(PROGRAM_NORM_SPEC_LIT, ("bone_r" + i).c_str(), r);
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(c[k], CENTRES[b][k]) << b;
      EXPECT_EQ(t[k], TRANSLATIONS[b][k]) << b;
    }
    // GL hands matrices back by columns: element (row, col) is r[col * 3 + row].
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 3; col++)
        EXPECT_EQ(r[col * 3 + row], ROTATIONS[b][row * 3 + col]) << b << " " << row << col;
  }
  // Another program keeps its own (unset) bones.
  EXPECT_EQ(uniform_int(PROGRAM_LIT, "nbones"), 0);
}

TEST_F(GlShaders, SetBonesWithNoBonesSetsOnlyTheCount) {
  ASSERT_TRUE(shaders_build());
  use_program(PROGRAM_LIT);
  set_bones(3, CENTRES, TRANSLATIONS, ROTATIONS);
  const float other[3][3] = {{99, 99, 99}, {99, 99, 99}, {99, 99, 99}};
  const float other_r[3][9] = {};
  set_bones(0, other, other, other_r);
  EXPECT_EQ(uniform_int(PROGRAM_LIT, "nbones"), 0);
  float c[3];
  uniform_floats(PROGRAM_LIT, "bone_c[1]", c);
  EXPECT_EQ(c[0], 4);
  EXPECT_EQ(c[2], 6);
  // Slot 0 has no uniforms: nothing happens there.
  use_program(PROGRAM_FIXED);
  set_bones(2, CENTRES, TRANSLATIONS, ROTATIONS);
  EXPECT_EQ(gl_error(), 0u);
}

// A skinned rider followed by rigid bike parts with the same program: the
// rigid meshes must not be moved by the rider's bones.
TEST_F(GlShaders, ARigidMeshAfterASkinnedOneIsDrawnWithoutBones) {
  ASSERT_TRUE(shaders_build());
  bool was_on = gl_switches.shaders_on;
  gl_switches.shaders_on = true;
  const std::string corners =
      "\n0 0 0 0 0 1 0 0{w}\n1 0 0 0 0 1 1 0{w}\n0 1 0 0 0 1 0 1{w}\n0 1 2\n";
  auto text = [&](const char* head, const char* weights) {
    std::string body = corners;
    for (size_t at; (at = body.find("{w}")) != std::string::npos;) body.replace(at, 3, weights);
    return std::string(head) + "8 1 1 1 1 3 1" + body;
  };
  auto read = [](const std::string& t) {
    DataFile* f = data_open_memory(t.data(), t.size(), false, false);
    Model* m = model_read(f, "bones.jm");
    data_close(f);
    return m;
  };
  Model* skinned = read(text("JM2 1 one\n", " 1"));
  Model* rigid = read(text("JM1\n", ""));
  ASSERT_TRUE(skinned && rigid);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, at[3] = {0, 0, 0}, eye[3] = {0, 0, 5};
  ModelBones bones = {3, CENTRES, TRANSLATIONS, ROTATIONS};
  use_program(PROGRAM_LIT);
  model_draw(skinned, eye, at, identity, nullptr, &bones);
  EXPECT_EQ(uniform_int(PROGRAM_LIT, "nbones"), 3);
  model_draw(rigid, eye, at, identity, nullptr, nullptr);
  EXPECT_EQ(uniform_int(PROGRAM_LIT, "nbones"), 0);
  // And the skinned one gets its bones again.
  model_draw(skinned, eye, at, identity, nullptr, &bones);
  EXPECT_EQ(uniform_int(PROGRAM_LIT, "nbones"), 3);
  model_free(skinned);
  model_free(rigid);
  use_program(PROGRAM_FIXED);
  gl_switches.shaders_on = was_on;
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlShaders, SetEnvMatrixUploadsTheTransposeToBothEnvironmentPrograms) {
  ASSERT_TRUE(shaders_build());
  use_program(PROGRAM_TERRAIN);
  const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // row-major
  render_stats_reset();
  set_env_matrix(m);
  for (int32_t slot : {PROGRAM_ENV, PROGRAM_NORM_ENV}) {
    float e[9];
    uniform_floats(slot, "envmat", e);
    // envmat(row, col) = m(col, row); GL returns (row, col) at col * 3 + row.
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 3; col++)
        EXPECT_EQ(e[col * 3 + row], m[col * 3 + row]) << slot << " " << row << col;
  }
  EXPECT_EQ(current_program(), PROGRAM_FIXED);
  EXPECT_EQ(gl_current_program(), 0u);
  EXPECT_EQ(render_stats.program_switches, 3);  // terrain -> env -> norm_env -> fixed
}

// ---------------------------------------------------------------- computed pixels

// A 1x1 texture of one colour on a unit.
GLuint solid_texture(int unit, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const uint8_t px[4] = {r, g, b, a};
  GLuint id = 0;
  glGenTextures(1, &id);
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glActiveTexture(GL_TEXTURE0);
  gl_texture_bindings_reset();
  return id;
}

struct Vec {
  double x, y, z;
};
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec scaled(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec unit(Vec a) { return scaled(a, 1 / std::sqrt(dot(a, a))); }

// The scene: an orthographic view of x, y in -1..1 and eye z from 0 to -2; a
// quad at eye z = -1 facing the eye (normal +z), depth 0.5.
const float LIGHT_POS[4] = {0, 0.6f, 0.8f, 0};
const float LIGHT_AMBIENT[4] = {0.25f, 0.25f, 0.25f, 1};
const float LIGHT_DIFFUSE[4] = {1, 1, 1, 1};
const float LIGHT_SPECULAR[4] = {1, 0.5f, 0, 1};
const float MAT_AMBIENT[4] = {0.2f, 0.2f, 0.2f, 1};
const float MAT_DIFFUSE[4] = {0.8f, 0.6f, 0.4f, 1};
const float MAT_SPECULAR[4] = {0.5f, 0.5f, 0.5f, 1};
const float SHININESS = 8;
const float MODEL_AMBIENT[4] = {0.2f, 0.2f, 0.2f, 1};
const float FOG_COLOUR[4] = {0, 0, 1, 1};
const float FOG_DENSITY = 0.5f;

void set_scene() {
  glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, 0, 2);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, LIGHT_POS);
  glLightfv(GL_LIGHT0, GL_AMBIENT, LIGHT_AMBIENT);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, LIGHT_DIFFUSE);
  glLightfv(GL_LIGHT0, GL_SPECULAR, LIGHT_SPECULAR);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, MODEL_AMBIENT);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, MAT_AMBIENT);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, MAT_DIFFUSE);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, MAT_SPECULAR);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, SHININESS);
  glFogfv(GL_FOG_COLOR, FOG_COLOUR);
  glFogf(GL_FOG_DENSITY, FOG_DENSITY);
}

void draw_quad() {
  glBegin(GL_QUADS);
  glNormal3f(0, 0, 1);
  glMultiTexCoord3f(GL_TEXTURE1, 1, 0, 0);  // tangent
  glTexCoord2f(0.5f, 0.5f);
  glVertex3f(-1, -1, -1);
  glVertex3f(1, -1, -1);
  glVertex3f(1, 1, -1);
  glVertex3f(-1, 1, -1);
  glEnd();
}

// The hand-worked colour at the pixel (px, py): normal n (eye space), the
// picture's colour tex, lit fraction len, light-model ambient on or off, and
// the specular colour and exponent.
struct Expected {
  Vec n;
  double tex[3];
  double len;
  bool model_ambient;
  double spec[3];
  double exponent;
};

void expected_colour(const Expected& e, int px, int py, double out[3]) {
  Vec viewer = {(px + 0.5) / GL_TEST_SIZE * 2 - 1, (py + 0.5) / GL_TEST_SIZE * 2 - 1, -1};
  Vec l = unit({LIGHT_POS[0], LIGHT_POS[1], LIGHT_POS[2]});
  Vec v = unit(viewer);
  Vec r = {v.x - 2 * dot(e.n, v) * e.n.x, v.y - 2 * dot(e.n, v) * e.n.y,
           v.z - 2 * dot(e.n, v) * e.n.z};
  double ndl = dot(e.n, l), rdl = std::max(dot(r, l), 0.0);
  if (ndl < 0) ndl = rdl = 0;
  double fog = std::exp(-FOG_DENSITY * 0.5);  // depth 0.5, w 1
  for (int c = 0; c < 3; c++) {
    double ambient = MAT_AMBIENT[c] * LIGHT_AMBIENT[c] +
                     (e.model_ambient ? MODEL_AMBIENT[c] * MAT_AMBIENT[c] : 0);
    double colour = (ambient + MAT_DIFFUSE[c] * LIGHT_DIFFUSE[c] * ndl * e.len) * e.tex[c] +
                    e.spec[c] * std::pow(rdl, e.exponent) * e.len;
    out[c] = (fog * colour + (1 - fog) * FOG_COLOUR[c]) * 255;
  }
}

void expect_pixel_near(int px, int py, const double want[3]) {
  uint8_t got[4];
  GlTest::pixel(px, py, got);
  for (int c = 0; c < 3; c++)
    EXPECT_NEAR(got[c], want[c], 2.5) << "channel " << c << " at " << px << "," << py;
}

// The worked colour at (p, p) for each p; then the colour, normal and
// specular maps go.
void expect_lit_diagonal(const Expected& e, std::initializer_list<int> places,
                         const GLuint maps[3]) {
  for (int p : places) {
    double want[3];
    expected_colour(e, p, p, want);
    expect_pixel_near(p, p, want);
  }
  glDeleteTextures(3, maps);
}

TEST_F(GlShaders, LitComputesLightingSpecularAndFogOfAPixel) {
  ASSERT_TRUE(shaders_build());
  set_scene();
  GLuint tex = solid_texture(0, 200, 150, 100, 255);
  use_program(PROGRAM_LIT);
  set_bones(0, nullptr, nullptr, nullptr);
  draw_quad();
  use_program(PROGRAM_FIXED);
  save_frame("lit");
  Expected e = {{0, 0, 1}, {200 / 255.0, 150 / 255.0, 100 / 255.0}, 1, true, {}, SHININESS};
  for (int c = 0; c < 3; c++) e.spec[c] = MAT_SPECULAR[c] * LIGHT_SPECULAR[c];
  for (int p : {8, 32, 55}) {
    double want[3];
    expected_colour(e, p, p, want);
    expect_pixel_near(p, p, want);
  }
  glDeleteTextures(1, &tex);
  EXPECT_EQ(gl_error(), 0u);
}

TEST_F(GlShaders, TerrainLightsByTheNormalMapAndItsLitFraction) {
  ASSERT_TRUE(shaders_build());
  set_scene();
  // Normal map: x and z from red and blue, green the lit fraction.
  const uint8_t NR = 128, NG = 192, NB = 242;  // tilted towards the light
  GLuint tex = solid_texture(0, 200, 150, 100, 255);
  GLuint nmap = solid_texture(1, NR, NG, NB, 255);
  GLuint smap = solid_texture(2, 160, 8, 0, 255);
  use_program(PROGRAM_TERRAIN);
  draw_quad();
  use_program(PROGRAM_FIXED);
  double x = NR / 255.0 * 2 - 1, z = NB / 255.0 * 2 - 1;
  Expected e = {unit({x, std::sqrt(1 - x * x - z * z), z}),
                {200 / 255.0, 150 / 255.0, 100 / 255.0},
                NG / 255.0,
                false,
                {},
                8 / 255.0 * 128 + 0.125};
  for (int c = 0; c < 3; c++) e.spec[c] = 160 / 255.0 * LIGHT_SPECULAR[c];
  const GLuint maps[3] = {tex, nmap, smap};
  expect_lit_diagonal(e, {8, 40}, maps);
  EXPECT_EQ(gl_error(), 0u);
}

// Normal-mapped lighting: the quad's frame is tangent +x, bitangent +y,
// normal +z, so the map's sample is the eye-space normal itself.
struct NormalMapCase {
  int32_t slot;
  uint8_t nmap[3];
  uint8_t smap[4];  // "norm_spec_lit" only
};

const NormalMapCase NORMAL_MAP_CASES[] = {
    {PROGRAM_NORM_LIT, {128, 128, 255}, {}},
    {PROGRAM_NORM_LIT, {128, 200, 230}, {}},
    {PROGRAM_NORM_SPEC_LIT, {128, 200, 230}, {255, 128, 64, 20}},
    {PROGRAM_NORM_SPEC_LIT, {100, 160, 240}, {200, 255, 255, 255}},  // material shininess
};

TEST_F(GlShaders, NormalMappedProgramsLightByTheMapAndTheSpecularMap) {
  ASSERT_TRUE(shaders_build());
  for (const NormalMapCase& k : NORMAL_MAP_CASES) {
    SCOPED_TRACE(testing::Message() << "slot " << k.slot << " nmap " << (int)k.nmap[1]);
    set_scene();
    GLuint tex = solid_texture(0, 200, 150, 100, 255);
    GLuint nmap = solid_texture(1, k.nmap[0], k.nmap[1], k.nmap[2], 255);
    GLuint smap = solid_texture(2, k.smap[0], k.smap[1], k.smap[2], k.smap[3]);
    use_program(k.slot);
    draw_quad();
    use_program(PROGRAM_FIXED);
    Expected e = {
        unit({k.nmap[0] / 255.0 * 2 - 1, k.nmap[1] / 255.0 * 2 - 1, k.nmap[2] / 255.0 * 2 - 1}),
        {200 / 255.0, 150 / 255.0, 100 / 255.0},
        1,
        true,
        {},
        SHININESS};
    bool spec_map = k.slot == PROGRAM_NORM_SPEC_LIT;
    if (spec_map && k.smap[3] < 255) e.exponent = k.smap[3] / 255.0 * 128 + 0.125;
    for (int c = 0; c < 3; c++)
      e.spec[c] = (spec_map ? k.smap[c] / 255.0 : MAT_SPECULAR[c]) * LIGHT_SPECULAR[c];
    const GLuint maps[3] = {tex, nmap, smap};
    expect_lit_diagonal(e, {10, 40}, maps);
  }
  EXPECT_EQ(gl_error(), 0u);
}

// Skinning: a strip from x 0..0.4 around y 0, bound half to bone 2 and half
// to bone 2 again through another index slot, turned a quarter about z
// around the centre (0.1, 0, 0) and moved to (0.5, 0.7): it lands at x
// 0.4..0.6, y 0.6..1 (turned the other way it would be at y 0.4..0.8), and
// nothing stays where the vertices say.
TEST_F(GlShaders, SkinnedVerticesFollowTheirBones) {
  ASSERT_TRUE(shaders_build());
  set_scene();
  GLuint tex = solid_texture(0, 255, 255, 255, 255);
  const float centres[3][3] = {{9, 9, 9}, {9, 9, 9}, {0.1f, 0, 0}};
  const float moves[3][3] = {{-9, 0, 0}, {-9, 0, 0}, {0.5f, 0.7f, 0}};
  const float turns[3][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1},
                             {1, 0, 0, 0, 1, 0, 0, 0, 1},
                             {0, -1, 0, 1, 0, 0, 0, 0, 1}};  // (x, y) -> (-y, x)
  use_program(PROGRAM_LIT);
  set_bones(3, centres, moves, turns);
  glBegin(GL_QUADS);
  glNormal3f(0, 0, 1);
  glTexCoord2f(0.5f, 0.5f);
  glMultiTexCoord4f(GL_TEXTURE2, 0.5f, 0, 0, 0.5f);  // weights
  glMultiTexCoord4f(GL_TEXTURE3, 2, 0, 1, 2);        // bone indexes
  glVertex3f(0, -0.1f, -1);
  glVertex3f(0.4f, -0.1f, -1);
  glVertex3f(0.4f, 0.1f, -1);
  glVertex3f(0, 0.1f, -1);
  glEnd();
  use_program(PROGRAM_FIXED);
  save_frame("skinned");
  auto lit = [](int x, int y) {
    uint8_t px[4];
    GlTest::pixel(x, y, px);
    return px[0] + px[1] + px[2] > 60;
  };
  // Pixels x 44.8..51.2 and y 51.2..64 hold the moved strip.
  EXPECT_TRUE(lit(48, 62));
  EXPECT_TRUE(lit(46, 53));
  EXPECT_TRUE(lit(50, 58));
  EXPECT_FALSE(lit(42, 56));
  EXPECT_FALSE(lit(53, 56));
  EXPECT_FALSE(lit(48, 48));
  EXPECT_FALSE(lit(38, 32));  // where the unskinned strip would be
  glDeleteTextures(1, &tex);
  EXPECT_EQ(gl_error(), 0u);
}

// The polar environment map: an 8x8 map whose texels all differ, read where
// the reflected view vector turned by envmat points, times the vertex colour.
TEST_F(GlShaders, EnvReadsThePolarMapAtTheTurnedReflection) {
  ASSERT_TRUE(shaders_build());
  constexpr int N = 8;
  uint8_t map[N * N * 4];
  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++) {
      uint8_t* t = map + (j * N + i) * 4;
      t[0] = (uint8_t)(i * 32 + 8);
      t[1] = (uint8_t)(j * 32 + 8);
      t[2] = 200;
      t[3] = 255;
    }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, N, N, 0, GL_RGBA, GL_UNSIGNED_BYTE, map);
  gl_texture_bindings_reset();
  const double COLOUR[3] = {1, 0.5, 0.75};
  // Row-major m; the program turns by its transpose.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float z_up[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};  // transpose takes +z to +y
  for (const float* m : {identity, z_up}) {
    set_scene();
    set_env_matrix(m);
    use_program(PROGRAM_ENV);
    glColor3d(COLOUR[0], COLOUR[1], COLOUR[2]);
    draw_quad();
    use_program(PROGRAM_FIXED);
    save_frame(m == identity ? "env_identity" : "env_z_up");
    for (int p : {12, 26, 47}) {
      Vec v = unit({(p + 0.5) / GL_TEST_SIZE * 2 - 1, (p + 0.5) / GL_TEST_SIZE * 2 - 1, -1});
      Vec r = {v.x, v.y, -v.z};  // reflected about +z
      Vec t = unit({m[0] * r.x + m[3] * r.y + m[6] * r.z, m[1] * r.x + m[4] * r.y + m[7] * r.z,
                    m[2] * r.x + m[5] * r.y + m[8] * r.z});
      double h = std::sqrt(t.x * t.x + t.z * t.z);
      double a = std::acos(t.y) / (2 * M_PI);
      double s = (0.5 + t.x / h * a) * N, u = (0.5 + t.z / h * a) * N;
      ASSERT_GT(std::fabs(s - std::round(s)), 0.05) << "pick another pixel";
      ASSERT_GT(std::fabs(u - std::round(u)), 0.05) << "pick another pixel";
      const uint8_t* texel = map + ((int)u * N + (int)s) * 4;
      double want[3];
      for (int c = 0; c < 3; c++) want[c] = texel[c] * COLOUR[c];
      expect_pixel_near(p, p, want);
    }
  }
  glDeleteTextures(1, &tex);
  EXPECT_EQ(gl_error(), 0u);
}

// "terrain_normals": the detail normal (rgb as x, z, y; x negated) turned by
// the screen direction of s and carried by the base normal's frame, written
// as (x + 1) / 2, base green, (z + 1) / 2 and the detail alpha.
struct NormalsCase {
  uint8_t detail[4];
  uint8_t base[3];
  bool s_along_y;  // s grows up the screen (else to the right)
};

const NormalsCase NORMALS_CASES[] = {
    {{128, 128, 255, 77}, {128, 200, 128}, false},   // flat on flat
    {{200, 100, 230, 255}, {128, 90, 128}, false},   // tilted detail
    {{200, 100, 230, 255}, {128, 90, 128}, true},    // ... turned a quarter
    {{90, 170, 220, 10}, {190, 255, 100}, false},    // tilted base
    {{255, 128, 128, 255}, {128, 128, 128}, false},  // lying flat: clamped to 126/128
};

void expected_normal(const NormalsCase& k, double out[4]) {
  Vec d = {k.detail[0] / 255.0 * 2 - 1, k.detail[2] / 255.0 * 2 - 1, k.detail[1] / 255.0 * 2 - 1};
  d.x = -d.x;
  double mx = k.s_along_y ? 0 : 1, my = k.s_along_y ? -1 : 0;
  d = {mx * d.x - my * d.z, d.y, my * d.x + mx * d.z};
  Vec b = {k.base[0] / 255.0 * 2 - 1, 0, k.base[2] / 255.0 * 2 - 1};
  b.y = std::sqrt(std::max(1 - b.x * b.x - b.z * b.z, 0.0));
  Vec ax = unit({1 - b.x * b.x, -b.y * b.x, -b.z * b.x});
  Vec az = {ax.y * b.z - ax.z * b.y, ax.z * b.x - ax.x * b.z, ax.x * b.y - ax.y * b.x};
  Vec n = unit({d.x * ax.x + d.y * b.x + d.z * az.x, d.x * ax.y + d.y * b.y + d.z * az.y,
                d.x * ax.z + d.y * b.z + d.z * az.z});
  double h = std::sqrt(n.x * n.x + n.z * n.z);
  if (h > 126.0 / 128) n = {n.x * (126.0 / 128 / h), 0, n.z * (126.0 / 128 / h)};
  out[0] = (n.x + 1) / 2 * 255;
  out[1] = k.base[1];
  out[2] = (n.z + 1) / 2 * 255;
  out[3] = k.detail[3];
}

TEST_F(GlShaders, TerrainNormalsCarryTheDetailNormalByTheBaseFrame) {
  ASSERT_TRUE(shaders_build());
  for (const NormalsCase& k : NORMALS_CASES) {
    SCOPED_TRACE(testing::Message()
                 << (int)k.detail[0] << " " << (int)k.base[0] << " " << k.s_along_y);
    set_scene();
    GLuint tex = solid_texture(0, k.detail[0], k.detail[1], k.detail[2], k.detail[3]);
    GLuint base = solid_texture(1, k.base[0], k.base[1], k.base[2], 255);
    use_program(PROGRAM_TERRAIN_NORMALS);
    glBegin(GL_QUADS);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      glTexCoord2f((k.s_along_y ? c[1] : c[0]) + 1, 0);
      glVertex3f(c[0], c[1], -1);
    }
    glEnd();
    use_program(PROGRAM_FIXED);
    double want[4];
    expected_normal(k, want);
    uint8_t got[4];
    pixel(20, 30, got);
    // Tight: the clamp moves a lying normal by only two levels.
    for (int c = 0; c < 4; c++) EXPECT_NEAR(got[c], want[c], 1.2) << "channel " << c;
    GLuint ids[2] = {tex, base};
    glDeleteTextures(2, ids);
  }
  EXPECT_EQ(gl_error(), 0u);
}

// ---------------------------------------------------------------- failures and switches

struct BrokenSource {
  int32_t slot;
  bool fragment;
  const char* source;
  const char* logged;  // the start of the logged message
};

const BrokenSource BROKEN[] = {
    {PROGRAM_LIT, false, "#define MAX_BONE 10\nvoid main() { gl_Position = nothing; }\n",
     "vertex shader status for lit:\n"},
    {PROGRAM_NORM_LIT, true, "#define MAX_BONE 10\nvoid main() { gl_FragColor = vec4(1.0) }\n",
     "fragment shader status for norm_lit:\n"},
    {PROGRAM_TERRAIN, true, "#define MAX_BONE 10\nvoid helper() {}\n",
     "link status for terrain:\n"},
};

TEST_F(GlShaders, ABrokenSourceLogsTheDriverMessageAndDeletesEverything) {
  for (const BrokenSource& b : BROKEN) {
    SCOPED_TRACE(b.logged);
    LogCapture log;
    shaders_replace_source_for_tests(b.slot, b.fragment, b.source);
    bool built = shaders_build();
    shaders_replace_source_for_tests(b.slot, b.fragment, nullptr);
    EXPECT_FALSE(built);
    std::string text = log.text();
    size_t at = text.find(b.logged);
    ASSERT_NE(at, std::string::npos) << text;
    // The driver's own words follow the heading.
    EXPECT_GT(text.size(), at + strlen(b.logged) + 5) << text;
    for (int32_t slot = 0; slot < PROGRAM_SLOTS; slot++) EXPECT_EQ(program_handle(slot), 0u);
    EXPECT_EQ(current_program(), 0);
    // No shader or program object is left in the context.
    for (GLuint name = 1; name < 400; name++) {
      EXPECT_FALSE(glIsProgram(name)) << name;
      EXPECT_FALSE(glIsShader(name)) << name;
    }
    render_stats_reset();
    use_program(PROGRAM_LIT);
    EXPECT_EQ(current_program(), 0);
    EXPECT_EQ(render_stats.program_switches, 0);
  }
  // Restored sources build again.
  EXPECT_TRUE(shaders_build());
}

struct SwitchCase {
  const char* mask;  // RT_GL_MASK_EXTENSIONS
  int32_t use_shader;
  int32_t render_texture;
  bool built;  // programs built and on
  bool terrain;
};

const SwitchCase SWITCH_CASES[] = {
    {"", 1, RENDER_SHADERS_DIRECT, true, true},
    {"", 1, RENDER_HARDWARE_DIRECT, true, false},
    {"", 0, RENDER_SHADERS_DIRECT, false, false},
    {"GL_ARB_fragment_shader", 1, RENDER_SHADERS_COPY, false, false},
    {"GL_ARB_multitexture GL_EXT_framebuffer_object", 1, RENDER_SHADERS_COPY, false, false},
    // Only whole names mask.
    {"GL_ARB_fragment", 1, RENDER_SHADERS_COPY, true, true},
    {"GL_ARB_fragment_shaderX", 1, RENDER_SHADERS_COPY, true, true},
};

TEST_F(GlShaders, SettingsAndMaskedExtensionsDecideWhetherProgramsAreBuilt) {
  int32_t use_shader = settings.use_shader.index, method = settings.render_texture.index;
  for (const SwitchCase& c : SWITCH_CASES) {
    SCOPED_TRACE(std::string(c.mask) + " use_shader " + std::to_string(c.use_shader));
    ScopedEnv mask("RT_GL_MASK_EXTENSIONS", c.mask);
    gl_detect();
    settings.use_shader.index = c.use_shader;
    settings.render_texture.index = c.render_texture;
    int32_t calls = shaders_build_calls();
    gl_renderer_setup();
    EXPECT_EQ(shaders_build_calls() - calls, c.built ? 1 : 0);
    EXPECT_EQ(gl_switches.shaders_on, c.built);
    EXPECT_EQ(gl_switches.terrain_shaders, c.terrain);
    EXPECT_EQ(program_handle(PROGRAM_TERRAIN) != 0, c.built);
    EXPECT_EQ(texture_upload_ops(), gl_texture_ops());
    gl_renderer_shutdown();
    EXPECT_EQ(program_handle(PROGRAM_LIT), 0u);
  }
  settings.use_shader.index = use_shader;
  settings.render_texture.index = method;
  gl_detect();
}

TEST_F(GlShaders, MaskedExtensionsReadAsAbsentButTheRestStay) {
  ScopedEnv mask("RT_GL_MASK_EXTENSIONS", "GL_ARB_fragment_shader GL_EXT_framebuffer_object");
  gl_detect();
  EXPECT_FALSE(gl_info.fragment_shader);
  EXPECT_FALSE(gl_info.framebuffer_object);
  EXPECT_TRUE(gl_info.vertex_shader);
  EXPECT_TRUE(gl_info.multitexture);
  GlSwitches s = gl_decide_switches(gl_info, true, true, RENDER_SHADERS_DIRECT);
  EXPECT_FALSE(s.shaders_usable);
  EXPECT_FALSE(s.framebuffer_objects);
  EXPECT_FALSE(s.shaders_on);
}

// The rules alone, on made-up drivers.
TEST(GlSwitchRules, ShadersNeedTheFragmentExtensionAndFourUnits) {
  struct Case {
    bool fragment;
    int32_t units;
    bool fbo, use_shader, ground_mipmaps;
    int32_t method;
    bool usable, on, terrain;
  };
  const Case cases[] = {
      {true, 4, true, true, true, RENDER_SHADERS_COPY, true, true, true},
      {true, 3, true, true, true, RENDER_SHADERS_COPY, false, false, false},
      {false, 8, false, true, false, RENDER_SHADERS_DIRECT, false, false, false},
      {true, 8, false, false, true, RENDER_SHADERS_DIRECT, true, false, false},
      {true, 8, true, true, true, RENDER_SOFTWARE, true, true, false},
  };
  for (const Case& k : cases) {
    GlInfo info{};
    info.fragment_shader = k.fragment;
    info.texture_units = k.units;
    info.framebuffer_object = k.fbo;
    GlSwitches s = gl_decide_switches(info, k.use_shader, k.ground_mipmaps, k.method);
    EXPECT_EQ(s.shaders_usable, k.usable);
    EXPECT_EQ(s.shaders_on, k.on);
    EXPECT_EQ(s.terrain_shaders, k.terrain);
    EXPECT_EQ(s.framebuffer_objects, k.fbo);
    EXPECT_EQ(s.ground_mipmaps, k.ground_mipmaps);
  }
}

}  // namespace
