// The desktop entry and the program's icon: a dirt bike in the air over a
// dirt jump, on the title view's blue.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/datagen.h"

namespace {

// Side of the square icon in pixels; draw_icon uses it for the clip, the sky gradient and the
// ground's edges, while its shapes use fixed coordinates inside 0..128.
constexpr int32_t ICON_SIZE = 128;

// Written as is, with strlen giving the length, so the terminating null never reaches the file.
const char DESKTOP_ENTRY[] =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Version=1.0\n"
    "Name=Rutmoto\n"
    "GenericName=Motocross Simulator\n"
    "Comment=Ride and race dirt bikes on motocross tracks\n"
    "Exec=rutmoto\n"
    "Icon=rutmoto\n"
    "Terminal=false\n"
    "Categories=Game;SportsGame;Simulation;\n"
    "Keywords=motocross;dirt bike;racing;\n";

// Builds a closed path of a size by size square whose corners are quarter circles of the given
// radius, going clockwise from the top right; cairo joins the arcs with straight edges. The caller
// fills or clips it.
void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The tyre is a stroked ring of radius 15 and width 7, so it covers radii 11.5 to 18.5, with a
// grey hub on top. The hub grey stays as the source afterwards, which is why draw_icon sets a new
// colour right after the wheels.
void wheel(cairo_t* cr, double x, double y) {
  cairo_new_path(cr);
  cairo_arc(cr, x, y, 15, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 7);
  cairo_stroke(cr);
  cairo_arc(cr, x, y, 3.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  cairo_fill(cr);
}

// Strokes with whatever source, cap and join the context holds.
void line(cairo_t* cr, double x0, double y0, double x1, double y1, double width) {
  cairo_new_path(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void draw_icon(cairo_t* cr) {
  const double s = ICON_SIZE;
  // Sky, clipped to a rounded square.
  rounded_square(cr, s, 22);
  // The clip stays for all later drawing, so the ground and bike are cut to the rounded corners,
  // and the pixels outside stay transparent.
  cairo_clip(cr);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, s);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.55, 0.8, 0.95);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.196, 0.6, 0.8);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  // The jump's face and the ground.
  cairo_new_path(cr);
  // Closed shape from the bottom left, up to y 104, over the jump's hump, down to y 110 at the
  // right edge and back along the bottom.
  cairo_move_to(cr, 0, s);
  cairo_line_to(cr, 0, 104);
  cairo_curve_to(cr, 20, 100, 30, 84, 44, 112);
  cairo_curve_to(cr, 70, 118, 100, 108, s, 110);
  cairo_line_to(cr, s, s);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.45, 0.3, 0.17);
  cairo_fill(cr);
  // The bike, nose up.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The wheels come first so the arms, frame and seat cover them. The front axle sits 18 pixels
  // above the rear, which tilts the bike nose up.
  wheel(cr, 36, 74);
  wheel(cr, 90, 56);
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  line(cr, 36, 74, 62, 62, 5);  // swing arm
  line(cr, 90, 56, 78, 30, 5);  // fork
  line(cr, 72, 26, 84, 22, 4);  // handlebar
  // Frame, tank and seat in orange.
  cairo_new_path(cr);
  cairo_move_to(cr, 50, 52);
  cairo_line_to(cr, 80, 34);
  cairo_line_to(cr, 78, 46);
  cairo_line_to(cr, 64, 66);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.98, 0.5, 0.08);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
  line(cr, 40, 56, 66, 44, 5);  // seat
  // Rear fender.
  cairo_set_source_rgb(cr, 0.98, 0.5, 0.08);
  line(cr, 28, 54, 46, 50, 4);
}

}  // namespace

// out_dir is joined to the file names with plain string concatenation, so it needs a trailing
// separator. When the desktop file can't be created, no icon is drawn; a failed write still goes
// on to the icon.
bool datagen_desktop(const char* out_dir) {
  FILE* f = dg_create(out_dir, "desktop/rutmoto.desktop");
  if (!f) return false;
  size_t n = strlen(DESKTOP_ENTRY);
  bool ok = fwrite(DESKTOP_ENTRY, 1, n, f) == n;
  // The file is closed even after a short write, and ok keeps both results.
  ok = fclose(f) == 0 && ok;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ICON_SIZE, ICON_SIZE);
  cairo_t* cr = cairo_create(surface);
  draw_icon(cr);
  // The context is destroyed before the surface is written, so all drawing has finished.
  cairo_destroy(cr);
  std::string path = std::string(out_dir) + "desktop/rutmoto.png";
  bool icon_ok = dg_write_cairo_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (!icon_ok) fprintf(stderr, "rt_datagen: can't write %s\n", path.c_str());
  return ok && icon_ok;
}
