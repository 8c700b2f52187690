// The passes of one scene: bikes, statues, billboards, lens flares.
#include <epoxy/gl.h>

#include <cmath>
#include <cstring>

#include "autopilot/autopilot.h"
#include "core/config.h"
#include "core/program.h"
#include "physics/bike.h"
#include "race/race.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/render_stats.h"
#include "render/scene/bike_draw.h"
#include "render/scene/camera.h"
#include "render/scene/robot_markers.h"
#include "render/scene/scene.h"
#include "render/scene/scene_parts.h"
#include "render/shaders.h"
#include "track/track.h"

namespace {

// Texture last bound through scene_bind_texture; it means something only while bound_known is set,
// and scene_bind_reset clears that after other code binds its own textures.
uint32_t bound_texture = 0;
bool bound_known = false;

// Billboard sort buffers, grown as needed and kept for the run.
struct SortBuffers {
  // Depth keys of the billboards that passed culling this frame, parallel to indices.
  uint32_t* keys;
  // Index into track.objects.billboards for each key.
  int32_t* indices;
  // Key positions in ascending key order, written by radix_sort_keys; scratch is its second buffer
  // between passes.
  int32_t* order;
  int32_t* scratch;
  // Entries each array holds; zero from static initialization until the first reserve.
  int32_t capacity;
};
SortBuffers sort_buffers;

// Grows all four arrays together to at least count entries, doubling from 256: from empty, a count
// of 1000 goes 256, 512, then 1024. If any reallocation fails it returns false and leaves capacity
// unchanged, though arrays that did grow keep their new blocks.
bool sort_buffers_reserve(int32_t count) {
  SortBuffers& b = sort_buffers;
  if (count <= b.capacity) return true;
  int32_t capacity = b.capacity ? b.capacity : 256;
  while (capacity < count) capacity *= 2;
  uint32_t* keys = (uint32_t*)mem_realloc(b.keys, sizeof(uint32_t) * capacity);
  if (keys) b.keys = keys;
  int32_t* indices = (int32_t*)mem_realloc(b.indices, sizeof(int32_t) * capacity);
  if (indices) b.indices = indices;
  int32_t* order = (int32_t*)mem_realloc(b.order, sizeof(int32_t) * capacity);
  if (order) b.order = order;
  int32_t* scratch = (int32_t*)mem_realloc(b.scratch, sizeof(int32_t) * capacity);
  if (scratch) b.scratch = scratch;
  if (!keys || !indices || !order || !scratch) return false;
  b.capacity = capacity;
  return true;
}

// ---------------------------------------------------------------- bikes

// Farthest any part of a bike or its rider reaches from the frame body.
constexpr float BIKE_REACH = 8.0f;

// Straight-line distance between the two bikes' frame bodies, worked out in double from the
// physics positions.
float distance_between(const Bike* a, const Bike* b) {
  const dReal* p = dBodyGetPosition(a->body[FRAME]);
  const dReal* q = dBodyGetPosition(b->body[FRAME]);
  double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return (float)sqrt(dx * dx + dy * dy + dz * dz);
}

// Opacity of the bike in slot: demo ghosts fade near the local bike offline.
float bike_opacity(int32_t slot) {
  // Only replayed slots fade, and only when not connected; every other bike is fully opaque.
  if (program.connected || program.slots[slot].kind != REPLAYED) return 1;
  int32_t local = race_session.local_slot;
  // Without a valid local bike other than this one there is nothing to fade against.
  if (local < 0 || local >= MAX_BIKES || local == slot || !program.slots[local].bike) return 1;
  return ghost_opacity(distance_between(program.slots[slot].bike, program.slots[local].bike),
                       (float)settings.ghost_fade_distance.value);
}

// ---------------------------------------------------------------- statues

// A statue's placement: its orientation, or for a camera-facing statue its
// front (+z) turned towards the camera once the camera is farther than its
// facing distance (upright otherwise).
void statue_rotation(const Statue& s, const float eye[3], float rotation[9]) {
  // A non-positive face_distance means a fixed statue, so its orientation is copied row by row.
  if (s.face_distance <= 0) {
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) rotation[r * 3 + c] = s.orientation[r][c];
    return;
  }
  float dx = eye[0] - s.x, dz = eye[2] - s.z, yaw = 0;
  // Yaw about the vertical axis that points +z at the camera. With the camera on +x (dx > 0, dz =
  // 0), atan2f gives pi/2 and the front turns to +x. Within the distance yaw stays 0, which gives
  // the identity.
  if (dx * dx + dz * dz > s.face_distance * s.face_distance) yaw = atan2f(dx, dz);
  float c = cosf(yaw), n = sinf(yaw);
  // Row-major rotation about y; it maps (0, 0, 1) to (sin yaw, 0, cos yaw).
  const float turned[9] = {c, 0, n, 0, 1, 0, -n, 0, c};
  memcpy(rotation, turned, sizeof turned);
}

