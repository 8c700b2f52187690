// Models drawn for real: a child process opens a GL window on an Xvfb of its
// own (Mesa's software GL), draws models with the fixed-function path and
// reads each frame back; the test then looks at where the pixels landed and
// what colour they have. Placement and rotation, CPU skinning, vertex arrays
// against immediate mode, the reflective pass with its CPU environment
// coordinates, self-lit meshes, display lists and the render statistics.
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/program.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/render_stats.h"
#include "tests/test_helpers.h"
#include "tests/x_session.h"

namespace {

constexpr int SIZE = 64;
const char* const FRAMES[] = {"placed",       "skinned",       "skinned_immediate", "opaque_pass",
                              "reflect_left", "reflect_right", "self_lit"};
constexpr int FRAME_COUNT = sizeof FRAMES / sizeof FRAMES[0];

Model* read_text(const std::string& text) {
  DataFile* f = data_open_memory(text.data(), text.size(), false, false);
  Model* m = model_read(f, "draw.jm");
  data_close(f);
  if (m) model_compile_lists(m);
  return m;
}

// A right triangle with its corner at the origin, legs of 1 along x and y,
// facing +z, as a mesh header and body.
std::string triangle(const std::string& header, const char* weights = "") {
  return header + "\n0 0 0 0 0 1 0 0" + weights + "\n1 0 0 0 0 1 1 0" + weights +
         "\n0 1 0 0 0 1 0 1" + weights + "\n0 1 2\n";
}

void begin_frame() {
  glViewport(0, 0, SIZE, SIZE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-2, 2, -2, 2, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glColor4f(1, 1, 1, 1);
}

void end_frame(const std::string& dir, int index, FILE* facts) {
  std::vector<uint8_t> rgb(SIZE * SIZE * 3);
  gl_read_rgb(SIZE, SIZE, rgb.data());
  write_file(dir + "/" + FRAMES[index] + ".rgb", std::string(rgb.begin(), rgb.end()));
  gl_write_png((dir + "/" + FRAMES[index] + ".png").c_str(), SIZE, SIZE);
  fprintf(facts, "frame %s\n", FRAMES[index]);
}

// The child: everything GL happens here; facts go to dir/facts.
int draw_everything(const std::string& dir) {
  FILE* facts = fopen((dir + "/facts").c_str(), "w");
  if (!facts) return 2;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 3;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("models", 0, 0, SIZE, SIZE, SDL_WINDOW_OPENGL);
  if (!window) return 4;
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) return 5;
  gl_detect();
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float half_turn_z[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  const float eye[3] = {0, 0, 5};

  Model* rigid = read_text("JM1\n" + triangle("8 1 1 1 1 3 1"));
  Model* skinned = read_text("JM2 1 one\n" + triangle("8 1 1 1 1 3 1", " 1"));
  Model* shiny = read_text("JM1\n" + triangle("8 1 1 1 1 3 1") + triangle("-1 0.5 1 1 1 3 1"));
  Model* glowing = read_text("JM1\n" + triangle("-2 1 0 1 0 3 1"));
  if (!rigid || !skinned || !shiny || !glowing) return 6;
  fprintf(facts, "lists %u %u %u %u\n", rigid->meshes[0].display_list,
          skinned->meshes[0].display_list, shiny->meshes[0].display_list,
          shiny->meshes[1].display_list);

  // Lower left as it is; upper right turned half about z.
  begin_frame();
  render_stats_reset();
  const float lower_left[3] = {-1.5f, -1.5f, 0}, upper_right[3] = {1.5f, 1.5f, 0};
  model_draw(rigid, eye, lower_left, identity, nullptr, nullptr);
  model_draw(rigid, eye, upper_right, half_turn_z, nullptr, nullptr);
  fprintf(facts, "stats %d %d\n", render_stats.model_vertices, render_stats.model_triangles);
  end_frame(dir, 0, facts);

  // The one bone moves the triangle from the lower left to the upper right.
  const float centre[1][3] = {{0, 0, 0}}, move[1][3] = {{2.5f, 2.5f, 0}};
  const float turn[1][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  ModelBones bones = {1, centre, move, turn};
  const float corner[3] = {-1.5f, -1.5f, 0};
  for (int immediate = 0; immediate < 2; immediate++) {
    run_options.no_vertex_arrays = immediate == 1;
    begin_frame();
    model_draw(skinned, eye, corner, identity, nullptr, &bones);
    end_frame(dir, 1 + immediate, facts);
  }
  run_options.no_vertex_arrays = false;

  // The opaque pass stops at the reflective mesh; the reflective pass reads
  // a two-colour environment map (red for u < 0.5, blue above).
  begin_frame();
  model_draw(shiny, eye, corner, identity, nullptr, nullptr);
  end_frame(dir, 3, facts);
  GLuint env_texture;
  glGenTextures(1, &env_texture);
  glBindTexture(GL_TEXTURE_2D, env_texture);
  const uint8_t env_pixels[] = {255, 0, 0, 0, 0, 255};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, env_pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  ModelTextures env = {env_texture, 0, 0};
  // Seen from the left the view reflects to the right (+x: u above 0.5).
  const float eye_left[3] = {-6, 0, 5}, eye_right[3] = {6, 0, 5};
  for (int side = 0; side < 2; side++) {
    begin_frame();
    model_draw_reflective(shiny, side ? eye_right : eye_left, corner, identity, identity, &env,
                          nullptr);
    end_frame(dir, 4 + side, facts);
  }
  glDisable(GL_TEXTURE_2D);

  // A self-lit mesh glows in its colour where a lit one stays dark.
  begin_frame();
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  const float dark[4] = {0.05f, 0.05f, 0.05f, 1}, none[4] = {0, 0, 0, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, dark);
  glLightfv(GL_LIGHT0, GL_AMBIENT, none);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
  glLightfv(GL_LIGHT0, GL_SPECULAR, none);
  const float full[4] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, full);
  model_draw(glowing, eye, corner, identity, nullptr, nullptr);
  model_draw(rigid, eye, upper_right, half_turn_z, nullptr, nullptr);
  float after[4];
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, after);
  fprintf(facts, "ambient_after %.3f\n", after[0]);
  end_frame(dir, 6, facts);

  for (Model* m : {rigid, skinned, shiny, glowing}) model_free(m);
  fprintf(facts, "gl_errors %d\n", (int)glGetError());
  fclose(facts);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

struct Frame {
  std::vector<uint8_t> rgb;
  // Pixel (x, y) with y up, as GL draws it.
  const uint8_t* at(int x, int y) const { return &rgb[3 * ((SIZE - 1 - y) * SIZE + x)]; }
  // Lit pixels in the square [x0, x1) x [y0, y1) (y up).
  int lit(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        const uint8_t* p = at(x, y);
        n += p[0] + p[1] + p[2] > 30;
      }
    return n;
  }
};

}  // namespace

