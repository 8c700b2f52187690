// The scene's order of drawing and the camera views that start it.
#include "render/scene/scene.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/step.h"
#include "race/race.h"
#include "render/gl.h"
#include "render/render_stats.h"
#include "render/scene/camera.h"
#include "render/scene/scene_parts.h"
#include "render/scene/terrain.h"
#include "render/shaders.h"
#include "render/texture.h"
#include "track/track.h"

namespace {

// Half the side of the sky cube around the eye.
constexpr float SKY_HALF_SIZE = 2886;
// Texture coordinates of the sky stay this far inside every edge.
constexpr float SKY_INSET = 1.0f / 128;

// The sky's faces: north (-z), east (+x), south (+z), west (-x), up. Each
// face's corners from the picture's top left, then down, across and up; the
// up face has north at its top edge.
const float SKY_CORNERS[SKY_TEXTURES][4][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
    {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
    {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
    {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
    {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
};
// The corner order matches SKY_CORNERS: top left, down, across, up. The inset keeps filtering from
// sampling the picture's outermost texels.
const float SKY_TEXCOORDS[4][2] = {{SKY_INSET, SKY_INSET},
                                   {SKY_INSET, 1 - SKY_INSET},
                                   {1 - SKY_INSET, 1 - SKY_INSET},
                                   {1 - SKY_INSET, SKY_INSET}};

void draw_sky() {
  const Lighting& l = track.lighting;
  // Depth writes are off so the box never hides anything. Culling is off because the faces are
  // seen from inside, whatever their winding.
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  // White current colour, so nothing left over from earlier drawing tints the faces.
  glColor4f(1, 1, 1, 1);
  for (int32_t face = 0; face < SKY_TEXTURES; face++) {
    if (!l.sky[face]) continue;  // a missing picture draws nothing
    scene_bind_texture(l.sky[face]);
    glBegin(GL_QUADS);
    for (int32_t c = 0; c < 4; c++) {
      glTexCoord2fv(SKY_TEXCOORDS[c]);
      const float* p = SKY_CORNERS[face][c];
      glVertex3f(p[0] * SKY_HALF_SIZE, p[1] * SKY_HALF_SIZE, p[2] * SKY_HALF_SIZE);
    }
    glEnd();
  }
  // Culling and depth writes are turned back on here; the caller's attribute push restores the
  // rest.
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
}

void set_fog() {
  const Lighting& l = track.lighting;
  // A density of zero or less turns fog off entirely.
  if (l.fog_density <= 0) {
    glDisable(GL_FOG);
    return;
  }
  float colour[4] = {l.fog_color[0], l.fog_color[1], l.fog_color[2], 1};
  glFogi(GL_FOG_MODE, GL_EXP);
  glFogf(GL_FOG_DENSITY, l.fog_density);
  glFogfv(GL_FOG_COLOR, colour);
  glEnable(GL_FOG);
}

void set_sun() {
  const Lighting& l = track.lighting;
  // w = 0 makes light 0 a directional light along sun_vector. GL transforms it by the modelview
  // current at this call, so the sun stays fixed in the world.
  float position[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0};
  float ambient[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
  float diffuse[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1};
  float global[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1};
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  // Specular light uses the sun's colour.
  glLightfv(GL_LIGHT0, GL_SPECULAR, diffuse);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  glEnable(GL_LIGHT0);
}

// Step 1: the flaggers' gates and pictures.
void mark_gates_for_flaggers() {
  Bike* bikes[MAX_BIKES];
  bool skip[MAX_BIKES];
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    bikes[s] = program.slots[s].bike;
    // Online, a remote bike without a recent update is left out.
    int32_t heard = race_session.last_heard_tick[s];
    // A slot is skipped only when all of these hold: online, replayed, not the local rider's, and
    // either never heard from or last heard TICKS_PER_SECOND or more ticks ago.
    skip[s] = program.connected && program.slots[s].kind == REPLAYED &&
              s != race_session.local_slot &&
              (heard < 0 || program.tick - heard >= TICKS_PER_SECOND);
  }
  gates_mark(&track.timing, race_session.positions, race_session.position_count, bikes, skip);
  int32_t leader_laps = 0;
  bool leader_finished = false;
  // With no positions, the leader counts as having 0 laps and not finished.
  if (race_session.position_count > 0) {
    const PositionEntry& lead = race_session.positions[0];
    leader_laps = timing_laps_completed(&track.timing, lead.gate_position);
    const Bike* b = program.slots[lead.slot].bike;
    leader_finished = b && b->timing.finished;
  }
  flaggers_update(&track.objects, &track.timing, leader_laps, leader_finished, &race_session.length,
                  program.tick);
}

// Back to the fixed-function pipeline with texturing off on every unit
// another renderer may have used.
void fixed_function_untextured() {
  use_program(PROGRAM_FIXED);
  if (gl_info.multitexture) {
    // Turns off at most four units, from the highest down, so unit 0 ends up active.
    int32_t units = gl_info.texture_units < 4 ? gl_info.texture_units : 4;
    for (int32_t unit = units - 1; unit >= 0; unit--) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glDisable(GL_TEXTURE_2D);
    }
  }
  // Covers unit 0, or the only unit when there is no multitexture.
  glDisable(GL_TEXTURE_2D);
  scene_bind_reset();
}

void load_rotation(const float* r) {
  // Row-major rows become the columns GL reads.
  float m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, 0, 0, 0, 1};
  // The loaded matrix has no translation. render_scene adds the eye's translation afterwards,
  // while the sky uses the rotation alone so the box stays centred on the eye.
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m);
}

}  // namespace

void render_scene(const float eye[3], const float rotation[9], double fov, int32_t viewed_slot) {
  // Counters and the binding state are reset for each scene, so the HUD counters show the last
  // scene drawn.
  render_stats_reset();
  scene_bind_reset();
  // 1.
  mark_gates_for_flaggers();
  textures_animate(program.tick);
  float view[3];
  // The view direction taken from the rotation is passed to the terrain together with the eye.
  rotation_view_direction(rotation, view);
  terrain_set_camera(eye, view);
  // Ground textures composed with GL draw in a corner of the frame, which
  // the clear below then wipes.
  terrain_textures_update();
  // 2.
  set_projection(projection.width, projection.height, fov);
  load_rotation(rotation);
  // The environment matrix is set only when shaders are on.
  if (gl_switches.shaders_on) set_env_matrix(rotation);
  // 3.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // The sky box has no floor: where no ground covers the view (beyond the
  // terrain's edge) the clear colour shows rather than an older frame.
  glClearColor(GL_CLEAR_RED, GL_CLEAR_GREEN, GL_CLEAR_BLUE, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // 4.
  set_fog();
  // The modelview becomes the rotation times a move by -eye, which takes world coordinates into
  // the view.
  glTranslatef(-eye[0], -eye[1], -eye[2]);
  // Set after the eye's translation. For a directional light only the rotation matters, so the sun
  // keeps its world direction.
  set_sun();
  // 5.
  terrain_draw();
  fixed_function_untextured();
  // The sky goes behind everything, but is drawn after the opaque ground
  // and only where the ground left the cleared depth: the same picture as
  // drawing it first, without texturing the half of the screen the ground
  // covers again.
  // What the passes after it find is what the ground left.
  if (!run_options.fugly) {
    // The push restores enable bits, depth function and range, viewport and colour once the sky is
    // done. Depth range 1..1 puts every sky fragment at the far depth, and with LEQUAL it passes
    // only where the clear's depth of 1 remains.
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_VIEWPORT_BIT | GL_CURRENT_BIT);
    // Fog is off so the sky is drawn unfogged.
    glDisable(GL_FOG);
    glPushMatrix();
    // Rotation only, so the sky box moves with the eye.
    load_rotation(rotation);
    glDepthRange(1, 1);
    glDepthFunc(GL_LEQUAL);
    draw_sky();
    glPopMatrix();
    glPopAttrib();
  }
  // 6.
  glEnable(GL_ALPHA_TEST);
  // Texels with alpha below 0.75 are discarded, giving cut-out edges. This lasts until alpha
  // testing is turned off after the statues.
  glAlphaFunc(GL_GEQUAL, 0.75f);
  // LEQUAL lets fragments at equal depth pass.
  glDepthFunc(GL_LEQUAL);
  scene_draw_bikes(eye, rotation, viewed_slot, true);
  // 7.
  scene_draw_statues(eye, rotation);
  glDisable(GL_ALPHA_TEST);
  // 8.
  scene_draw_billboards(eye, rotation);
  // 9.
  scene_draw_bikes(eye, rotation, viewed_slot, false);
  // 10.
  use_program(PROGRAM_FIXED);
  // 12.
  glDisable(GL_FOG);
  glDisable(GL_LIGHTING);
  // Identity modelview for the flares; the ALWAYS depth function draws them over everything.
  glLoadIdentity();
  glDepthFunc(GL_ALWAYS);
  if (settings.lens_flare.index == 1) scene_draw_lens_flares(eye, rotation);
  // Depth function back to LESS and depth testing off for whatever is drawn after the scene.
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
}

void render_look_at(const float eye[3], const float target[3]) {
  float rotation[9];
  look_at_rotation(eye, target, rotation);
  // -1 means no bike is drawn in first-person form.
  render_scene(eye, rotation, settings.fov.value, -1);
}

void render_rider_view(const Bike* bike, int32_t slot) {
  float eye[3], rotation[9];
  first_person_camera(bike, settings.first_person_height.value, settings.first_person_angle.value,
                      eye, rotation);
  // Prints the eye and the rotation's x row (0..2) and z row (6..8); the y row is left out.
  if (run_options.print_orientation) {
    printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n",
           program.tick * TICK_SECONDS, eye[0], eye[1], eye[2], rotation[0], rotation[1],
           rotation[2], rotation[6], rotation[7], rotation[8]);
  }
  render_scene(eye, rotation, settings.fov.value, slot);
}

