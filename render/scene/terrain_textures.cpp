// Ground textures: six levels of 4 x 4 near textures whose windows follow the
// camera (a window slot is the texture's column and row modulo 4, so a moving
// window recomposes only the textures that entered it), one far texture per
// 64 x 64-cell block, and the low-detail textures of the GL methods. Stale
// marks say which ones the ground changed under.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/config.h"
#include "core/messages.h"
#include "core/program.h"
#include "platform/log.h"
#include "render/gl.h"
#include "render/scene/terrain_internal.h"
#include "render/texture.h"

namespace {

// Window origin for a level that has not been placed yet. Refresh overwrites it only for levels
// from levels_skipped up, so skipped levels keep this value.
constexpr int32_t NO_WINDOW = INT_MIN / 4;

// Creates the colour texture from the shared composition chain, and with shaders also the normal
// and specular textures. The three byte counts are summed into gt->memory. Returns false when any
// upload it needs gives id 0. Setting x and z to -1 means no window column or row can match until
// the texture has been composed.
bool create_texture(const HeightField* hf, const MipChain* chain, GroundTexture* gt) {
  uint64_t memory = 0;
  gt->id = texture_upload(chain, false, false, false, &memory);
  gt->memory = memory;
  if (hf->shaders) {
    gt->normal_id = texture_upload(chain, false, false, false, &memory);
    gt->memory += memory;
    gt->specular_id = texture_upload(chain, false, false, false, &memory);
    gt->memory += memory;
    if (!gt->normal_id || !gt->specular_id) return false;
  }
  gt->x = gt->z = -1;
  return gt->id != 0;
}

void delete_texture(GroundTexture* gt) {
  // The memory counter holds the three uploads together.
  if (gt->id) texture_unload(gt->id, gt->memory);
  if (gt->normal_id) texture_unload(gt->normal_id, 0);
  if (gt->specular_id) texture_unload(gt->specular_id, 0);
  // Zeroing clears the ids, memory and flags, so deleting the same texture a second time unloads
  // nothing.
  memset(gt, 0, sizeof *gt);
}

// Uploads the composition buffer's levels into an existing texture.
void upload_chain(const MipChain* chain, uint32_t id) {
  TextureUpload upload;
  // Zeroing leaves the level pointers past level_count null.
  memset(&upload, 0, sizeof upload);
  upload.width = chain->width;
  upload.height = chain->height;
  upload.channels = chain->channels;
  upload.level_count = chain->level_count;
  for (int32_t k = 0; k < chain->level_count && k < TEXTURE_MAX_LEVELS; k++)
    upload.levels[k] = mip_level(chain, k, nullptr, nullptr);
  texture_upload_ops()->replace_levels(id, &upload);
}

// Redraws one ground texture whose first cell is (oi, oj) at the given level. The software method
// fills level 0 of the shared chain on the CPU. It then builds each smaller level by reducing the
// level above it (3 channels) and replaces the levels of gt->id. The GL method draws straight into
// gt. The flags are cleared only when nothing failed. compositions also counts the failed
// attempts.
void compose(HeightField* hf, int32_t level, int32_t oi, int32_t oj, GroundTexture* gt) {
  TerrainRenderer* r = hf->renderer;
  r->compositions++;
  if (hf->texture_method == TERRAIN_METHOD_SOFTWARE) {
    terrain_compose_software(hf, r->size, level, oi, oj, r->chain.pixels);
    for (int32_t k = 1; k < r->chain.level_count; k++) {
      int32_t w, h;
      const uint8_t* above = mip_level(&r->chain, k - 1, &w, &h);
      mip_reduce(above, w, h, 3, false, mip_level(&r->chain, k, nullptr, nullptr));
    }
    upload_chain(&r->chain, gt->id);
  } else if (gl_info.detected && !terrain_compose_gl(hf, level, oi, oj, gt)) {
    return;  // framebuffer error: shown, the texture stays as it was
  }
  gt->ready = true;
  gt->stale = false;
  gt->dirty = false;
}

// Textures per side of a level over the field (at least one).
int32_t textures_per_side(const TerrainRenderer* r, int32_t level) {
  // A texture at level L spans 2^(L+1) cells, so 2^(n-L) of them give 2^(n+1) cells per side. For
  // example, n = 8 and level 2 gives 64 textures of 8 cells each, which is 512 cells.
  return level >= r->n ? 1 : 1 << (r->n - level);
}

bool square_touches(int32_t origin_i, int32_t origin_j, int32_t side, int32_t x0, int32_t z0,
                    int32_t x1, int32_t z1) {
  // An inclusive test, so a square that only shares an edge with the rectangle still counts. A
  // change on a texture border therefore marks the textures on both sides.
  return origin_i <= x1 && origin_i + side >= x0 && origin_j <= z1 && origin_j + side >= z0;
}

int32_t low_texture_pixels(int32_t n, int32_t per_side) {
  int32_t want = (1 << (n + 1)) - TERRAIN_LOW_STEP * per_side + TERRAIN_LOW_MAX_PIXELS;
  int32_t pixels = 1;
  while (pixels < want && pixels < TERRAIN_LOW_MAX_PIXELS) pixels *= 2;
  return pixels;
}

bool low_textures_create(HeightField* hf) {
  TerrainRenderer* r = hf->renderer;
  int32_t n = r->n;
  // (x + 2) / 3 rounds x / 3 up. For example, n = 8 gives 512 / 128 = 4 and then 2 per side. A
  // field narrower than 128 cells gives 0.
  r->low_per_side = ((1 << (n + 1)) / 128 + 2) / 3;
  if (debug_level >= 1)
    log_printf("%dx%d low detail textures needed for %dx%d field\n", r->low_per_side,
               r->low_per_side, hf->grid_size, hf->grid_size);
  int32_t count = r->low_per_side * r->low_per_side;
  // With no low textures the arrays stay null. Destroy and mark then loop zero times, and
  // terrain_low_refresh returns at once.
  if (count == 0) return true;
  r->low_pixels = low_texture_pixels(n, r->low_per_side);
  r->low_textures = (uint32_t*)mem_alloc_zeroed((size_t)count, sizeof(uint32_t));
  r->low_memory = (uint64_t*)mem_alloc_zeroed((size_t)count, sizeof(uint64_t));
  r->low_dirty = (bool*)mem_alloc_zeroed((size_t)count, sizeof(bool));
  r->low_deferred = (bool*)mem_alloc_zeroed((size_t)count, sizeof(bool));
  if (!r->low_textures || !r->low_memory || !r->low_dirty || !r->low_deferred)
    fatal_out_of_memory();
  // A zeroed single-level buffer only sets each texture's size. The pictures come later from
  // terrain_low_refresh, because each texture is marked dirty here.
  MipChain chain = {r->low_pixels, r->low_pixels, 3, 1, nullptr};
  chain.pixels = (uint8_t*)mem_alloc_zeroed((size_t)r->low_pixels * (size_t)r->low_pixels, 3);
  if (!chain.pixels) fatal_out_of_memory();
  bool ok = true;
  // Stops at the first failed upload. The textures already made are unloaded by
  // terrain_textures_destroy.
  for (int32_t k = 0; k < count && ok; k++) {
    r->low_textures[k] = texture_upload(&chain, false, false, false, &r->low_memory[k]);
    r->low_dirty[k] = true;
    ok = r->low_textures[k] != 0;
  }
  mem_free(chain.pixels);
  if (!ok) print_message("Error creating low LOD textures");
  return ok;
}

}  // namespace

