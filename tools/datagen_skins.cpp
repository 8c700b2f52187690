// Skin pictures: a bike picture per texture name of the catalogue in its
// maker's colour family (chosen by the model base), two alternative looks of
// each ("-alt1", "-alt2"), the wheel pictures, the rider's riding gear and
// helmet with their alternative looks, a specular map for every default bike
// picture and a normal map for the tyres. The bike pictures carry the number
// plate colours in their comment; the number panels are painted in the plate
// background colour, because the plate models draw only the digits.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "physics/catalogue.h"
#include "tools/datagen.h"
#include "tools/datagen_atlas.h"
#include "tools/datagen_draw.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Every picture is S by S pixels, and every UvRect coordinate, from 0 to 1, is multiplied by S to
// get a pixel position.
constexpr int32_t S = DG_SKIN_SIZE;

// Channels run from 0 to 255; set divides them by 255 for cairo.
struct Rgb {
  int r, g, b;
};

// All the colours of one bike look. bike_look assigns every field in each of its three branches.
struct BikeLook {
  Rgb main, second, fender, frame, seat;
  float plate_bg[3], plate_fg[3];  // 0..1, as the comment gives them
  int32_t pattern;                 // 0 stripes, 1 swoosh, 2 chequers
};

// Alpha defaults to 1, so fills are opaque unless a caller asks otherwise.
void set(cairo_t* cr, Rgb c, double a = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, a);
}

// Only adds the rectangle to the current path; the caller chooses the source and fills or clips.
void rect(cairo_t* cr, UvRect r) {
  cairo_rectangle(cr, r.u0 * S, r.v0 * S, (r.u1 - r.u0) * S, (r.v1 - r.v0) * S);
}

void fill(cairo_t* cr, UvRect r, Rgb c) {
  rect(cr, r);
  set(cr, c);
  cairo_fill(cr);
}

// A vertical light-to-dark sheen over a region (metal and plastic).
void sheen(cairo_t* cr, UvRect r, double strength) {
  // The gradient runs along v only, so its x of 0 does not matter. It is white at the top with
  // alpha strength, clear at the middle and black with alpha strength at the bottom. It is painted
  // over whatever is already in the region, so it must follow the fill it shades.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, r.v0 * S, 0, r.v1 * S);
  cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, strength);
  cairo_pattern_add_color_stop_rgba(p, 0.5, 1, 1, 1, 0);
  cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, strength);
  rect(cr, r);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// Evenly spaced lines across a region (fins, radiator core, chain links).
void lines(cairo_t* cr, UvRect r, Rgb c, int32_t count, bool vertical, double width) {
  set(cr, c);
  cairo_set_line_width(cr, width);
  for (int32_t i = 0; i < count; i++) {
    // Each line sits at the centre of its own slot. With count 8 the lines fall at 1/16, 3/16 and
    // so on up to 15/16 of the region, so none lies on an edge.
    double f = (i + 0.5) / count;
    if (vertical) {
      double x = (r.u0 + (r.u1 - r.u0) * f) * S;
      cairo_move_to(cr, x, r.v0 * S);
      cairo_line_to(cr, x, r.v1 * S);
    } else {
      double y = (r.v0 + (r.v1 - r.v0) * f) * S;
      cairo_move_to(cr, r.u0 * S, y);
      cairo_line_to(cr, r.u1 * S, y);
    }
  }
  // All the lines are stroked at once, in one colour and one width.
  cairo_stroke(cr);
}

// Example: 0.86 * 255 = 219.3, which becomes 219, the same value the plates get.
Rgb plate_rgb(const float c[3]) {
  // The plate code truncates value * 255.
  return {(int)(c[0] * 255), (int)(c[1] * 255), (int)(c[2] * 255)};
}

// ------------------------------------------------------------ colour families

enum Family { FAMILY_RED, FAMILY_GREEN, FAMILY_YELLOW, FAMILY_BLUE, FAMILY_ORANGE, FAMILY_NEUTRAL };

}  // namespace

