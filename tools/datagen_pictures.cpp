// Generated pictures: ground tiles and their dirt-grass transitions, roost
// particles, the sky box and its environment map, billboards, flaggers,
// decals and statue textures. Everything is drawn from fixed seeds (hashed
// lattice noise and cairo paths, no fonts), so every run gives the same bytes.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "render/image.h"
#include "tools/datagen.h"

namespace {

// Side of every ground tile and transition picture in pixels; the noise periods below are given in
// the same pixels, so the noise wraps at this size.
constexpr int32_t TILE_SIZE = 256;
constexpr double PI = 3.14159265358979323846;

// Output directory prefix, set by datagen_pictures before any picture is written; out_path joins
// it to the file name with no separator added.
char g_dir[4096];

// Returns one static buffer, so each call overwrites the path from the previous call; callers use
// the result before calling again. A path longer than the buffer is cut off by snprintf.
const char* out_path(const char* asset) {
  static char path[4200];
  snprintf(path, sizeof path, "%s%s", g_dir, dg_file(asset));
  return path;
}

// ------------------------------------------------------------ noise

uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed) {
  // Mixes the three inputs into one 32-bit value with multiply and xor-shift rounds; the same
  // inputs always give the same output, which keeps every picture reproducible.
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}

// Random value in [0, 1) at an integer lattice point, from the low 24 bits of the hash.
// Coordinates are wrapped into [0, period) first, so the lattice repeats every period points.
float lattice(int32_t x, int32_t y, int32_t period, uint32_t seed) {
  // The second modulo makes negative coordinates wrap too: x = -1 with period 4 gives -1 % 4 = -1,
  // then (-1 + 4) % 4 = 3.
  x = ((x % period) + period) % period;
  y = ((y % period) + period) % period;
  return (hash3((uint32_t)x, (uint32_t)y, seed) & 0xFFFFFF) / 16777216.0f;
}

// Smoothstep 3t² - 2t³: 0 at t = 0, 1 at t = 1, with zero slope at both ends, so the interpolation
// has no creases at cell borders.
float smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise in [0, 1) over pixel coordinates, cells of `cell` pixels,
// repeating every `size` pixels (size a multiple of cell).
float vnoise(float px, float py, int32_t cell, int32_t size, uint32_t seed) {
  // Example: cell 64 and size 256 give a period of 4 lattice points, so x = 256 lands on the same
  // lattice values as x = 0. At px = 96, fx = 1.5, ix = 1 and tx = smooth(0.5) = 0.5.
  int32_t period = size / cell;
  float fx = px / cell, fy = py / cell;
  int32_t ix = (int32_t)floorf(fx), iy = (int32_t)floorf(fy);
  float tx = smooth(fx - ix), ty = smooth(fy - iy);
  float a = lattice(ix, iy, period, seed), b = lattice(ix + 1, iy, period, seed);
  float c = lattice(ix, iy + 1, period, seed), d = lattice(ix + 1, iy + 1, period, seed);
  // Bilinear blend of the four corner values with the smoothed weights; a blend of values in [0,
  // 1) stays in [0, 1).
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Octaves from cell `big` down to 2 pixels, weight halving; result in [0, 1).
float fbm(float px, float py, int32_t big, int32_t size, uint32_t seed) {
  // For big = 64 the cells are 64, 32, 16, 8, 4 and 2: six octaves weighted 1, 0.55, 0.3025 and so
  // on. Dividing by the summed weights keeps the result in [0, 1). Each octave offsets the seed by
  // its cell size, so the octaves use different lattices.
  float sum = 0, weight = 1, total = 0;
  for (int32_t cell = big; cell >= 2; cell /= 2) {
    sum += vnoise(px, py, cell, size, seed + (uint32_t)cell) * weight;
    total += weight;
    weight *= 0.55f;
  }
  return sum / total;
}

// Per-pixel value in [0, 1) with no interpolation, from the low 16 bits of the hash; used for
// specks and grain and as a seeded random source when drawing.
float white(int32_t x, int32_t y, uint32_t seed) {
  return (hash3((uint32_t)x, (uint32_t)y, seed) & 0xFFFF) / 65536.0f;
}

// Rounds a channel to the nearest byte and clamps it to 0..255, since the colour maths can
// overshoot, for example when a bright clod is brightened by 1.18.
uint8_t to_byte(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return (uint8_t)(v + 0.5f);
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Colour channels on a 0..255 scale as floats; they may leave that range until to_byte clamps
// them.
struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) {
  return {lerpf(a.r, b.r, t), lerpf(a.g, b.g, t), lerpf(a.b, b.b, t)};
}
Rgb scale(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }

// ------------------------------------------------------------ ground tiles

enum Ground {
  GROUND_DIRT,
  // Runs the same code as GROUND_DIRT with a different seed and dry colour, giving a second dirt
  // picture that does not repeat the first.
  GROUND_DIRT_ALT,
  GROUND_HARDPACK,
  GROUND_GRASS,
  GROUND_SAND,
  GROUND_MUD
};

// One pixel of a ground picture; every picture repeats seamlessly.
Rgb ground_pixel(Ground kind, int32_t x, int32_t y) {
  const int32_t S = TILE_SIZE;
  switch (kind) {
    case GROUND_DIRT:
    case GROUND_DIRT_ALT: {
      uint32_t seed = kind == GROUND_DIRT ? 100 : 200;
      float base = fbm((float)x, (float)y, 64, S, seed);
      float fine = vnoise((float)x, (float)y, 4, S, seed + 7);
      Rgb dry = kind == GROUND_DIRT ? Rgb{136, 98, 64} : Rgb{142, 96, 60};
      Rgb dark = {88, 60, 38};
      // The base noise is stretched by 1.6 and shifted, so low values clamp to the dark colour and
      // high ones to the dry colour: base 0.5 gives 0.55 of the way to dry.
      Rgb c = mix(dark, dry, clampf(base * 1.6f - 0.25f, 0, 1));
      // Fine 4-pixel noise varies the brightness between 0.85 and 1.15.
      c = scale(c, 0.85f + 0.3f * fine);
      // Clods: bright tops and dark shadows below them.
      float clod = vnoise((float)x, (float)y, 8, S, seed + 11);
      // Samples the clod noise two pixels above; when a clod top is there, this pixel is darkened
      // as its shadow. A pixel that is itself a clod top stays bright, because that test comes
      // first.
      float below = vnoise((float)x, (float)(y - 2), 8, S, seed + 11);
      if (clod > 0.78f)
        c = scale(c, 1.18f);
      else if (below > 0.78f)
        c = scale(c, 0.7f);
      // About 1.5 % of pixels become pebbles and 2 % are darkened; both tests use the same white
      // value, so a pixel gets at most one of them.
      float speck = white(x, y, seed + 3);
      if (speck > 0.985f)
        c = {170, 150, 120};  // pebbles
      else if (speck < 0.02f)
        c = scale(c, 0.6f);
      return c;
    }
    case GROUND_HARDPACK: {
      float base = fbm((float)x, (float)y, 64, S, 300);
      // 2-pixel noise gives the finest grain of all the ground kinds.
      float fine = vnoise((float)x, (float)y, 2, S, 307);
      Rgb c = mix(Rgb{118, 92, 68}, Rgb{160, 132, 100}, clampf(base * 1.4f - 0.2f, 0, 1));
      c = scale(c, 0.93f + 0.14f * fine);
      // Packed streaks along the direction of travel.
      float streak = vnoise((float)x, (float)y * 0.125f, 4, S, 311);
      c = scale(c, 0.92f + 0.16f * streak);
      // Fine cracks.
      float crack = fabsf(vnoise((float)x, (float)y, 32, S, 317) - 0.5f);
      if (crack < 0.012f) c = scale(c, 0.72f);
      if (white(x, y, 313) > 0.99f) c = {182, 164, 140};
      return c;
    }
    case GROUND_GRASS: {
      float base = fbm((float)x, (float)y, 64, S, 400);
      // Blades: noise stretched vertically.
      float blade = vnoise((float)x * 4, (float)y, 8, S * 4, 405);
      float blade2 = vnoise((float)x * 4 + 37, (float)y, 4, S * 4, 406);
      Rgb dark = {46, 84, 30}, light = {98, 150, 56}, dry = {128, 140, 66};
      Rgb c = mix(dark, light, clampf(blade * 0.7f + blade2 * 0.5f - 0.1f, 0, 1));
      // Where the base noise is above 0.55 the colour moves toward dry, by at most 60 %: base 0.8
      // gives 0.5.
      c = mix(c, dry, clampf((base - 0.55f) * 2.0f, 0, 0.6f));
      c = scale(c, 0.85f + 0.3f * base);
      if (white(x, y, 409) > 0.992f) c = {200, 200, 120};  // flowers and seeds
      return c;
    }
    case GROUND_SAND: {
      float base = fbm((float)x, (float)y, 64, S, 500);
      float grain = white(x, y, 503);
      // Wind ripples: whole periods across the tile so it repeats.
      float warp = vnoise((float)x, (float)y, 32, S, 507) * 2.0f;
      // 3 and 8 are whole numbers of waves across S, so the ripple phase matches at opposite
      // edges; the warp noise adds up to 6 radians of bend.
      float ripple = sinf((float)(2 * PI * (x * 3 + y * 8) / S) + warp * 3.0f);
      Rgb c = mix(Rgb{196, 168, 118}, Rgb{226, 204, 156}, clampf(base * 1.5f - 0.25f, 0, 1));
      // Ripples change the brightness by up to 6 % and grain by up to 4 % either way.
      c = scale(c, 0.94f + 0.06f * ripple + 0.08f * (grain - 0.5f));
      if (grain > 0.995f) c = {140, 120, 96};
      return c;
    }
    case GROUND_MUD: {
      float base = fbm((float)x, (float)y, 64, S, 600);
      // A second, coarser fbm decides where water stands, independent of the colour noise.
      float wet = fbm((float)x, (float)y, 32, S, 611);
      float fine = vnoise((float)x, (float)y, 4, S, 607);
      Rgb c = mix(Rgb{58, 42, 30}, Rgb{96, 72, 50}, clampf(base * 1.5f - 0.25f, 0, 1));
      c = scale(c, 0.9f + 0.2f * fine);
      // Standing water: darker with a sky-coloured sheen.
      if (wet > 0.62f) {
        // Water fades in as wet goes from 0.62 to 0.745 (t from 0 to 1), giving soft puddle edges;
        // the sheen is added only where a third noise is above 0.7.
        float t = clampf((wet - 0.62f) * 8, 0, 1);
        c = mix(c, Rgb{70, 66, 62}, t * 0.7f);
        if (vnoise((float)x, (float)y, 8, S, 613) > 0.7f) c = mix(c, Rgb{150, 150, 150}, t * 0.3f);
      }
      return c;
    }
  }
  // Reached only for a value outside the enum; magenta stands out plainly in a picture.
  return {255, 0, 255};
}

// Writes a tightly packed RGB buffer through image_write_png_rgb and reports the path and the
// library's last error on failure.
bool write_rgb(const char* asset, const uint8_t* rgb, int32_t w, int32_t h) {
  if (!image_write_png_rgb(out_path(asset), rgb, w, h)) {
    fprintf(stderr, "rt_datagen: can't write %s: %s\n", out_path(asset), image_last_error());
    return false;
  }
  return true;
}

bool write_ground(const char* asset, Ground kind) {
  // Row-major RGB, 3 bytes per pixel: 256 * 256 * 3 = 196608 bytes, freed whether the write
  // succeeds or not.
  uint8_t* rgb = (uint8_t*)mem_alloc(TILE_SIZE * TILE_SIZE * 3);
  if (!rgb) return false;
  for (int32_t y = 0; y < TILE_SIZE; y++)
    for (int32_t x = 0; x < TILE_SIZE; x++) {
      Rgb c = ground_pixel(kind, x, y);
      uint8_t* p = rgb + (y * TILE_SIZE + x) * 3;
      p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b);
    }
  bool ok = write_rgb(asset, rgb, TILE_SIZE, TILE_SIZE);
  mem_free(rgb);
  return ok;
}

