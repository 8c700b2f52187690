// Fonts and HUD pictures: the text font sheet, the two number-plate digit
// sheets, the tachometer dial, the gear display, the pit board and the title
// picture. Lettering comes from the DejaVu faces; everything else is cairo
// paths, so every run writes the same bytes.
//
// Font sheets follow the program's glyph-cutting rules: the top-left pixel's
// colour is the marker; in column 0 a marker starts every band of cells, in
// a band's top row a marker starts every cell. A cell's width over the band
// height is the character's advance, so the cells are as wide as the
// characters' advances. The cell that reaches a band's right edge is never
// cut (the cutting moves on to the next band there), so every band ends with
// a closing marker after its last character.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "tools/datagen.h"
#include "tools/datagen_draw.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// The marker colour (never used by ink, which is white or black).
const uint8_t MARKER[4] = {255, 0, 255, 255};
constexpr int32_t MAX_CELLS = 128;

struct Sheet {
  const char* asset;
  int32_t width, height;
  int32_t bands;  // rows of cells
  DgFace face;
  const char* chars;
  bool black_ink;      // digits for the plates are painted dark
  int32_t fixed_cell;  // > 0: every cell this wide, the last one closed by a marker
  double ink_height;   // fixed cells: height of the digits' ink in pixels
};

void set_pixel(uint8_t* rgba, int32_t w, int32_t x, int32_t y, const uint8_t c[4]) {
  memcpy(rgba + ((size_t)y * w + x) * 4, c, 4);
}

// Cell layout of a text sheet: the largest size whose characters, spread
// evenly over the bands in order, fit the width.
bool text_layout(cairo_t* cr, const Sheet& s, int32_t count, int32_t* band_of, int32_t* cell_w,
                 double* size_out) {
  int32_t band_h = s.height / s.bands;
  for (double size = band_h * 0.9; size > 8; size -= 1) {
    dg_set_face(cr, s.face, size);
    double total = 0;
    for (int32_t i = 0; i < count; i++) {
      char t[2] = {s.chars[i], 0};
      cairo_text_extents_t e;
      cairo_text_extents(cr, t, &e);
      cell_w[i] = (int32_t)ceil(e.x_advance) + 2;
      total += cell_w[i];
    }
    double per_band = total / s.bands, start = 0;
    int32_t sums[16] = {0};
    for (int32_t i = 0; i < count; i++) {
      int32_t b = (int32_t)((start + cell_w[i] * 0.5) / per_band);
      band_of[i] = b < s.bands ? b : s.bands - 1;
      sums[band_of[i]] += cell_w[i];
      start += cell_w[i];
    }
    // Each band ends with a closing marker before the right edge: the cell
    // from there to the edge is the one the cutting skips.
    bool fits = true;
    for (int32_t b = 0; b < s.bands; b++) fits = fits && sums[b] < s.width && sums[b] > 0;
    if (!fits) continue;
    *size_out = size;
    return true;
  }
  return false;
}