// The maker's colour family of a model base, from its name.
int32_t dg_bike_family(const char* base) {
  // "sx" is searched for anywhere in the name and before the prefixes, so a name that starts with
  // "cr" but contains "sx" is orange. Any name that matches nothing is neutral.
  if (strstr(base, "sx")) return FAMILY_ORANGE;
  if (!strncmp(base, "cr", 2)) return FAMILY_RED;
  if (!strncmp(base, "kx", 2)) return FAMILY_GREEN;
  if (!strncmp(base, "rm", 2)) return FAMILY_YELLOW;
  if (!strncmp(base, "yz", 2)) return FAMILY_BLUE;
  return FAMILY_NEUTRAL;
}

namespace {

// These tables are indexed by Family, so their six entries must stay in the enum's order.
const Rgb FAMILY_MAIN[6] = {{206, 20, 28}, {96, 188, 30}, {250, 208, 0},
                            {22, 64, 196}, {255, 106, 0}, {228, 228, 230}};
const Rgb FAMILY_SECOND[6] = {{255, 255, 255}, {20, 20, 22}, {24, 44, 150},
                              {255, 255, 255}, {20, 20, 22}, {26, 26, 28}};
const Rgb FAMILY_FRAME[6] = {{176, 178, 184}, {40, 120, 20}, {160, 162, 168},
                             {36, 70, 170},   {240, 96, 0},  {30, 30, 32}};
const Rgb WHITE = {246, 246, 246}, BLACK = {22, 22, 24};

// look 0: the maker's own; 1: white plastics with the maker's graphics,
// black plate; 2: black plastics, plate in the maker's colour.
BikeLook bike_look(int32_t family, int32_t look, bool special) {
  BikeLook l;
  Rgb main = FAMILY_MAIN[family], second = FAMILY_SECOND[family];
  l.frame = FAMILY_FRAME[family];
  l.seat = {28, 28, 30};
  // A special bike always gets chequers. Otherwise the pattern follows the family's parity: red,
  // yellow and orange get stripes, while green, blue and neutral get the swoosh.
  l.pattern = special ? 2 : family % 2;
  const float white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
  if (look == 0) {
    l.main = main, l.second = second;
    // The fender is white on red and neutral bikes and in the main colour on the others.
    l.fender = family == FAMILY_RED || family == FAMILY_NEUTRAL ? WHITE : main;
    // A special bike gets dark navy plastics, and the maker's colour moves to the graphics and the
    // seat.
    if (special) l.main = {14, 22, 60}, l.second = main, l.seat = main;
    // Plates as the classes ride them: yellow on the small bores, black on
    // the green bikes (white digits), white elsewhere.
    const float yellow[3] = {1, 0.86f, 0};
    // In the code, only the yellow family gets the yellow plate. Green gets black with white
    // digits, and every other family gets white with black digits.
    const float* bg = family == FAMILY_GREEN ? black : family == FAMILY_YELLOW ? yellow : white;
    const float* fg = family == FAMILY_GREEN ? white : black;
    memcpy(l.plate_bg, bg, sizeof l.plate_bg);
    memcpy(l.plate_fg, fg, sizeof l.plate_fg);
  } else if (look == 1) {
    l.main = WHITE, l.second = main, l.fender = WHITE;
    memcpy(l.plate_bg, black, sizeof l.plate_bg);
    memcpy(l.plate_fg, white, sizeof l.plate_fg);
  } else {
    l.main = BLACK, l.second = main, l.fender = BLACK;
    l.seat = main;
    // The plate background is the maker's main colour, each channel scaled to the range 0 to 1.
    for (int k = 0; k < 3; k++) l.plate_bg[k] = (&main.r)[k] / 255.0f;
    // Weighted luminance picks the digit colour. Orange (255,106,0) gives about 139, above 110, so
    // black digits; blue (22,64,196) gives about 66, so white digits.
    double lum = 0.3 * main.r + 0.59 * main.g + 0.11 * main.b;
    memcpy(l.plate_fg, lum > 110 ? black : white, sizeof l.plate_fg);
  }
  return l;
}

// The graphics of the shrouds and tank.
void graphics(cairo_t* cr, UvRect r, const BikeLook& l) {
  // The base colour comes first. The clip keeps the pattern inside the region, and the sheen goes
  // on after the clip is restored, over the whole region.
  fill(cr, r, l.main);
  double x0 = r.u0 * S, y0 = r.v0 * S, w = (r.u1 - r.u0) * S, h = (r.v1 - r.v0) * S;
  cairo_save(cr);
  rect(cr, r);
  cairo_clip(cr);
  set(cr, l.second);
  if (l.pattern == 0) {  // slanted stripes
    // There are three leaning bands, starting at 45%, 59% and 73% of the width along the bottom
    // edge. Each is 7% wide and leans 25% of the width to the right at the top; the clip trims the
    // last band, whose top reaches 105%.
    for (int32_t k = 0; k < 3; k++) {
      double x = x0 + w * (0.45 + 0.14 * k);
      cairo_move_to(cr, x, y0 + h);
      cairo_line_to(cr, x + w * 0.07, y0 + h);
      cairo_line_to(cr, x + w * 0.32, y0);
      cairo_line_to(cr, x + w * 0.25, y0);
      cairo_close_path(cr);
    }
    cairo_fill(cr);
  } else if (l.pattern == 1) {  // a swoosh along the lower edge
    cairo_move_to(cr, x0, y0 + h * 0.95);
    cairo_curve_to(cr, x0 + w * 0.4, y0 + h * 0.9, x0 + w * 0.7, y0 + h * 0.5, x0 + w,
                   y0 + h * 0.15);
    cairo_line_to(cr, x0 + w, y0 + h * 0.45);
    cairo_curve_to(cr, x0 + w * 0.7, y0 + h * 0.75, x0 + w * 0.4, y0 + h, x0, y0 + h);
    cairo_close_path(cr);
    cairo_fill(cr);
  } else {  // chequers
    // The squares have a side of one sixth of the height. Only squares with odd i + j whose left
    // edge lies past half the width are drawn, so the chequers cover the right half.
    double c = h / 6;
    for (int32_t j = 0; j < 6; j++)
      for (int32_t i = 0; i < (int32_t)(w / c) + 1; i++)
        if ((i + j) % 2 && i * c > w * 0.5) cairo_rectangle(cr, x0 + i * c, y0 + j * c, c, c);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  sheen(cr, r, 0.18);
}

void number_panel(cairo_t* cr, UvRect r, const BikeLook& l) {
  // The panel is filled with the truncated plate colour, so it matches the background the plate
  // models expect. The border is stroked in the look's second colour.
  fill(cr, r, plate_rgb(l.plate_bg));
  // A thin edge in the main colour around the plate.
  cairo_set_line_width(cr, 4);
  set(cr, l.second);
  // The rectangle is inset by 2 px and stroked with a 4 px line, so the border runs from the
  // region's edge 4 px inwards.
  cairo_rectangle(cr, r.u0 * S + 2, r.v0 * S + 2, (r.u1 - r.u0) * S - 4, (r.v1 - r.v0) * S - 4);
  cairo_stroke(cr);
}

bool bike_picture(const char* dir, const char* name, const BikeLook& l, DgNameList* names) {
  // The regions are painted in this order, and a later fill covers an earlier one wherever they
  // overlap. The silencer band, for example, goes on top of the silencer and its sheen.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, S, S);
  cairo_t* cr = cairo_create(surface);
  graphics(cr, BT_SHROUD, l);
  graphics(cr, BT_TANK, l);
  number_panel(cr, BT_SIDE_PANEL, l);
  number_panel(cr, BT_FRONT_PLATE, l);
  fill(cr, BT_PLASTIC, l.main);
  sheen(cr, BT_PLASTIC, 0.15);
  fill(cr, BT_FENDER, l.fender);
  sheen(cr, BT_FENDER, 0.15);
  fill(cr, BT_FRAME, l.frame);
  sheen(cr, BT_FRAME, 0.25);
  fill(cr, BT_SEAT, l.seat);
  lines(cr, BT_SEAT, {l.seat.r / 2, l.seat.g / 2, l.seat.b / 2}, 8, false, 1.5);  // grippy ribs
  fill(cr, BT_ENGINE, {70, 72, 76});
  sheen(cr, BT_ENGINE, 0.2);
  fill(cr, BT_CYLINDER, {150, 152, 156});
  lines(cr, BT_CYLINDER, {60, 62, 66}, 8, false, 2);
  fill(cr, BT_PIPE, {120, 110, 104});
  sheen(cr, BT_PIPE, 0.35);
  fill(cr, BT_SILENCER, {190, 192, 196});
  sheen(cr, BT_SILENCER, 0.3);
  fill(cr, {BT_SILENCER.u0, 0.54f, BT_SILENCER.u1, 0.585f}, l.second);  // the silencer's band
  fill(cr, BT_BLACK, {26, 26, 28});
  fill(cr, BT_FORK_TUBE, {214, 170, 60});  // coated stanchions
  sheen(cr, BT_FORK_TUBE, 0.4);
  fill(cr, BT_ALLOY, {180, 182, 188});
  sheen(cr, BT_ALLOY, 0.3);
  fill(cr, BT_RADIATOR, {48, 50, 54});
  lines(cr, BT_RADIATOR, {100, 102, 108}, 12, true, 1.5);
  fill(cr, BT_ACCENT, l.second);
  fill(cr, BT_CHAIN, {60, 58, 56});
  lines(cr, BT_CHAIN, {130, 128, 124}, 10, true, 3);
  cairo_destroy(cr);
  char comment[160];
  // The plate colours are written as 0..1 values with three decimals. The values can never
  // overflow the 160-byte buffer.
  snprintf(comment, sizeof comment,
           "[numberbackground:%.3f,%.3f,%.3f][numberforeground:%.3f,%.3f,%.3f]", l.plate_bg[0],
           l.plate_bg[1], l.plate_bg[2], l.plate_fg[0], l.plate_fg[1], l.plate_fg[2]);
  // The name is added only when the save succeeds. The surface is destroyed in either case.
  bool ok = dg_surface_save(surface, dir, name, false, comment) && dg_names_add(names, name);
  cairo_surface_destroy(surface);
  return ok;
}

// Specular strength by region: plastics and metal shine, rubber and seat don't.
bool bike_spec_map(const char* dir, const char* name, DgNameList* names) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, S, S);
  cairo_t* cr = cairo_create(surface);
  struct Part {
    UvRect r;
    int level;
  };
  // Each region gets a grey level as its specular strength, from 20 for the seat up to 240 for the
  // fork tubes.
  const Part parts[] = {{BT_SHROUD, 150},   {BT_SIDE_PANEL, 110}, {BT_PLASTIC, 150},
                        {BT_FENDER, 140},   {BT_FRAME, 170},      {BT_SEAT, 20},
                        {BT_ENGINE, 120},   {BT_CYLINDER, 100},   {BT_PIPE, 200},
                        {BT_SILENCER, 220}, {BT_BLACK, 30},       {BT_FORK_TUBE, 240},
                        {BT_ALLOY, 210},    {BT_RADIATOR, 60},    {BT_FRONT_PLATE, 110},
                        {BT_TANK, 150},     {BT_ACCENT, 150},     {BT_CHAIN, 90}};
  for (const Part& p : parts) fill(cr, p.r, {p.level, p.level, p.level});
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, name, false, nullptr) && dg_names_add(names, name);
  cairo_surface_destroy(surface);
  return ok;
}

