// Debug markers of the robots' followed lines.
#include "render/scene/robot_markers.h"

#include <epoxy/gl.h>

#include "autopilot/autopilot.h"
#include "core/mem.h"

namespace {

// One square of half-size h around (x, z) at height y, in one winding or
// the other.
MarkerVertex* square(MarkerVertex* v, const LinePoint& p, float y, float h, const float rgb[3],
                     bool reverse) {
  // Corners run in order around the square. reverse walks them backwards, which turns the winding
  // so each pair of squares has one face toward each side.
  const float corners[4][2] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
  for (int32_t k = 0; k < 4; k++) {
    const float* c = corners[reverse ? 3 - k : k];
    *v++ = MarkerVertex{p.x + c[0], y, p.z + c[1], rgb[0], rgb[1], rgb[2]};
  }
  return v;
}

}  // namespace

int32_t robot_marker_vertices(const LinePoint* points, int32_t count, int32_t index,
                              MarkerVertex* out, int32_t capacity) {
  static const float BLACK[3] = {0, 0, 0}, WHITE[3] = {1, 1, 1}, GREY[3] = {0.5f, 0.5f, 0.5f},
                     AIRBORNE[3] = {0.5f, 0.5f, 1};
  MarkerVertex* v = out;
  for (int32_t i = 0; i < count; i++) {
    // Stops before any point whose 16 vertices would not fit, so only whole points are written.
    if ((v - out) + MARKER_QUADS_PER_POINT * 4 > capacity) break;
    const LinePoint& p = points[i];
    bool here = i == index;
    // The robot's current point is white. Other points are grey when their speed is 0 or more and
    // pale blue when it is negative.
    const float* colour = here ? WHITE : p.speed >= 0 ? GREY : AIRBORNE;
    // The current point's coloured squares sit further from the line's height: 0.25 instead of
    // 0.125.
    float delta = here ? 0.25f : 0.125f;
    v = square(v, p, p.y, 1.5f, BLACK, false);
    v = square(v, p, p.y, 1.5f, BLACK, true);
    v = square(v, p, p.y + delta, 1.0f, colour, false);
    v = square(v, p, p.y - delta, 1.0f, colour, true);
  }
  return (int32_t)(v - out);
}

void draw_robot_markers(const AutoPilot* ap) {
  if (!ap || ap->line.count == 0) return;
  // Exactly room for every point, so no point is cut off.
  int32_t capacity = ap->line.count * MARKER_QUADS_PER_POINT * 4;
  MarkerVertex* vertices = (MarkerVertex*)mem_alloc((size_t)capacity * sizeof(MarkerVertex));
  // If the allocation fails, nothing is drawn.
  if (!vertices) return;
  int32_t n =
      robot_marker_vertices(ap->line.data, ap->line.count, ap->line_index, vertices, capacity);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // Position and colour are read from the same interleaved vertices, one MarkerVertex apart.
  glVertexPointer(3, GL_FLOAT, sizeof(MarkerVertex), &vertices[0].x);
  glColorPointer(3, GL_FLOAT, sizeof(MarkerVertex), &vertices[0].r);
  glDrawArrays(GL_QUADS, 0, n);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  mem_free(vertices);
}
