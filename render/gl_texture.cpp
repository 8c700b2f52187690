// Texture uploads to GL: internal format (plain or compressed), wrap and
// filter parameters, every mip level, the memory each texture takes; level
// replacement in place; and the binding cache.
#include "render/gl_texture.h"

#include <epoxy/gl.h>

#include "render/gl.h"
#include "render/render_stats.h"

namespace {

// Capacity of the binding cache; gl_active_texture ignores units outside 0..7.
constexpr int32_t UNITS = 8;
// Bound texture not known: the next bind goes to GL.
constexpr uint32_t UNKNOWN = 0xFFFFFFFFu;

// Last id bound per unit; UNKNOWN sends the next bind through to GL, and 0 means the default
// texture.
uint32_t bound[UNITS] = {UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN};
int32_t active_unit = 0;

GLenum pixel_format(int32_t channels) { return channels == 4 ? GL_RGBA : GL_RGB; }

// Compression only when asked for and supported: S3TC picks DXT5 for RGBA and DXT1 for RGB,
// otherwise the generic formats let the driver choose.
GLint internal_format(const TextureUpload* u) {
  bool rgba = u->channels == 4;
  if (u->compressed && gl_info.texture_compression) {
    if (gl_info.s3tc)
      return rgba ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    return rgba ? GL_COMPRESSED_RGBA : GL_COMPRESSED_RGB;
  }
  return rgba ? GL_RGBA : GL_RGB;
}

// Halves each side down to 1: 5x3 gives 2x1, then 1x1.
void next_level(int32_t* w, int32_t* h) {
  *w = *w > 1 ? *w / 2 : 1;
  *h = *h > 1 ? *h / 2 : 1;
}

// Without edge clamp, GL_CLAMP and nearest filtering are used. MAX_LEVEL is level_count - 1, so a
// 3-level chain allows levels 0..2.
void set_parameters(const TextureUpload* u) {
  GLint clamp = gl_info.edge_clamp ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, u->repeat_s ? GL_REPEAT : clamp);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, u->repeat_t ? GL_REPEAT : clamp);
  bool mipmapped = u->level_count > 1;
  GLint min_filter = gl_info.edge_clamp ? (mipmapped ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR)
                                        : (mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // A chain cut short (detail skipping keeps the small end, but a caller may
  // not) still makes a complete texture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, u->level_count - 1);
}

// Returns 0 with memory 0 for a bad shape or when no name is generated. Binding goes through
// gl_bind_texture, so the cache stays right.
uint32_t gl_create(const TextureUpload* u, uint64_t* memory) {
  if (memory) *memory = 0;
  if (u->width < 1 || u->height < 1 || u->level_count < 1 || (u->channels != 3 && u->channels != 4))
    return 0;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (!id) return 0;
  gl_bind_texture(id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  set_parameters(u);
  GLint format = internal_format(u);
  uint64_t bytes = 0;
  int32_t w = u->width, h = u->height;
  for (int32_t level = 0; level < u->level_count; level++) {
    glTexImage2D(GL_TEXTURE_2D, level, format, w, h, 0, pixel_format(u->channels), GL_UNSIGNED_BYTE,
                 u->levels[level]);
    // The driver may not compress; then the plain size counts, as it does for plain formats: 64x64
    // RGBA at level 0 adds 16384 bytes.
    GLint compressed = GL_FALSE, size = 0;
    if (format != GL_RGB && format != GL_RGBA) {
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED, &compressed);
      if (compressed)
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    }
    bytes += compressed && size > 0 ? (uint64_t)size : (uint64_t)w * h * u->channels;
    next_level(&w, &h);
  }
  if (memory) *memory = bytes;
  return id;
}

// Uses the upload's size and channels as given, with no check against those at creation.
void gl_replace_levels(uint32_t id, const TextureUpload* u) {
  if (!id) return;
  gl_bind_texture(id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  int32_t w = u->width, h = u->height;
  for (int32_t level = 0; level < u->level_count; level++) {
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, pixel_format(u->channels), GL_UNSIGNED_BYTE,
                    u->levels[level]);
    next_level(&w, &h);
  }
}

// GL falls back to the default texture on units where the id was bound, so those cache entries
// become 0.
void gl_destroy(uint32_t id) {
  if (!id) return;
  GLuint name = id;
  glDeleteTextures(1, &name);
  // GL unbinds a deleted texture from every unit.
  for (uint32_t& b : bound)
    if (b == id) b = 0;
}

const TextureUploadOps GL_OPS = {gl_create, gl_replace_levels, gl_destroy};

}  // namespace

const TextureUploadOps* gl_texture_ops() { return &GL_OPS; }

// Sets the server and client units together; it skips GL when the unit is already active, which
// relies on active_unit matching GL.
void gl_active_texture(int32_t unit) {
  if (unit < 0 || unit >= UNITS || unit == active_unit) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glClientActiveTexture(GL_TEXTURE0 + unit);
  active_unit = unit;
}

void gl_bind_texture(uint32_t id) {
  if (bound[active_unit] == id) return;
  glBindTexture(GL_TEXTURE_2D, id);
  bound[active_unit] = id;
  render_stats.texture_binds++;
}

// Needed after any bind or unit change made directly with GL, since the cache would otherwise skip
// binds that are really needed.
void gl_texture_bindings_reset() {
  for (uint32_t& b : bound) b = UNKNOWN;
  active_unit = 0;
}