// ------------------------------------------------------------ wheels

bool wheel_picture(const char* dir, const char* name, Rgb rim, Rgb hub, DgNameList* names) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, S, S);
  cairo_t* cr = cairo_create(surface);
  // Tread: knobs in staggered rows on dark rubber (u around the tyre, v across it).
  fill(cr, WT_TREAD, {30, 30, 31});
  set(cr, {58, 57, 56});
  // There are 8 rows of 6 knobs, each 12 by 10 px. Rows are 16 px apart and columns 21.3 px apart,
  // and odd rows shift 10 px. wheel_normal_map repeats this grid, so the two must change together.
  for (int32_t j = 0; j < 8; j++)
    for (int32_t i = 0; i < 6; i++) {
      double x = WT_TREAD.u0 * S + i * 21.3 + (j % 2) * 10 + 3, y = WT_TREAD.v0 * S + j * 16 + 3;
      cairo_rectangle(cr, x, y, 12, 10);
    }
  cairo_fill(cr);
  fill(cr, WT_SIDEWALL, {34, 34, 35});
  set(cr, {70, 70, 70});
  // A lighter 8-pixel band at pixel rows 52 to 60, across the sidewall's width.
  cairo_rectangle(cr, WT_SIDEWALL.u0 * S, 52, (WT_SIDEWALL.u1 - WT_SIDEWALL.u0) * S, 8);
  cairo_fill(cr);
  fill(cr, WT_RIM, rim);
  sheen(cr, WT_RIM, 0.3);
  fill(cr, WT_SPOKE, {196, 198, 202});
  sheen(cr, WT_SPOKE, 0.3);
  fill(cr, WT_HUB, hub);
  sheen(cr, WT_HUB, 0.25);
  fill(cr, WT_DISC, {150, 150, 154});
  // Drilled holes of the brake disc.
  set(cr, {60, 60, 62});
  // Two rows of four holes, each 2.5 px in radius. k % 4 picks the column and k / 4 the row.
  for (int32_t k = 0; k < 8; k++) {
    cairo_arc(cr, (WT_DISC.u0 + 0.025 + 0.028 * (k % 4)) * S,
              (WT_DISC.v0 + 0.08 + 0.09 * (k / 4)) * S, 2.5, 0, 2 * PI);
    cairo_fill(cr);
  }
  fill(cr, WT_SPROCKET, {80, 82, 86});
  fill(cr, {0.25f, 0.75f, 1, 1}, {40, 40, 42});
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, name, false, nullptr) && dg_names_add(names, name);
  cairo_surface_destroy(surface);
  return ok;
}

