// The debug markers of a robot's followed line: per point a black square
// in both windings and coloured squares just above and below it, white at
// the robot's point, pale blue where the line is airborne, grey elsewhere.
#include <gtest/gtest.h>

#include <vector>

#include "autopilot/lines.h"
#include "render/scene/robot_markers.h"

TEST(RobotMarkers, EveryPointGetsBlackAndColouredSquaresInBothWindings) {
  const LinePoint points[3] = {{10, 2, 20, 30, 0}, {12, 3, 21, -5, 0}, {14, 4, 22, 31, 0}};
  std::vector<MarkerVertex> v(3 * MARKER_QUADS_PER_POINT * 4);
  ASSERT_EQ(robot_marker_vertices(points, 3, 2, v.data(), (int32_t)v.size()), (int32_t)v.size());
  struct Expect {
    float r, g, b, delta;
  } colours[3] = {{0.5f, 0.5f, 0.5f, 0.125f}, {0.5f, 0.5f, 1, 0.125f}, {1, 1, 1, 0.25f}};
  for (int p = 0; p < 3; p++) {
    SCOPED_TRACE(p);
    const MarkerVertex* q = &v[p * 16];
    // Black, half-size 1.5, on the point's height; the second copy runs the
    // other way round.
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ(q[k].r + q[k].g + q[k].b, 0);
      EXPECT_FLOAT_EQ(q[k].y, points[p].y);
      EXPECT_FLOAT_EQ(std::abs(q[k].x - points[p].x), 1.5f);
    }
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(q[k].z, q[7 - k].z);
    // Coloured, half-size 1, above and below by delta.
    for (int k = 8; k < 16; k++) {
      EXPECT_FLOAT_EQ(q[k].r, colours[p].r);
      EXPECT_FLOAT_EQ(q[k].b, colours[p].b);
      EXPECT_FLOAT_EQ(std::abs(q[k].z - points[p].z), 1.0f);
      EXPECT_FLOAT_EQ(q[k].y, points[p].y + (k < 12 ? colours[p].delta : -colours[p].delta));
    }
  }
  // Whole points only within the room given.
  EXPECT_EQ(robot_marker_vertices(points, 3, 0, v.data(), 40), 32);
  EXPECT_EQ(robot_marker_vertices(points, 0, 0, v.data(), (int32_t)v.size()), 0);
}
