// Camera positions and rotations; only set_projection touches GL.
#include "render/scene/camera.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/program.h"
#include "physics/bike.h"
#include "track/track.h"

// Filled by set_projection and read by sphere_in_view, so culling uses the extents and far plane
// of the last set_projection call.
Projection projection;
SceneCameras scene_cameras;

namespace {

constexpr double PI = 3.14159265358979323846;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void normalize3(float v[3]) {
  float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector is left as it is rather than divided by zero.
  if (length <= 0) return;
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Rows x, y, z from a view direction and world up; a direction along the
// vertical keeps x = (1, 0, 0).
void rotation_from_direction(const float direction[3], float rotation[9]) {
  // The camera looks along its -z, so z is the negated direction. The rows are written so that the
  // rotation takes world vectors into view coordinates.
  float z[3] = {-direction[0], -direction[1], -direction[2]};
  normalize3(z);
  const float up[3] = {0, 1, 0};
  float x[3];
  cross3(up, z, x);
  if (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] < 1e-12f) {
    x[0] = 1;
    x[1] = x[2] = 0;
  }
  normalize3(x);
  float y[3];
  cross3(z, x, y);
  for (int i = 0; i < 3; i++) {
    rotation[i] = x[i];
    rotation[3 + i] = y[i];
    rotation[6 + i] = z[i];
  }
}

float wrap_angle(float a) {
  while (a > PI) a -= 2 * PI;
  while (a < -PI) a += 2 * PI;
  return a;
}

// Catmull-Rom through p1 (t = 0) and p2 (t = 1) with neighbours p0 and p3.
float spline(float p0, float p1, float p2, float p3, float t) {
  // At t = 1 the p0, p1 and p3 terms cancel and the result is p2; at t = 0 it is p1.
  float t2 = t * t, t3 = t2 * t;
  return 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                 (3 * p1 - p0 - 3 * p2 + p3) * t3);
}

}  // namespace

// ---------------------------------------------------------------- projection

void projection_extents(int32_t width, int32_t height, double fov, float* half_width,
                        float* half_height) {
  if (width <= 0 || height <= 0) {
    *half_width = *half_height = 0;
    return;
  }
  // The field of view is taken as horizontal up to a 4:3 aspect. Wider screens keep the 4:3 height
  // and widen. Example: fov 90 at 1920x1080 gives half_height 0.75 and half_width ≈ 1.333; at
  // 800x800 both are 1.
  double a = fov * PI / 360;
  double aspect = (double)width / height;
  if (aspect > 4.0 / 3.0) {
    *half_height = (float)(tan(a) * 0.75);
    *half_width = (float)(*half_height * aspect);
  } else {
    *half_width = (float)tan(a);
    *half_height = (float)(*half_width / aspect);
  }
}

void set_projection(int32_t width, int32_t height, double fov) {
  projection.width = width;
  projection.height = height;
  // Without a loaded track the clip planes fall back to 0.25 and 5000.
  projection.near_plane = track.loaded ? track.lighting.near_plane : 0.25f;
  projection.far_plane = track.loaded ? track.lighting.far_plane : 5000.0f;
  projection_extents(width, height, fov, &projection.half_width, &projection.half_height);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The extents are tangents, so they are scaled by the near distance for glFrustum. The function
  // ends with the model-view matrix selected.
  float n = projection.near_plane;
  glFrustum(-projection.half_width * n, projection.half_width * n, -projection.half_height * n,
            projection.half_height * n, n, projection.far_plane);
  glMatrixMode(GL_MODELVIEW);
}

bool sphere_in_view(const float eye[3], const float rotation[9], const float centre[3],
                    float radius) {
  float d[3] = {centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]};
  float v[3];
  for (int r = 0; r < 3; r++)
    v[r] = rotation[r * 3] * d[0] + rotation[r * 3 + 1] * d[1] + rotation[r * 3 + 2] * d[2];
  float depth = -v[2];  // along the view direction
  // Rejects spheres wholly behind the eye or wholly past the far plane; the near plane is not
  // tested.
  if (depth < -radius || depth - radius > projection.far_plane) return false;
  // A side plane through the eye with slope h: the sphere is outside when its
  // centre lies farther than radius beyond it.
  float hw = projection.half_width, hh = projection.half_height;
  // The centre's distance past a side plane is (|v| - depth·h) / sqrt(1 + h²). Example: hw = 1,
  // depth 10, v[0] = 12, radius 1 gives 2 > 1.414, so the sphere is culled.
  if (fabsf(v[0]) - depth * hw > radius * sqrtf(1 + hw * hw)) return false;
  if (fabsf(v[1]) - depth * hh > radius * sqrtf(1 + hh * hh)) return false;
  return true;
}