void render_chase_view(const Bike* bike, bool local_rider) {
  float eye[3], target[3];
  chase_camera(bike, local_rider, eye, target);
  render_look_at(eye, target);
}

void render_track_camera() {
  const TrackCamera& c = track.objects.cameras.data[program.track_camera];
  float eye[3] = {c.x, c.y, c.z}, rotation[9];
  yaw_pitch_rotation(c.state[CAM_YAW], c.state[CAM_PITCH], rotation);
  render_scene(eye, rotation, c.fov, -1);
}

void render_key_camera() {
  float eye[3], q[4], fov, rotation[9];
  // Falls back to the current track camera, then to the free camera, when the key camera is off or
  // key_camera_at fails.
  if (scene_cameras.key_camera_on && key_camera_at(&scene_cameras, program.tick, eye, q, &fov)) {
    key_orientation_rotation(q, rotation);
    render_scene(eye, rotation, fov, -1);
    return;
  }
  if (program.track_camera >= 0 && program.track_camera < track.objects.cameras.count) {
    render_track_camera();
    return;
  }
  const FreeCamera& f = scene_cameras.free;
  float position[3] = {f.x, f.y, f.z};
  yaw_pitch_rotation(f.yaw, f.pitch, rotation);
  // A free-camera field of view of 0 or less uses the fov setting instead.
  render_scene(position, rotation, f.fov > 0 ? f.fov : settings.fov.value, -1);
}

