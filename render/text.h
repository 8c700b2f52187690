// Text and flat shapes on screen: loading the fonts into GL, drawing text
// with colour escapes in batches of glyphs, the usual placements (shadowed,
// centred, right-aligned), the HUD's text layout and plain rectangles.
//
// Overlay space: everything here draws with the current matrices. The
// overlay sits on the plane one unit in front of the eye, whose visible half
// extents the caller hands to overlay_begin (the scene's projection keeps
// them). A text line is 1 unit high; draw_text puts the first line at
// y 0 .. 1 from x 0 and each later line one unit lower.
//
// Every drawing call needs the window's GL context to be current.
#pragma once

#include <cstdint>

#include "render/font.h"

// The overlay plane's half extents (set by overlay_begin).
struct Overlay {
  float hx, hy;
};
extern Overlay overlay;

// Start-up, after the GL context exists: the text font from "@font.png" (the
// printable ASCII characters "!" .. "~") uploaded with its mip chain, its
// pixels freed; the digit fonts from "@numbers.png" and
// "@numbers-condensed.png" (characters "0" .. "9"), pixels kept, no texture.
void fonts_load();
// Shutdown: font texture deleted, kept pixels freed.
void fonts_free();

// Nothing is drawn for a blank text or without the text font's texture.
void draw_text(float red, float green, float blue, float alpha, const char* text, int32_t flags);
void draw_text_plain(float red, float green, float blue, float alpha, const char* text);
void draw_text_white(const char* text);
// A black half-alpha shadow pass one sixteenth down and right, then the text.
void draw_text_shadowed(float red, float green, float blue, float alpha, const char* text);
void draw_text_grey(const char* text);
void draw_text_centred(float red, float green, float blue, float alpha, float left, float right,
                       const char* text);
void draw_text_centred_shadowed(float red, float green, float blue, float alpha, float left,
                                float right, const char* text);
// Right-aligned at right, with shadow.
void draw_text_right(float red, float green, float blue, float alpha, float right,
                     const char* text);

// Pushes the model-view matrix and makes the screen n text lines high, the
// origin at the left edge one line below the top: line k spans y -k .. 1-k.
// The caller pops the matrix.
void hud_text_layout(int32_t n);
// An untextured quad blended by source alpha; texturing and blending are off
// afterwards.
void draw_rect(float red, float green, float blue, float alpha, float x0, float y0, float x1,
               float y1);
// A textured quad of the whole texture, white, blended: corners (x0, y0) at
// texture (s0, t0) and (x1, y1) at (s1, t1); texturing and blending off
// afterwards.
void draw_picture(uint32_t texture, float x0, float y0, float x1, float y1, float s0, float t0,
                  float s1, float t1);

// Overlay drawing state after a scene (or on a cleared frame): the fixed
// function program, depth test, lighting, fog and culling off, half extents
// kept for the layouts. overlay_end turns culling back on.
void overlay_begin(float half_width, float half_height);
void overlay_end();

// The title view: the title picture ("!@title.png") over the whole window,
// the build line at the bottom and message (when not empty) centred lower
// down. Falls back to the built-in lettering without the picture or the
// text font.
void draw_title_view(int32_t width, int32_t height, const char* build_line, const char* message);