// ---------------------------------------------------------------- rotations

void look_at_rotation(const float eye[3], const float target[3], float rotation[9]) {
  float d[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  // Eye equal to target: looking along -z, which gives the identity rotation.
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) d[2] = -1;
  rotation_from_direction(d, rotation);
}

void yaw_pitch_rotation(float yaw, float pitch, float rotation[9]) {
  // Yaw 0, pitch 0 looks along +z; yaw π looks along -z. Positive pitch looks up.
  float d[3] = {sinf(yaw) * cosf(pitch), sinf(pitch), cosf(yaw) * cosf(pitch)};
  rotation_from_direction(d, rotation);
}

void rotation_view_direction(const float rotation[9], float direction[3]) {
  for (int i = 0; i < 3; i++) direction[i] = -rotation[6 + i];
}

// ---------------------------------------------------------------- rider and chase

void first_person_eye_local(double height, float eye[3]) {
  // Height 0 gives the low point and 1 the high one, linearly; other heights extrapolate along the
  // same line.
  const float low[3] = {0, 0.5f, -0.4f}, high[3] = {0, 1.0584f, -1.1934f};
  for (int i = 0; i < 3; i++) eye[i] = (float)(low[i] + (high[i] - low[i]) * height);
}

void first_person_camera(const Bike* bike, double height, double angle_degrees, float eye[3],
                         float rotation[9]) {
  float local[3];
  first_person_eye_local(height, local);
  dBodyID body = bike->body[RIDER];
  dVector3 world;
  dBodyGetRelPointPos(body, local[0], local[1], local[2], world);
  for (int i = 0; i < 3; i++) eye[i] = (float)world[i];
  // The view's rows are the body's axes (the columns of its rotation).
  const dReal* r = dBodyGetRotation(body);
  float x[3], y[3], z[3];
  for (int i = 0; i < 3; i++) {
    // Reading down a column of ODE's stride-4 rotation gives the body's axis in the world.
    x[i] = (float)r[i * 4 + 0];
    y[i] = (float)r[i * 4 + 1];
    z[i] = (float)r[i * 4 + 2];
  }
  // Pitched down: the back axis tilts up, the up axis tilts forward.
  float a = (float)(angle_degrees * PI / 180), c = cosf(a), s = sinf(a);
  for (int i = 0; i < 3; i++) {
    rotation[i] = x[i];
    rotation[3 + i] = c * y[i] - s * z[i];
    rotation[6 + i] = c * z[i] + s * y[i];
  }
}

void chase_camera(const Bike* bike, bool local_rider, float eye[3], float target[3]) {
  dBodyID frame = bike->body[FRAME];
  const double* cc = run_options.chase_center;
  dVector3 t;
  // The target is run_options.chase_center, taken as a point in the FRAME body's coordinates.
  dBodyGetRelPointPos(frame, cc[0], cc[1], cc[2], t);
  for (int i = 0; i < 3; i++) target[i] = (float)t[i];

  float d[3] = {0, 0, 0};
  double distance, height;
  if (local_rider) {
    const dReal* v = dBodyGetLinearVel(frame);
    const dReal* r = dBodyGetRotation(frame);
    // The bike's forward axis is minus its z axis.
    float fx = (float)-r[2], fz = (float)-r[10];
    float vx = (float)v[0], vz = (float)v[2];
    float s2 = vx * vx + vz * vz;
    // Rigid camera: the bike's heading. At speed 30 or more: the horizontal velocity. Below that
    // the two are blended by w = (speed - 10) · 0.05, clamped. Example: speed 20 gives an even
    // mix; speed 10 or less gives the heading alone.
    if (settings.rigid_camera.index == 1) {
      d[0] = fx;
      d[2] = fz;
    } else if (s2 >= 900) {
      d[0] = vx;
      d[2] = vz;
    } else {
      float w = clampf((sqrtf(s2) - 10) * 0.05f, 0, 1);
      float fl = sqrtf(fx * fx + fz * fz), vl = sqrtf(s2);
      if (fl > 0) fx /= fl, fz /= fl;
      if (vl > 0) vx /= vl, vz /= vl;
      d[0] = fx + (vx - fx) * w;
      d[2] = fz + (vz - fz) * w;
    }
    distance = settings.third_person_distance.value;
    height = settings.third_person_height.value;
  } else {
    // Other riders are viewed from the program's orbit angle, distance and height.
    d[0] = (float)sin(program.orbit_angle);
    d[2] = (float)cos(program.orbit_angle);
    distance = program.orbit_distance;
    height = program.orbit_height;
  }
  if (d[0] == 0 && d[2] == 0) d[2] = -1;
  normalize3(d);
  eye[0] = target[0] - d[0] * (float)distance;
  eye[2] = target[2] - d[2] * (float)distance;
  // The eye is at least 5 above the ground averaged within 10 of it, and at least height above the
  // target.
  float ground = ground_height_average(eye[0], eye[2], 10);
  eye[1] = fmaxf(ground + 5, target[1] + (float)height);
}