// Dirt with grass on the corners whose bit is set in mask (bit 3 top-left,
// 2 top-right, 1 bottom-left, 0 bottom-right). The border between the two is
// ragged but depends only on the corners of each edge, so neighbouring tiles
// meet without seams, and away from the border the pixels are exactly those
// of the plain dirt and grass pictures.
bool write_transition(int32_t mask) {
  char bits[5];
  // Bit 3 becomes the first character, so mask 5 (binary 0101) gives "0101": top-left dirt,
  // top-right grass, bottom-left dirt, bottom-right grass.
  for (int32_t i = 0; i < 4; i++) bits[i] = (mask >> (3 - i)) & 1 ? '1' : '0';
  bits[4] = 0;
  char asset[64];
  snprintf(asset, sizeof asset, DG_TILE_DIRT_GRASS_FORMAT, bits);
  // Corner flags as floats, 0 or 1, for the bilinear weight below.
  float tl = (mask >> 3) & 1, tr = (mask >> 2) & 1, bl = (mask >> 1) & 1, br = mask & 1;
  uint8_t* rgb = (uint8_t*)mem_alloc(TILE_SIZE * TILE_SIZE * 3);
  if (!rgb) return false;
  for (int32_t y = 0; y < TILE_SIZE; y++)
    for (int32_t x = 0; x < TILE_SIZE; x++) {
      // u and v are pixel centres in (0, 1).
      float u = (x + 0.5f) / TILE_SIZE, v = (y + 0.5f) / TILE_SIZE;
      // Bilinear blend of the corner flags. On an edge only that edge's two corners count, e.g.
      // near u = 0 it is tl * (1 - v) + bl * v, so tiles that share those corners give the same
      // weight along their common edge.
      float w = (tl * (1 - u) + tr * u) * (1 - v) + (bl * (1 - u) + br * u) * v;
      // The fbm repeats every TILE_SIZE, so the ragged offset also matches at opposite edges; it
      // lies in [-0.25, 0.25).
      float ragged = (fbm((float)x, (float)y, 32, TILE_SIZE, 700) - 0.5f) * 0.5f;
      // Grass takes over as w + ragged rises from 0.45 to 0.55. Example: at the centre of mask
      // 1000, w is 0.25, so t reaches 0.5 only where ragged is at its largest and most of the
      // centre stays dirt. Where w is under 0.2 t is always 0, and where w is over 0.8 it is
      // always 1, so those pixels are exactly the plain ones.
      float t = clampf((w + ragged - 0.45f) / 0.1f, 0, 1);
      Rgb c = mix(ground_pixel(GROUND_DIRT, x, y), ground_pixel(GROUND_GRASS, x, y), t);
      // Trampled, darker fringe where the grass meets the dirt.
      float edge = 1 - fabsf(t * 2 - 1);
      c = scale(c, 1 - 0.15f * edge);
      uint8_t* p = rgb + (y * TILE_SIZE + x) * 3;
      p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b);
    }
  bool ok = write_rgb(asset, rgb, TILE_SIZE, TILE_SIZE);
  mem_free(rgb);
  return ok;
}

// ------------------------------------------------------------ PPM