void camera_tick(const float* controls, bool fly_free_camera) {
  int32_t index = program.track_camera;
  int32_t v = program.viewed_slot;
  const Bike* bike = v >= 0 && v < MAX_BIKES ? program.slots[v].bike : nullptr;
  // A valid track camera aims at the viewed bike's frame position and velocity. The last argument
  // is true on the first tick after switching to a different camera, which snaps the aim.
  if (index >= 0 && index < track.objects.cameras.count) {
    // Without a bike nothing changes, not even aimed_camera.
    if (!bike) return;
    const dReal* p = dBodyGetPosition(bike->body[FRAME]);
    const dReal* vel = dBodyGetLinearVel(bike->body[FRAME]);
    float target[3] = {(float)p[0], (float)p[1], (float)p[2]};
    float velocity[3] = {(float)vel[0], (float)vel[1], (float)vel[2]};
    aim_camera(&track.objects.cameras.data[index], target, velocity,
               scene_cameras.aimed_camera != index);
    scene_cameras.aimed_camera = index;
    return;
  }
  // Leaving the track cameras clears aimed_camera, so returning to any camera aims it afresh.
  scene_cameras.aimed_camera = -1;
  if (fly_free_camera) free_camera_fly(&scene_cameras.free, controls, ground_height_average);
}

