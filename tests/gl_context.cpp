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
  std::string old_display;
  bool had_display = false;
};

std::unique_ptr<Context> context;

bool open_context(Context* c) {
  if (!xvfb_available()) {
    c->skip = true;
    c->why = "Xvfb is not installed (scripts/install-deps.sh)";
    return false;
  }
  if (!c->x.start(320, 240, &c->why)) return false;
  if (const char* d = getenv("DISPLAY")) {
    c->had_display = true;
    c->old_display = d;
  }
  setenv("DISPLAY", c->x.display.c_str(), 1);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    c->why = std::string("SDL video: ") + SDL_GetError();
    return false;
  }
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
  return SDL_GL_MakeCurrent(c->window, c->gl) == 0;
}

void close_context(Context* c) {
  if (c->gl) SDL_GL_DeleteContext(c->gl);
  if (c->window) SDL_DestroyWindow(c->window);
  if (c->gl || c->window || !c->skip) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (c->had_display)
    setenv("DISPLAY", c->old_display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace

void GlTest::SetUpTestSuite() {
  context = std::make_unique<Context>();
  if (!open_context(context.get()) && !context->skip && context->why.empty())
    context->why = "the GL context could not be made current";
}

void GlTest::TearDownTestSuite() {
  if (!context) return;
  close_context(context.get());
  context.reset();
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