bool terrain_textures_create(HeightField* hf) {
  TerrainRenderer* r = hf->renderer;
  if (!r) return false;
  // The size defaults to 64, and levels_skipped is clamped to 0..TERRAIN_NEAR_LEVELS.
  int32_t size = hf->ground_texture_size > 0 ? hf->ground_texture_size : 64;
  r->size = size;
  int32_t skipped = derived.ground_levels_skipped;
  r->levels_skipped = skipped < 0                     ? 0
                      : skipped > TERRAIN_NEAR_LEVELS ? TERRAIN_NEAR_LEVELS
                                                      : skipped;
  r->mipmaps = gl_switches.ground_mipmaps;
  int32_t levels = r->mipmaps ? mip_level_count(size, size) : 1;
  r->chain = MipChain{size, size, 3, levels, nullptr};
  // A single chain, with all its levels allocated at once, serves as the scratch buffer for every
  // composition. Every texture is created from it, so all of them share its size and level count.
  r->chain.pixels = (uint8_t*)mem_alloc_zeroed(mip_chain_bytes(size, size, 3, levels), 1);
  if (!r->chain.pixels) fatal_out_of_memory();
  // Every near level gets its textures, including skipped ones, and its window is reset.
  for (int32_t level = 0; level < TERRAIN_NEAR_LEVELS; level++) {
    r->window_x[level] = r->window_z[level] = NO_WINDOW;
    for (GroundTexture& gt : r->near_textures[level])
      if (!create_texture(hf, &r->chain, &gt)) return false;
  }
  r->far_per_side = textures_per_side(r, TERRAIN_FAR_LEVEL);
  int32_t far_count = r->far_per_side * r->far_per_side;
  r->far_textures = (GroundTexture*)mem_alloc_zeroed((size_t)far_count, sizeof(GroundTexture));
  if (!r->far_textures) fatal_out_of_memory();
  // Far textures keep fixed row-major block positions. They start stale, so the first refresh
  // composes all of them.
  for (int32_t k = 0; k < far_count; k++) {
    if (!create_texture(hf, &r->chain, &r->far_textures[k])) return false;
    r->far_textures[k].x = k % r->far_per_side;
    r->far_textures[k].z = k / r->far_per_side;
    r->far_textures[k].stale = true;
  }
  if (hf->texture_method == TERRAIN_METHOD_DIRECT && gl_info.detected &&
      !terrain_framebuffer_create(&r->framebuffer))
    return false;
  if (hf->texture_method != TERRAIN_METHOD_SOFTWARE) return low_textures_create(hf);
  return true;
}