void cameras_session_start() {
  scene_cameras.aimed_camera = -1;
  int32_t v = program.viewed_slot;
  const Bike* bike = v >= 0 && v < MAX_BIKES ? program.slots[v].bike : nullptr;
  // Without a bike, the camera starts over the middle of the terrain at ground height.
  float position[3] = {track.hf.world_size / 2, 0, track.hf.world_size / 2};
  if (bike) {
    const dReal* p = dBodyGetPosition(bike->body[FRAME]);
    for (int i = 0; i < 3; i++) position[i] = (float)p[i];
  } else {
    position[1] = terrain_height_at(position[0], position[2]);
  }
  free_camera_reset(&scene_cameras.free, position, (float)settings.fov.value);
}

// ---------------------------------------------------------------- gates and flaggers

void gates_mark(TimingData* timing, const PositionEntry* positions, int32_t count,
                Bike* const* bikes, const bool* skip) {
  // Clearing first means the marks only ever reflect this call.
  for (int32_t g = 0; g < timing->gate_count; g++) timing->gates[g].marked = 0;
  for (int32_t i = 0; i < count; i++) {
    int32_t slot = positions[i].slot;
    if (slot < 0 || slot >= MAX_BIKES || (skip && skip[slot])) continue;
    const Bike* bike = bikes[slot];
    // Only crashed bikes that have not finished mark a gate. Several bikes on one gate mark it
    // just once.
    if (!bike || !bike->crashed_flag || bike->timing.finished) continue;
    int32_t gate = timing_gate_at(timing, bike->timing.gate_position);
    // Gates outside the table are ignored.
    if (gate >= 0 && gate < timing->gate_count) timing->gates[gate].marked = 1;
  }
}

void flaggers_update(TrackObjects* objects, const TimingData* timing, int32_t leader_laps,
                     bool leader_finished, const RaceLength* length, int32_t tick) {
  GrowArray<Billboard>& boards = objects->billboards;
  for (int32_t i = 0; i < objects->flaggers.count; i++) {
    const Flagger& f = objects->flaggers.data[i];
    Billboard* board = grow_at(boards, f.billboard);
    if (!board) continue;
    bool waving = false;
    // Any one marked gate makes the flagger wave; out-of-range gates never count.
    for (int32_t g : f.gates)
      if (g >= 0 && g < timing->gate_count && timing->gates[g].marked) waving = true;
    board->texture = waving ? f.waving_texture : f.normal_texture;
  }
  Billboard* lap = grow_at(boards, objects->lap_flagger.billboard);
  if (lap) {
    // Picture 3 once the leader finishes, 2 on the last lap, 1 on the half-way lap, else 0. For
    // example, with race_laps 5, a leader with 4 laps completed shows 2.
    int32_t picture = 0;
    if (leader_finished)
      picture = 3;
    else if (leader_laps + 1 == length->race_laps)
      picture = 2;
    else if (leader_laps + 1 == length->half_way_lap)
      picture = 1;
    lap->texture = objects->lap_flagger.textures[picture];
  }
  const StarterFlagger& st = objects->starter;
  Billboard* starter = grow_at(boards, st.billboard);
  if (starter) {
    float t = 1;
    // t is elapsed seconds over the duration, clamped to 0..1. Duration 2 and one second after the
    // start gives 0.5, the midpoint. Before the start, t is 0. A duration of 0 or less leaves t at
    // 1, the second point.
    if (st.duration > 0) t = (float)((tick - length->start_tick) * TICK_SECONDS / st.duration);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    starter->x = st.x1 + (st.x2 - st.x1) * t;
    starter->y = st.y1 + (st.y2 - st.y1) * t;
    starter->z = st.z1 + (st.z2 - st.z1) * t;
  }
}