// Tangent-space normal map: flat, with the tread knobs' edges raised.
bool wheel_normal_map(const char* dir, DgNameList* names) {
  // A raw 3-byte-per-pixel buffer written straight to PNG. The knob grid is measured from pixel 0
  // of the top-left quarter. It therefore lines up with the knobs in wheel_picture only where the
  // tread region starts at that corner.
  uint8_t* rgb = (uint8_t*)mem_alloc(S * S * 3);
  if (!rgb) return false;
  for (int32_t y = 0; y < S; y++)
    for (int32_t x = 0; x < S; x++) {
      int nx = 0, ny = 0;
      if (x < S / 2 && y < S / 2) {
        // j is the knob row. ly is the offset into the knob, which starts 3 px into its 16-pixel
        // row.
        int j = y / 16, ly = y % 16 - 3;
        // 64 * 21.3 is added so that fmod gets a positive argument. Example: x = 5 in row 0 gives
        // 1365.2 - 64 * 21.3 = 2, so x is 2 px into the knob drawn from x = 3.
        int lx = (int)fmod(x - (j % 2) * 10 - 3 + 64 * 21.3, 21.3);
        if (ly >= 0 && ly < 10 && lx >= 0 && lx < 12) {
          // Knob edges tilt the normal by 90 out of 128: -90 on the left edge and +90 on the right
          // in red, +90 on the top and -90 on the bottom in green.
          nx = lx == 0 ? -90 : lx == 11 ? 90 : 0;
          ny = ly == 0 ? 90 : ly == 9 ? -90 : 0;
        }
      }
      uint8_t* p = rgb + (y * S + x) * 3;
      // Flat pixels store (128,128,255), a normal straight out of the surface. Edge pixels drop
      // blue to 200.
      p[0] = (uint8_t)(128 + nx), p[1] = (uint8_t)(128 + ny), p[2] = nx || ny ? 200 : 255;
    }
  bool ok = dg_write_png(dir, "@wheels_norm.png", rgb, S, S, 3, nullptr) &&
            dg_names_add(names, "@wheels_norm.png");
  mem_free(rgb);
  return ok;
}