bool write_ppm(const char* asset, const uint8_t* rgb, int32_t w, int32_t h) {
  // Binary PPM (P6): a short text header with width, height and maximum value 255, followed by the
  // raw RGB bytes.
  FILE* f = fopen(out_path(asset), "wb");
  if (!f) {
    fprintf(stderr, "rt_datagen: can't write %s\n", out_path(asset));
    return false;
  }
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  fwrite(rgb, 1, (size_t)w * h * 3, f);
  return fclose(f) == 0;
}

// ------------------------------------------------------------ sky

// 3D value noise (not repeating) for clouds.
float noise3(float x, float y, float z, uint32_t seed) {
  // Trilinear value noise; unlike lattice it does not wrap, since the sky is sampled by direction
  // rather than by tile position.
  int32_t ix = (int32_t)floorf(x), iy = (int32_t)floorf(y), iz = (int32_t)floorf(z);
  float tx = smooth(x - ix), ty = smooth(y - iy), tz = smooth(z - iz);
  float v[2][2][2];
  // The y and z lattice indices are folded into one hash input (y times 7919 plus z), so the
  // two-coordinate hash serves three dimensions.
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++)
      for (int c = 0; c < 2; c++)
        v[a][b][c] =
            (hash3((uint32_t)(ix + a), (uint32_t)(iy + b) * 7919u + (uint32_t)(iz + c), seed) &
             0xFFFFFF) /
            16777216.0f;
  // Interpolates along x on the four cube edges, then along y, then along z.
  float x00 = lerpf(v[0][0][0], v[1][0][0], tx), x10 = lerpf(v[0][1][0], v[1][1][0], tx);
  float x01 = lerpf(v[0][0][1], v[1][0][1], tx), x11 = lerpf(v[0][1][1], v[1][1][1], tx);
  return lerpf(lerpf(x00, x10, ty), lerpf(x01, x11, ty), tz);
}

// Sky colour seen along a direction (y up): a blue gradient with clouds
// above the horizon, distant tree-lined hills and hazy ground below it.
Rgb sky_color(float dx, float dy, float dz) {
  // Normalising makes the result depend on direction only; callers pass nonzero vectors (cube
  // faces have a component of 1 or -1, the environment map a unit vector).
  float len = sqrtf(dx * dx + dy * dy + dz * dz);
  dx /= len, dy /= len, dz /= len;
  Rgb horizon = {205, 218, 232}, zenith = {62, 112, 196};
  // Hills: height above the horizon as a function of the azimuth only.
  float az = atan2f(dz, dx);
  float ca = cosf(az), sa = sinf(az);
  // The hill rises 0.035 to about 0.105 in dy above the horizon, and the fine, high-frequency term
  // adds up to 0.012 of tree tops.
  float hill = 0.035f + 0.05f * noise3(ca * 3 + 10, sa * 3 + 10, 0.5f, 801) +
               0.02f * noise3(ca * 12 + 10, sa * 12 + 10, 0.5f, 803);
  float trees = 0.012f * noise3(ca * 90 + 10, sa * 90 + 10, 0.5f, 805);
  if (dy < hill + trees) {
    // depth grows with distance below the hill line, reaching 1 at 0.25 below it, so the colour
    // goes from a hazy far hill to the nearer ground.
    float depth = clampf((hill + trees - dy) * 4, 0, 1);
    Rgb far_hill = {120, 140, 128}, near_ground = {84, 96, 60};
    Rgb c = mix(far_hill, near_ground, depth);
    // Below the horizon the colour shifts further toward brown, fully at dy = -0.5.
    if (dy < 0) c = mix(c, Rgb{96, 88, 64}, clampf(-dy * 2, 0, 1));
    return c;
  }
  float e = clampf(dy, 0, 1);
  // The 0.55 power moves the gradient toward the zenith colour quickly: at dy = 0.25 the blend is
  // already about 0.47.
  Rgb c = mix(horizon, zenith, powf(e, 0.55f));
  // Clouds on a flat layer: project the direction onto it.
  float k = 1.0f / (dy + 0.08f);
  float px = dx * k, pz = dz * k;
  float cloud = 0;
  float amp = 1, total = 0;
  for (int o = 0; o < 5; o++) {
    // Five octaves at frequencies 0.9, 1.8, 3.6, 7.2 and 14.4 with halving amplitudes; the fixed y
    // of 3 takes a 2D slice of the 3D noise.
    float f = (float)(1 << o) * 0.9f;
    cloud += noise3(px * f, 3.0f, pz * f, 820 + o) * amp;
    total += amp;
    amp *= 0.5f;
  }
  cloud /= total;
  // Cover goes from 0 at cloud 0.5 to 1 at 0.75, then is thinned to 60 % at the horizon, full
  // again from dy = 1/6 up.
  float cover = clampf((cloud - 0.5f) * 4.0f, 0, 1);
  cover *= clampf(dy * 6, 0, 1) * 0.4f + 0.6f;
  Rgb white_c = {246, 246, 248}, shade = {190, 196, 208};
  // Denser clouds, above 0.62, get a grey-blue underside.
  Rgb cl = mix(white_c, shade, clampf((cloud - 0.62f) * 4, 0, 1));
  // Clouds fade toward the horizon: the factor is 0.3 at dy = 0 and reaches 1 at dy of about
  // 0.058.
  return mix(c, cl, cover * clampf(dy * 12 + 0.3f, 0, 1));
}

bool write_sky() {
  // One buffer is reused for the five faces and the environment map; each picture is written
  // before the next overwrites it.
  const int32_t S = 256;
  uint8_t* rgb = (uint8_t*)mem_alloc(S * S * 3);
  if (!rgb) return false;
  // Five faces only; there is no downward face.
  const char* names[5] = {DG_SKY_N, DG_SKY_E, DG_SKY_S, DG_SKY_W, DG_SKY_U};
  bool ok = true;
  for (int32_t face = 0; face < 5 && ok; face++) {
    for (int32_t j = 0; j < S; j++)
      for (int32_t i = 0; i < S; i++) {
        // a and b run over pixel centres in (-1, 1); b grows downward in the picture, so the side
        // faces use -b for up.
        float a = 2 * (i + 0.5f) / S - 1, b = 2 * (j + 0.5f) / S - 1;
        float d[3];
        // North looks along -z, east +x, south +z, west -x; the top face has
        // north at its top edge.
        switch (face) {
          case 0: d[0] = a, d[1] = -b, d[2] = -1; break;
          case 1: d[0] = 1, d[1] = -b, d[2] = a; break;
          case 2: d[0] = -a, d[1] = -b, d[2] = 1; break;
          case 3: d[0] = -1, d[1] = -b, d[2] = -a; break;
          // Top face: j = 0 gives b near -1, so z near -1, north, at the top edge.
          default: d[0] = a, d[1] = 1, d[2] = b; break;
        }
        Rgb c = sky_color(d[0], d[1], d[2]);
        uint8_t* p = rgb + (j * S + i) * 3;
        p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b);
      }
    // A failed face ends the loop, and ok then skips the environment map.
    ok = write_ppm(names[face], rgb, S, S);
  }
  // Environment map for reflections: the centre looks straight up, the
  // circle of radius 1/4 is the horizon, the rim straight down.
  for (int32_t j = 0; ok && j < S; j++)
    for (int32_t i = 0; i < S; i++) {
      // u and v are offsets from the picture centre in (-0.5, 0.5).
      float u = (i + 0.5f) / S - 0.5f, v = (j + 0.5f) / S - 0.5f;
      float rho = sqrtf(u * u + v * v);
      // Example: rho = 0.25 gives angle π/2 and cos 0, the horizon; rho = 0.5 at the edge
      // midpoints gives π, straight down.
      float angle = rho * 2 * (float)PI;  // from straight up
      float s = sinf(angle);
      // At the exact centre rho is 0 and the direction is straight up; the test avoids dividing by
      // zero.
      float dx = rho > 0 ? u / rho * s : 0, dz = rho > 0 ? v / rho * s : 0;
      Rgb c = sky_color(dx, cosf(angle), dz);
      uint8_t* p = rgb + (j * S + i) * 3;
      p[0] = to_byte(c.r), p[1] = to_byte(c.g), p[2] = to_byte(c.b);
    }
  ok = ok && write_ppm(DG_SKY_ENV, rgb, S, S);
  mem_free(rgb);
  return ok;
}