// ---------------------------------------------------------------- lens flares

// Whether the depth buffer at window pixel (x, y) lies at or behind depth.
bool depth_visible(float x, float y, float depth) {
  // Pixels outside the viewport count as hidden.
  GLint px = (GLint)x, py = (GLint)y;
  if (px < 0 || py < 0 || px >= projection.width || py >= projection.height) return false;
  float stored = 0;
  // Reads one depth value back from the framebuffer, so the scene must already be drawn into the
  // depth buffer.
  glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &stored);
  // The small tolerance lets a point lying exactly on the stored depth still count as seen.
  return stored >= depth - 1e-4f;
}

// Draws each textured element as a quad in normalized device coordinates; the caller has loaded
// identity matrices. Elements sit on the line through the source and the screen centre.
void draw_flare_elements(const LensFlare& flare, float sx, float sy) {
  // Widths are scaled by height over width so quads stay square in pixels: on 800 x 600 a
  // half-size of 0.1 becomes 0.075 wide, 30 pixels either way.
  float aspect = projection.width > 0 ? (float)projection.height / projection.width : 1;
  glEnable(GL_TEXTURE_2D);
  for (int32_t e = 0; e < flare.element_count; e++) {
    const FlareElement& el = flare.elements[e];
    if (!el.texture) continue;
    // Along the line from the source (0) through the centre (1) and beyond.
    float x = sx * (1 - el.a), y = sy * (1 - el.a);
    // el.c is the half-height. With sx = 0.5 and a = 2, the position above is x = -0.5, mirrored
    // through the centre.
    float h = el.c, w = el.c * aspect;
    scene_bind_texture(el.texture);
    // el.b scales the colour; alpha stays 1 because the pass blends additively.
    glColor4f(el.color[0] * el.b, el.color[1] * el.b, el.color[2] * el.b, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x - w, y + h);
    glTexCoord2f(0, 1);
    glVertex2f(x - w, y - h);
    glTexCoord2f(1, 1);
    glVertex2f(x + w, y - h);
    glTexCoord2f(1, 0);
    glVertex2f(x + w, y + h);
    glEnd();
  }
  glDisable(GL_TEXTURE_2D);
}

}  // namespace

// Skips both the GL call and the texture_binds count when id is already bound, so the count holds
// real binds only.
void scene_bind_texture(uint32_t id) {
  if (bound_known && bound_texture == id) return;
  glBindTexture(GL_TEXTURE_2D, id);
  bound_texture = id;
  bound_known = true;
  render_stats.texture_binds++;
}

// Call after any code that binds textures itself, so the next scene_bind_texture issues the bind.
void scene_bind_reset() { bound_known = false; }

void scene_free() {
  for (int32_t s = 0; s < MAX_BIKES; s++) bike_assets_clear(&bike_slot_assets[s]);
  SortBuffers& b = sort_buffers;
  mem_free(b.keys);
  mem_free(b.indices);
  mem_free(b.order);
  mem_free(b.scratch);
  // Zeroing capacity makes the next reserve start again from 256.
  b = SortBuffers{};
}

