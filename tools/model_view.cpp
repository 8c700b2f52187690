// Offline look at the generated bike and rider: draws a catalogue bike in
// its reset pose with the rider posed on it (arms to the grips, feet on the
// pegs, the helmet looking ahead) into PNG pictures, a side view and a front
// three-quarter view, with a small software rasterizer (textured, lit,
// depth-buffered). Usage: rt_model_view GAMEDATA BIKE OUTPUT_PREFIX
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "physics/catalogue.h"
#include "platform/platform.h"
#include "render/image.h"
#include "render/model.h"
#include "render/scene/bike_pose.h"

namespace {

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Returns a zero-length vector unchanged instead of dividing by zero.
float len(V3 a) { return sqrtf(dot(a, a)); }
V3 norm(V3 a) {
  float l = len(a);
  return l > 0 ? a * (1 / l) : a;
}
V3 v3(const float* p) { return {p[0], p[1], p[2]}; }

// A rider bone as draw_model uses it: a rest-pose vertex p goes to x*q.x + y*q.y + z*q.z + t,
// where q = p - c.
struct Bone {
  V3 x, y, z, t, c;  // rotation columns, translation, rest centre
};

// A body frame at p with the identity rotation, which is the reset pose of every body here.
BodyFrame unturned_at(const float p[3]) {
  BodyFrame f = {{p[0], p[1], p[2]}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  return f;
}

// The nine bones of the rider in the reset pose (every body unturned, the
// feet on the pegs), posed as the game poses them.
void pose_rider(const BikeInfo* b, Bone bones[RIDER_BONE_COUNT]) {
  // Starts from all-zero input. Only the rider tilt, the steering frame and the feet are filled
  // in, with each foot placed at frame_pos plus that side's footpeg offset.
  RiderPoseInput in = {};
  BodyFrame rider = unturned_at(b->rider_pos);
  in.steering = unturned_at(b->steering_pos);
  rider_tilt_from(b, rider, in.steering, &in.rider);
  for (int side = 0; side < 2; side++)
    for (int k = 0; k < 3; k++) in.feet[side][k] = b->frame_pos[k] + b->footpeg_pos[side][k];
  RiderBones out;
  rider_bones_from(b, in, &out);
  for (int i = 0; i < RIDER_BONE_COUNT; i++) {
    const float* r = out.rotations[i];
    // The rotation is read as a row-major 3x3, so elements 0, 3, 6 make the first column, and so
    // on.
    bones[i] = {{r[0], r[3], r[6]},
                {r[1], r[4], r[7]},
                {r[2], r[5], r[8]},
                v3(out.translations[i]),
                v3(out.centres[i])};
  }
}

// The head's place at rest (no speed): looking ahead and down.
void pose_head(const BikeInfo* b, V3* at, V3* X2, V3* Y2, V3* Z2) {
  // Uses the same tilt as pose_rider so that the head sits on the posed body; the zero vector
  // passed as still gives the at-rest head frame.
  BodyFrame rider = unturned_at(b->rider_pos), tilted;
  rider_tilt_from(b, rider, unturned_at(b->steering_pos), &tilted);
  const double still[3] = {0, 0, 0};
  double p[3], r[9];
  head_frame_from(b, tilted, still, p, r);
  *at = {(float)p[0], (float)p[1], (float)p[2]};
  *X2 = {(float)r[0], (float)r[3], (float)r[6]};
  *Y2 = {(float)r[1], (float)r[4], (float)r[7]};
  *Z2 = {(float)r[2], (float)r[5], (float)r[8]};
}

struct Texture {
  Image img = {};
  // Nearest texel with edge clamping: u = 1.0 on a 256-wide image gives x = 256, clamped to 255. A
  // texture without pixels samples as plain light grey (0.8), which the ground relies on. Only the
  // first three channels are read.
  V3 sample(float u, float v) const {
    if (!img.pixels) return {0.8f, 0.8f, 0.8f};
    int x = (int)(u * img.width), y = (int)(v * img.height);
    x = x < 0 ? 0 : x >= img.width ? img.width - 1 : x;
    y = y < 0 ? 0 : y >= img.height ? img.height - 1 : y;
    const uint8_t* p = img.pixels + ((size_t)y * img.width + x) * img.channels;
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
  }
};

// right, up and fwd come from look as an orthonormal basis; focal is in pixels.
struct Camera {
  V3 eye, right, up, fwd;
  float focal;
  int w, h;
};

// Both buffers are row-major, width w; rgb holds three bytes per pixel, and depth holds the view
// distance along fwd.
struct Canvas {
  int w, h;
  std::vector<float> depth;
  std::vector<uint8_t> rgb;
};

struct WorldVertex {
  V3 p;
  float u, v;
};

// A triangle is dropped whole if any vertex is nearer than 0.1 along fwd, since there is no
// clipping. With w = 800 and focal = 880, a point 10 ahead and 1 to the right lands at sx = 400 +
// 88 = 488. sy is negated because image rows run downwards.
void draw_triangle(Canvas* c, const Camera& cam, const WorldVertex t[3], const Texture& tex) {
  float sx[3], sy[3], sz[3];
  for (int i = 0; i < 3; i++) {
    V3 d = t[i].p - cam.eye;
    sz[i] = dot(d, cam.fwd);
    if (sz[i] < 0.1f) return;
    sx[i] = c->w / 2 + cam.focal * dot(d, cam.right) / sz[i];
    sy[i] = c->h / 2 - cam.focal * dot(d, cam.up) / sz[i];
  }
  V3 n = norm(cross(t[1].p - t[0].p, t[2].p - t[0].p));
  const V3 light = norm({-0.4f, 0.8f, -0.45f});
  // The absolute value lights both faces alike, so winding never darkens a triangle; 0.4 is the
  // floor for faces edge-on to the light.
  float shade = 0.4f + 0.6f * fabsf(dot(n, light));
  // The sign of the area follows the screen winding. Dividing the edge functions by it makes the
  // weights positive inside for either winding, so nothing is back-face culled.
  float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  if (fabsf(area) < 1e-6f) return;
  int x0 = (int)fmaxf(0, floorf(fminf(sx[0], fminf(sx[1], sx[2]))));
  int x1 = (int)fminf(c->w - 1, ceilf(fmaxf(sx[0], fmaxf(sx[1], sx[2]))));
  int y0 = (int)fmaxf(0, floorf(fminf(sy[0], fminf(sy[1], sy[2]))));
  int y1 = (int)fminf(c->h - 1, ceilf(fmaxf(sy[0], fmaxf(sy[1], sy[2]))));
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      // Coverage is sampled at the pixel centres.
      float px = x + 0.5f, py = y + 0.5f;
      float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
      float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
      float w2 = 1 - w0 - w1;
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      // 1/z and u/z, v/z are linear in screen space, so they are interpolated and then multiplied
      // back by z for perspective-correct texturing.
      float iz = w0 / sz[0] + w1 / sz[1] + w2 / sz[2];
      float z = 1 / iz;
      float& d = c->depth[(size_t)y * c->w + x];
      // Smaller distance wins; the depth buffer starts at 1e9.
      if (z >= d) continue;
      d = z;
      float u = (w0 * t[0].u / sz[0] + w1 * t[1].u / sz[1] + w2 * t[2].u / sz[2]) * z;
      float v = (w0 * t[0].v / sz[0] + w1 * t[1].v / sz[1] + w2 * t[2].v / sz[2]) * z;
      V3 col = tex.sample(u, v) * shade;
      uint8_t* p = &c->rgb[((size_t)y * c->w + x) * 3];
      p[0] = (uint8_t)fminf(255, col.x * 255), p[1] = (uint8_t)fminf(255, col.y * 255),
      p[2] = (uint8_t)fminf(255, col.z * 255);
    }
}

// A rigid model at an offset and rotation (columns X, Y, Z), or skinned by bones.
void draw_model(Canvas* c, const Camera& cam, const char* name, const Texture& tex, V3 at, V3 X,
                V3 Y, V3 Z, const Bone* bones) {
  // The model is read and freed on every call. A failed read is reported and the model is skipped,
  // so the picture is still written.
  DataFile* f = data_open(name, "rb");
  Model* m = f ? model_read(f, name) : nullptr;
  if (f) data_close(f);
  if (!m) {
    fprintf(stderr, "can't read %s\n", name);
    return;
  }
  for (int32_t mi = 0; mi < m->mesh_count; mi++) {
    const Mesh& mesh = m->meshes[mi];
    for (int32_t i = 0; i < 3 * mesh.triangle_count; i += 3) {
      WorldVertex t[3];
      for (int k = 0; k < 3; k++) {
        uint32_t vi = mesh.indices[i + k];
        V3 p = v3(&mesh.positions[3 * vi]);
        // Skinned vertices blend the MESH_INFLUENCES bones listed for the vertex by their weights,
        // and at/X/Y/Z are ignored. A mesh without bones falls back to the rigid placement.
        if (bones && mesh.bone_count > 0) {
          V3 s = {0, 0, 0};
          for (int j = 0; j < MESH_INFLUENCES; j++) {
            const Bone& b = bones[mesh.bones[MESH_INFLUENCES * vi + j]];
            V3 q = p - b.c;
            s = s +
                (b.x * q.x + b.y * q.y + b.z * q.z + b.t) * mesh.weights[MESH_INFLUENCES * vi + j];
          }
          t[k].p = s;
        } else {
          t[k].p = at + X * p.x + Y * p.y + Z * p.z;
        }
        t[k].u = mesh.uvs[2 * vi], t[k].v = mesh.uvs[2 * vi + 1];
      }
      draw_triangle(c, cam, t, tex);
    }
  }
  model_free(m);
}

// World +y is the reference up: right = fwd × up, and up is recomputed so the basis stays
// orthogonal. focal = 1.1·w gives a horizontal view of about 2·atan(400/880) ≈ 49°.
Camera look(V3 eye, V3 target, int w, int h) {
  Camera cam;
  cam.eye = eye;
  cam.fwd = norm(target - eye);
  cam.right = norm(cross(cam.fwd, {0, 1, 0}));
  cam.up = cross(cam.right, cam.fwd);
  cam.focal = w * 1.1f;
  cam.w = w, cam.h = h;
  return cam;
}

bool render(const BikeInfo* b, const Camera& cam, const std::string& path) {
  Canvas c;
  c.w = cam.w, c.h = cam.h;
  c.depth.assign((size_t)c.w * c.h, 1e9f);
  c.rgb.resize((size_t)c.w * c.h * 3);
  // Sky gradient: the top row is (150, 180, 220), shading towards (210, 220, 200) at the bottom.
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      uint8_t* p = &c.rgb[((size_t)y * c.w + x) * 3];
      float f = (float)y / c.h;
      p[0] = (uint8_t)(150 + 60 * f), p[1] = (uint8_t)(180 + 40 * f),
      p[2] = (uint8_t)(220 - 20 * f);
    }
  // The ground.
  Texture dirt;
  // A grid of unit squares at y = 0 covering x from -12 to 12 and z from -6 to 14. Each square is
  // split along its q0–q2 diagonal into two triangles.
  for (int i = -12; i < 12; i++)
    for (int j = -6; j < 14; j++) {
      WorldVertex q[4] = {{{(float)i, 0, (float)j}, 0, 0},
                          {{(float)i + 1, 0, (float)j}, 0, 0},
                          {{(float)i + 1, 0, (float)j + 1}, 0, 0},
                          {{(float)i, 0, (float)j + 1}, 0, 0}};
      Texture* t = &dirt;
      (void)t;
      WorldVertex a[3] = {q[0], q[1], q[2]}, bb[3] = {q[0], q[2], q[3]};
      Texture shade;
      draw_triangle(&c, cam, a, shade);
      draw_triangle(&c, cam, bb, shade);
    }
  Texture bike, wheels, gear, helmet;
  image_read(b->default_bike_texture, &bike.img);
  image_read(b->default_wheel_texture, &wheels.img);
  image_read(b->default_rider_texture, &gear.img);
  image_read(b->default_head_texture, &helmet.img);
  // Every bike part is drawn at its catalogue position with the identity rotation, matching the
  // reset pose.
  V3 X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1};
  draw_model(&c, cam, b->frame_model, bike, v3(b->frame_pos), X, Y, Z, nullptr);
  draw_model(&c, cam, b->fork_upper_model, bike, v3(b->steering_pos), X, Y, Z, nullptr);
  draw_model(&c, cam, b->fork_lower_model, bike, v3(b->fork_lower_pos), X, Y, Z, nullptr);
  draw_model(&c, cam, b->swingarm_model, bike, v3(b->swingarm_pos), X, Y, Z, nullptr);
  draw_model(&c, cam, b->front_wheel_model, wheels, v3(b->front_wheel.pos), X, Y, Z, nullptr);
  draw_model(&c, cam, b->rear_wheel_model, wheels, v3(b->rear_wheel.pos), X, Y, Z, nullptr);
  Bone bones[RIDER_BONE_COUNT];
  pose_rider(b, bones);
  // The body is skinned, so its offset and axes go unused.
  draw_model(&c, cam, b->rider_body_model, gear, {}, X, Y, Z, bones);
  V3 head, hx, hy, hz;
  pose_head(b, &head, &hx, &hy, &hz);
  draw_model(&c, cam, b->rider_head_model, helmet, head, hx, hy, hz, nullptr);
  // Models are freed inside draw_model, and the images are freed here before writing.
  for (Texture* t : {&bike, &wheels, &gear, &helmet}) image_free(&t->img);
  bool ok = image_write_png_rgb(path.c_str(), c.rgb.data(), c.w, c.h);
  if (!ok) fprintf(stderr, "can't write %s: %s\n", path.c_str(), image_last_error());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: rt_model_view GAMEDATA BIKE OUTPUT_PREFIX\n");
    return 1;
  }
  platform_use_headless();
  // RT_HOME is set to the game data directory before the catalogue lookup and any data file is
  // opened.
  setenv("RT_HOME", argv[1], 1);
  const BikeInfo* b = find_bike_info(argv[2]);
  std::string prefix = argv[3];
  // Both cameras aim at the same point: the side camera looks along +x, the other from the
  // front-right and above. With &&, the front view is rendered only if the side view was written.
  V3 centre = {0, 2.4f, 3.6f};
  bool ok = render(b, look({-11, 2.6f, 3.6f}, centre, 800, 600), prefix + "-side.png") &&
            render(b, look({6.5f, 4.2f, -4.5f}, centre, 800, 600), prefix + "-front.png");
  file_list_free();
  return ok ? 0 : 1;
}