// ------------------------------------------------------------ cairo pictures

struct Canvas {
  // The surface holds the pixels and cr draws on it; canvas_save or canvas_save_ppm releases both,
  // after which the Canvas must not be used.
  cairo_surface_t* surface;
  cairo_t* cr;
  int32_t w, h;
};

Canvas canvas_new(int32_t w, int32_t h, bool alpha) {
  Canvas c;
  c.w = w, c.h = h;
  // With alpha the surface holds premultiplied ARGB; without it, RGB24 still uses 4 bytes per
  // pixel with the top byte unused, which is why the pixel loops step by 4.
  c.surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  c.cr = cairo_create(c.surface);
  cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_GOOD);
  return c;
}

bool canvas_save(Canvas* c, const char* asset) {
  cairo_surface_flush(c->surface);
  // Both objects are destroyed even when writing fails, so a Canvas can be saved only once.
  cairo_status_t st = cairo_surface_write_to_png(c->surface, out_path(asset));
  cairo_destroy(c->cr);
  cairo_surface_destroy(c->surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "rt_datagen: can't write %s\n", out_path(asset));
    return false;
  }
  return true;
}

// As a PPM (RGB, no alpha).
bool canvas_save_ppm(Canvas* c, const char* asset) {
  // Flushing makes cairo finish pending drawing, so the raw data read below is current.
  cairo_surface_flush(c->surface);
  const uint8_t* data = cairo_image_surface_get_data(c->surface);
  int32_t stride = cairo_image_surface_get_stride(c->surface);
  uint8_t* rgb = (uint8_t*)mem_alloc((size_t)c->w * c->h * 3);
  bool ok = rgb != nullptr;
  if (ok) {
    for (int32_t y = 0; y < c->h; y++)
      for (int32_t x = 0; x < c->w; x++) {
        uint32_t px;
        // Each pixel is one native 32-bit word with red in bits 16..23, green in 8..15 and blue in
        // 0..7; memcpy reads it as a word.
        memcpy(&px, data + y * stride + x * 4, 4);
        uint8_t* p = rgb + (y * c->w + x) * 3;
        p[0] = (px >> 16) & 255, p[1] = (px >> 8) & 255, p[2] = px & 255;
      }
    ok = write_ppm(asset, rgb, c->w, c->h);
    mem_free(rgb);
  }
  cairo_destroy(c->cr);
  cairo_surface_destroy(c->surface);
  return ok;
}

void rgba(cairo_t* cr, int r, int g, int b, double a = 1.0) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a);
}

// Per-pixel speckle over what is drawn (keeps alpha): breaks up flat fills.
void canvas_texture(Canvas* c, uint32_t seed, float amount) {
  // The surface is flushed before the data is touched and marked dirty afterwards, so cairo and
  // the direct writes see the same pixels.
  cairo_surface_flush(c->surface);
  uint8_t* data = cairo_image_surface_get_data(c->surface);
  int32_t stride = cairo_image_surface_get_stride(c->surface);
  for (int32_t y = 0; y < c->h; y++)
    for (int32_t x = 0; x < c->w; x++) {
      uint8_t* p = data + y * stride + x * 4;
      // n is 1 plus or minus amount: half from per-pixel grain, half from 8-pixel blotches. The
      // noise size 1024 is larger than any canvas here, so the blotches do not repeat across a
      // picture.
      float n = 1 + amount * (white(x, y, seed) - 0.5f) +
                amount * (vnoise((float)x, (float)y, 8, 1024, seed + 1) - 0.5f);
      // Premultiplied: scaling the colours keeps them below alpha as long as n <= 1.
      for (int k = 0; k < 3; k++) {
        float v = p[k] * n;
        // In premultiplied ARGB32 a colour byte may not exceed alpha, so each channel is clamped
        // to p[3], which matters where n > 1 brightens a pixel; RGB24 surfaces clamp to 255.
        float limit =
            (c->surface && cairo_image_surface_get_format(c->surface) == CAIRO_FORMAT_ARGB32) ? p[3]
                                                                                              : 255;
        p[k] = (uint8_t)clampf(v, 0, limit);
      }
    }
  cairo_surface_mark_dirty(c->surface);
}

// A blobby disc of leaves.
void leaf_clump(cairo_t* cr, double cx, double cy, double r, uint32_t seed, int dark_r, int dark_g,
                int dark_b, int light_r, int light_g, int light_b) {
  // Forty overlapping discs; the square root spreads their centres evenly over the area of the
  // clump instead of bunching them in the middle.
  for (int i = 0; i < 40; i++) {
    double a = white(i, 0, seed) * 2 * PI;
    double d = sqrt(white(i, 1, seed)) * r;
    // Each disc's radius is 18 % to 40 % of the clump radius.
    double rr = r * (0.18 + 0.22 * white(i, 2, seed));
    double x = cx + cos(a) * d, y = cy + sin(a) * d;
    // Lit from the upper left.
    double lit = clampf((float)(0.5 - (x - cx) / (2 * r) - (y - cy) / (2 * r)), 0, 1);
    rgba(cr, (int)lerpf(dark_r, light_r, (float)lit), (int)lerpf(dark_g, light_g, (float)lit),
         (int)lerpf(dark_b, light_b, (float)lit));
    cairo_arc(cr, x, y, rr, 0, 2 * PI);
    cairo_fill(cr);
  }
}

