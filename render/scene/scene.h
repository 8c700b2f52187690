// One scene drawn from one camera: gate marks for the flaggers, sky, fog and
// the sun, terrain, bikes, statues, billboards with roost particles, ghost
// bikes and lens flares, in that order; and the camera views the frame
// draws it from (rider, chase, key camera, trackside and free cameras).
//
// Everything here but the pure helpers needs the window's GL context.
#pragma once

#include <cstdint>

struct Bike;
struct PositionEntry;
struct TimingData;
struct TrackObjects;
struct RaceLength;

// ---------------------------------------------------------------- views

// Draws the scene from eye with rotation (rows x, y, z of the view, see
// render/scene/camera.h) and a field of view; viewed_slot is drawn in
// first-person form when the eye is its rider's (-1 = none).
void render_scene(const float eye[3], const float rotation[9], double fov, int32_t viewed_slot);
// From eye towards target with the "fov" setting.
void render_look_at(const float eye[3], const float target[3]);
// The first-person camera of the bike in slot.
void render_rider_view(const Bike* bike, int32_t slot);
// The chase or orbit camera of the viewed bike.
void render_chase_view(const Bike* bike, bool local_rider);
// The key-frame camera when it is on and has keys, else the current track
// camera, else the free camera.
void render_key_camera();
// The current track camera (program.track_camera must be a valid index).
void render_track_camera();

// The per-tick camera work: the current track camera aims at the viewed bike
// (snapping on the first tick after a switch); in KEY_CAMERA_VIEW without a
// track camera the free camera flies with the controls.
void camera_tick(const float* controls, bool fly_free_camera);
// Session start: the free camera 5 units above the viewed bike, and the next
// track camera aim is a first one.
void cameras_session_start();

// Frees the scene's sort buffers (shutdown).
void scene_free();

// ---------------------------------------------------------------- pure helpers

// Clears every gate's mark, then marks, for each position entry whose bike
// has crashed and not finished, the checkpoint at its gate position. bikes is
// indexed by slot; skip (may be nullptr) leaves slots out.
void gates_mark(TimingData* timing, const PositionEntry* positions, int32_t count,
                Bike* const* bikes, const bool* skip);

// The flaggers for the frame at tick: each gate flagger waves while one of
// its gates is marked; the lap flagger's picture follows the leader's
// progress (laps completed, finished); the starter walks from its place to
// its second point over its duration from the start tick.
void flaggers_update(TrackObjects* objects, const TimingData* timing, int32_t leader_laps,
                     bool leader_finished, const RaceLength* length, int32_t tick);

// Depth key of a billboard: floor((axis . (position - eye) + size_term) * 1024
// + 2^24), clamped to the unsigned range.
uint32_t billboard_depth_key(const float axis[3], const float eye[3], const float position[3],
                             float size_term);
// Byte-wise LSD radix sort (256 buckets a pass): order receives the indices
// 0..count-1 by ascending key, equal keys in index order. scratch holds count
// entries.
void radix_sort_keys(const uint32_t* keys, int32_t count, int32_t* order, int32_t* scratch);
