// Text on screen through GL: glyph batches from render/font.cpp drawn as
// indexed triangles from client arrays, one texture for the whole font.
#include "render/text.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>

#include "core/mem.h"
#include "render/gl.h"
#include "render/gl_texture.h"
#include "render/shaders.h"
#include "render/texture.h"

// Half extents used by hud_text_layout until the first overlay_begin sets the real ones.
Overlay overlay = {1, 0.75f};

namespace {

// The batch being filled (main thread only; large enough to stay off the stack).
TextBatch text_batch;

// The batch flush callback draws two triangles per glyph quad (quads * 6 indices). It then
// disables the three client arrays again so no later draw reads the batch's pointers.
void flush_to_gl(TextBatch* batch, void*) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, batch->positions);
  glTexCoordPointer(2, GL_FLOAT, 0, batch->texcoords);
  glColorPointer(4, GL_FLOAT, 0, batch->colours);
  glDrawElements(GL_TRIANGLES, batch->quads * 6, GL_UNSIGNED_INT, batch->indices);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Writes the 94 characters '!'..'~' plus a NUL, 95 bytes, which fits the 100-byte buffer of
// fonts_load.
void text_chars(char* out) {
  for (int32_t c = 33; c <= 126; c++) *out++ = (char)c;
  *out = 0;
}

// The push and pop keep the offset of one sixteenth of a line to the shadow pass only. The
// coloured text is then drawn at the original position on top.
void draw_shadow_then_text(float red, float green, float blue, float alpha, const char* text) {
  glPushMatrix();
  glTranslatef(1.0f / 16, -1.0f / 16, 0);
  draw_text(0, 0, 0, alpha * 0.5f, text, TEXT_SHADOW);
  glPopMatrix();
  draw_text(red, green, blue, alpha, text, TEXT_PLAIN);
}

// Confines the translation to the one draw call by pushing and popping the model-view matrix.
void translated(float x, float y, void (*draw)(float, float, float, float, const char*), float r,
                float g, float b, float a, const char* text) {
  glPushMatrix();
  glTranslatef(x, y, 0);
  draw(r, g, b, a, text);
  glPopMatrix();
}

}  // namespace

// Only the text font gets a texture, and its pixels are freed once uploaded. If "@font.png" yields
// no levels, no texture is made and draw_text then draws nothing. The digit fonts keep their
// pixels.
void fonts_load() {
  char chars[100];
  text_chars(chars);
  font_build(&fonts.text, "@font.png", chars);
  if (fonts.text.pixels.level_count > 0) {
    fonts.text.texture =
        texture_upload(&fonts.text.pixels, false, false, false, &fonts.text.texture_memory);
    font_free(&fonts.text);
  }
  font_build(&fonts.digits, "@numbers.png", "0123456789");
  font_build(&fonts.condensed_digits, "@numbers-condensed.png", "0123456789");
}

// Each texture is unloaded with the byte count recorded at upload, so the texture memory counter
// drops by what it gained.
void fonts_free() {
  Font* all[3] = {&fonts.text, &fonts.digits, &fonts.condensed_digits};
  for (Font* f : all) {
    if (f->texture) texture_unload(f->texture, f->texture_memory);
    f->texture = 0;
    f->texture_memory = 0;
    font_free(f);
    font_clear(f);
  }
}

// Sets up blended, modulated texturing with the font texture, then hands text_emit a reset batch
// with flush_to_gl as its flush callback. Blending and texturing stay on afterwards; overlay_end
// turns them off.
void draw_text(float red, float green, float blue, float alpha, const char* text, int32_t flags) {
  if (text_is_blank(text) || !fonts.text.texture) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  gl_bind_texture(fonts.text.texture);
  text_batch.quads = 0;
  text_batch.flush = flush_to_gl;
  text_batch.user = nullptr;
  text_emit(fonts.text, red, green, blue, alpha, text, flags, &text_batch);
}

void draw_text_plain(float red, float green, float blue, float alpha, const char* text) {
  draw_text(red, green, blue, alpha, text, TEXT_PLAIN);
}

void draw_text_white(const char* text) { draw_text(1, 1, 1, 1, text, TEXT_PLAIN); }

void draw_text_shadowed(float red, float green, float blue, float alpha, const char* text) {
  draw_shadow_then_text(red, green, blue, alpha, text);
}

void draw_text_grey(const char* text) { draw_shadow_then_text(0.75f, 0.75f, 0.75f, 1, text); }

void draw_text_centred(float red, float green, float blue, float alpha, float left, float right,
                       const char* text) {
  // Example: left 0, right 10 and a text 4 units wide gives x = 3, leaving 3 units on each side.
  float x = ((right - left) - text_width(text)) / 2 + left;
  translated(x, 0, draw_text_plain, red, green, blue, alpha, text);
}

void draw_text_centred_shadowed(float red, float green, float blue, float alpha, float left,
                                float right, const char* text) {
  float x = ((right - left) - text_width(text)) / 2 + left;
  translated(x, 0, draw_text_shadowed, red, green, blue, alpha, text);
}

