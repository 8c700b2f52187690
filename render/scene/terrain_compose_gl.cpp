// Ground textures drawn with GL (methods 2 and 3): tile squares, the decals
// over them and the shading multiplied in with the blend (destination colour,
// source colour), which doubles it; with shaders also the normal texture
// (normal map and decal normals) and the specular texture (cyan and decal
// speculars). Method 2 draws into the back buffer and copies the viewport
// into the texture, method 3 draws straight into it through a framebuffer
// object.
#include <epoxy/gl.h>

#include "core/messages.h"
#include "render/gl.h"
#include "render/render_stats.h"
#include "render/scene/terrain_internal.h"

namespace {

// Picks what a pass draws: colour draws tiles, decal colours and (without shaders) the shading;
// normal draws the normal-map colours and decal normals; specular draws only decal speculars over
// the cleared cyan.
enum Layer { LAYER_COLOUR, LAYER_NORMAL, LAYER_SPECULAR };

// A tile with no texture of its own falls back to the tile numbered by bits 16..23 of its
// transition, so transition 0x00030000 takes tile 3's texture; a number at or past tile_count
// gives 0.
uint32_t tile_texture(const HeightField* hf, int32_t t) {
  const TileType* tile = &hf->tiles[t];
  if (tile->texture) return tile->texture;
  uint32_t base = (tile->transition >> 16) & 0xFF;
  return (int32_t)base < hf->tile_count ? hf->tiles[base].texture : 0;
}

void quad(float x0, float z0, float x1, float z1) {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(x0, z0);
  glTexCoord2f(1, 0), glVertex2f(x1, z0);
  glTexCoord2f(1, 1), glVertex2f(x1, z1);
  glTexCoord2f(0, 1), glVertex2f(x0, z1);
  glEnd();
}

// Each tilemap cell spans two samples, so the cells run from oi/2 to (oi+side)/2, capped at the
// map's edge; oi 8 with side 4 draws cells 4 and 5 over samples 8..12.
void draw_tiles(const HeightField* hf, int32_t oi, int32_t oj, int32_t side) {
  int32_t cells = 1 << hf->size_log2;
  glEnable(GL_TEXTURE_2D);
  uint32_t bound = 0;
  for (int32_t cz = oj / 2; cz < (oj + side) / 2 && cz < cells; cz++)
    for (int32_t cx = oi / 2; cx < (oi + side) / 2 && cx < cells; cx++) {
      uint32_t id = tile_texture(hf, hf->tilemap[(size_t)cz * (size_t)cells + (size_t)cx]);
      // Consecutive cells with the same texture share one bind, which keeps the bind count in
      // render_stats down.
      if (id != bound) {
        glBindTexture(GL_TEXTURE_2D, id);
        render_stats.texture_binds++;
        bound = id;
      }
      quad((float)(2 * cx), (float)(2 * cz), (float)(2 * cx + 2), (float)(2 * cz + 2));
    }
}

// The decal layers over the square, alpha-blended (sample units).
void draw_decals(const HeightField* hf, int32_t oi, int32_t oj, int32_t side, Layer layer) {
  if (!hf->has_decals) return;
  // Decals are culled in world units against the square's world rectangle, then drawn in sample
  // units to match the orthographic projection.
  float world_x = (float)oi * hf->spacing, world_z = (float)oj * hf->spacing;
  float world_side = (float)side * hf->spacing;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  for (int32_t k = 0; k < hf->decals.count; k++) {
    const Decal* d = &hf->decals.data[k];
    uint32_t id = layer == LAYER_COLOUR   ? d->texture
                  : layer == LAYER_NORMAL ? d->normal_texture
                                          : d->specular_texture;
    float hx, hz;
    decal_half_extents(d, &hx, &hz);
    if (!id || d->x + hx < world_x || d->x - hx > world_x + world_side || d->z + hz < world_z ||
        d->z - hz > world_z + world_side)
      continue;
    // Only the colour pass counts a decal, so a decal drawn into three textures counts once.
    if (layer == LAYER_COLOUR) render_stats.decals++;
    glBindTexture(GL_TEXTURE_2D, id);
    // Half length along the decal's angle and half width across it, in samples; size 4, aspect 2
    // and spacing 1 give along 4 and across 2, and the corners are the centre plus or minus both
    // rotated vectors.
    float along = d->size * d->aspect / 2 / hf->spacing, across = d->size / 2 / hf->spacing;
    float cx = d->x / hf->spacing, cz = d->z / hf->spacing;
    float ax = d->cos_angle * along, az = d->sin_angle * along;
    float bx = -d->sin_angle * across, bz = d->cos_angle * across;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(cx - ax - bx, cz - az - bz);
    glTexCoord2f(1, 0), glVertex2f(cx + ax - bx, cz + az - bz);
    glTexCoord2f(1, 1), glVertex2f(cx + ax + bx, cz + az + bz);
    glTexCoord2f(0, 1), glVertex2f(cx - ax + bx, cz - az + bz);
    glEnd();
  }
  glDisable(GL_BLEND);
}

// A grid of vertex colours over the square's samples, from 3-byte entries.
void draw_sample_colours(const HeightField* hf, const uint8_t* source, int32_t oi, int32_t oj,
                         int32_t side) {
  int32_t g = hf->grid_size;
  glDisable(GL_TEXTURE_2D);
  // One strip per sample row j joins rows j and j+1, so j stops at g-2; i reaches oi+side to
  // include the square's far edge, and colours are interpolated between samples with texturing
  // off.
  for (int32_t j = oj; j < oj + side && j < g - 1; j++) {
    glBegin(GL_TRIANGLE_STRIP);
    for (int32_t i = oi; i <= oi + side && i < g; i++)
      for (int32_t dj = 0; dj < 2; dj++) {
        const uint8_t* c = source + ((size_t)(j + dj) * (size_t)g + (size_t)i) * 3;
        glColor3ub(c[0], c[1], c[2]);
        glVertex2f((float)i, (float)(j + dj));
      }
    glEnd();
  }
  // Restores white so later textured draws are not tinted by the last sample colour.
  glColor4f(1, 1, 1, 1);
}

void draw_layer(HeightField* hf, int32_t oi, int32_t oj, int32_t side, Layer layer) {
  // Colour and normal passes clear to black, the specular pass to cyan, so ground without decals
  // keeps that default.
  glClearColor(0, layer == LAYER_SPECULAR ? 1.0f : 0.0f, layer == LAYER_SPECULAR ? 1.0f : 0.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (layer == LAYER_COLOUR) draw_tiles(hf, oi, oj, side);
  if (layer == LAYER_NORMAL) draw_sample_colours(hf, hf->normal_map, oi, oj, side);
  draw_decals(hf, oi, oj, side, layer);
  if (layer == LAYER_COLOUR && !hf->shaders) {
    glEnable(GL_BLEND);
    // This blend yields dst*src + src*dst, twice the product, so a shading value near 128 leaves
    // the tile colour about unchanged and lower values darken it.
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    draw_sample_colours(hf, hf->shading, oi, oj, side);
    glDisable(GL_BLEND);
  }
}

// Draws one layer into texture id (attached, or copied from the viewport).
bool layer_into(HeightField* hf, int32_t oi, int32_t oj, int32_t side, Layer layer, uint32_t id) {
  TerrainRenderer* r = hf->renderer;
  bool direct = hf->texture_method == TERRAIN_METHOD_DIRECT;
  // Method 3 attaches the target texture to the shared framebuffer; if it is incomplete the
  // texture is detached and the window framebuffer restored before failing.
  if (direct) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, r->framebuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, id, 0);
    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
      print_messagef("Framebuffer error %x", (unsigned)status);
      glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
      glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      return false;
    }
  }
  draw_layer(hf, oi, oj, side, layer);
  // Drawing bound tile and decal textures, so the target must be bound again before copying into
  // it or building its mipmaps.
  glBindTexture(GL_TEXTURE_2D, id);
  if (direct) {
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindTexture(GL_TEXTURE_2D, id);
  } else {
    // Copies the size x size square at the back buffer's origin, where the caller's viewport and
    // scissor confined the drawing.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, r->size, r->size);
  }
  // glGenerateMipmapEXT belongs to the framebuffer-object extension, so mipmaps are built here
  // only when it is present.
  if (r->mipmaps && gl_info.framebuffer_object) glGenerateMipmapEXT(GL_TEXTURE_2D);
  return true;
}

}  // namespace

