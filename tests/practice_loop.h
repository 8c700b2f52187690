// The centre line of the "practice" track's loop, for tests that ride it:
// the start straight (z = 380, towards +x), a half circle of radius 70 about
// (392, 310), the back straight (z = 240, towards -x), a half circle about
// (120, 310). Headings are 0 towards -z, positive turning left.
#pragma once

#include <cmath>

namespace practice_loop {

constexpr double PI = 3.14159265358979323846;
constexpr double STRAIGHT = 272.0;
constexpr double RADIUS = 70.0;
constexpr double LENGTH = 2 * STRAIGHT + 2 * PI * RADIUS;

inline double wrap_angle(double a) {
  while (a > PI) a -= 2 * PI;
  while (a < -PI) a += 2 * PI;
  return a;
}

// The point at arc length s from the start of the start straight.
inline void point(double s, double* x, double* z) {
  s = fmod(s, LENGTH);
  if (s < 0) s += LENGTH;
  double arc = PI * RADIUS;
  if (s < STRAIGHT) {
    *x = 120 + s;
    *z = 380;
  } else if (s < STRAIGHT + arc) {
    double phi = (s - STRAIGHT) / RADIUS;
    *x = 392 + RADIUS * sin(phi);
    *z = 310 + RADIUS * cos(phi);
  } else if (s < 2 * STRAIGHT + arc) {
    *x = 392 - (s - STRAIGHT - arc);
    *z = 240;
  } else {
    double phi = (s - 2 * STRAIGHT - arc) / RADIUS;
    *x = 120 - RADIUS * sin(phi);
    *z = 310 - RADIUS * cos(phi);
  }
}

// Arc length of the loop point nearest (x, z) (to the foot).
inline double nearest(double x, double z) {
  double best = 0, best_d = 1e30;
  for (double s = 0; s < LENGTH; s += 1.0) {
    double px, pz;
    point(s, &px, &pz);
    double d = (px - x) * (px - x) + (pz - z) * (pz - z);
    if (d < best_d) {
      best_d = d;
      best = s;
    }
  }
  return best;
}

// Heading from (x, z) towards (tx, tz).
inline double heading_to(double x, double z, double tx, double tz) {
  return atan2(-(tx - x), -(tz - z));
}

// The heading that steers from (x, z) onto the line, aiming `ahead` feet
// further along it.
inline double heading_along(double x, double z, double ahead) {
  double tx, tz;
  point(nearest(x, z) + ahead, &tx, &tz);
  return heading_to(x, z, tx, tz);
}

}  // namespace practice_loop