void draw_text_right(float red, float green, float blue, float alpha, float right,
                     const char* text) {
  translated(right - text_width(text), 0, draw_text_shadowed, red, green, blue, alpha, text);
}

void hud_text_layout(int32_t n) {
  float hx = overlay.hx, hy = overlay.hy;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(-hx, hy - 2 * hy / n, -1);
  glScalef(2 * hy / n, 2 * hy / n, 2 * hy / n);
}

// The strip order (x0,y0), (x1,y0), (x0,y1), (x1,y1) covers the rectangle with two triangles.
void draw_rect(float red, float green, float blue, float alpha, float x0, float y0, float x1,
               float y1) {
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(red, green, blue, alpha);
  glBegin(GL_TRIANGLE_STRIP);
  glVertex3f(x0, y0, 0);
  glVertex3f(x1, y0, 0);
  glVertex3f(x0, y1, 0);
  glVertex3f(x1, y1, 0);
  glEnd();
  glDisable(GL_BLEND);
}

void draw_picture(uint32_t texture, float x0, float y0, float x1, float y1, float s0, float t0,
                  float s1, float t1) {
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  gl_bind_texture(texture);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(s0, t0);
  glVertex3f(x0, y0, 0);
  glTexCoord2f(s1, t0);
  glVertex3f(x1, y0, 0);
  glTexCoord2f(s0, t1);
  glVertex3f(x0, y1, 0);
  glTexCoord2f(s1, t1);
  glVertex3f(x1, y1, 0);
  glEnd();
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

// Switching through use_program keeps its tracked slot in step, so a later use_program of a shader
// slot really rebinds.
void overlay_begin(float half_width, float half_height) {
  overlay.hx = half_width;
  overlay.hy = half_height;
  use_program(PROGRAM_FIXED);
  // The scene binds textures on several units behind the binding helpers'
  // back: start from unit 0 with nothing taken as bound.
  if (gl_info.multitexture) {
    // The client-side unit is reset too, since flush_to_gl's texture-coordinate array applies to
    // the client-active unit.
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
  }
  gl_texture_bindings_reset();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glDisable(GL_ALPHA_TEST);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void overlay_end() {
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
}

// Falls back to gl_draw_title when the picture or the font texture is missing, or when any size is
// not positive; every later division relies on that.
void draw_title_view(int32_t width, int32_t height, const char* build_line, const char* message) {
  uint32_t picture = texture_load("!@title.png");
  const Texture* t = picture ? texture_find(picture) : nullptr;
  if (!t || !fonts.text.texture || width <= 0 || height <= 0 || t->width <= 0 || t->height <= 0) {
    gl_draw_title(width, height, build_line, message);
    return;
  }
  gl_clear_frame(width, height);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The orthographic projection makes one overlay unit one pixel, with y pointing up.
  glOrtho(0, width, 0, height, -1, 1);
  overlay_begin(width * 0.5f, height * 0.5f);
  // The picture spans the window's width with its bottom edge (and the strip
  // for the build line) on the window's bottom edge; above it its top row
  // (sky) is drawn on up to the top. A window wider than the picture's shape
  // loses the top of the picture instead.
  float scale = (float)width / t->width;
  // Example: a 1024-pixel-wide window and a 512x512 picture give scale 2 and ph 1024. With height
  // 768 the picture's top 256 pixels fall above the window.
  float pw = (float)width, ph = t->height * scale;
  draw_picture(picture, 0, ph, pw, 0, 0, 0, 1, 1);
  if (ph < height) {
    // This is the centre of texel row 0. Using it for both t values stretches that single row over
    // the band between ph and the window top.
    float top_row = 0.5f / t->height;
    draw_picture(picture, 0, (float)height, pw, ph, 0, top_row, 1, top_row);
  }
  // Build line inside the picture's dark bottom strip (40 / 512 of it).
  float strip = ph * 40 / 512;
  float line = fmaxf(strip * 0.55f, 10.0f);
  if (build_line && *build_line) {
    glPushMatrix();
    // This centres the line vertically in the strip. After scaling, one unit is one line height,
    // so width / line is the window width in text units for the centring.
    glTranslatef(0, (strip - line) / 2, 0);
    glScalef(line, line, 1);
    draw_text_centred_shadowed(1, 1, 1, 1, 0, width / line, build_line);
    glPopMatrix();
  }
  if (message && *message) {
    float big = fmaxf(height / 24.0f, 12.0f);
    glPushMatrix();
    glTranslatef(0, height * 0.3f, 0);
    glScalef(big, big, 1);
    float w = width / big;
    // A translucent black backdrop covers 10%..90% of the width and extends 0.2 of a line beyond
    // the text's 0..1 height.
    draw_rect(0, 0, 0, 0.45f, w * 0.1f, -0.2f, w * 0.9f, 1.2f);
    draw_text_centred_shadowed(1, 1, 1, 1, 0, w, message);
    glPopMatrix();
  }
  overlay_end();
}