bool draw_tree1() {  // conifer
  Canvas c = canvas_new(256, 256, true);
  cairo_t* cr = c.cr;
  rgba(cr, 92, 64, 40);
  // The trunk is drawn first, so the foliage layers drawn after it cover its top.
  cairo_rectangle(cr, 120, 200, 16, 56);
  cairo_fill(cr);
  for (int layer = 0; layer < 6; layer++) {
    // Six stacked layers, each starting 32 px lower and 16 px wider per side, so the tree widens
    // downward.
    double top = 8 + layer * 32, bottom = top + 60;
    double half = 22 + layer * 16;
    cairo_move_to(cr, 128, top);
    for (int k = 0; k <= 8; k++) {  // ragged lower edge
      // Nine points from the right edge to the left (k = 8 gives 128 - half); odd points rise 10
      // px and all jitter by up to 6 px, making a jagged hem.
      double x = 128 + half - k * half / 4;
      double y = bottom - ((k & 1) ? 10 : 0) - 6 * white(k, layer, 901);
      cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
    // Horizontal gradient from the lighter green on the left to the darker one on the right.
    cairo_pattern_t* p = cairo_pattern_create_linear(128 - half, 0, 128 + half, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, 50 / 255.0, 96 / 255.0, 52 / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, 22 / 255.0, 52 / 255.0, 30 / 255.0);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  }
  canvas_texture(&c, 903, 0.35f);
  return canvas_save(&c, DG_BB_TREE1);
}

bool draw_tree2() {  // broad-leaved tree
  Canvas c = canvas_new(256, 256, true);
  cairo_t* cr = c.cr;
  rgba(cr, 100, 74, 50);
  // The trunk splits into two branches whose tips the leaf clumps drawn afterwards cover.
  cairo_move_to(cr, 116, 256);
  cairo_line_to(cr, 122, 140);
  cairo_line_to(cr, 96, 100);
  cairo_line_to(cr, 104, 96);
  cairo_line_to(cr, 128, 126);
  cairo_line_to(cr, 150, 92);
  cairo_line_to(cr, 158, 98);
  cairo_line_to(cr, 136, 140);
  cairo_line_to(cr, 142, 256);
  cairo_close_path(cr);
  cairo_fill(cr);
  // Main crown first, then two side clumps that share the dark colour but have a slightly darker
  // lit colour.
  leaf_clump(cr, 128, 96, 84, 911, 34, 70, 24, 110, 160, 60);
  leaf_clump(cr, 86, 120, 48, 913, 34, 70, 24, 100, 150, 54);
  leaf_clump(cr, 172, 118, 50, 917, 34, 70, 24, 100, 150, 54);
  canvas_texture(&c, 919, 0.3f);
  return canvas_save(&c, DG_BB_TREE2);
}

bool draw_bush() {
  Canvas c = canvas_new(256, 128, true);
  cairo_t* cr = c.cr;
  leaf_clump(cr, 128, 84, 60, 921, 40, 72, 28, 120, 160, 70);
  leaf_clump(cr, 70, 96, 40, 923, 40, 72, 28, 116, 156, 66);
  leaf_clump(cr, 186, 96, 42, 925, 40, 72, 28, 116, 156, 66);
  canvas_texture(&c, 927, 0.3f);
  return canvas_save(&c, DG_BB_BUSH);
}

// Block letters as strokes on a 4 x 6 grid (x right, y down).
struct Glyph {
  char ch;
  const char* strokes;  // "x0y0x1y1..." polylines separated by spaces
};
// Example: "0040 2026" for T moves to grid point (0, 0) and draws to (4, 0), then after the space
// starts again at (2, 0) and draws to (2, 6). The grid is 4 cells wide and 6 tall.
const Glyph GLYPHS[] = {
    {'R', "06003041423303 2346"},
    {'U', "000516364540"},
    {'T', "0040 2026"},
    {'M', "0600234046"},
    {'O', "103041453616050110"},
    {'X', "0046 4006"},
    {'S', "41301001021333344445361605"},
    {'L', "000646"},
    {'W', "0016233640"},
    {'0', "103041453616050110 3115"},
    {'3', "01103041423313 334445361605"},
};

void draw_text(cairo_t* cr, const char* text, double x, double y, double cell, double line) {
  cairo_set_line_width(cr, line);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Each character advances 5.5 cells: 4 for the glyph and 1.5 of spacing. Characters without a
  // glyph, spaces included, leave a gap of the same width.
  for (const char* t = text; *t; t++, x += cell * 5.5) {
    const Glyph* g = nullptr;
    for (const Glyph& candidate : GLYPHS)
      if (candidate.ch == *t) g = &candidate;
    if (!g) continue;
    const char* s = g->strokes;
    bool first = true;
    while (*s) {
      if (*s == ' ') {
        first = true;
        s++;
        continue;
      }
      // Each digit becomes its grid offset by subtracting '0', then is scaled by cell.
      double px = x + (s[0] - '0') * cell, py = y + (s[1] - '0') * cell;
      if (first)
        cairo_move_to(cr, px, py);
      else
        cairo_line_to(cr, px, py);
      first = false;
      s += 2;
    }
    // One stroke per glyph, with the line width and round caps and joins set above.
    cairo_stroke(cr);
  }
}

// Width of the drawn text: 5.5 cells per character less the 1.5 spacing after the last. Example:
// "MX" at cell 10 gives (11 - 1.5) * 10 = 95 px.
double text_width(const char* text, double cell) { return (strlen(text) * 5.5 - 1.5) * cell; }

bool draw_banner1() {  // white lettering and border on transparent
  Canvas c = canvas_new(512, 128, true);
  cairo_t* cr = c.cr;
  // Translucent white panel behind the opaque border and lettering.
  rgba(cr, 255, 255, 255, 0.35);
  cairo_rectangle(cr, 6, 6, 500, 116);
  cairo_fill(cr);
  rgba(cr, 255, 255, 255);
  cairo_set_line_width(cr, 8);
  cairo_rectangle(cr, 10, 10, 492, 108);
  cairo_stroke(cr);
  const char* text = "RUTMOTO";
  double cell = 12;
  // Centred: "RUTMOTO" at cell 12 is (38.5 - 1.5) * 12 = 444 px wide, so it starts at x = 34; 6
  // cells tall, it spans y = 28 to 100.
  draw_text(cr, text, 256 - text_width(text, cell) / 2, 28, cell, 11);
  return canvas_save(&c, DG_BB_BANNER1);
}

bool draw_banner2() {  // chequered ends and chevrons around "MX"
  Canvas c = canvas_new(512, 128, true);
  cairo_t* cr = c.cr;
  rgba(cr, 255, 255, 255);
  for (int side = 0; side < 2; side++)
    for (int row = 0; row < 4; row++)
      for (int col = 0; col < 3; col++)
        if ((row + col) % 2 == 0) {
          // Two chequered blocks of 3 by 4 squares of 28 px: side 0 starts at x = 8, side 1 at x =
          // 424 and ends 4 px from the right edge.
          cairo_rectangle(cr, side * 416 + 8 + col * 28, 8 + row * 28, 28, 28);
          cairo_fill(cr);
        }
  for (int k = 0; k < 3; k++) {
    for (int side = 0; side < 2; side++) {
      // Three chevrons per side, 26 px apart; side 0 points right and side 1 left, so both point
      // toward the text in the middle.
      double x = side == 0 ? 110 + k * 26 : 402 - k * 26;
      double dir = side == 0 ? 1 : -1;
      cairo_move_to(cr, x, 24);
      cairo_line_to(cr, x + dir * 24, 64);
      cairo_line_to(cr, x, 104);
      cairo_set_line_width(cr, 10);
      cairo_stroke(cr);
    }
  }
  draw_text(cr, "MX", 256 - text_width("MX", 10) / 2, 34, 10, 10);
  return canvas_save(&c, DG_BB_BANNER2);
}

bool draw_arrow() {  // a yellow board with a black arrow on a post
  Canvas c = canvas_new(128, 128, true);
  cairo_t* cr = c.cr;
  rgba(cr, 110, 110, 110);
  cairo_rectangle(cr, 58, 72, 12, 56);
  cairo_fill(cr);
  rgba(cr, 30, 30, 30);
  // Dark rectangle 4 px larger on each side than the yellow board drawn next, which leaves it as a
  // border.
  cairo_rectangle(cr, 8, 12, 112, 64);
  cairo_fill(cr);
  rgba(cr, 250, 210, 30);
  cairo_rectangle(cr, 12, 16, 104, 56);
  cairo_fill(cr);
  rgba(cr, 20, 20, 20);
  // Arrow pointing right: a shaft from x = 22 to 70 and a head ending in the tip at x = 106.
  cairo_move_to(cr, 22, 36);
  cairo_line_to(cr, 70, 36);
  cairo_line_to(cr, 70, 22);
  cairo_line_to(cr, 106, 44);
  cairo_line_to(cr, 70, 66);
  cairo_line_to(cr, 70, 52);
  cairo_line_to(cr, 22, 52);
  cairo_close_path(cr);
  cairo_fill(cr);
  return canvas_save(&c, DG_BB_ARROW);
}

// ------------------------------------------------------------ flaggers

enum FlagKind {
  FLAG_NONE,
  FLAG_GREEN,
  FLAG_YELLOW,
  FLAG_WHITE,
  FLAG_CHECKERED,
  FLAG_CROSSED,
  FLAG_BOARD_30,
  FLAG_BOARD_SIDE
};

void flag_cloth(cairo_t* cr, FlagKind kind, double x, double y, double w, double h) {
  if (kind == FLAG_CHECKERED) {
    // 5 by 4 squares; each is drawn half a pixel larger so neighbouring antialiased fills overlap
    // and no background shows along shared edges.
    for (int r = 0; r < 4; r++)
      for (int k = 0; k < 5; k++) {
        if ((r + k) % 2)
          rgba(cr, 20, 20, 20);
        else
          rgba(cr, 245, 245, 245);
        cairo_rectangle(cr, x + k * w / 5, y + r * h / 4, w / 5 + 0.5, h / 4 + 0.5);
        cairo_fill(cr);
      }
    // The chequered flag has no outline and returns before the wavy cloth path.
    return;
  }
  // Green and yellow get their colours; FLAG_WHITE and any other kind reaching here are drawn
  // white.
  if (kind == FLAG_GREEN)
    rgba(cr, 30, 170, 60);
  else if (kind == FLAG_YELLOW)
    rgba(cr, 250, 215, 20);
  else
    rgba(cr, 248, 248, 248);
  cairo_move_to(cr, x, y);
  // Top and bottom edges are Bézier curves bowing in opposite directions, so the cloth looks like
  // it ripples.
  cairo_curve_to(cr, x + w * 0.3, y - h * 0.12, x + w * 0.6, y + h * 0.12, x + w, y);
  cairo_line_to(cr, x + w, y + h);
  cairo_curve_to(cr, x + w * 0.6, y + h * 1.12, x + w * 0.3, y + h * 0.88, x, y + h);
  cairo_close_path(cr);
  // fill_preserve keeps the path, so the same outline is then stroked in grey.
  cairo_fill_preserve(cr);
  rgba(cr, 60, 60, 60);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

// A marshal in an orange vest; `raised` lifts the right arm above the head.
void draw_person(cairo_t* cr, bool raised, FlagKind flag) {
  // Legs.
  rgba(cr, 40, 48, 70);
  // Coordinates are for the 128 x 256 flagger canvas: feet at the bottom, head from y = 44 to 72.
  cairo_rectangle(cr, 52, 150, 11, 96);
  cairo_rectangle(cr, 66, 150, 11, 96);
  cairo_fill(cr);
  rgba(cr, 30, 30, 30);
  cairo_rectangle(cr, 48, 240, 15, 10);
  cairo_rectangle(cr, 66, 240, 15, 10);
  cairo_fill(cr);
  // Body with vest.
  rgba(cr, 245, 120, 20);
  cairo_rectangle(cr, 48, 74, 34, 80);
  cairo_fill(cr);
  rgba(cr, 230, 230, 120);
  cairo_rectangle(cr, 48, 118, 34, 6);
  cairo_fill(cr);
  // Head and cap.
  rgba(cr, 226, 180, 146);
  cairo_arc(cr, 65, 58, 14, 0, 2 * PI);
  cairo_fill(cr);
  rgba(cr, 30, 30, 30);
  // Upper half-disc from angle π to 2π (cairo's y points down), 6 px above the head's centre, as a
  // cap.
  cairo_arc(cr, 65, 52, 14, PI, 2 * PI);
  cairo_fill(cr);
  // Left arm down.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 10);
  rgba(cr, 245, 120, 20);
  cairo_move_to(cr, 48, 80);
  cairo_line_to(cr, 40, 140);
  cairo_stroke(cr);
  // Right arm and what it holds.
  double hx, hy;
  cairo_move_to(cr, 82, 80);
  // The hand ends at (96, 50) above the shoulder when raised, or at (96, 134) by the hip.
  if (raised) {
    hx = 96, hy = 50;
  } else {
    hx = 96, hy = 134;
  }
  cairo_line_to(cr, hx, hy);
  cairo_stroke(cr);
  if (flag == FLAG_NONE) return;
  // Boards sit on a 16 px pole above the hand, whether or not the arm is raised.
  if (flag == FLAG_BOARD_30 || flag == FLAG_BOARD_SIDE) {
    rgba(cr, 90, 90, 90);
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, hx, hy);
    cairo_line_to(cr, hx, hy - 16);
    cairo_stroke(cr);
    if (flag == FLAG_BOARD_30) {
      rgba(cr, 250, 250, 250);
      cairo_rectangle(cr, hx - 24, hy - 50, 48, 34);
      cairo_fill(cr);
      rgba(cr, 20, 20, 20);
      // "30" at cell 3.5 is (11 - 1.5) * 3.5 = 33.25 px wide, so starting at hx - 16.5 centres it
      // on the 48 px board.
      draw_text(cr, "30", hx - 16.5, hy - 44, 3.5, 3.5);
    } else {
      rgba(cr, 250, 250, 250);
      cairo_rectangle(cr, hx - 3, hy - 50, 6, 34);  // the board turned sideways
      cairo_fill(cr);
    }
    return;
  }
  // A stick with the cloth.
  double top_x = raised ? hx + 4 : hx + 18, top_y = raised ? hy - 44 : hy + 40;
  rgba(cr, 80, 60, 40);
  cairo_set_line_width(cr, 3);
  cairo_move_to(cr, hx, hy);
  cairo_line_to(cr, top_x, top_y);
  cairo_stroke(cr);
  // Crossed flags are drawn at fixed positions over the head, after the stick, instead of a cloth.
  if (flag == FLAG_CROSSED) {
    // Two rolled flags crossed above the head.
    rgba(cr, 248, 248, 248);
    cairo_set_line_width(cr, 7);
    cairo_move_to(cr, 40, 4);
    cairo_line_to(cr, 112, 48);
    cairo_stroke(cr);
    rgba(cr, 30, 170, 60);
    cairo_move_to(cr, 112, 4);
    cairo_line_to(cr, 40, 48);
    cairo_stroke(cr);
    return;
  }
  // Raised, a 26 x 20 cloth flies from the stick top; lowered, a 10 x 28 cloth hangs from just
  // behind it.
  if (raised)
    flag_cloth(cr, flag, top_x, top_y, 26, 20);
  else
    flag_cloth(cr, flag, top_x - 4, top_y - 2, 10, 28);
}

bool draw_flagger(const char* asset, bool raised, FlagKind flag) {
  // Each flagger is a separate 128 x 256 picture with a transparent background.
  Canvas c = canvas_new(128, 256, true);
  draw_person(c.cr, raised, flag);
  return canvas_save(&c, asset);
}

bool draw_flaggers() {
  char name[64];
  // Starter: green flag to call the riders, the 30-second board, the board
  // turned sideways (5 seconds), then standing back.
  const FlagKind starter[5] = {FLAG_GREEN, FLAG_BOARD_30, FLAG_BOARD_SIDE, FLAG_NONE, FLAG_NONE};
  // Frame numbers in the asset names start at 1; frames 4 and 5 are empty-handed, with the arm
  // down in 4 and up in 5.
  const bool starter_raised[5] = {true, true, true, false, true};
  for (int i = 0; i < 5; i++) {
    snprintf(name, sizeof name, DG_FLAG_STARTER_FORMAT, i + 1);
    if (!draw_flagger(name, starter_raised[i], starter[i])) return false;
  }
  // Lap flagger: racing (green), half-way (crossed), last lap (white), finish (chequered).
  const FlagKind lap[4] = {FLAG_GREEN, FLAG_CROSSED, FLAG_WHITE, FLAG_CHECKERED};
  for (int i = 0; i < 4; i++) {
    snprintf(name, sizeof name, DG_FLAG_LAP_FORMAT, i + 1);
    // Only the green racing flag is held low; the other lap flags are raised.
    if (!draw_flagger(name, i != 0, lap[i])) return false;
  }
  // Corner marshal: the yellow flag held low, then raised for the waving frame.
  return draw_flagger(DG_FLAG_CORNER, false, FLAG_YELLOW) &&
         draw_flagger(DG_FLAG_CORNER_WAVING, true, FLAG_YELLOW);
}

// ------------------------------------------------------------ roost and decals

// A soft particle: a few overlapping blobs with a radial alpha fall-off.
bool draw_particle(const char* asset, int32_t size, Rgb color, float softness, uint32_t seed,
                   int blobs) {
  Canvas c = canvas_new(size, size, true);
  cairo_t* cr = c.cr;
  double half = size / 2.0;
  for (int i = 0; i < blobs; i++) {
    // Blob centres lie within 0.45 of the half-size from the middle and radii are 0.25 to 0.55 of
    // it, so a blob reaches at most the canvas edge.
    double a = white(i, 0, seed) * 2 * PI, d = white(i, 1, seed) * half * 0.45;
    double r = half * (0.25 + 0.3 * white(i, 2, seed));
    double x = half + cos(a) * d, y = half + sin(a) * d;
    // Opaque inside radius r * (1 - softness), fading to clear at r: softness 0.95 is nearly all
    // fade, while 0.3 keeps a solid core over 70 % of the radius.
    cairo_pattern_t* p = cairo_pattern_create_radial(x, y, r * (1 - softness), x, y, r);
    // Each blob's colour is scaled by 0.8 to 1.2 for variation.
    float shade = 0.8f + 0.4f * white(i, 3, seed);
    cairo_pattern_add_color_stop_rgba(p, 0, color.r * shade / 255, color.g * shade / 255,
                                      color.b * shade / 255, 1);
    cairo_pattern_add_color_stop_rgba(p, 1, color.r * shade / 255, color.g * shade / 255,
                                      color.b * shade / 255, 0);
    cairo_set_source(cr, p);
    cairo_arc(cr, x, y, r, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  }
  return canvas_save(&c, asset);
}

bool draw_grass_roost() {  // torn blades and clods
  Canvas c = canvas_new(64, 64, true);
  cairo_t* cr = c.cr;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 14; i++) {
    // Fourteen blade strokes 18 px long with centres in 12..52; the clod drawn afterwards covers
    // the middle.
    double x = 12 + white(i, 0, 941) * 40, y = 12 + white(i, 1, 941) * 40;
    double a = white(i, 2, 941) * PI;
    rgba(cr, 50 + (int)(60 * white(i, 3, 941)), 110 + (int)(50 * white(i, 4, 941)), 40);
    cairo_set_line_width(cr, 2.5);
    cairo_move_to(cr, x - cos(a) * 9, y - sin(a) * 9);
    cairo_line_to(cr, x + cos(a) * 9, y + sin(a) * 9);
    cairo_stroke(cr);
  }
  rgba(cr, 96, 70, 46);
  cairo_arc(cr, 32, 34, 8, 0, 2 * PI);
  cairo_fill(cr);
  return canvas_save(&c, DG_ROOST_GRASS);
}

// Lens flare elements: a soft glow and a thin ring, white on black, which the
// flare tints with each element's colour and adds to the picture.
bool draw_flares() {
  // No alpha: plain RGB with black where nothing is added.
  Canvas glow = canvas_new(64, 64, false);
  cairo_pattern_t* p = cairo_pattern_create_radial(32, 32, 0, 32, 32, 32);
  cairo_pattern_add_color_stop_rgb(p, 0, 1, 1, 1);
  // A bright core falling to 45 % grey at 0.35 of the radius and to black at the rim.
  cairo_pattern_add_color_stop_rgb(p, 0.35, 0.45, 0.45, 0.45);
  cairo_pattern_add_color_stop_rgb(p, 1, 0, 0, 0);
  cairo_set_source(glow.cr, p);
  cairo_paint(glow.cr);
  cairo_pattern_destroy(p);
  if (!canvas_save(&glow, DG_FLARE_GLOW)) return false;
  Canvas ring = canvas_new(64, 64, false);
  rgba(ring.cr, 0, 0, 0);
  cairo_paint(ring.cr);
  // Four strokes on one circle, widths 4, 3, 2 and 1 px with shades 0.25 to 1; the thinner,
  // brighter strokes land on top, so the ring is brightest along its centre line.
  for (int i = 0; i < 4; i++) {
    double shade = 0.25 + 0.25 * i;
    cairo_set_source_rgb(ring.cr, shade, shade, shade);
    cairo_set_line_width(ring.cr, 4.0 - i);
    cairo_arc(ring.cr, 32, 32, 26, 0, 2 * PI);
    cairo_stroke(ring.cr);
  }
  return canvas_save(&ring, DG_FLARE_RING);
}

bool draw_decals() {
  {  // Tyre marks: two dark tread bands, fading at the ends.
    Canvas c = canvas_new(64, 256, true);
    cairo_t* cr = c.cr;
    // Thirty-two bands of 8 px, each a 5 px stronger stripe and a 3 px fainter one.
    for (int y = 0; y < 256; y += 8) {
      // Fade rises from 0 at the ends to 1 at a quarter of the length and is clamped from 2 back
      // to 1 in the middle: y = 64 gives (1 - 0.5) * 2 = 1.
      double fade = clampf((float)(1 - fabs(y - 128.0) / 128.0) * 2, 0, 1);
      rgba(cr, 40, 30, 22, 0.75 * fade);
      cairo_rectangle(cr, 12, y, 40, 5);
      cairo_fill(cr);
      rgba(cr, 40, 30, 22, 0.4 * fade);
      cairo_rectangle(cr, 12, y + 5, 40, 3);
      cairo_fill(cr);
    }
    if (!canvas_save(&c, DG_DECAL_TYRES)) return false;
  }
  {  // Puddle: muddy water with a bright sheen and a soft edge.
    Canvas c = canvas_new(128, 128, true);
    cairo_t* cr = c.cr;
    cairo_save(cr);
    // Translating to the centre and scaling y by 0.75 turns the 60 px circle into a 120 by 90 px
    // ellipse; the gradient is stretched with it.
    cairo_translate(cr, 64, 64);
    cairo_scale(cr, 1.0, 0.75);
    // The inner circle sits up and left of the outer centre, moving the bright sheen off centre.
    cairo_pattern_t* p = cairo_pattern_create_radial(-10, -10, 4, 0, 0, 60);
    cairo_pattern_add_color_stop_rgba(p, 0, 0.62, 0.64, 0.66, 0.9);
    cairo_pattern_add_color_stop_rgba(p, 0.5, 0.32, 0.30, 0.26, 0.85);
    cairo_pattern_add_color_stop_rgba(p, 0.85, 0.26, 0.20, 0.14, 0.7);
    cairo_pattern_add_color_stop_rgba(p, 1, 0.26, 0.20, 0.14, 0);
    cairo_set_source(cr, p);
    cairo_arc(cr, 0, 0, 60, 0, 2 * PI);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // Restoring drops the transform before the canvas is saved.
    cairo_restore(cr);
    if (!canvas_save(&c, DG_DECAL_PUDDLE)) return false;
  }
  {  // Start line: a white painted band with worn edges.
    Canvas c = canvas_new(256, 32, true);
    cairo_t* cr = c.cr;
    rgba(cr, 250, 250, 250, 0.9);
    cairo_rectangle(cr, 0, 8, 256, 16);
    cairo_fill(cr);
    // The pixels are edited directly, so cairo is flushed first and told afterwards through
    // mark_dirty.
    cairo_surface_flush(c.surface);
    uint8_t* data = cairo_image_surface_get_data(c.surface);
    int32_t stride = cairo_image_surface_get_stride(c.surface);
    for (int32_t y = 0; y < 32; y++)
      for (int32_t x = 0; x < 256; x++)
        if (vnoise((float)x, (float)y, 4, 256, 951) < 0.3f) memset(data + y * stride + x * 4, 0, 4);
    cairo_surface_mark_dirty(c.surface);
    if (!canvas_save(&c, DG_DECAL_START)) return false;
  }
  return true;
}

// ------------------------------------------------------------ statue textures

bool draw_statue_textures() {
  {  // Hay bale: straw with strings.
    Canvas c = canvas_new(256, 256, false);
    cairo_t* cr = c.cr;
    rgba(cr, 214, 186, 100);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1.5);
    // 500 short straws, tilted at most 0.3 rad from horizontal, in shades varying by up to 60.
    for (int i = 0; i < 500; i++) {
      double x = white(i, 0, 961) * 256, y = white(i, 1, 961) * 256;
      double a = (white(i, 2, 961) - 0.5) * 0.6;
      int v = (int)(60 * white(i, 3, 961));
      rgba(cr, 170 + v, 140 + v, 60 + v / 2);
      cairo_move_to(cr, x - cos(a) * 14, y - sin(a) * 14);
      cairo_line_to(cr, x + cos(a) * 14, y + sin(a) * 14);
      cairo_stroke(cr);
    }
    rgba(cr, 60, 100, 160);
    cairo_set_line_width(cr, 4);
    // Two binding strings down the full height at x = 80 and x = 176.
    for (int k = 0; k < 2; k++) {
      cairo_move_to(cr, 80 + k * 96, 0);
      cairo_line_to(cr, 80 + k * 96, 256);
      cairo_stroke(cr);
    }
    canvas_texture(&c, 963, 0.2f);
    if (!canvas_save(&c, DG_HAYBALE_TEXTURE)) return false;
  }
  {  // Tuff block: blue plastic with a white band.
    Canvas c = canvas_new(256, 128, false);
    cairo_t* cr = c.cr;
    rgba(cr, 30, 80, 170);
    cairo_paint(cr);
    rgba(cr, 240, 240, 240);
    cairo_rectangle(cr, 0, 48, 256, 32);
    cairo_fill(cr);
    rgba(cr, 20, 50, 120);
    cairo_set_line_width(cr, 3);
    cairo_rectangle(cr, 4, 4, 248, 120);
    cairo_stroke(cr);
    canvas_texture(&c, 965, 0.12f);
    if (!canvas_save(&c, DG_TUFFBLOCK_TEXTURE)) return false;
  }
  {  // Tire: black rubber with tread blocks (u around, v across).
    Canvas c = canvas_new(256, 64, false);
    cairo_t* cr = c.cr;
    rgba(cr, 28, 28, 30);
    cairo_paint(cr);
    rgba(cr, 48, 48, 50);
    // Two staggered rows of tread blocks every 16 px; 16 of them fill the 256 px width evenly, and
    // all rectangles are filled at once.
    for (int k = 0; k < 16; k++) {
      cairo_rectangle(cr, k * 16 + 2, 18, 10, 12);
      cairo_rectangle(cr, k * 16 + 9, 34, 10, 12);
    }
    cairo_fill(cr);
    canvas_texture(&c, 967, 0.25f);
    if (!canvas_save(&c, DG_TIRE_TEXTURE)) return false;
  }
  {  // Sign: "SLOW" on a yellow board (upper half front, lower half back/edges).
    Canvas c = canvas_new(256, 128, false);
    cairo_t* cr = c.cr;
    rgba(cr, 250, 210, 30);
    cairo_paint(cr);
    rgba(cr, 20, 20, 20);
    cairo_set_line_width(cr, 6);
    cairo_rectangle(cr, 6, 6, 244, 116);
    cairo_stroke(cr);
    // "SLOW" at cell 9 is (22 - 1.5) * 9 = 184.5 px wide, centred on the 256 px board.
    draw_text(cr, "SLOW", 128 - text_width("SLOW", 9) / 2, 37, 9, 9);
    if (!canvas_save(&c, DG_SIGN_TEXTURE)) return false;
  }
  {  // Start gate: painted metal, the riders' side with a "GO" stripe pattern.
    Canvas c = canvas_new(256, 128, false);
    cairo_t* cr = c.cr;
    rgba(cr, 200, 204, 210);
    cairo_paint(cr);
    // Each stripe leans 40 px right over its height; starting k at -4 lets stripes begun left of
    // the canvas cover its left edge, and k up to 19 runs past the right edge.
    for (int k = -4; k < 20; k++) {
      rgba(cr, 250, 200, 20);
      cairo_move_to(cr, k * 24, 128);
      cairo_line_to(cr, k * 24 + 12, 128);
      cairo_line_to(cr, k * 24 + 12 + 40, 88);
      cairo_line_to(cr, k * 24 + 40, 88);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    rgba(cr, 30, 60, 140);
    cairo_rectangle(cr, 0, 0, 256, 24);
    cairo_fill(cr);
    rgba(cr, 255, 255, 255);
    // "RUTMOTO" at cell 3 is 111 px wide and 18 px tall, fitting in the 24 px blue band.
    draw_text(cr, "RUTMOTO", 128 - text_width("RUTMOTO", 3) / 2, 3, 3, 2.5);
    canvas_texture(&c, 969, 0.1f);
    // Saved as PPM, unlike the other statue textures.
    if (!canvas_save_ppm(&c, DG_STARTGATE_TEXTURE)) return false;
  }
  return true;
}

}  // namespace

