// GL set-up: driver facts and extensions, the initial state, the title view
// and frame read-back. Entry points come through libepoxy.
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/mem.h"
#include "platform/log.h"
#include "render/gl.h"
#include "render/image.h"

// Filled by gl_detect; before that it is zero-initialized, so detected is false, every string
// pointer is null and texture_units is 0.
GlInfo gl_info;
// Zero, so every switch is off, until gl_renderer_setup assigns the result of gl_decide_switches.
GlSwitches gl_switches;

namespace {

// glGetString gives null when the driver has no answer; "NULL" stands in, so the sscanf, the
// extension searches and the log lines in gl_detect always get a string.
const char* gl_string(GLenum name) {
  const char* text = (const char*)glGetString(name);
  return intern_string(text ? text : "NULL");
}

// A window-pixel projection (origin top left, y down) for flat drawing.
void begin_flat(int32_t width, int32_t height) {
  // glOrtho with bottom = height and top = 0 flips y, so (0, 0) is the top-left pixel as
  // gl_draw_text expects. The matrices are overwritten, not pushed. Depth test, culling,
  // texturing, lighting and blending are off, so glyph squares show in the plain glColor.
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
}

// Only culling comes back, as gl_initial_state set it; the other states and both matrices stay as
// begin_flat left them.
void end_flat() { glEnable(GL_CULL_FACE); }

// Text centred horizontally with a one-step dark shadow.
void draw_centred(int32_t width, int32_t y, int32_t scale, const char* text) {
  // Integer centring: a text wider than the window gets a negative x and is clipped on both sides.
  // The shadow is drawn first, one glyph pixel right and down, so the white pass covers all of it
  // but that edge.
  int32_t x = (width - gl_text_width(text, scale)) / 2;
  glColor3f(0.05f, 0.15f, 0.25f);
  gl_draw_text(x + scale, y + scale, scale, text);
  glColor3f(1, 1, 1);
  gl_draw_text(x, y, scale, text);
}

// Keeps glyph scales at 1 or more when the divisions in gl_draw_title round down to 0 on a small
// window.
int32_t at_least_one(int32_t value) { return value > 0 ? value : 1; }

}  // namespace

