// The cameras of the scene: the projection, the rider's first-person eye,
// the chase and orbit camera, the trackside cameras that aim themselves at
// the viewed bike, the free camera flown with the rider controls, and the
// key-frame camera path.
//
// A camera rotation is a row-major 3 x 3 matrix whose rows are the view's
// x (right), y (up) and z (backwards) axes in world coordinates; the view
// looks along minus its third row.
//
// Lifetime: projection is rewritten by every set_projection; scene_cameras
// lives for the whole run (the free camera is reset at each session start,
// the key list survives sessions until cleared).
#pragma once

#include <cstdint>

#include "core/mem.h"

struct Bike;
struct HeightField;
struct TrackCamera;

// ---------------------------------------------------------------- projection

struct Projection {
  int32_t width, height;  // viewport
  float half_width;       // horizontal half extent of the view at distance 1
  float half_height;      // vertical half extent
  float near_plane, far_plane;
};

extern Projection projection;

// Half extents at distance 1 for a window and a field of view (degrees): the
// field of view is the horizontal angle of a 4:3 picture; wider windows see
// more at the sides, narrower ones keep the horizontal angle.
void projection_extents(int32_t width, int32_t height, double fov, float* half_width,
                        float* half_height);
// Viewport and perspective frustum with the track's near and far planes;
// keeps the extents in projection. Needs GL.
void set_projection(int32_t width, int32_t height, double fov);
// Whether any of the sphere (centre, radius) can be in the view of a camera
// at eye with the row-major rotation, by the extents and the far plane of
// projection. Conservative: a sphere near a corner may pass.
bool sphere_in_view(const float eye[3], const float rotation[9], const float centre[3],
                    float radius);

// ---------------------------------------------------------------- rotations

// Looking from eye at target with world up (0, 1, 0).
void look_at_rotation(const float eye[3], const float target[3], float rotation[9]);
// Looking along (sin(yaw)cos(pitch), sin(pitch), cos(yaw)cos(pitch)).
void yaw_pitch_rotation(float yaw, float pitch, float rotation[9]);
// The view direction (minus the third row).
void rotation_view_direction(const float rotation[9], float direction[3]);

// ---------------------------------------------------------------- rider and chase

// The first-person eye in the RIDER body's frame for a first_person_height.
void first_person_eye_local(double height, float eye[3]);
// Eye (world) and view rotation of the first-person camera: the RIDER
// body's frame, pitched down by angle_degrees about the view's x axis.
void first_person_camera(const Bike* bike, double height, double angle_degrees, float eye[3],
                         float rotation[9]);
// The chase camera: target = chase centre carried by the bike's frame body;
// behind the bike along its travel (local rider) or on the orbit (others).
void chase_camera(const Bike* bike, bool local_rider, float eye[3], float target[3]);

// Opacity of a demo ghost at a distance from the local bike: invisible up to
// fade/2, fully opaque from fade on.
float ghost_opacity(float distance, float fade_distance);

// ---------------------------------------------------------------- ground

// Terrain height averaged over a disc: samples within radius + spacing, full
// weight inside radius, fading to 0 over one spacing; the nearest sample when
// none weighs anything.
float ground_height_average_on(const HeightField* hf, float x, float z, float radius);
// The same on the current track.
float ground_height_average(float x, float z, float radius);

// ---------------------------------------------------------------- trackside and free cameras

// Stored in TrackCamera::state.
enum TrackCameraState : int32_t {
  CAM_YAW = 0,
  CAM_PITCH = 1,
  CAM_YAW_RATE = 2,
  CAM_PITCH_RATE = 3
};

// Turning rates of a trackside camera are limited to this (rad/s).
constexpr float CAMERA_MAX_RATE = 6.2831853f;

// One tick of a trackside camera following a target; first = the tick after
// a camera switch (it then points at the target and zooms at once).
void aim_camera(TrackCamera* camera, const float target[3], const float velocity[3], bool first);

struct FreeCamera {
  float x, y, z;
  float yaw, pitch;  // radians
  float speed;       // along the view direction, -100 .. 100
  float fov;         // degrees
};

// Key of the key-frame camera path.
struct CameraKey {
  int32_t tick;
  float position[3];
  float orientation[4];  // unit quaternion (w, x, y, z) from yaw and pitch
  float fov;
};

struct SceneCameras {
  FreeCamera free;
  GrowArray<CameraKey> keys;  // ascending ticks
  bool key_camera_on;         // "togglekeycam"
  int32_t aimed_camera;       // track camera aimed last tick, -1 = none
};

extern SceneCameras scene_cameras;

// One tick of the free camera: controls are the nine control values; ground
// is the height under it (averaged, radius 10), nullptr = no floor.
void free_camera_fly(FreeCamera* camera, const float* controls,
                     float (*ground)(float x, float z, float radius));
// Session start: 5 units above the viewed bike, level, looking along -z.
void free_camera_reset(FreeCamera* camera, const float bike_position[3], float fov);

// Quaternion of a yaw and a pitch:
// (cos(y/2)cos(p/2), cos(y/2)sin(p/2), sin(y/2)cos(p/2), -sin(y/2)sin(p/2)).
void camera_quaternion(float yaw, float pitch, float q[4]);
// Inserts a key at tick (a key of the same tick is replaced).
bool key_camera_insert(SceneCameras* cameras, const CameraKey& key);
// Removes the key nearest to tick; false when there is none.
bool key_camera_remove_nearest(SceneCameras* cameras, int32_t tick);
// The key camera at tick: false when there are no keys. Smooth through the
// keys, the end keys held before the first and after the last.
bool key_camera_at(const SceneCameras* cameras, double tick, float position[3],
                   float orientation[4], float* fov);
// The view rotation of a key orientation.
void key_orientation_rotation(const float q[4], float rotation[9]);

// Console entry points: a key for the current tick from the free camera, and
// the removal of the key nearest to it.
bool key_camera_add();
bool key_camera_delete();
void key_camera_clear();