bool font_sheet(const char* dir, const Sheet& s, DgNameList* names) {
  int32_t count = (int32_t)strlen(s.chars);
  if (count > MAX_CELLS) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
  cairo_t* cr = cairo_create(surface);
  int32_t band_of[MAX_CELLS], cell_w[MAX_CELLS];
  double size = 0, x_scale = 1;
  bool ok = true;
  if (s.fixed_cell > 0) {
    // Digits: tall ink squeezed into narrow cells.
    ok = dg_set_face(cr, s.face, 100);
    double widest = 0;
    cairo_text_extents_t e;
    for (int32_t i = 0; ok && i < count; i++) {
      char t[2] = {s.chars[i], 0};
      cairo_text_extents(cr, t, &e);
      widest = fmax(widest, e.width);
    }
    cairo_text_extents(cr, "0", &e);
    size = 100 * s.ink_height / e.height;
    x_scale = (s.fixed_cell - 6) / (widest * size / 100);
    for (int32_t i = 0; i < count; i++) band_of[i] = 0, cell_w[i] = s.fixed_cell;
  } else {
    ok = text_layout(cr, s, count, band_of, cell_w, &size);
  }
  if (!ok || !dg_set_face(cr, s.face, size)) {
    fprintf(stderr, "rt_datagen: can't lay out %s\n", s.asset);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, size * x_scale, size);
  cairo_set_font_matrix(cr, &m);
  int32_t band_h = s.bands > 1 ? s.height / s.bands : s.height;
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  int32_t cell_x[MAX_CELLS];
  int32_t x = 0, band = 0;
  for (int32_t i = 0; i < count; i++) {
    if (band_of[i] != band) band = band_of[i], x = 0;
    cell_x[i] = x;
    int32_t y0 = band * band_h;
    char t[2] = {s.chars[i], 0};
    cairo_text_extents_t e;
    cairo_text_extents(cr, t, &e);
    cairo_save(cr);
    // Ink stays off the marker row and column and inside its cell.
    cairo_rectangle(cr, x + 1, y0 + 1, cell_w[i] - 1, band_h - 1);
    cairo_clip(cr);
    double gx, baseline;
    if (s.fixed_cell > 0) {
      gx = x + (cell_w[i] - e.width) / 2 - e.x_bearing;
      baseline = y0 + (band_h + s.ink_height) / 2;
    } else {
      gx = x + (cell_w[i] - e.x_advance) / 2;
      baseline = y0 + round((band_h - (fe.ascent + fe.descent)) / 2 + fe.ascent);
    }
    cairo_set_source_rgb(cr, s.black_ink ? 0 : 1, s.black_ink ? 0 : 1, s.black_ink ? 0 : 1);
    cairo_move_to(cr, gx, baseline);
    cairo_show_text(cr, t);
    cairo_restore(cr);
    x += cell_w[i];
  }
  cairo_destroy(cr);
  uint8_t* rgba = dg_surface_rgba(surface);
  cairo_surface_destroy(surface);
  if (!rgba) return false;
  // Ink colour everywhere (only alpha carries the shapes), then the markers.
  for (int32_t i = 0; i < s.width * s.height; i++) {
    uint8_t* p = rgba + i * 4;
    uint8_t c = s.black_ink && p[3] ? 0 : 255;
    p[0] = p[1] = p[2] = c;
  }
  for (int32_t b = 0; b < s.bands; b++) set_pixel(rgba, s.width, 0, b * band_h, MARKER);
  for (int32_t i = 0; i < count; i++) {
    set_pixel(rgba, s.width, cell_x[i], band_of[i] * band_h, MARKER);
    if (i + 1 == count || band_of[i + 1] != band_of[i])  // closes the band
      set_pixel(rgba, s.width, cell_x[i] + cell_w[i], band_of[i] * band_h, MARKER);
  }
  ok = dg_write_png(dir, s.asset, rgba, s.width, s.height, 4, nullptr) &&
       dg_names_add(names, s.asset);
  mem_free(rgba);
  return ok;
}

// ------------------------------------------------------------ HUD pictures

void rgb(cairo_t* cr, int r, int g, int b, double a = 1.0) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a);
}

// Text centred on (x, y) (the ink box's centre).
void centred_text(cairo_t* cr, const char* text, double x, double y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y - e.height / 2 - e.y_bearing);
  cairo_show_text(cr, text);
}

// Direction of an engine speed on the dial, clockwise from straight up (the
// needle's rule: 0 rpm 135 degrees left, 8000 up, 16000 135 degrees right).
double tach_angle(double rpm) { return (rpm * 0.000046875 - 0.375) * 2 * PI; }