// strstr also finds substrings, so a hit counts only when a space or the string's start and end
// bound it. Searching "GL_EXT_texture" in "GL_EXT_texture3D GL_EXT_texture" rejects the first hit
// at '3' and accepts the second. An empty name returns early because p += 0 would never advance. A
// null list, such as an unset environment variable, lists nothing.
bool gl_extension_listed(const char* extensions, const char* name) {
  if (!extensions || !name || !*name) return false;
  size_t n = strlen(name);
  for (const char* p = extensions; (p = strstr(p, name)) != nullptr; p += n) {
    bool starts = p == extensions || p[-1] == ' ';
    bool ends = p[n] == 0 || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The mask variable is read on every call, so it must be set before gl_detect runs.
bool gl_extension_present(const char* extensions, const char* name) {
  return gl_extension_listed(extensions, name) &&
         !gl_extension_listed(getenv("RT_GL_MASK_EXTENSIONS"), name);
}

GlSwitches gl_decide_switches(const GlInfo& info, bool use_shader, bool ground_mipmaps,
                              int32_t render_texture) {
  // Value-initialized, so each switch stays false unless set below. shaders_usable checks only the
  // fragment-shader extension and the unit count, not the vertex one.
  GlSwitches s{};
  s.framebuffer_objects = info.framebuffer_object;
  s.shaders_usable = info.fragment_shader && info.texture_units >= 4;
  s.ground_mipmaps = ground_mipmaps;
  s.shaders_on = use_shader && s.shaders_usable;
  s.terrain_shaders = s.shaders_on && (render_texture == RENDER_SHADERS_COPY ||
                                       render_texture == RENDER_SHADERS_DIRECT);
  return s;
}

void gl_detect() {
  GlInfo& g = gl_info;
  // Reset first, so a second detection (a new context) keeps no stale facts; detected turns true
  // only at the end.
  g = GlInfo{};
  g.vendor = gl_string(GL_VENDOR);
  g.renderer = gl_string(GL_RENDERER);
  g.version = gl_string(GL_VERSION);
  g.extensions = gl_string(GL_EXTENSIONS);
  int major = 0, minor = 0;
  // "2.1 Mesa" gives 2 and 1. When the two numbers do not both read, major and minor stay 0, and
  // compression and edge clamp then depend on extensions alone.
  if (sscanf(g.version, "%d.%d", &major, &minor) == 2) {
    g.major = major;
    g.minor = minor;
  }
  const char* ext = g.extensions;
  g.generate_mipmap = gl_extension_present(ext, "GL_SGIS_generate_mipmap");
  g.framebuffer_object = gl_extension_present(ext, "GL_EXT_framebuffer_object");
  g.multitexture = gl_extension_present(ext, "GL_ARB_multitexture");
  g.fragment_shader = gl_extension_present(ext, "GL_ARB_fragment_shader");
  g.vertex_shader = gl_extension_present(ext, "GL_ARB_vertex_shader");
  g.texture_units = 1;
  // Version 1.2 gives gl12 but not gl13: edge clamp without an extension, compression only with
  // GL_ARB_texture_compression.
  bool gl12 = g.major > 1 || (g.major == 1 && g.minor >= 2);
  bool gl13 = g.major > 1 || (g.major == 1 && g.minor >= 3);
  g.texture_compression = gl13 || gl_extension_present(ext, "GL_ARB_texture_compression");
  g.s3tc = g.texture_compression && gl_extension_present(ext, "GL_EXT_texture_compression_s3tc");
  g.edge_clamp = gl12 || gl_extension_present(ext, "GL_EXT_texture_edge_clamp") ||
                 gl_extension_present(ext, "GL_SGIS_texture_edge_clamp");
  log_printf("GL_VENDOR: %s\n", g.vendor);
  log_printf("GL_RENDERER: %s\n", g.renderer);
  log_printf("GL_VERSION: %s\n", g.version);
  log_printf("GL_EXTENSIONS: %s\n", g.extensions);
  const char* masked = getenv("RT_GL_MASK_EXTENSIONS");
  if (masked && *masked) log_printf("GL extensions treated as absent: %s\n", masked);
  // The unit count is queried only with multitexturing; otherwise it stays at 1, and
  // gl_decide_switches then refuses shaders.
  if (g.multitexture) {
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    g.texture_units = units;
    log_printf("%d texture units\n", (int)units);
  }
  log_printf("GL %d.%d: mipmap generation %s, frame-buffer objects %s, shaders %s\n", (int)g.major,
             (int)g.minor, g.generate_mipmap ? "yes" : "no", g.framebuffer_object ? "yes" : "no",
             g.fragment_shader && g.vertex_shader ? "yes" : "no");
  g.detected = true;
}

// Alignment 1 keeps RGB rows tightly packed: a width of 5 gives 15-byte rows, which alignment 4
// would pad to 16.
void gl_initial_state(bool flat_shading) {
  glClearColor(GL_CLEAR_RED, GL_CLEAR_GREEN, GL_CLEAR_BLUE, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (flat_shading) glShadeModel(GL_FLAT);
}

void gl_finish() { glFinish(); }

// Unlike gl_initial_state, this clears depth as well and sets the viewport.
void gl_clear_frame(int32_t width, int32_t height) {
  glViewport(0, 0, width, height);
  glClearColor(GL_CLEAR_RED, GL_CLEAR_GREEN, GL_CLEAR_BLUE, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void gl_draw_title(int32_t width, int32_t height, const char* build_line, const char* message) {
  gl_clear_frame(width, height);
  begin_flat(width, height);
  // The name fills about half the width; the other lines are a third of it.
  int32_t big = at_least_one(width / (2 * gl_text_width("Rutmoto", 1)));
  if (big * GL_GLYPH_HEIGHT > height / 4) big = at_least_one(height / (4 * GL_GLYPH_HEIGHT));
  int32_t small = at_least_one(big / 3);
  int32_t y = height * 3 / 10;
  draw_centred(width, y, big, "Rutmoto");
  y += big * GL_GLYPH_HEIGHT + small * 4;
  if (build_line && *build_line) draw_centred(width, y, small, build_line);
  if (message && *message) draw_centred(width, height * 7 / 10, small, message);
  end_flat();
}

bool gl_read_rgb(int32_t width, int32_t height, uint8_t* rgb) {
  if (width <= 0 || height <= 0 || !rgb) return false;
  // glFinish makes sure drawing has ended before the pixels are read. The back buffer is read, so
  // this must come before the buffer swap.
  glFinish();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  // GL's rows go bottom to top.
  size_t row = (size_t)width * 3;
  uint8_t* swap = (uint8_t*)mem_alloc(row);
  if (!swap) return false;
  // Rows are swapped pairwise through a one-row buffer; with an odd height the middle row stays
  // put. If that buffer cannot be had, the result is false and rgb keeps GL's bottom-up order.
  for (int32_t y = 0; y < height / 2; y++) {
    uint8_t* top = rgb + row * y;
    uint8_t* bottom = rgb + row * (height - 1 - y);
    memcpy(swap, top, row);
    memcpy(top, bottom, row);
    memcpy(bottom, swap, row);
  }
  mem_free(swap);
  return true;
}

bool gl_write_png(const char* path, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  // Sizes are multiplied in size_t so that large frames do not overflow int.
  uint8_t* rgb = (uint8_t*)mem_alloc((size_t)width * height * 3);
  if (!rgb) return false;
  bool ok = gl_read_rgb(width, height, rgb) && image_write_png_rgb(path, rgb, width, height);
  if (!ok) log_printf("Can't write %s: %s\n", path, image_last_error());
  mem_free(rgb);
  return ok;
}

bool gl_write_ppm(FILE* out, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  size_t size = (size_t)width * height * 3;
  uint8_t* rgb = (uint8_t*)mem_alloc(size);
  if (!rgb) return false;
  // Short-circuit order: nothing is written when the read-back fails, and a short write or failed
  // flush makes the result false.
  bool ok = gl_read_rgb(width, height, rgb) &&
            fprintf(out, "P6\n%d %d\n255\n", (int)width, (int)height) > 0 &&
            fwrite(rgb, 1, size, out) == size && fflush(out) == 0;
  mem_free(rgb);
  return ok;
}