TEST(ModelDraw, DrawnFramesShowTheModelsWhereAndHowTheyShould) {
  if (!xvfb_available()) GTEST_SKIP() << "no Xvfb";
  XServer x;
  std::string why;
  ASSERT_TRUE(x.start(320, 240, &why)) << why;
  TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    _exit(draw_everything(dir.path));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(dir.file("facts"));
  std::string facts = read_file(dir.file("facts"));
  // Rigid meshes keep a display list; skinned and reflective ones do not
  // without shaders (their vertices change per draw).
  unsigned rigid_list, skinned_list, shiny_list, reflective_list;
  ASSERT_EQ(sscanf(facts.c_str(), "lists %u %u %u %u", &rigid_list, &skinned_list, &shiny_list,
                   &reflective_list),
            4);
  EXPECT_NE(rigid_list, 0u);
  EXPECT_NE(shiny_list, 0u);
  EXPECT_EQ(skinned_list, 0u);
  EXPECT_EQ(reflective_list, 0u);
  EXPECT_NE(facts.find("stats 6 2\n"), std::string::npos) << facts;
  EXPECT_NE(facts.find("ambient_after 0.050\n"), std::string::npos) << facts;
  EXPECT_NE(facts.find("gl_errors 0\n"), std::string::npos) << facts;

  Frame frames[FRAME_COUNT];
  for (int i = 0; i < FRAME_COUNT; i++) {
    std::string bytes = read_file(dir.file(std::string(FRAMES[i]) + ".rgb"));
    ASSERT_EQ(bytes.size(), (size_t)SIZE * SIZE * 3) << FRAMES[i];
    frames[i].rgb.assign(bytes.begin(), bytes.end());
    // Kept for a look at them.
    write_file(std::string("/tmp/rutmoto_model_") + FRAMES[i] + ".png",
               read_file(dir.file(std::string(FRAMES[i]) + ".png")));
  }
  const int h = SIZE / 2;
  // 16 pixels a unit: the triangle at (-1.5, -1.5) covers pixels 8..24 from
  // the lower left; turned half about z at (1.5, 1.5) it mirrors into the
  // upper right.
  const Frame& placed = frames[0];
  EXPECT_GT(placed.lit(8, 8, 24, 24), 100);
  EXPECT_GT(placed.lit(40, 40, 56, 56), 100);
  EXPECT_EQ(placed.lit(0, h, h, SIZE), 0);
  EXPECT_EQ(placed.lit(h, 0, SIZE, h), 0);
  EXPECT_EQ(placed.lit(10, 10, 11, 11), 1);  // inside, near the right angle
  EXPECT_EQ(placed.lit(22, 22, 23, 23), 0);  // beyond the hypotenuse
  EXPECT_EQ(placed.lit(53, 53, 54, 54), 1);  // the turned right angle
  EXPECT_EQ(placed.lit(41, 41, 42, 42), 0);
  // Skinned: moved by the bone to (1, 1), the rest place empty.
  const Frame& skinned = frames[1];
  EXPECT_EQ(skinned.lit(0, 0, h, h), 0);
  EXPECT_GT(skinned.lit(48, 48, 64, 64), 100);
  EXPECT_EQ(frames[2].rgb, skinned.rgb);  // immediate mode draws the same
  // The opaque pass draws the first mesh only: white, not tinted.
  const uint8_t* opaque = frames[3].at(10, 10);
  EXPECT_EQ(opaque[0] + opaque[1] + opaque[2], 3 * 255);
  // Reflective pass: colour times reflectivity 0.5 times the map's colour.
  const uint8_t* left = frames[4].at(10, 10);
  const uint8_t* right = frames[5].at(10, 10);
  EXPECT_NEAR(left[2], 128, 2);
  EXPECT_EQ(left[0], 0);
  EXPECT_NEAR(right[0], 128, 2);
  EXPECT_EQ(right[2], 0);
  EXPECT_EQ(frames[4].lit(h, h, SIZE, SIZE), 0);
  // Self-lit: green from its own colour; the lit white mesh beside it only
  // gets the dim scene ambient.
  const uint8_t* glow = frames[6].at(10, 10);
  const uint8_t* dim = frames[6].at(53, 53);
  EXPECT_GT(glow[1], 200);
  EXPECT_LT(glow[0], 20);
  EXPECT_LT(dim[1], 30);
  EXPECT_GT(dim[1], 5);
}