float ghost_opacity(float distance, float fade_distance) {
  // No fade distance means fully opaque. Otherwise the opacity is 0 up to half the fade distance
  // and rises linearly to 1 at it. Example: fade 100 at distance 75 gives 0.5.
  if (fade_distance <= 0) return 1;
  float half = fade_distance / 2;
  return clampf((distance - half) / (fade_distance - half), 0, 1);
}

// ---------------------------------------------------------------- ground

float ground_height_average_on(const HeightField* hf, float x, float z, float radius) {
  if (!hf || !hf->heights || hf->spacing <= 0) return 0;
  // Samples reach one grid spacing past the radius. Their weights are 1 inside the radius and fall
  // linearly to 0 across that spacing. Example: spacing 2, radius 10: a sample 11 away weighs 0.5.
  float s = hf->spacing, reach = radius + s;
  int32_t last = hf->grid_size - 1;
  int32_t i0 = (int32_t)floorf((x - reach) / s), i1 = (int32_t)ceilf((x + reach) / s);
  int32_t j0 = (int32_t)floorf((z - reach) / s), j1 = (int32_t)ceilf((z + reach) / s);
  // Indices are clamped to the grid, so points off the grid use only its edge samples.
  if (i0 < 0) i0 = 0;
  if (j0 < 0) j0 = 0;
  if (i1 > last) i1 = last;
  if (j1 > last) j1 = last;
  double sum = 0, weight = 0;
  for (int32_t j = j0; j <= j1; j++) {
    for (int32_t i = i0; i <= i1; i++) {
      float dx = i * s - x, dz = j * s - z;
      float d = sqrtf(dx * dx + dz * dz);
      float w = d < radius ? 1.0f : (d < reach ? (reach - d) / s : 0.0f);
      if (w <= 0) continue;
      sum += (double)w * hf->heights[j * hf->grid_size + i];
      weight += w;
    }
  }
  // When no sample carries weight, the nearest grid sample is returned.
  if (weight > 0) return (float)(sum / weight);
  return hf_sample(hf, (int32_t)lroundf(x / s), (int32_t)lroundf(z / s));
}

float ground_height_average(float x, float z, float radius) {
  return ground_height_average_on(&track.hf, x, z, radius);
}

// ---------------------------------------------------------------- trackside cameras