bool datagen_pictures(const char* out_dir) {
  // Must come first: every writer builds its path from g_dir through out_path.
  snprintf(g_dir, sizeof g_dir, "%s", out_dir);
  // The && chain stops at the first failure, leaving the later pictures unwritten.
  bool ok = write_ground(DG_TILE_DIRT, GROUND_DIRT) &&
            write_ground(DG_TILE_DIRT_ALT, GROUND_DIRT_ALT) &&
            write_ground(DG_TILE_HARDPACK, GROUND_HARDPACK) &&
            write_ground(DG_TILE_GRASS, GROUND_GRASS) && write_ground(DG_TILE_SAND, GROUND_SAND) &&
            write_ground(DG_TILE_MUD, GROUND_MUD);
  // Masks 0 and 15 are not written: with all corners 0, w + ragged never reaches 0.45, and with
  // all corners 1 t is always 1, so they would equal the plain dirt and grass pictures.
  for (int32_t mask = 1; ok && mask <= 14; mask++) ok = write_transition(mask);
  // Arguments are size, colour, softness, seed and blob count.
  ok = ok && draw_particle(DG_ROOST_DIRT, 64, Rgb{120, 88, 58}, 0.5f, 931, 6) &&
       draw_particle(DG_ROOST_DUST, 64, Rgb{176, 154, 124}, 0.95f, 933, 7) && draw_grass_roost() &&
       draw_particle(DG_ROOST_SAND, 64, Rgb{214, 190, 140}, 0.7f, 937, 9) &&
       draw_particle(DG_SPLASH_MUD, 64, Rgb{70, 52, 36}, 0.3f, 939, 8);
  ok = ok && write_sky() && draw_flares();
  ok = ok && draw_tree1() && draw_tree2() && draw_bush() && draw_banner1() && draw_banner2() &&
       draw_arrow();
  ok = ok && draw_flaggers() && draw_decals() && draw_statue_textures();
  return ok;
}