// ------------------------------------------------------------ riding gear

struct GearLook {
  Rgb main, second, pants, boots;
};

// The chevron uses absolute pixel positions. It forms a V band 22 px deep from the left and right
// edges at y 40 down to x 64 at y 80, and it lies over the jersey fill drawn just before it.
bool rider_picture(const char* dir, const char* name, const GearLook& g, DgNameList* names) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, S, S);
  cairo_t* cr = cairo_create(surface);
  fill(cr, RT_JERSEY_FRONT, g.main);
  set(cr, g.second);  // a chevron across the chest
  cairo_move_to(cr, 0, 40);
  cairo_line_to(cr, 64, 80);
  cairo_line_to(cr, 128, 40);
  cairo_line_to(cr, 128, 62);
  cairo_line_to(cr, 64, 102);
  cairo_line_to(cr, 0, 62);
  cairo_close_path(cr);
  cairo_fill(cr);
  fill(cr, RT_JERSEY_BACK, g.main);
  fill(cr, {0.56f, 0.08f, 0.94f, 0.42f}, {240, 240, 240});  // the number's panel
  fill(cr, RT_SLEEVE, g.main);
  lines(cr, RT_SLEEVE, g.second, 3, false, 6);
  fill(cr, RT_PANTS, g.pants);
  fill(cr, {0.5f, 0.62f, 1, 0.66f}, g.second);
  fill(cr, RT_GLOVE, g.second);
  lines(cr, RT_GLOVE, g.main, 4, true, 3);
  fill(cr, RT_BOOT, g.boots);
  fill(cr, {0.25f, 0.9f, 0.5f, 1}, {40, 40, 42});  // soles
  fill(cr, RT_DARK, {30, 30, 32});
  fill(cr, RT_KNEE, {200, 200, 204});
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, name, false, nullptr) && dg_names_add(names, name);
  cairo_surface_destroy(surface);
  return ok;
}

