// The softness and friction direction of contacts handed to the dynamics
// library (declared in contact_geometry.h).
#include <cmath>

#include "core/common.h"
#include "physics/contact_geometry.h"

// Turns spring stiffness kp and damping kd into the library's ERP and CFM as cfm =
// 1/(TICK_SECONDS*kp + kd) and erp = TICK_SECONDS*kp*cfm; negative or NaN inputs count as zero.
bool contact_softness(double kp, double kd, double* erp, double* cfm) {
  if (!(kp > 0)) kp = 0;  // NaN too
  if (!(kd > 0)) kd = 0;
  double denominator = TICK_SECONDS * kp + kd;
  // Both zero, or an overflowing sum, leaves no usable softness, so both outputs are zeroed and
  // false is returned.
  if (!(denominator > 0) || !std::isfinite(denominator)) {
    *erp = 0;
    *cfm = 0;
    return false;
  }
  *cfm = 1.0 / denominator;
  *erp = TICK_SECONDS * kp * *cfm;
  return true;
}

double wheel_ground_stiffness(double depth, double tyre_radius, double* kp, double* kd) {
  // A non-positive radius counts as full depth; e.g. k=0.5 gives k3=0.125, kp=4000, kd=487.5.
  double k = tyre_radius > 0 ? depth / tyre_radius : 1.0;
  if (!(k > 0)) k = 0;  // NaN too
  if (k > 1) k = 1;
  double k3 = k * k * k;
  *kp = 1000 + 24000 * k3;
  *kd = 200 + 2300 * k3;
  return k;
}

bool wheel_friction_direction(Vec3 normal, Vec3 velocity, Vec3 axle, Vec3* out) {
  Vec3 f = vec3_cross(normal, velocity);
  // Falls back to the axle when normal×velocity is shorter than 1/32, or NaN.
  if (!(vec3_length_sq(f) >= 1.0 / 1024.0)) f = vec3_cross(normal, axle);
  Vec3 unit = vec3_normalize(f);
  if (vec3_length_sq(unit) == 0) return false;
  *out = unit;
  return true;
}
