// Ground textures composed in memory (the software method): each pixel takes
// the tile picture of its tilemap cell (the transition code's base tile when
// the tile has no picture of its own), the decals lying over it, and the
// shading, which is stored at half scale and so multiplies by value / 128.
// Also the shading recomputed from the lighting after the ground changed.
#include <cmath>
#include <cstring>

#include "render/render_stats.h"
#include "render/scene/terrain_internal.h"
#include "track/objects.h"

namespace {

// Grey written where a tile has no picture, and over the whole square when the tilemap or shading
// is absent.
constexpr uint8_t MISSING_PICTURE_GREY = 128;

// A tile picture at the mip level nearest to the pixels a cell gets.
struct Picture {
  // Start of the chosen level within the picture's mip chain.
  const uint8_t* pixels;
  int32_t width, height, channels;
};

// Returns tile t itself when it has pixels. Otherwise it returns the tile named by bits 16 to 23
// of its transition, if that tile has pixels, and null for an index out of range.
const TileType* picture_tile(const HeightField* hf, int32_t t) {
  if (t < 0 || t >= hf->tile_count) return nullptr;
  const TileType* tile = &hf->tiles[t];
  if (tile->pixels) return tile;
  uint32_t base = (tile->transition >> 16) & 0xFF;
  if ((int32_t)base < hf->tile_count && hf->tiles[base].pixels) return &hf->tiles[base];
  return nullptr;
}

// The level of a full mip chain starting at (width, height) whose width is
// the smallest not below `wanted` pixels.
Picture pick_level(const uint8_t* pixels, int32_t width, int32_t height, int32_t channels,
                   float wanted) {
  Picture p = {pixels, width, height, channels};
  // Levels follow one another in memory, each half the last. Stepping continues while the next
  // level is still at least wanted wide: for 256 wide and wanted 40 it stops at 64, since 32 falls
  // short.
  while ((float)(p.width / 2) >= wanted && p.width > 1 && p.height > 1) {
    p.pixels += (size_t)p.width * (size_t)p.height * (size_t)channels;
    p.width /= 2;
    p.height /= 2;
  }
  return p;
}

// Nearest texel at u, v in 0..1, clamped to the picture's edges.
inline const uint8_t* texel(const Picture& p, float u, float v) {
  int32_t x = (int32_t)(u * (float)p.width), y = (int32_t)(v * (float)p.height);
  x = x < 0 ? 0 : x >= p.width ? p.width - 1 : x;
  y = y < 0 ? 0 : y >= p.height ? p.height - 1 : y;
  return p.pixels + ((size_t)y * (size_t)p.width + (size_t)x) * (size_t)p.channels;
}

// A square of size x size pixels covering size * step samples from sample (oi, oj).
struct Square {
  int32_t size;  // P
  float oi, oj;  // origin in samples
  float step;    // samples per pixel
};

// Sample coordinate of the centre of pixel p.
inline float pixel_sample(const Square& sq, float origin, int32_t p) {
  return origin + ((float)p + 0.5f) * sq.step;
}

// Each tilemap cell spans 2 samples, so u = sample / 2 is in cells and cell_pixels is pixels per
// cell. Pixels beyond the map take the nearest edge cell. A tile's mip level is picked once per
// call and kept in pictures.
void draw_tiles(const HeightField* hf, const Square& sq, uint8_t* rgb) {
  int32_t cells = 1 << hf->size_log2;
  float cell_pixels = 2.0f / sq.step;
  Picture pictures[TERRAIN_MAX_TILES];
  bool picked[TERRAIN_MAX_TILES] = {};
  for (int32_t py = 0; py < sq.size; py++) {
    float v = pixel_sample(sq, sq.oj, py) / 2;
    float cz = floorf(v);
    int32_t row = cz < 0 ? 0 : cz >= (float)cells ? cells - 1 : (int32_t)cz;
    uint8_t* out = rgb + (size_t)py * (size_t)sq.size * 3;
    for (int32_t px = 0; px < sq.size; px++, out += 3) {
      float u = pixel_sample(sq, sq.oi, px) / 2;
      float cx = floorf(u);
      int32_t column = cx < 0 ? 0 : cx >= (float)cells ? cells - 1 : (int32_t)cx;
      int32_t t = hf->tilemap[(size_t)row * (size_t)cells + (size_t)column];
      if (!picked[t]) {
        const TileType* tile = picture_tile(hf, t);
        pictures[t] =
            tile ? pick_level(tile->pixels, tile->width, tile->height, tile->channels, cell_pixels)
                 : Picture{nullptr, 0, 0, 0};
        picked[t] = true;
      }
      const Picture& p = pictures[t];
      if (!p.pixels) {
        out[0] = out[1] = out[2] = MISSING_PICTURE_GREY;
        continue;
      }
      // The position within the cell, 0..1, picks the texel, so the picture repeats once per cell.
      const uint8_t* c = texel(p, u - cx, v - cz);
      if (p.channels >= 3) {
        out[0] = c[0], out[1] = c[1], out[2] = c[2];
      } else {
        // One- and two-channel pictures come out grey.
        out[0] = out[1] = out[2] = c[0];
      }
    }
  }
}

// Decal indices of the buckets over the square, each once, ascending.
void decals_over(const HeightField* hf, const Square& sq, GrowArray<int32_t>* out) {
  // A decal found in several buckets is listed once.
  out->count = 0;
  if (!hf->has_decals || hf->decals.count == 0) return;
  float x0 = sq.oi * hf->spacing, z0 = sq.oj * hf->spacing;
  float side = sq.step * (float)sq.size * hf->spacing;
  int32_t bx0, bx1, bz0, bz1;
  // Bucket ranges cover the square's centre plus or minus half its side, in world units.
  decal_bucket_range(hf, x0 + side / 2, side / 2, &bx0, &bx1);
  decal_bucket_range(hf, z0 + side / 2, side / 2, &bz0, &bz1);
  for (int32_t bz = bz0; bz <= bz1; bz++)
    for (int32_t bx = bx0; bx <= bx1; bx++) {
      const GrowArray<int32_t>& bucket = hf->decal_buckets[bz * DECAL_BUCKETS_PER_SIDE + bx];
      for (int32_t k = 0; k < bucket.count; k++) {
        int32_t index = bucket.data[k];
        bool seen = false;
        for (int32_t m = 0; m < out->count && !seen; m++) seen = out->data[m] == index;
        if (!seen && !grow_push(*out, index)) fatal_out_of_memory();
      }
    }
}

void draw_decal(const HeightField* hf, const Square& sq, const Decal* d, uint8_t* rgb) {
  if (!d->pixels || d->width <= 0 || d->height <= 0) return;
  float half_x, half_z;
  decal_half_extents(d, &half_x, &half_z);
  float length = d->size * d->aspect;
  if (!(length > 0) || !(d->size > 0)) return;
  // Pixel range of the decal's box within the square.
  float per_pixel = sq.step * hf->spacing;
  float origin_x = sq.oi * hf->spacing, origin_z = sq.oj * hf->spacing;
  // The decal's bounding box is clipped to the square's pixels, rounding outward.
  int32_t px0 = (int32_t)fmaxf(floorf((d->x - half_x - origin_x) / per_pixel), 0);
  int32_t px1 = (int32_t)fminf(ceilf((d->x + half_x - origin_x) / per_pixel), (float)sq.size - 1);
  int32_t py0 = (int32_t)fmaxf(floorf((d->z - half_z - origin_z) / per_pixel), 0);
  int32_t py1 = (int32_t)fminf(ceilf((d->z + half_z - origin_z) / per_pixel), (float)sq.size - 1);
  if (px0 > px1 || py0 > py1) return;
  // Mip level chosen by the decal's length in pixels.
  Picture p = pick_level(d->pixels, d->width, d->height, d->channels, length / per_pixel);
  render_stats.decals++;
  for (int32_t py = py0; py <= py1; py++) {
    float dz = pixel_sample(sq, sq.oj, py) * hf->spacing - d->z;
    for (int32_t px = px0; px <= px1; px++) {
      float dx = pixel_sample(sq, sq.oi, px) * hf->spacing - d->x;
      // Rotates the offset into the decal's frame. along spans length = size times aspect, and
      // across spans size; both map to 0..1 about the centre, and pixels outside the decal are
      // left as they are.
      float along = dx * d->cos_angle + dz * d->sin_angle;
      float across = -dx * d->sin_angle + dz * d->cos_angle;
      float u = along / length + 0.5f, v = across / d->size + 0.5f;
      if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
      const uint8_t* c = texel(p, u, v);
      uint8_t* out = rgb + ((size_t)py * (size_t)sq.size + (size_t)px) * 3;
      // Alpha from the fourth or second channel, otherwise fully opaque.
      int32_t alpha = p.channels == 4 ? c[3] : p.channels == 2 ? c[1] : 255;
      for (int32_t k = 0; k < 3; k++) {
        int32_t src = p.channels >= 3 ? c[k] : c[0];
        // Rounded blend: a source of 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 =
        // 150.
        out[k] = (uint8_t)((src * alpha + out[k] * (255 - alpha) + 127) / 255);
      }
    }
  }
}

// Multiplies by the shading (bilinear between samples), doubled.
void apply_shading(const HeightField* hf, const Square& sq, uint8_t* rgb) {
  int32_t g = hf->grid_size;
  for (int32_t py = 0; py < sq.size; py++) {
    // Positions clamp to the grid; at the last row or column both neighbours are the same sample.
    float v = fminf(fmaxf(pixel_sample(sq, sq.oj, py), 0), (float)(g - 1));
    int32_t j0 = (int32_t)v;
    int32_t j1 = j0 + 1 < g ? j0 + 1 : j0;
    float fv = v - (float)j0;
    uint8_t* out = rgb + (size_t)py * (size_t)sq.size * 3;
    for (int32_t px = 0; px < sq.size; px++, out += 3) {
      float u = fminf(fmaxf(pixel_sample(sq, sq.oi, px), 0), (float)(g - 1));
      int32_t i0 = (int32_t)u;
      int32_t i1 = i0 + 1 < g ? i0 + 1 : i0;
      float fu = u - (float)i0;
      const uint8_t* s00 = hf->shading + ((size_t)j0 * (size_t)g + (size_t)i0) * 3;
      const uint8_t* s10 = hf->shading + ((size_t)j0 * (size_t)g + (size_t)i1) * 3;
      const uint8_t* s01 = hf->shading + ((size_t)j1 * (size_t)g + (size_t)i0) * 3;
      const uint8_t* s11 = hf->shading + ((size_t)j1 * (size_t)g + (size_t)i1) * 3;
      for (int32_t k = 0; k < 3; k++) {
        float top = (float)s00[k] + fu * (float)(s10[k] - s00[k]);
        float bottom = (float)s01[k] + fu * (float)(s11[k] - s01[k]);
        float shade = top + fv * (bottom - top);
        // Shading 128 leaves a pixel unchanged; 100 under 192 becomes 150, and results clamp at
        // 255.
        float value = (float)out[k] * shade / 128.0f;
        out[k] = (uint8_t)(value >= 255 ? 255 : value);
      }
    }
  }
}

}  // namespace

