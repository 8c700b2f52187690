// The in-process GL context of the GL tests.
#include "tests/gl_context.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "render/gl.h"
#include "render/gl_texture.h"
#include "render/shaders.h"
#include "render/texture.h"
#include "tests/x_session.h"

namespace {

struct Context {
  XServer x;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::string why;  // why there is no context
  bool skip = false;
};

std::unique_ptr<Context> context;

// The display is opened while DISPLAY names the test's X server; the
// variable is put back at once so that nothing else in the test program
// follows it.
bool open_video(Context* c) {
  std::string old_display;
  bool had_display = false;
  if (const char* d = getenv("DISPLAY")) {
    had_display = true;
    old_display = d;
  }
  setenv("DISPLAY", c->x.display.c_str(), 1);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (!ok) c->why = std::string("SDL video: ") + SDL_GetError();
  if (had_display)
    setenv("DISPLAY", old_display.c_str(), 1);
  else
    unsetenv("DISPLAY");
  return ok;
}

bool open_context(Context* c) {
  c->window = nullptr;
  c->gl = nullptr;
  if (!xvfb_available()) {
    c->skip = true;
    c->why = "Xvfb is not installed (scripts/install-deps.sh)";
    return false;
  }
  if (c->x.pid < 0 && !c->x.start(320, 240, &c->why)) return false;
  if (!open_video(c)) return false;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  c->window = SDL_CreateWindow("gl test", 0, 0, GL_TEST_SIZE, GL_TEST_SIZE, SDL_WINDOW_OPENGL);
  if (!c->window) {
    c->why = std::string("window: ") + SDL_GetError();
    return false;
  }
  c->gl = SDL_GL_CreateContext(c->window);
  if (!c->gl) {
    c->why = std::string("GL context: ") + SDL_GetError();
    return false;
  }
  if (SDL_GL_MakeCurrent(c->window, c->gl) != 0) {
    c->why = std::string("make current: ") + SDL_GetError();
    return false;
  }
  return true;
}

}  // namespace

// One context for the whole test program, kept until exit: closing it would
// unload the GL driver, whose own never-freed allocations the leak checker
// would then blame on us. When something else shut SDL's video down in
// between, the context is opened again on the same X server.
void GlTest::SetUpTestSuite() {
  if (!context) context = std::make_unique<Context>();
  bool alive = context->gl && SDL_WasInit(SDL_INIT_VIDEO);
  if (!alive && !context->skip) open_context(context.get());
}

void GlTest::TearDownTestSuite() {}

bool gl_test_context_enter(bool* skip, std::string* why) {
  GlTest::SetUpTestSuite();
  *skip = context->skip;
  *why = context->why;
  if (context->skip || !context->gl) return false;
  if (SDL_GL_MakeCurrent(context->window, context->gl) != 0) {
    *why = std::string("make current: ") + SDL_GetError();
    return false;
  }
  gl_detect();
  gl_texture_bindings_reset();
  return true;
}

void GlTest::SetUp() {
  ASSERT_TRUE(context);
  if (context->skip) GTEST_SKIP() << context->why;
  ASSERT_TRUE(context->gl) << context->why;
  ASSERT_EQ(SDL_GL_MakeCurrent(context->window, context->gl), 0);
  gl_detect();
  gl_texture_bindings_reset();
  gl_error();
}

void GlTest::TearDown() {
  if (!context || !context->gl) return;
  shaders_free();
  texture_set_upload_ops(nullptr);
  glUseProgramObjectARB(0);
  gl_active_texture(0);
}

std::vector<uint8_t> GlTest::read_pixels() {
  std::vector<uint8_t> rgba((size_t)GL_TEST_SIZE * GL_TEST_SIZE * 4);
  glFinish();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GL_TEST_SIZE, GL_TEST_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

void GlTest::pixel(int x, int y, uint8_t rgba[4]) {
  glFinish();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void GlTest::save_frame(const char* name) {
  const char* dir = getenv("RT_GL_TEST_SHOTS");
  if (!dir || !*dir) return;
  std::string path = std::string(dir) + "/" + name + ".png";
  EXPECT_TRUE(gl_write_png(path.c_str(), GL_TEST_SIZE, GL_TEST_SIZE)) << path;
}

uint32_t GlTest::gl_error() {
  GLenum first = glGetError();
  for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++) {
  }
  return first;
}
