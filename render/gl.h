// GL set-up and the plain pictures drawn before the scene renderer exists:
// the driver's identity and the extensions the renderer uses, the initial GL
// state, the title view and loading screens with the built-in text, and
// reading the drawn frame back (screenshots, video frames).
//
// Every call needs the window's GL context to be current.
#pragma once

#include <cstdint>
#include <cstdio>

struct GlInfo {
  bool detected;
  const char* vendor;  // pooled strings, "NULL" when the driver gives none
  const char* renderer;
  const char* version;
  const char* extensions;
  int32_t major;  // from the version string, 0 when it does not read
  int32_t minor;
  bool generate_mipmap;      // GL_SGIS_generate_mipmap
  bool framebuffer_object;   // GL_EXT_framebuffer_object
  bool multitexture;         // GL_ARB_multitexture
  bool fragment_shader;      // GL_ARB_fragment_shader
  bool vertex_shader;        // GL_ARB_vertex_shader
  int32_t texture_units;     // with multitexturing, else 1
  bool texture_compression;  // generic compressed formats (GL 1.3 or the ARB extension)
  bool s3tc;                 // GL_EXT_texture_compression_s3tc
  bool edge_clamp;           // CLAMP_TO_EDGE (GL 1.2 or an edge-clamp extension)
};

extern GlInfo gl_info;

// What the renderer may use, decided once after detection (and the shader
// build) for the whole run.
struct GlSwitches {
  bool framebuffer_objects;  // the framebuffer-object extension is present
  bool shaders_usable;       // fragment shaders and at least 4 texture units
  bool ground_mipmaps;       // "ground_mipmaps" is not "No"
  bool shaders_on;           // "use_shader" and usable, and the programs built
  bool terrain_shaders;      // shaders on and a "Shaders/..." terrain method
};

extern GlSwitches gl_switches;

// The title view's background colour, also the clear colour of every frame.
constexpr float GL_CLEAR_RED = 0.196078f, GL_CLEAR_GREEN = 0.6f, GL_CLEAR_BLUE = 0.8f;

// True when name is a whole word of the space-separated extensions string.
bool gl_extension_listed(const char* extensions, const char* name);
// True when the driver lists name and the environment variable
// RT_GL_MASK_EXTENSIONS (space-separated names) does not hide it.
bool gl_extension_present(const char* extensions, const char* name);
// Reads the driver facts into gl_info and logs them ("GL_VENDOR: %s" ...).
void gl_detect();
// The run's switches from the driver facts and the settings "use_shader"
// (yes), "ground_mipmaps" (yes) and "render_texture" (its index). shaders_on
// is only the wish here: the caller clears it when the programs do not build.
GlSwitches gl_decide_switches(const GlInfo& info, bool use_shader, bool ground_mipmaps,
                              int32_t render_texture);
// After gl_detect: decides gl_switches from the settings, builds the shader
// programs when they are on (a failed build turns them off) and installs the
// GL texture upload table.
void gl_renderer_setup();
// Frees the shader programs and returns textures to the GL-free table.
void gl_renderer_shutdown();
// Clear colour, back-face culling, pixel pack and unpack alignment 1, flat
// shading when asked; clears the colour buffer.
void gl_initial_state(bool flat_shading);

// Waits until GL has finished drawing.
void gl_finish();
// Clears the frame to the clear colour.
void gl_clear_frame(int32_t width, int32_t height);
// The title view: the background, the name large and the build line under
// it; message (when not null or empty) centred lower down.
void gl_draw_title(int32_t width, int32_t height, const char* build_line, const char* message);

// ---------------------------------------------------------------- built-in text
// A 7x13 bitmap font for printable ASCII; other characters show as blanks.
constexpr int32_t GL_GLYPH_WIDTH = 7;
constexpr int32_t GL_GLYPH_HEIGHT = 13;
// Rows top to bottom, bit 0x80 the leftmost pixel; nullptr outside 32..126.
const uint8_t* gl_glyph(char c);
// Width in pixels of text drawn at a scale.
int32_t gl_text_width(const char* text, int32_t scale);
// Draws text with its top-left corner at (x, y) in window pixels (y down),
// each glyph pixel a scale x scale square, in the current colour. Needs a
// window-pixel projection (gl_draw_title sets one).
void gl_draw_text(int32_t x, int32_t y, int32_t scale, const char* text);

// ---------------------------------------------------------------- read-back
// The back buffer's pixels as RGB rows top to bottom (width * height * 3
// bytes); false when the size is not positive.
bool gl_read_rgb(int32_t width, int32_t height, uint8_t* rgb);
// The back buffer as an RGB PNG file.
bool gl_write_png(const char* path, int32_t width, int32_t height);
// The back buffer as one binary PPM image ("P6\n%d %d\n255\n", rows top to
// bottom) on out.
bool gl_write_ppm(FILE* out, int32_t width, int32_t height);
