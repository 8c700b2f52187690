// Debug markers of a robot's followed line ("--super-debug"): a black square
// in the ground plane at every point with a coloured one just above and
// below it; the point the robot is at is white, airborne points pale blue,
// the others grey.
#pragma once

#include <cstdint>

struct AutoPilot;
struct LinePoint;

struct MarkerVertex {
  float x, y, z;
  float r, g, b;
};

// Quads per line point (black twice, coloured above and below).
constexpr int32_t MARKER_QUADS_PER_POINT = 4;

// Writes the markers' quads (4 vertices each) for count points with the
// robot at index; returns the vertices written (at most capacity, whole
// points only).
int32_t robot_marker_vertices(const LinePoint* points, int32_t count, int32_t index,
                              MarkerVertex* out, int32_t capacity);
// Draws the markers of a followed line (nothing without one). Needs GL.
void draw_robot_markers(const AutoPilot* ap);