// Each count is zeroed after its textures are freed, and near textures are zeroed by
// delete_texture, so a second call unloads nothing again.
void terrain_textures_destroy(HeightField* hf) {
  TerrainRenderer* r = hf->renderer;
  if (!r) return;
  for (auto& level : r->near_textures)
    for (GroundTexture& gt : level) delete_texture(&gt);
  for (int32_t k = 0; k < r->far_per_side * r->far_per_side; k++)
    delete_texture(&r->far_textures[k]);
  mem_free(r->far_textures);
  r->far_textures = nullptr;
  r->far_per_side = 0;
  int32_t low_count = r->low_per_side * r->low_per_side;
  for (int32_t k = 0; k < low_count; k++)
    if (r->low_textures[k]) texture_unload(r->low_textures[k], r->low_memory[k]);
  mem_free(r->low_textures);
  mem_free(r->low_memory);
  mem_free(r->low_dirty);
  mem_free(r->low_deferred);
  r->low_deferred = nullptr;
  r->low_textures = nullptr;
  r->low_memory = nullptr;
  r->low_dirty = nullptr;
  r->low_per_side = 0;
  mip_chain_free(&r->chain);
  mem_free(r->extra_rgb);
  r->extra_rgb = nullptr;
  if (r->framebuffer) terrain_framebuffer_delete(r->framebuffer);
  r->framebuffer = 0;
}

GroundTexture* terrain_texture_at(TerrainRenderer* r, int32_t level, int32_t slot) {
  // Near slots are 0..TERRAIN_NEAR_PER_LEVEL-1 of a level, and far slots are row-major block
  // indexes. Any other pair gives null.
  if (level >= 0 && level < TERRAIN_NEAR_LEVELS && slot >= 0 && slot < TERRAIN_NEAR_PER_LEVEL)
    return &r->near_textures[level][slot];
  if (level == TERRAIN_FAR_LEVEL && slot >= 0 && slot < r->far_per_side * r->far_per_side)
    return &r->far_textures[slot];
  return nullptr;
}

void terrain_window_for(int32_t level, float ci, float cj, int32_t* wx, int32_t* wz) {
  // Rounds the camera to the nearest texture boundary, then steps back half a window. Example at
  // level 0 (side 2) with TERRAIN_WINDOW_SIDE 4 and ci = 5.3: floor(2.65 + 0.5) = 3, so wx = 1,
  // and columns 1..4 cover cells 2..9.
  float side = (float)(1 << (level + 1));
  // The camera stays within the window's middle two textures.
  *wx = (int32_t)floorf(ci / side + 0.5f) - TERRAIN_WINDOW_SIDE / 2;
  *wz = (int32_t)floorf(cj / side + 0.5f) - TERRAIN_WINDOW_SIDE / 2;
}