bool tach(const char* dir, DgNameList* names) {
  const int32_t S = 256;
  const double C = S / 2.0, R = S / 2.0;  // picture centre, dial radius (the square -1..1)
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
  cairo_t* cr = cairo_create(surface);
  // Bezel and face.
  cairo_arc(cr, C, C, R - 1, 0, 2 * PI);
  cairo_pattern_t* bezel = cairo_pattern_create_linear(0, 0, 0, S);
  cairo_pattern_add_color_stop_rgb(bezel, 0, 0.85, 0.86, 0.88);
  cairo_pattern_add_color_stop_rgb(bezel, 1, 0.35, 0.36, 0.38);
  cairo_set_source(cr, bezel);
  cairo_fill(cr);
  cairo_pattern_destroy(bezel);
  cairo_arc(cr, C, C, R * 0.93, 0, 2 * PI);
  cairo_pattern_t* face = cairo_pattern_create_radial(C, C * 0.8, 0, C, C, R);
  cairo_pattern_add_color_stop_rgb(face, 0, 0.17, 0.17, 0.19);
  cairo_pattern_add_color_stop_rgb(face, 1, 0.04, 0.04, 0.05);
  cairo_set_source(cr, face);
  cairo_fill(cr);
  cairo_pattern_destroy(face);
  // Red zone from 12000 rpm to the end of the scale.
  cairo_set_line_width(cr, R * 0.1);
  rgb(cr, 220, 24, 20);
  cairo_arc(cr, C, C, R * 0.83, tach_angle(12000) - PI / 2, tach_angle(16000) - PI / 2);
  cairo_stroke(cr);
  // Ticks every 500 rpm, long ones and numbers every 1000.
  for (int32_t k = 0; k <= 32; k++) {
    double a = tach_angle(k * 500.0), sa = sin(a), ca = -cos(a);
    bool major = k % 2 == 0;
    double r0 = major ? 0.74 : 0.8, r1 = 0.9;
    cairo_set_line_width(cr, major ? 4.0 : 2.0);
    if (k >= 24)
      rgb(cr, 255, 235, 230);
    else
      rgb(cr, 240, 240, 240);
    cairo_move_to(cr, C + R * r0 * sa, C + R * r0 * ca);
    cairo_line_to(cr, C + R * r1 * sa, C + R * r1 * ca);
    cairo_stroke(cr);
    if (major) {
      char t[8];
      snprintf(t, sizeof t, "%d", k / 2);
      dg_set_face(cr, DG_FACE_CONDENSED_BOLD, 22);
      rgb(cr, 245, 245, 245);
      centred_text(cr, t, C + R * 0.6 * sa, C + R * 0.6 * ca);
    }
  }
  // Label and the gear window in the middle.
  dg_set_face(cr, DG_FACE_SANS_BOLD, 12);
  rgb(cr, 200, 200, 200);
  centred_text(cr, "RPM x1000", C, C + R * 0.5);
  cairo_arc(cr, C, C, R * 0.36, 0, 2 * PI);
  rgb(cr, 5, 5, 6);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 3);
  rgb(cr, 120, 120, 125);
  cairo_stroke(cr);
  cairo_destroy(cr);
  bool ok =
      dg_surface_save(surface, dir, DG_HUD_TACH, true, nullptr) && dg_names_add(names, DG_HUD_TACH);
  cairo_surface_destroy(surface);
  return ok;
}

// Gears in a 3 x 3 grid: gear g (0 = first) in column g mod 3, row g div 3.
bool shifter(const char* dir, DgNameList* names) {
  const int32_t S = 256;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
  cairo_t* cr = cairo_create(surface);
  dg_set_face(cr, DG_FACE_SANS_BOLD, 64);
  for (int32_t g = 0; g < 6; g++) {
    double cx = (g % 3 + 0.5) * S / 3.0, cy = (g / 3 + 0.5) * S / 3.0;
    char t[4];
    snprintf(t, sizeof t, "%d", g + 1);
    cairo_text_extents_t e;
    cairo_text_extents(cr, t, &e);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
    cairo_text_path(cr, t);
    cairo_set_line_width(cr, 6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    rgb(cr, 0, 0, 0);
    cairo_stroke_preserve(cr);
    rgb(cr, 255, 196, 32);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, DG_HUD_SHIFTER, true, nullptr) &&
            dg_names_add(names, DG_HUD_SHIFTER);
  cairo_surface_destroy(surface);
  return ok;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
  cairo_arc(cr, x + r, y + r, r, PI, 1.5 * PI);
  cairo_close_path(cr);
}

// The pit board: the HUD shows rows 48..224 of it (texture t 0.1875..0.875)
// and writes the rider's number, lap and place, gap and lap times on it in
// black from x 0.19 onwards, so the white face spans that band.
bool pitboard(const char* dir, DgNameList* names) {
  const int32_t S = 256;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, S, S);
  cairo_t* cr = cairo_create(surface);
  // Handle below the board (outside the shown band).
  rgb(cr, 70, 70, 74);
  cairo_rectangle(cr, 120, 200, 16, 56);
  cairo_fill(cr);
  rounded_rect(cr, 4, 49, 248, 174, 12);
  rgb(cr, 24, 24, 26);
  cairo_fill(cr);
  rounded_rect(cr, 12, 57, 232, 158, 6);
  cairo_pattern_t* face = cairo_pattern_create_linear(0, 57, 0, 215);
  cairo_pattern_add_color_stop_rgb(face, 0, 1.0, 1.0, 1.0);
  cairo_pattern_add_color_stop_rgb(face, 1, 0.86, 0.87, 0.88);
  cairo_set_source(cr, face);
  cairo_fill(cr);
  cairo_pattern_destroy(face);
  // Rivets in the frame's corners.
  for (int32_t k = 0; k < 4; k++) {
    cairo_arc(cr, k % 2 ? 244 : 12, k / 2 ? 215 : 57, 3, 0, 2 * PI);
    rgb(cr, 170, 170, 175);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, DG_HUD_PITBOARD, true, nullptr) &&
            dg_names_add(names, DG_HUD_PITBOARD);
  cairo_surface_destroy(surface);
  return ok;
}