// Without a detected GL or the framebuffer-object extension, *framebuffer stays 0 and false is
// returned.
bool terrain_framebuffer_create(uint32_t* framebuffer) {
  *framebuffer = 0;
  if (!gl_info.detected || !gl_info.framebuffer_object) return false;
  GLuint id = 0;
  glGenFramebuffersEXT(1, &id);
  *framebuffer = id;
  return id != 0;
}

void terrain_framebuffer_delete(uint32_t framebuffer) {
  if (!gl_info.detected) return;
  GLuint id = framebuffer;
  glDeleteFramebuffersEXT(1, &id);
}

bool terrain_compose_gl(HeightField* hf, int32_t level, int32_t oi, int32_t oj, GroundTexture* gt) {
  TerrainRenderer* r = hf->renderer;
  if (!hf->tilemap || !hf->shading) return false;
  // The square spans 2^(level+1) samples, so level 2 gives 8 samples and, with size 256, 32 pixels
  // per sample.
  int32_t side = 1 << (level + 1);
  // All attributes and both matrices are pushed so the caller's GL state comes back unchanged
  // after the passes.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(oi, oi + side, oj, oj + side, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glViewport(0, 0, r->size, r->size);
  glEnable(GL_SCISSOR_TEST);  // clears stay within the texture's square
  glScissor(0, 0, r->size, r->size);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  bool ok = layer_into(hf, oi, oj, side, LAYER_COLOUR, gt->id);
  // Normal and specular passes need shaders, a normal map and both texture ids; the && stops at
  // the first failed pass and skips the rest.
  if (ok && hf->shaders && hf->normal_map && gt->normal_id && gt->specular_id)
    ok = layer_into(hf, oi, oj, side, LAYER_NORMAL, gt->normal_id) &&
         layer_into(hf, oi, oj, side, LAYER_SPECULAR, gt->specular_id);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  // That renderer needs the composition finished before the texture is used.
  if (r->ati_workaround) glFinish();
  return ok;
}