// Fills rgb, size x size x 3, for the square starting at sample (oi, oj) that covers 2^(level+1)
// samples. Tiles go down first, then decals are blended over them, then shading multiplies over
// both.
void terrain_compose_software(const HeightField* hf, int32_t size, int32_t level, int32_t oi,
                              int32_t oj, uint8_t* rgb) {
  if (!hf->tilemap || !hf->shading || size <= 0) {
    memset(rgb, MISSING_PICTURE_GREY, (size_t)size * (size_t)size * 3);
    return;
  }
  // Level 0 at size 256 gives a step of 2 / 256, so the square spans 2 samples, one tilemap cell.
  Square sq = {size, (float)oi, (float)oj, (float)(1 << (level + 1)) / (float)size};
  draw_tiles(hf, sq, rgb);
  GrowArray<int32_t> decals = {};
  decals_over(hf, sq, &decals);
  for (int32_t k = 0; k < decals.count; k++)
    draw_decal(hf, sq, &hf->decals.data[decals.data[k]], rgb);
  grow_free(decals);
  apply_shading(hf, sq, rgb);
}

// Recomputes shading over the range clamped to the grid, then the normal map over the same range.
void terrain_shading_update(HeightField* hf, const Lighting* lighting, int32_t x0, int32_t z0,
                            int32_t x1, int32_t z1) {
  if (!hf->heights || !hf->shading) return;
  int32_t g = hf->grid_size;
  for (int32_t j = z0 < 0 ? 0 : z0; j <= z1 && j < g; j++)
    for (int32_t i = x0 < 0 ? 0 : x0; i <= x1 && i < g; i++) {
      size_t index = (size_t)j * (size_t)g + (size_t)i;
      float n[3];
      hf_vertex_normal(hf, i, j, n);
      float lit = lighting->sun_vector[0] * n[0] + lighting->sun_vector[1] * n[1] +
                  lighting->sun_vector[2] * n[2];
      // The lighting term is clamped to 0..1, then reduced by the shadow byte; at 255 only the
      // ambient part remains.
      lit = lit < 0 ? 0 : lit > 1 ? 1 : lit;
      float w = lit * (1 - (float)(hf->shadow ? hf->shadow[index] : 0) / 255.0f);
      for (int32_t k = 0; k < 3; k++) {
        // Stored at half scale: full light of colour 1 with no ambient stores 127, which
        // apply_shading's divide by 128 turns back to about 1, and ambient 0.2 added gives 153.
        float value = truncf(255 * (lighting->sun_color[k] * w + lighting->ambient[k]) * 0.5f);
        value = value < 0 ? 0 : value > 255 ? 255 : value;
        hf->shading[index * 3 + k] = (uint8_t)value;
      }
    }
  hf_normal_map_update(hf, x0, z0, x1, z1);
}
