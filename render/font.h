// The program's bitmap fonts: the text font every on-screen text is drawn
// with, and the two digit fonts that number plates are painted from. Glyphs
// are cut out of pictures at start-up (font_build). Any text may carry
// terminal-style colour escapes (ESC "[" parameters "m").
//
// This file is the part without GL: cutting, measuring, the glyph quads a
// text turns into (text_emit) and painting digits into an image. Drawing on
// screen is render/text.h.
//
// Lifetime: `fonts` lives from start-up (fonts_load) to shutdown (fonts_free).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/image.h"

// Text flags: bits 0-3 palette index, the rest switches. Escapes change a
// copy of them while a text is drawn.
constexpr int32_t TEXT_PALETTE_MASK = 15;
constexpr int32_t TEXT_BOLD = 8;            // bright palette entry / brighter caller colour
constexpr int32_t TEXT_CALLER_COLOUR = 16;  // the caller's red, green, blue
constexpr int32_t TEXT_SHADOW_PASS = 32;    // background escapes colour, foreground ignored
constexpr int32_t TEXT_RAW = 64;            // escapes skipped, not interpreted
constexpr int32_t TEXT_PLAIN = TEXT_CALLER_COLOUR;
constexpr int32_t TEXT_SHADOW = TEXT_CALLER_COLOUR | TEXT_SHADOW_PASS;

constexpr char TEXT_ESCAPE = 27;
// The 16-entry palette (red, green, blue).
extern const float text_palette[16][3];

struct Font {
  uint32_t texture;         // the text font only; 0 = none
  uint64_t texture_memory;  // what its upload added to the texture memory
  MipChain pixels;          // kept for the digit fonts; level_count 0 = none
  int32_t width, height;    // level 0
  float glyph[256][4];      // left, top, right, bottom in texture coordinates
  float advance[256];       // cell width over cell height
};

struct Fonts {
  Font text;
  Font digits;
  Font condensed_digits;
};

extern Fonts fonts;

// Every code without glyph (0, 0, 0, 0) and with advance 2/3; no pixels.
void font_clear(Font* font);
// Cuts the glyphs of characters (in order) out of an RGBA picture of
// width x height (level 0 only, modified: markers are cleared), then keeps
// the picture with a rebuilt mip chain in font->pixels (taking ownership of
// rgba, which must come from mem_alloc). A font that had pixels loses them
// first.
bool font_cut(Font* font, uint8_t* rgba, int32_t width, int32_t height, const char* characters);
// Reads the picture name (any format the image reader takes; RGB gets
// alpha 255) and cuts it. A picture that cannot be read prints
// "Can't open font '%.512s'" and leaves the font without glyphs or pixels.
bool font_build(Font* font, const char* name, const char* characters);
void font_free(Font* font);  // pixels only (the texture belongs to render/text)

// ---------------------------------------------------------------- escapes and measuring

// p points at an escape character: the character after its sequence (ESC,
// an optional "[", then everything up to and including the first character
// in "@" .. "~"), or nullptr when the text ends before the sequence does.
const char* text_escape_end(const char* p);
// Width of the last line of text in line units with the font (the text font
// when font is nullptr).
float text_width_in(const Font* font, const char* text);
float text_width(const char* text);

// ---------------------------------------------------------------- glyph quads

constexpr int32_t TEXT_BATCH_QUADS = 256;

// Quads collected for one indexed draw: 4 corners a quad, 6 indices a quad.
struct TextBatch {
  float positions[TEXT_BATCH_QUADS * 4 * 3];
  float texcoords[TEXT_BATCH_QUADS * 4 * 2];
  float colours[TEXT_BATCH_QUADS * 4 * 4];
  uint32_t indices[TEXT_BATCH_QUADS * 6];
  int32_t quads;
  // Called with every full batch and once at the end (when not empty); the
  // batch is emptied afterwards.
  void (*flush)(TextBatch* batch, void* user);
  void* user;
};

// Whether a text draws nothing at all (empty or white space only).
bool text_is_blank(const char* text);
// Turns text into glyph quads of font with the colour rules of the flags
// and the escapes: first line at y 0 .. 1 from x 0, each later line one unit
// lower. Nothing for a blank text.
void text_emit(const Font& font, float red, float green, float blue, float alpha, const char* text,
               int32_t flags, TextBatch* batch);

// ---------------------------------------------------------------- digits into pictures

// Paints text with the digit font (or the condensed one when the text is
// wider than 9/8 of the picture) centred into an RGBA picture of w x h,
// blended by the digits' alpha with the colour multipliers.
void draw_text_into_image(uint8_t* rgba, int32_t w, int32_t h, float red, float green, float blue,
                          float alpha, const char* text);