// ------------------------------------------------------------ title picture

void wheel(cairo_t* cr, double x, double y, double r) {
  cairo_set_line_width(cr, r * 0.32);
  cairo_arc(cr, x, y, r * 0.84, 0, 2 * PI);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 2);
  for (int32_t k = 0; k < 12; k++) {
    double a = k * PI / 6;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + r * 0.7 * cos(a), y + r * 0.7 * sin(a));
  }
  cairo_stroke(cr);
  cairo_arc(cr, x, y, r * 0.14, 0, 2 * PI);
  cairo_fill(cr);
}

// A rider on a bike in the air, nose up, in silhouette (picture units: the
// rear axle at the origin, x forward, y down).
void jumper(cairo_t* cr) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  wheel(cr, 0, 0, 46);
  wheel(cr, 150, -4, 50);
  cairo_set_line_width(cr, 10);
  cairo_move_to(cr, 0, 0);  // swingarm
  cairo_line_to(cr, 58, -26);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 9);
  cairo_move_to(cr, 150, -4);  // fork
  cairo_line_to(cr, 118, -92);
  cairo_stroke(cr);
  // Body work: rear fender, seat, tank and shrouds, front number plate.
  cairo_move_to(cr, -58, -58);
  cairo_line_to(cr, 20, -70);
  cairo_line_to(cr, 70, -80);
  cairo_line_to(cr, 112, -96);
  cairo_line_to(cr, 122, -70);
  cairo_line_to(cr, 90, -40);
  cairo_line_to(cr, 60, -24);
  cairo_line_to(cr, 30, -48);
  cairo_line_to(cr, -40, -50);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_move_to(cr, 118, -96);  // front fender
  cairo_line_to(cr, 190, -72);
  cairo_line_to(cr, 186, -64);
  cairo_line_to(cr, 122, -82);
  cairo_close_path(cr);
  cairo_fill(cr);
  // Rider standing on the pegs: boot, shin, thigh, torso, arm, helmet.
  cairo_set_line_width(cr, 22);
  cairo_move_to(cr, 52, -36);
  cairo_line_to(cr, 36, -94);
  cairo_line_to(cr, 16, -124);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 30);
  cairo_move_to(cr, 16, -124);
  cairo_line_to(cr, 62, -178);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 14);
  cairo_move_to(cr, 60, -172);
  cairo_line_to(cr, 92, -142);
  cairo_line_to(cr, 112, -120);
  cairo_stroke(cr);
  cairo_move_to(cr, 96, -210);
  cairo_arc(cr, 80, -204, 21, 0, 2 * PI);
  cairo_fill(cr);
  cairo_move_to(cr, 92, -214);  // helmet peak
  cairo_line_to(cr, 116, -208);
  cairo_line_to(cr, 96, -200);
  cairo_close_path(cr);
  cairo_fill(cr);
}