// A visible bike is drawn in at most one of the two passes: the opaque pass takes opacity 1, the
// other takes values strictly between 0 and 1, and a fully faded bike is drawn in neither.
void scene_draw_bikes(const float eye[3], const float rotation[9], int32_t viewed_slot,
                      bool opaque) {
  bool hide_rider = settings.hide_rider.index == 1;
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    const Bike* bike = program.slots[s].bike;
    if (!bike || bike_hidden(s)) continue;
    float opacity = bike_opacity(s);
    if (opaque ? opacity < 1 : (opacity <= 0 || opacity >= 1)) continue;
    const dReal* p = dBodyGetPosition(bike->body[FRAME]);
    const float frame[3] = {(float)p[0], (float)p[1], (float)p[2]};
    if (!sphere_in_view(eye, rotation, frame, BIKE_REACH)) continue;
    // Seen from its own rider's eye the rider is drawn in first-person form.
    int32_t mode = s != viewed_slot ? RIDER_SEEN_FROM_OUTSIDE
                   : hide_rider     ? RIDER_FIRST_PERSON_HIDDEN
                                    : RIDER_FIRST_PERSON_SHOWN;
    bike_assets_update(&bike_slot_assets[s], bike);
    // bike_draw reads the fade from this global; putting it back to 1 keeps later drawing opaque.
    bike_draw_opacity = opacity;
    bike_draw(bike, &bike_slot_assets[s], mode, eye);
    bike_draw_opacity = 1;
    // Markers are drawn only in the opaque pass, so a bike gets them at most once.
    if (opaque && debug_level >= 2) draw_robot_markers(&autopilots[s]);
  }
  glDisable(GL_BLEND);
  scene_bind_reset();  // the model layer binds its own textures
}

// Draws two passes. The first is lit and alpha-blended. When a drawn statue is reflective, the
// second adds the sky environment with GL_ONE, GL_ONE over the reflective statues. Both passes
// cull and orient a statue the same way, so the reflection lands on the same surface.
void scene_draw_statues(const float eye[3], const float view_rotation[9]) {
  const GrowArray<Statue>& statues = track.objects.statues;
  if (statues.count == 0) return;
  const bool shaders = gl_switches.shaders_on;
  glEnable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  bool any_reflective = false;
  for (int32_t i = 0; i < statues.count; i++) {
    const Statue& s = statues.data[i];
    if (!s.model) continue;
    float position[3] = {s.x, s.y, s.z}, rotation[9];
    if (!sphere_in_view(eye, view_rotation, position, s.model->radius)) continue;
    statue_rotation(s, eye, rotation);
    // With shaders, the program follows the textures present: normal and specular, normal only, or
    // plain lit.
    if (shaders)
      use_program(s.normal_texture && s.specular_texture ? PROGRAM_NORM_SPEC_LIT
                  : s.normal_texture                     ? PROGRAM_NORM_LIT
                                                         : PROGRAM_LIT);
    ModelTextures textures = {s.texture, s.normal_texture, s.specular_texture};
    model_draw(s.model, eye, position, rotation, &textures, nullptr);
    any_reflective = any_reflective || s.model->reflective;
  }
  // The reflections: the sky's environment picture added on top.
  uint32_t sky = track.lighting.sky_env;
  // Needs a drawn reflective statue, a sky environment texture and reflections enabled.
  if (any_reflective && sky && derived.reflections) {
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_LIGHTING);
    const float world[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int32_t i = 0; i < statues.count; i++) {
      const Statue& s = statues.data[i];
      if (!s.model || !s.model->reflective) continue;
      float position[3] = {s.x, s.y, s.z}, rotation[9];
      if (!sphere_in_view(eye, view_rotation, position, s.model->radius)) continue;
      statue_rotation(s, eye, rotation);
      if (shaders) use_program(s.normal_texture ? PROGRAM_NORM_ENV : PROGRAM_ENV);
      ModelTextures textures = {sky, s.normal_texture, 0};
      model_draw_reflective(s.model, eye, position, rotation, world, &textures, nullptr);
    }
  }
  // Returns to the fixed pipeline and default state for the passes that follow.
  use_program(PROGRAM_FIXED);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glColor4f(1, 1, 1, 1);
  scene_bind_reset();  // the model layer binds its own textures
}