void terrain_textures_refresh(HeightField* hf, const float camera[3]) {
  TerrainRenderer* r = hf->renderer;
  if (!r || !r->far_textures) return;
  // The renderer-name search runs once. ati_checked stops it from running again on later
  // refreshes.
  if (!r->ati_checked) {
    r->ati_checked = true;
    if (gl_info.renderer && strstr(gl_info.renderer, "ATI Radeon X1270")) {
      log_printf("Working around ATI Radeon X1270 bug\n");
      r->ati_workaround = true;
    }
  }
  float limit = 1048576.0f;
  // The camera is converted to cells and clamped to ±2^20, so the window arithmetic stays far
  // inside int32 range.
  float ci = fminf(fmaxf(camera[0] / hf->spacing, -limit), limit);
  float cj = fminf(fmaxf(camera[2] / hf->spacing, -limit), limit);
  if (ci != ci) ci = 0;  // NaN
  if (cj != cj) cj = 0;
  for (int32_t level = r->levels_skipped; level < TERRAIN_NEAR_LEVELS; level++) {
    int32_t wx, wz;
    terrain_window_for(level, ci, cj, &wx, &wz);
    r->window_x[level] = wx;
    r->window_z[level] = wz;
    int32_t count = textures_per_side(r, level), side = 1 << (level + 1);
    for (int32_t tz = wz; tz < wz + TERRAIN_WINDOW_SIDE; tz++)
      for (int32_t tx = wx; tx < wx + TERRAIN_WINDOW_SIDE; tx++) {
        // Columns and rows outside the field are skipped. At a field edge the slots they would use
        // keep their old contents.
        if (tx < 0 || tz < 0 || tx >= count || tz >= count) continue;
        // A slot is the column and row modulo 4. When the window moves from columns 1..4 to 2..5,
        // only column 5 needs drawing: it takes slot 1 from column 1, and the other columns still
        // match and are skipped.
        GroundTexture* gt = &r->near_textures[level][(tx & 3) + 4 * (tz & 3)];
        if (gt->ready && gt->x == tx && gt->z == tz && !gt->stale) continue;
        gt->x = tx;
        gt->z = tz;
        // Cleared before compose, so a failed GL composition leaves the texture not ready. It is
        // then retried next frame and is ignored by mark and by the dirty pass.
        gt->ready = false;
        compose(hf, level, tx * side, tz * side, gt);
      }
  }
  int32_t far_side = 1 << (TERRAIN_FAR_LEVEL + 1);
  for (int32_t k = 0; k < r->far_per_side * r->far_per_side; k++) {
    GroundTexture* gt = &r->far_textures[k];
    // Stale far textures are all recomposed this frame, with no budget.
    if (gt->stale) compose(hf, TERRAIN_FAR_LEVEL, gt->x * far_side, gt->z * far_side, gt);
  }
  // Deformed ground: a few textures a frame, the finest near ones first, so
  // that ruts cut all over the track never hold up a frame for long.
  int32_t budget = TERRAIN_DIRTY_NEAR_PER_FRAME;
  for (int32_t level = r->levels_skipped; level < TERRAIN_NEAR_LEVELS && budget > 0; level++) {
    int32_t side = 1 << (level + 1);
    for (int32_t slot = 0; slot < TERRAIN_NEAR_PER_LEVEL && budget > 0; slot++) {
      GroundTexture* gt = &r->near_textures[level][slot];
      // Textures that are not ready are left out, because they are composed whole when they enter
      // a window.
      if (!gt->dirty || !gt->ready) continue;
      compose(hf, level, gt->x * side, gt->z * side, gt);
      budget--;
    }
  }
  // Far textures take turns from where the last frame stopped.
  int32_t far_count = r->far_per_side * r->far_per_side;
  budget = TERRAIN_DIRTY_FAR_PER_FRAME;
  for (int32_t k = 0; k < far_count && budget > 0; k++) {
    // far_next moves before it is read, so each frame starts one past the last texture looked at.
    // The k loop visits each texture at most once, and the far_count check keeps the modulo from
    // dividing by zero.
    r->far_next = far_count > 0 ? (r->far_next + 1) % far_count : 0;
    GroundTexture* gt = &r->far_textures[r->far_next];
    if (!gt->dirty) continue;
    compose(hf, TERRAIN_FAR_LEVEL, gt->x * far_side, gt->z * far_side, gt);
    budget--;
  }
}

