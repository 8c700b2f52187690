// Drawing helpers of the data generator: PNG writing through libpng with a
// comment chunk, surface conversion and the DejaVu faces.
#include "tools/datagen_draw.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include <png.h>
#include FT_FREETYPE_H

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/datagen.h"

namespace {

// Indexed by DgFace, so the order must match the enum.
const char* const FACE_FILES[DG_FACE_COUNT] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

// Lazily filled cache shared by face_get and dg_faces_free; a null entry means that face is not
// loaded yet.
FT_Library ft_library = nullptr;
FT_Face ft_faces[DG_FACE_COUNT];
cairo_font_face_t* faces[DG_FACE_COUNT];

void done_face(void* face) { FT_Done_Face((FT_Face)face); }

// Returns the cached cairo face or loads it on first use. A failed load leaves both slots null, so
// a later call tries again.
cairo_font_face_t* face_get(DgFace face) {
  if (faces[face]) return faces[face];
  if (!ft_library && FT_Init_FreeType(&ft_library) != 0) return nullptr;
  if (FT_New_Face(ft_library, FACE_FILES[face], 0, &ft_faces[face]) != 0) {
    fprintf(stderr, "rt_datagen: can't open font %s\n", FACE_FILES[face]);
    ft_faces[face] = nullptr;
    return nullptr;
  }
  faces[face] = cairo_ft_font_face_create_for_ft_face(ft_faces[face], 0);
  // The FreeType face goes when cairo lets go of its face.
  static cairo_user_data_key_t key;
  cairo_font_face_set_user_data(faces[face], &key, ft_faces[face], done_face);
  return faces[face];
}

}  // namespace

// Names longer than 95 characters are cut, and snprintf always ends the text with a null. False
// when grow_push gives null.
bool dg_names_add(DgNameList* list, const char* name) {
  DgName n;
  snprintf(n.text, sizeof n.text, "%s", name);
  return grow_push(*list, n) != nullptr;
}

bool dg_write_png(const char* dir, const char* asset, const uint8_t* pixels, int32_t w, int32_t h,
                  int32_t channels, const char* comment) {
  FILE* f = dg_create(dir, dg_file(asset));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng jumps back here on any error, which clears ok and leads to the shared cleanup below.
  if (ok && setjmp(png_jmpbuf(png)))
    ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    // Any channel count other than 4 is written as RGB.
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text;
    memset(&text, 0, sizeof text);
    if (comment) {
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = (png_charp) "Comment";
      text.text = (png_charp)comment;
      png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    for (int32_t y = 0; y < h; y++)
      png_write_row(png, (png_const_bytep)(pixels + (size_t)y * w * channels));
    png_write_end(png, nullptr);
  }
  // Passing null for a struct that was never created lets this one call clean up every case.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "rt_datagen: can't write %s%s\n", dir, dg_file(asset));
  return ok;
}

// Each cairo pixel is read as a native 32-bit word of premultiplied ARGB, so the shifts pick out
// the channels whatever the byte order. RGB24 has no alpha, so it gets 255. The caller frees the
// result with mem_free.
uint8_t* dg_surface_rgba(cairo_surface_t* surface) {
  // Flushing makes pending drawing visible in the pixel data.
  cairo_surface_flush(surface);
  int32_t w = cairo_image_surface_get_width(surface);
  int32_t h = cairo_image_surface_get_height(surface);
  int32_t stride = cairo_image_surface_get_stride(surface);
  bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  const uint8_t* data = cairo_image_surface_get_data(surface);
  uint8_t* out = (uint8_t*)mem_alloc((size_t)w * h * 4);
  if (!out) return nullptr;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint32_t px;
      memcpy(&px, data + (size_t)y * stride + x * 4, 4);
      uint32_t a = alpha ? px >> 24 : 255;
      uint8_t* o = out + ((size_t)y * w + x) * 4;
      for (int k = 0; k < 3; k++) {
        // Shifts of 16, 8 and 0 give red, green and blue. The division rounds and clamps at 255: c
        // 64 with a 128 gives (16320 + 64) / 128 = 128.
        uint32_t c = (px >> (16 - 8 * k)) & 255;
        // Un-premultiply; fully clear pixels keep white so mip levels stay clean.
        o[k] = a == 0 ? 255 : (uint8_t)(c * 255 + a / 2 > a * 255 ? 255 : (c * 255 + a / 2) / a);
      }
      o[3] = (uint8_t)a;
    }
  return out;
}

bool dg_surface_save(cairo_surface_t* surface, const char* dir, const char* asset, bool alpha,
                     const char* comment) {
  uint8_t* rgba = dg_surface_rgba(surface);
  if (!rgba) return false;
  int32_t w = cairo_image_surface_get_width(surface);
  int32_t h = cairo_image_surface_get_height(surface);
  if (!alpha)
    for (int32_t i = 0; i < w * h; i++) memmove(rgba + i * 3, rgba + i * 4, 3);
  bool ok = dg_write_png(dir, asset, rgba, w, h, alpha ? 4 : 3, comment);
  mem_free(rgba);
  return ok;
}

// Fixed antialiasing and hinting keep the lettering the same whatever the desktop's settings. The
// context keeps its own copy of the options, so they are destroyed right away.
bool dg_set_face(cairo_t* cr, DgFace face, double size) {
  cairo_font_face_t* f = face_get(face);
  if (!f) return false;
  cairo_set_font_face(cr, f);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  return true;
}

// Releases the cached cairo faces, and through done_face the FreeType faces. After this, face_get
// loads them again from the files.
void dg_faces_free() {
  for (int32_t i = 0; i < DG_FACE_COUNT; i++) {
    if (faces[i]) cairo_font_face_destroy(faces[i]);
    faces[i] = nullptr;
    ft_faces[i] = nullptr;
  }
  // Cairo's caches hold the last references; emptying them frees the faces.
  cairo_debug_reset_static_data();
  // The library goes last, after the faces made from it.
  if (ft_library) FT_Done_FreeType(ft_library);
  ft_library = nullptr;
}