void aim_camera(TrackCamera* camera, const float target[3], const float velocity[3], bool first) {
  float ahead[3];
  // Aims at where the target will be one tick ahead.
  for (int i = 0; i < 3; i++) ahead[i] = target[i] + velocity[i] * (float)TICK_SECONDS;
  float dx = ahead[0] - camera->x, dy = ahead[1] - camera->y, dz = ahead[2] - camera->z;
  float flat = sqrtf(dx * dx + dz * dz);
  float yaw = atan2f(dx, dz), pitch = atan2f(dy, flat);
  float* st = camera->state;
  float dt = (float)TICK_SECONDS, max_step = CAMERA_MAX_RATE * dt;
  if (first) {
    // The first call snaps the camera to the target with zero turning rates.
    st[CAM_YAW] = yaw;
    st[CAM_PITCH] = pitch;
    st[CAM_YAW_RATE] = st[CAM_PITCH_RATE] = 0;
  } else {
    // The errors become turning rates, limited; yaw takes the error (at most
    // a quarter turn), pitch eases in.
    float yaw_error = wrap_angle(yaw - st[CAM_YAW]);
    float pitch_error = pitch - st[CAM_PITCH];
    float yaw_step = clampf(clampf(yaw_error, -PI / 2, PI / 2), -max_step, max_step);
    // Pitch moves by π/4 of its error per tick; both steps are limited to CAMERA_MAX_RATE per
    // second.
    float pitch_step = clampf(pitch_error * (float)(PI / 4), -max_step, max_step);
    st[CAM_YAW_RATE] = yaw_step / dt;
    st[CAM_PITCH_RATE] = pitch_step / dt;
    st[CAM_YAW] = wrap_angle(st[CAM_YAW] + yaw_step);
    st[CAM_PITCH] += pitch_step;
  }
  if (camera->autofovsize > 0) {
    float distance = sqrtf(dx * dx + dy * dy + dz * dz);
    // The field of view, in degrees, that spans autofovsize on each side of the target. Example:
    // size 5 at distance 50 gives 2·atan(0.1) ≈ 11.4°.
    float want = (float)(2 * atan2(camera->autofovsize, distance) * 180 / PI);
    if (first) {
      camera->fov = want;
    } else {
      float change = want - camera->fov;
      // The allowed change per tick grows with the gap, so large gaps close fast and small ones
      // still move.
      float limit = dt * (2 * fabsf(change) + 1);
      camera->fov += clampf(change, -limit, limit);
    }
  }
}

// ---------------------------------------------------------------- free camera

void free_camera_fly(FreeCamera* camera, const float* controls,
                     float (*ground)(float x, float z, float radius)) {
  float dt = (float)TICK_SECONDS;
  camera->yaw = wrap_angle(camera->yaw + controls[STEER] * (float)(3 * PI / 8) * dt);
  // Pitch stops 0.01 short of vertical.
  camera->pitch = clampf(camera->pitch + controls[SHIFT] * (float)(PI / 4) * dt,
                         (float)(-PI / 2 + 0.01), (float)(PI / 2 - 0.01));
  // Speed changes by 80 per second up to ±100. With neither throttle nor front brake it decays by
  // 60 per second and snaps to 0 once it is within one tick's decay.
  float change = 80 * dt;
  if (controls[THROTTLE] > 0.5f) {
    camera->speed = fminf(camera->speed + change, 100);
  } else if (controls[FRONT_BRAKE] > 0.5f) {
    camera->speed = fmaxf(camera->speed - change, -100);
  } else {
    float decay = 60 * dt;
    if (camera->speed > decay)
      camera->speed -= decay;
    else if (camera->speed < -decay)
      camera->speed += decay;
    else
      camera->speed = 0;
  }
  float step = camera->speed * dt;
  camera->x += sinf(camera->yaw) * cosf(camera->pitch) * step;
  camera->y += sinf(camera->pitch) * step;
  camera->z += cosf(camera->yaw) * cosf(camera->pitch) * step;
  // With a ground function given, the camera stays at least 2 above the ground averaged within 10.
  if (ground) camera->y = fmaxf(camera->y, ground(camera->x, camera->z, 10) + 2);
}

void free_camera_reset(FreeCamera* camera, const float bike_position[3], float fov) {
  *camera = FreeCamera{};
  camera->x = bike_position[0];
  camera->y = bike_position[1] + 5;
  camera->z = bike_position[2];
  camera->yaw = (float)PI;  // looking along -z
  camera->fov = fov;
}

// ---------------------------------------------------------------- key camera

void camera_quaternion(float yaw, float pitch, float q[4]) {
  float cy = cosf(yaw / 2), sy = sinf(yaw / 2), cp = cosf(pitch / 2), sp = sinf(pitch / 2);
  // The yaw turn about y composed with the pitch turn about x, as (w, x, y, z).
  q[0] = cy * cp;
  q[1] = cy * sp;
  q[2] = sy * cp;
  q[3] = -sy * sp;
}

bool key_camera_insert(SceneCameras* cameras, const CameraKey& key) {
  GrowArray<CameraKey>& keys = cameras->keys;
  int32_t at = 0;
  while (at < keys.count && keys.data[at].tick < key.tick) at++;
  if (at < keys.count && keys.data[at].tick == key.tick) {
    keys.data[at] = key;
    return true;
  }
  // grow_push appends and raises count; the tail after at then moves up one place to open the
  // slot.
  if (!grow_push(keys, key)) return false;
  memmove(&keys.data[at + 1], &keys.data[at], sizeof(CameraKey) * (keys.count - 1 - at));
  keys.data[at] = key;
  return true;
}