bool helmet_picture(const char* dir, const char* name, Rgb shell, Rgb stripe, DgNameList* names) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, S, S);
  cairo_t* cr = cairo_create(surface);
  fill(cr, HT_SHELL, shell);
  // Stripes running front to back over the top (u around, v from top down).
  set(cr, stripe);
  // Two full-width bands, 14 px and 6 px tall, then four dots of radius 14 whose centres are 64 px
  // apart on row 90.
  cairo_rectangle(cr, 0, 10, S, 14);
  cairo_rectangle(cr, 0, 34, S, 6);
  cairo_fill(cr);
  for (int32_t k = 0; k < 4; k++) {
    cairo_arc(cr, 32 + k * 64, 90, 14, 0, 2 * PI);
    cairo_fill(cr);
  }
  fill(cr, HT_PEAK, shell);
  fill(cr, {0, 0.68f, 0.5f, 0.75f}, stripe);
  // The gradient runs down from v 0.5 to 0.75, from orange to purple, and is painted only inside
  // HT_LENS.
  cairo_pattern_t* lens = cairo_pattern_create_linear(0, 0.5 * S, 0, 0.75 * S);
  cairo_pattern_add_color_stop_rgb(lens, 0, 0.95, 0.55, 0.1);
  cairo_pattern_add_color_stop_rgb(lens, 1, 0.3, 0.1, 0.45);
  rect(cr, HT_LENS);
  cairo_set_source(cr, lens);
  cairo_fill(cr);
  cairo_pattern_destroy(lens);
  fill(cr, HT_STRAP, stripe);
  lines(cr, HT_STRAP, {20, 20, 20}, 4, true, 3);
  fill(cr, HT_CHIN, {36, 36, 38});
  fill(cr, HT_LINING, {60, 60, 64});
  fill(cr, {0.5f, 0.75f, 1, 1}, shell);
  cairo_destroy(cr);
  bool ok = dg_surface_save(surface, dir, name, false, nullptr) && dg_names_add(names, name);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