// Culls the billboards and keys each by its depth along the view direction. It then sorts the keys
// and draws from the largest key, the farthest, down, so alpha blending lays near billboards over
// far ones.
void scene_draw_billboards(const float eye[3], const float rotation[9]) {
  const GrowArray<Billboard>& boards = track.objects.billboards;
  // If the buffers cannot grow, no billboards are drawn this frame.
  if (boards.count == 0 || !sort_buffers_reserve(boards.count)) return;
  float axis[3];
  rotation_view_direction(rotation, axis);
  SortBuffers& b = sort_buffers;
  int32_t n = 0;
  for (int32_t i = 0; i < boards.count; i++) {
    const Billboard& board = boards.data[i];
    if (!board.texture) continue;
    float position[3] = {board.x, board.y, board.z};
    // The culling radius grows with |extra|, covering the taller quads drawn below.
    if (!sphere_in_view(eye, rotation, position, board.size * (1 + fabsf(board.extra)))) continue;
    uint32_t key =
        billboard_depth_key(axis, eye, position, i < RESERVED_BILLBOARDS ? board.size : 0);
    // Keys carry an offset of 2^24, so a key at or under it means a depth below 1/1024 along the
    // view axis.
    if (key <= (1u << 24)) continue;  // behind the camera
    b.keys[n] = key;
    b.indices[n] = i;
    n++;
  }
  if (n == 0) return;
  // order lists key positions by ascending key; b.indices turns each position into a billboard
  // index.
  radix_sort_keys(b.keys, n, b.order, b.scratch);

  // Rows 0 and 1 of the view rotation serve as the quad's right and up axes, so each quad faces
  // the camera.
  const float* right = &rotation[0];
  const float* up = &rotation[3];
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Culling is off so winding does not matter. Depth writes are off so overlapping transparent
  // quads do not hide one another, while the depth test still hides them behind opaque geometry.
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  glEnable(GL_TEXTURE_2D);
  uint32_t run_texture = 0;
  bool in_run = false;
  for (int32_t k = n - 1; k >= 0; k--) {  // far to near
    const Billboard& board = boards.data[b.indices[b.order[k]]];
    // Consecutive billboards sharing a texture share one glBegin/glEnd run; a new texture ends the
    // run before binding, since binding inside a run is not allowed.
    if (!in_run || board.texture != run_texture) {
      if (in_run) glEnd();
      scene_bind_texture(board.texture);
      run_texture = board.texture;
      in_run = true;
      glBegin(GL_QUADS);
    }
    // The extra value is the picture's height over its width.
    float w = board.size / 2, h = board.size * (board.extra > 0 ? board.extra : 1) / 2;
    glColor4ub(board.r, board.g, board.b, board.a);
    const float corner[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
    const float tex[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int c = 0; c < 4; c++) {
      glTexCoord2fv(tex[c]);
      glVertex3f(board.x + right[0] * w * corner[c][0] + up[0] * h * corner[c][1],
                 board.y + right[1] * w * corner[c][0] + up[1] * h * corner[c][1],
                 board.z + right[2] * w * corner[c][0] + up[2] * h * corner[c][1]);
    }
    render_stats.billboards++;
  }
  if (in_run) glEnd();
  glDisable(GL_TEXTURE_2D);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
}

// Projects each flare to device coordinates and keeps those in front of the camera and inside the
// view. Each survivor's single depth pixel is tested, and its elements are drawn additively if it
// passes. Only the projection matrix is pushed and restored; the model-view matrix is left as
// identity.
void scene_draw_lens_flares(const float eye[3], const float rotation[9]) {
  const GrowArray<LensFlare>& flares = track.lighting.flares;
  if (flares.count == 0 || projection.half_width <= 0 || projection.half_height <= 0) return;
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glDepthMask(GL_FALSE);
  float n = projection.near_plane, f = projection.far_plane;
  for (int32_t i = 0; i < flares.count; i++) {
    const LensFlare& flare = flares.data[i];
    float p[3];
    // A positional flare is a world point taken relative to the eye; otherwise it is a direction
    // and is only rotated.
    for (int k = 0; k < 3; k++) p[k] = flare.positional ? flare.v[k] - eye[k] : flare.v[k];
    float v[3];
    for (int r = 0; r < 3; r++)
      v[r] = rotation[r * 3] * p[0] + rotation[r * 3 + 1] * p[1] + rotation[r * 3 + 2] * p[2];
    if (v[2] >= 0) continue;  // behind the camera
    // Perspective divide by -v[2], scaled by the half extents so the view's edges fall at plus or
    // minus 1, which the next check rejects.
    float sx = v[0] / -v[2] / projection.half_width, sy = v[1] / -v[2] / projection.half_height;
    if (fabsf(sx) >= 1 || fabsf(sy) >= 1) continue;
    // A direction is seen where nothing was drawn; a point where nothing nearer is.
    float depth = 1;
    if (flare.positional) {
      // Perspective depth in device units: with n = 1 and f = 100, a distance of 1 gives -1 and a
      // distance of 100 gives 1, mapped below to window depths 0 and 1.
      float ndc = ((f + n) / (f - n) * -v[2] - 2 * f * n / (f - n)) / -v[2];
      depth = (ndc + 1) / 2;
    }
    // Device coordinates become window pixels: sx = 0.5 on an 800-wide window is x = 600.
    if (!depth_visible((sx + 1) / 2 * projection.width, (sy + 1) / 2 * projection.height, depth))
      continue;
    draw_flare_elements(flare, sx, sy);
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

// ---------------------------------------------------------------- sorting

uint32_t billboard_depth_key(const float axis[3], const float eye[3], const float position[3],
                             float size_term) {
  double depth = axis[0] * (position[0] - eye[0]) + axis[1] * (position[1] - eye[1]) +
                 axis[2] * (position[2] - eye[2]) + size_term;
  // 1024 steps per unit plus an offset of 2^24, so depths down to -16384 stay positive: depth 2.5
  // gives 16779776, and depth -1 gives 16776192.
  double key = floor(depth * 1024 + 16777216.0);
  // NaN fails the comparison and also becomes 0; results clamp to 0 and 0xFFFFFFFF.
  if (!(key > 0)) return 0;
  if (key >= 4294967295.0) return 0xFFFFFFFFu;
  return (uint32_t)key;
}

// Least-significant-first radix sort over four 8-bit digits. It orders positions 0..count-1 by
// ascending key without moving the keys. Each pass is stable, so ties keep their input order.
// order and scratch must each hold count entries.
void radix_sort_keys(const uint32_t* keys, int32_t count, int32_t* order, int32_t* scratch) {
  for (int32_t i = 0; i < count; i++) order[i] = i;
  if (count <= 1) return;
  int32_t* from = order;
  int32_t* to = scratch;
  for (int32_t shift = 0; shift < 32; shift += 8) {
    // Counts go one slot up so that after the prefix sum start[d] is the first output position of
    // digit d.
    int32_t start[257] = {};
    for (int32_t i = 0; i < count; i++) start[((keys[i] >> shift) & 0xFF) + 1]++;
    // When every key shares this byte the pass would copy unchanged, so it is skipped without
    // swapping buffers.
    if (start[((keys[0] >> shift) & 0xFF) + 1] == count) continue;  // one bucket: nothing moves
    for (int32_t k = 0; k < 256; k++) start[k + 1] += start[k];
    for (int32_t i = 0; i < count; i++) {
      int32_t index = from[i];
      to[start[(keys[index] >> shift) & 0xFF]++] = index;
    }
    int32_t* t = from;
    from = to;
    to = t;
  }
  // After an odd number of performed passes the result sits in scratch, so it is copied back into
  // order.
  if (from != order) memcpy(order, from, sizeof(int32_t) * count);
}