bool title(const char* dir, DgNameList* names) {
  const int32_t W = 1024, H = 512;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, H);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.16, 0.36, 0.66);
  cairo_pattern_add_color_stop_rgb(sky, 0.62, 0.93, 0.72, 0.45);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.98, 0.82, 0.55);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  // Low sun.
  cairo_pattern_t* sun = cairo_pattern_create_radial(820, 300, 10, 820, 300, 260);
  cairo_pattern_add_color_stop_rgba(sun, 0, 1, 0.97, 0.85, 1);
  cairo_pattern_add_color_stop_rgba(sun, 1, 1, 0.9, 0.6, 0);
  cairo_set_source(cr, sun);
  cairo_paint(cr);
  cairo_pattern_destroy(sun);
  // Far hills, then the dirt with the jump's take-off on the left.
  rgb(cr, 88, 110, 78);
  cairo_move_to(cr, 0, 330);
  for (int32_t x = 0; x <= W; x += 32)
    cairo_line_to(cr, x, 320 - 26 * sin(x * 0.011) - 12 * sin(x * 0.037));
  cairo_line_to(cr, W, H);
  cairo_line_to(cr, 0, H);
  cairo_fill(cr);
  rgb(cr, 120, 82, 50);
  cairo_move_to(cr, 0, 350);
  cairo_curve_to(cr, 180, 350, 250, 300, 330, 262);
  cairo_line_to(cr, 360, 268);
  cairo_curve_to(cr, 420, 360, 600, 400, W, 392);
  cairo_line_to(cr, W, H);
  cairo_line_to(cr, 0, H);
  cairo_fill(cr);
  // Ruts on the lip.
  rgb(cr, 84, 56, 34);
  cairo_set_line_width(cr, 3);
  for (int32_t k = 0; k < 4; k++) {
    cairo_move_to(cr, 60 + k * 30, 352 + k * 10);
    cairo_curve_to(cr, 180, 345 + k * 10, 250, 300 + k * 8, 330, 268 + k * 6);
    cairo_stroke(cr);
  }
  // The rider over the gap.
  cairo_save(cr);
  cairo_translate(cr, 680, 355);
  cairo_scale(cr, 0.85, 0.85);
  cairo_rotate(cr, -0.28);
  rgb(cr, 22, 18, 20);
  jumper(cr);
  cairo_restore(cr);
  // The name.
  dg_set_face(cr, DG_FACE_SANS_BOLD, 150);
  cairo_matrix_t m;
  cairo_matrix_init(&m, 150, 0, -36, 150, 0, 0);  // leaning forward
  cairo_set_font_matrix(cr, &m);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "RUTMOTO", &e);
  double tx = (W - e.width) / 2 - e.x_bearing, ty = 150;
  cairo_move_to(cr, tx + 6, ty + 6);
  cairo_text_path(cr, "RUTMOTO");
  rgb(cr, 0, 0, 0, 0.45);
  cairo_fill(cr);
  cairo_move_to(cr, tx, ty);
  cairo_text_path(cr, "RUTMOTO");
  cairo_set_line_width(cr, 10);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  rgb(cr, 20, 20, 22);
  cairo_stroke_preserve(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, ty - 110, 0, ty);
  cairo_pattern_add_color_stop_rgb(fill, 0, 1.0, 0.78, 0.2);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.9, 0.25, 0.05);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  dg_set_face(cr, DG_FACE_SANS_BOLD, 30);
  rgb(cr, 255, 255, 255);
  centred_text(cr, "MOTOCROSS  SIMULATOR", W / 2.0, 196);
  // A dark strip along the bottom for the build line.
  rgb(cr, 0, 0, 0, 0.55);
  cairo_rectangle(cr, 0, H - 40, W, 40);
  cairo_fill(cr);
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, DG_HUD_TITLE, false, nullptr) &&
            dg_names_add(names, DG_HUD_TITLE);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

bool datagen_fonts(const char* out_dir, DgNameList* names) {
  const Sheet text = {DG_FONT, 1024, 256, 4, DG_FACE_SANS_BOLD, DG_FONT_CHARS, false, 0, 0};
  const Sheet digits = {DG_NUMBERS, 512, 128, 1, DG_FACE_SANS_BOLD, "0123456789", true, 44, 100};
  const Sheet condensed = {DG_NUMBERS_CONDENSED, 512,  128, 1,  DG_FACE_CONDENSED_BOLD,
                           "0123456789",         true, 30,  100};
  return font_sheet(out_dir, text, names) && font_sheet(out_dir, digits, names) &&
         font_sheet(out_dir, condensed, names) && tach(out_dir, names) && shifter(out_dir, names) &&
         pitboard(out_dir, names) && title(out_dir, names);
}