bool datagen_skins(const char* out_dir, DgNameList* names) {
  // One set of pictures per texture name, in catalogue order.
  const char* done[BIKE_CATALOGUE_COUNT];
  int32_t done_count = 0;
  bool ok = true;
  for (int32_t i = 0; ok && i < BIKE_CATALOGUE_COUNT; i++) {
    const BikeInfo* b = &bike_catalogue[i];
    bool seen = false;
    for (int32_t k = 0; k < done_count; k++)
      seen = seen || !strcmp(done[k], b->default_bike_texture);
    if (seen) continue;
    done[done_count++] = b->default_bike_texture;
    char base[64], texture[64], name[96];
    // ok is overwritten here on each pass; the loop condition stops at the first failure.
    ok = bike_model_base(b, base, sizeof base);
    // The texture base: the picture's name without "@" and ".png".
    snprintf(texture, sizeof texture, "%s", dg_file(b->default_bike_texture));
    // Cuts the last four characters, the ".png".
    texture[strlen(texture) - 4] = 0;
    // A bike is special when its texture base differs from its model base. It then gets the
    // special colouring of look 0 and chequers in every look.
    bool special = strcmp(base, texture) != 0;
    int32_t family = dg_bike_family(base);
    // Look 0 is saved under the catalogue's own texture name. Then come "@<texture>_spec.png" and
    // the looks "@<texture>-alt1.png" and "-alt2".
    ok = ok && bike_picture(out_dir, b->default_bike_texture, bike_look(family, 0, special), names);
    snprintf(name, sizeof name, "@%s_spec.png", texture);
    ok = ok && bike_spec_map(out_dir, name, names);
    for (int32_t look = 1; ok && look <= 2; look++) {
      snprintf(name, sizeof name, "@%s-alt%d.png", texture, look);
      ok = bike_picture(out_dir, name, bike_look(family, look, special), names);
    }
  }
  // gear, rider_names, helmet_names and shells share one index, and entry 0 carries the default
  // names.
  const GearLook gear[3] = {{{24, 70, 200}, {250, 250, 250}, {30, 34, 60}, {240, 240, 240}},
                            {{200, 24, 30}, {20, 20, 22}, {20, 20, 22}, {30, 30, 32}},
                            {{90, 180, 40}, {250, 250, 250}, {240, 240, 240}, {240, 240, 240}}};
  const char* rider_names[3] = {"@rider_body.png", "@rider_body-alt1.png", "@rider_body-alt2.png"};
  const char* helmet_names[3] = {"@rider_head.png", "@rider_head-alt1.png", "@rider_head-alt2.png"};
  const Rgb shells[3][2] = {{{245, 245, 245}, {210, 20, 30}},
                            {{24, 24, 26}, {255, 120, 0}},
                            {{250, 210, 0}, {20, 20, 22}}};
  // Each look writes its body and then its helmet, stopping at the first failure.
  for (int32_t k = 0; ok && k < 3; k++)
    ok = rider_picture(out_dir, rider_names[k], gear[k], names) &&
         helmet_picture(out_dir, helmet_names[k], shells[k][0], shells[k][1], names);
  // Three wheel looks differ only in rim and hub colour, and they share one tyre normal map.
  ok = ok && wheel_picture(out_dir, "@wheels.png", {26, 26, 28}, {180, 182, 188}, names) &&
       wheel_picture(out_dir, "@wheels-alt1.png", {214, 168, 40}, {24, 64, 190}, names) &&
       wheel_picture(out_dir, "@wheels-alt2.png", {30, 70, 200}, {26, 26, 28}, names) &&
       wheel_normal_map(out_dir, names);
  // Pictures written before a failure stay on disk; false only reports the failure.
  return ok;
}