bool key_camera_remove_nearest(SceneCameras* cameras, int32_t tick) {
  GrowArray<CameraKey>& keys = cameras->keys;
  if (keys.count == 0) return false;
  int32_t best = 0;
  // The differences are taken in 64 bits. On a tie the earlier key is kept, because the comparison
  // is strict.
  for (int32_t i = 1; i < keys.count; i++)
    if (std::abs((int64_t)keys.data[i].tick - tick) <
        std::abs((int64_t)keys.data[best].tick - tick))
      best = i;
  memmove(&keys.data[best], &keys.data[best + 1], sizeof(CameraKey) * (keys.count - 1 - best));
  keys.count--;
  return true;
}

bool key_camera_at(const SceneCameras* cameras, double tick, float position[3],
                   float orientation[4], float* fov) {
  const GrowArray<CameraKey>& keys = cameras->keys;
  int32_t n = keys.count;
  if (n == 0) return false;
  // The first key later than the tick; the ends are held.
  int32_t next = 0;
  while (next < n && keys.data[next].tick <= tick) next++;
  const CameraKey* k[4];
  float t = 0;
  // Before the first key or after the last one, all four points are the end key, so that key is
  // held exactly.
  if (next == 0 || next == n) {
    const CameraKey* end = &keys.data[next == 0 ? 0 : n - 1];
    k[0] = k[1] = k[2] = k[3] = end;
  } else {
    // Neighbours past either end are clamped to it. Example: keys at ticks 100 and 200 with tick
    // 150 give t = 0.5.
    int32_t at[4] = {next - 2, next - 1, next, next + 1};
    for (int i = 0; i < 4; i++) {
      int32_t index = at[i] < 0 ? 0 : (at[i] >= n ? n - 1 : at[i]);
      k[i] = &keys.data[index];
    }
    t = (float)((tick - k[1]->tick) / (double)(k[2]->tick - k[1]->tick));
  }
  for (int i = 0; i < 3; i++)
    position[i] =
        spline(k[0]->position[i], k[1]->position[i], k[2]->position[i], k[3]->position[i], t);
  // Neighbouring quaternions on the same side as the middle pair.
  float q[4][4];
  for (int j = 0; j < 4; j++) {
    // q and -q are the same rotation; flipping signs to match k[1] keeps the spline from passing
    // near zero.
    float dot = 0;
    for (int i = 0; i < 4; i++) dot += k[j]->orientation[i] * k[1]->orientation[i];
    for (int i = 0; i < 4; i++) q[j][i] = dot < 0 ? -k[j]->orientation[i] : k[j]->orientation[i];
  }
  float length = 0;
  for (int i = 0; i < 4; i++) {
    orientation[i] = spline(q[0][i], q[1][i], q[2][i], q[3][i], t);
    length += orientation[i] * orientation[i];
  }
  // The component-wise spline is not unit length, so it is renormalised.
  length = sqrtf(length);
  if (length > 0)
    for (int i = 0; i < 4; i++) orientation[i] /= length;
  *fov = spline(k[0]->fov, k[1]->fov, k[2]->fov, k[3]->fov, t);
  return true;
}

void key_orientation_rotation(const float q[4], float rotation[9]) {
  // q turns (0, 0, 1) to (cos p sin y, -sin p, cos p cos y): the view
  // direction is that with its height negated.
  float w = q[0], x = q[1], y = q[2], z = q[3];
  float d[3] = {2 * (x * z + w * y), -(2 * (y * z - w * x)), 1 - 2 * (x * x + y * y)};
  rotation_from_direction(d, rotation);
}

bool key_camera_add() {
  const FreeCamera& f = scene_cameras.free;
  CameraKey key = {};
  key.tick = program.tick;
  key.position[0] = f.x;
  key.position[1] = f.y;
  key.position[2] = f.z;
  camera_quaternion(f.yaw, f.pitch, key.orientation);
  // A free camera without its own field of view falls back to the settings' fov.
  key.fov = f.fov > 0 ? f.fov : (float)settings.fov.value;
  return key_camera_insert(&scene_cameras, key);
}

bool key_camera_delete() { return key_camera_remove_nearest(&scene_cameras, program.tick); }

void key_camera_clear() { grow_free(scene_cameras.keys); }
