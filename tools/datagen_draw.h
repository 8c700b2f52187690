// Drawing helpers of the data generator's picture parts: PNG writing with a
// comment, cairo surfaces turned into straight-alpha RGBA, and the DejaVu
// faces loaded from their files (never through the desktop's font
// configuration, so every machine draws the same pixels).
#pragma once

#include <cairo.h>

#include <cstdint>

#include "core/mem.h"

// Names of written files, in the order they go into an archive.
struct DgName {
  char text[96];
};
typedef GrowArray<DgName> DgNameList;
bool dg_names_add(DgNameList* list, const char* name);

// Writes dir + the asset's file name as an 8-bit RGB (channels 3) or RGBA
// (channels 4) PNG, rows top to bottom. A non-null comment becomes a
// "Comment" text chunk, which the texture reader keeps as the info text.
bool dg_write_png(const char* dir, const char* asset, const uint8_t* pixels, int32_t w, int32_t h,
                  int32_t channels, const char* comment);

// Level 0 of a cairo ARGB32 / RGB24 surface as RGBA with straight alpha
// (mem_alloc'd, w * h * 4).
uint8_t* dg_surface_rgba(cairo_surface_t* surface);
// Saves a surface through dg_write_png (RGBA when alpha, else RGB).
bool dg_surface_save(cairo_surface_t* surface, const char* dir, const char* asset, bool alpha,
                     const char* comment);

// The DejaVu faces used for lettering.
enum DgFace { DG_FACE_SANS_BOLD, DG_FACE_CONDENSED_BOLD, DG_FACE_SANS, DG_FACE_COUNT };
// Selects the face at the given pixel size with fixed rendering options
// (grey antialiasing, no hinting). False when the font file is missing.
bool dg_set_face(cairo_t* cr, DgFace face, double size);
// Frees the faces (at the end of the generator).
void dg_faces_free();