// Marks every texture whose area meets the inclusive cell rectangle. With deferred, a texture
// becomes dirty and is redrawn under the per-frame budget. Otherwise it becomes stale and is
// redrawn at once by refresh, where near textures are redrawn only inside their window. Near
// textures are marked only when ready.
void terrain_textures_mark(HeightField* hf, int32_t x0, int32_t z0, int32_t x1, int32_t z1,
                           bool deferred) {
  TerrainRenderer* r = hf->renderer;
  if (!r || !r->far_textures) return;
  for (int32_t level = 0; level < TERRAIN_NEAR_LEVELS; level++) {
    int32_t side = 1 << (level + 1);
    for (GroundTexture& gt : r->near_textures[level])
      if (gt.ready && square_touches(gt.x * side, gt.z * side, side, x0, z0, x1, z1))
        (deferred ? gt.dirty : gt.stale) = true;
  }
  int32_t far_side = 1 << (TERRAIN_FAR_LEVEL + 1);
  for (int32_t k = 0; k < r->far_per_side * r->far_per_side; k++) {
    GroundTexture* gt = &r->far_textures[k];
    if (square_touches(gt->x * far_side, gt->z * far_side, far_side, x0, z0, x1, z1))
      (deferred ? gt->dirty : gt->stale) = true;
  }
  // A low texture starts TERRAIN_LOW_OVERLAP cells before its step and spans low_pixels cells (one
  // pixel per sample). Neighbours overlap, so one change can mark several low textures.
  for (int32_t lz = 0; lz < r->low_per_side; lz++)
    for (int32_t lx = 0; lx < r->low_per_side; lx++)
      if (square_touches(lx * TERRAIN_LOW_STEP - TERRAIN_LOW_OVERLAP,
                         lz * TERRAIN_LOW_STEP - TERRAIN_LOW_OVERLAP, r->low_pixels, x0, z0, x1,
                         z1))
        (deferred ? r->low_deferred : r->low_dirty)[lz * r->low_per_side + lx] = true;
}

void terrain_textures_mark_all(HeightField* hf) {
  // The quarter-range bounds cover any field coordinate while keeping origin + side inside
  // square_touches from overflowing.
  terrain_textures_mark(hf, INT_MIN / 4, INT_MIN / 4, INT_MAX / 4, INT_MAX / 4);
}

void terrain_low_refresh(HeightField* hf) {
  TerrainRenderer* r = hf->renderer;
  if (!r || !r->low_dirty || !hf->shading) return;
  int32_t pixels = r->low_pixels, g = hf->grid_size;
  MipChain chain = {pixels, pixels, 3, 1, nullptr};
  // Every dirty texture is redrawn in this call. Textures with only a deferred mark share a budget
  // of TERRAIN_DIRTY_LOW_PER_FRAME.
  int32_t deferred_budget = TERRAIN_DIRTY_LOW_PER_FRAME;
  for (int32_t k = 0; k < r->low_per_side * r->low_per_side; k++) {
    if (!r->low_dirty[k]) {
      if (!r->low_deferred || !r->low_deferred[k] || deferred_budget <= 0) continue;
      deferred_budget--;
    }
    // The scratch buffer is allocated on the first texture that needs it and freed at the end.
    if (!chain.pixels) chain.pixels = (uint8_t*)mem_alloc_or_die((size_t)pixels * pixels * 3);
    int32_t oi = (k % r->low_per_side) * TERRAIN_LOW_STEP - TERRAIN_LOW_OVERLAP;
    int32_t oj = (k / r->low_per_side) * TERRAIN_LOW_STEP - TERRAIN_LOW_OVERLAP;
    // One pixel per sample: the shading doubled, or the normal map with shaders.
    const uint8_t* source = hf->shaders && hf->normal_map ? hf->normal_map : hf->shading;
    bool doubled = source == hf->shading;
    for (int32_t py = 0; py < pixels; py++) {
      // Samples past the field repeat its edge row or column. For example, the first texture's oi
      // = -TERRAIN_LOW_OVERLAP reads column 0 for its first pixels.
      int32_t j = oj + py < 0 ? 0 : oj + py >= g ? g - 1 : oj + py;
      for (int32_t px = 0; px < pixels; px++) {
        int32_t i = oi + px < 0 ? 0 : oi + px >= g ? g - 1 : oi + px;
        const uint8_t* in = source + ((size_t)j * (size_t)g + (size_t)i) * 3;
        uint8_t* out = chain.pixels + ((size_t)py * (size_t)pixels + (size_t)px) * 3;
        for (int32_t c = 0; c < 3; c++)
          out[c] = doubled ? (uint8_t)(in[c] >= 128 ? 255 : in[c] * 2) : in[c];
      }
    }
    upload_chain(&chain, r->low_textures[k]);
    r->low_dirty[k] = false;
    // A redraw clears both marks, so a dirty redraw also drops a pending deferred mark.
    if (r->low_deferred) r->low_deferred[k] = false;
  }
  mem_free(chain.pixels);
}
