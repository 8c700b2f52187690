// Loading the ground of a track directory: terrain.hf (with binary samples or
// terrain.png), shading, shadows, tile types, tilemap and decals, in that order
// with the loading messages.
#include <nettle/base16.h>
#include <nettle/ripemd160.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/loading.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/program.h"
#include "platform/log.h"
#include "render/image.h"
#include "render/texture.h"
#include "track/heightfield.h"

namespace {

// Binary heights are read 32768 two-byte samples per step and the tilemap 65536 one-byte cells per
// step, so the loading spinner turns between steps on large grids.
constexpr size_t HEIGHT_CHUNK_BYTES = 65536;  // binary samples read per step

void log_digest(const uint8_t digest[20]) {
  // 40 hex characters plus the terminator, which base16_encode_update does not write; the next two
  // lines add it.
  char hex[BASE16_ENCODE_LENGTH(RIPEMD160_DIGEST_SIZE) + 1];
  base16_encode_update(hex, RIPEMD160_DIGEST_SIZE, digest);
  hex[BASE16_ENCODE_LENGTH(RIPEMD160_DIGEST_SIZE)] = 0;
  log_printf("%s\n", hex);
}

// Height of a 16-bit sample. Computed in double so that 0 and 65535 give
// min_height and max_height exactly.
struct SampleScale {
  double min;
  double range;
};

// With min -10 and max 30 (range 40), sample 32768 gives -10 + 32768 * 40 / 65535, about 10.0003,
// and 65535 gives exactly 30.
inline float sample_height(const SampleScale& scale, uint32_t sample) {
  return (float)(scale.min + (double)sample * scale.range / 65535.0);
}

// Binary samples following ':' in terrain.hf, read straight into
// hf->sample_bytes. A short section leaves the remaining samples at 0
// (min_height).
void read_binary_samples(HeightField* hf, DataFile* file) {
  // The grid is square: grid_size squared samples of two bytes each. hf->heights and
  // hf->sample_bytes must already hold that many.
  size_t count = (size_t)hf->grid_size * (size_t)hf->grid_size;
  SampleScale scale = {hf->min_height, (double)hf->max_height - (double)hf->min_height};
  // Every sample value's height, computed once with the exact formula.
  float* table = (float*)mem_alloc_or_die(65536 * sizeof(float));
  for (uint32_t s = 0; s < 65536; s++) table[s] = sample_height(scale, s);
  uint8_t* bytes = hf->sample_bytes;
  size_t done = 0;
  // Each step reads straight into the sample's own place in sample_bytes, so the raw bytes stay as
  // read and hf_samples_digest can hash them later.
  while (done < count) {
    loading_spinner("Loading heights");
    size_t want = count - done;
    if (want > HEIGHT_CHUNK_BYTES / 2) want = HEIGHT_CHUNK_BYTES / 2;
    uint8_t* chunk = bytes + done * 2;
    size_t got = data_read(file, chunk, want * 2) / 2;
    float* out = hf->heights + done;
    for (size_t k = 0; k < got; k++)
      out[k] = table[(uint32_t)chunk[2 * k] | ((uint32_t)chunk[2 * k + 1] << 8)];
    done += got;
    // A short read means the file has ended; the loop stops and the tail is filled below.
    if (got < want) break;
  }
  if (done < count) {
    log_printf("Height data ends after %lu of %lu samples, the rest is at minimum height\n",
               (unsigned long)done, (unsigned long)count);
    // Half a sample read at the end counts as nothing.
    memset(bytes + done * 2, 0, (count - done) * 2);
    // The zeroed bytes and min_height agree, since sample 0 maps to min_height.
    for (size_t k = done; k < count; k++) hf->heights[k] = hf->min_height;
  }
  mem_free(table);
}

// Heights from a 16-bit grey image; a smaller image repeats its last row and
// column, an unreadable one gives a flat field.
void read_png_samples(HeightField* hf, const char* png_name) {
  int32_t g = hf->grid_size;
  uint16_t* samples = nullptr;
  int32_t width = 0, height = 0;
  // The image is used only when a name was given, reading succeeded, and it has pixels and a
  // positive size; otherwise every row is flat at min_height with zero bytes.
  bool have = png_name && image_read_png_grey16(png_name, &samples, &width, &height) && samples &&
              width > 0 && height > 0;
  // Heights come from sample_height directly here, not from a table, so both paths give identical
  // heights for the same sample.
  SampleScale scale = {hf->min_height, (double)hf->max_height - (double)hf->min_height};
  for (int32_t j = 0; j < g; j++) {
    if ((j & 63) == 0) loading_spinner("Loading heights");
    float* row = hf->heights + (size_t)j * (size_t)g;
    uint8_t* row_bytes = hf->sample_bytes + (size_t)j * (size_t)g * 2;
    if (!have) {
      for (int32_t i = 0; i < g; i++) row[i] = hf->min_height;
      memset(row_bytes, 0, (size_t)g * 2);
    } else {
      // Rows past the image's height reuse its last row; with a 100-row image and grid_size 129,
      // rows 100 to 128 all copy row 99.
      const uint16_t* source = samples + (size_t)(j < height ? j : height - 1) * (size_t)width;
      for (int32_t i = 0; i < g; i++) {
        uint32_t s = source[i < width ? i : width - 1];
        row[i] = sample_height(scale, s);
        // Bytes are stored low first, the same layout as the binary path, so the digest depends
        // only on the samples and not on their source.
        row_bytes[2 * i] = (uint8_t)(s & 0xFF);
        row_bytes[2 * i + 1] = (uint8_t)(s >> 8);
      }
    }
  }
  mem_free(samples);
}

void bad_heights() {
  // Both messages are printed for a bad header, one for the parameters and one for the height read
  // as a whole.
  print_message("Bad height field parameters");
  print_message("Error reading heights");
}

// Converts an image's pixels to `channels` bytes per pixel (grey replicated,
// colour averaged, alpha dropped) into out.
void copy_pixels(const Image* image, uint8_t* out, int32_t channels) {
  // out must hold width * height * channels bytes. Any channels other than 3 is treated as 1;
  // input alpha is never read.
  size_t count = (size_t)image->width * (size_t)image->height;
  int32_t in_channels = image->channels;
  const uint8_t* in = image->pixels;
  for (size_t p = 0; p < count; p++) {
    const uint8_t* px = in + p * (size_t)in_channels;
    if (channels == 3) {
      if (in_channels >= 3) {
        out[p * 3] = px[0];
        out[p * 3 + 1] = px[1];
        out[p * 3 + 2] = px[2];
      } else {
        out[p * 3] = out[p * 3 + 1] = out[p * 3 + 2] = px[0];
      }
    } else {
      // Colour becomes grey by a truncating average: (30 + 60 + 91) / 3 gives 60.
      out[p] = in_channels >= 3 ? (uint8_t)((px[0] + px[1] + px[2]) / 3) : px[0];
    }
  }
}

bool image_usable(const Image* image) {
  // Only images with pixels, a positive size and 1 to 4 channels are accepted, which is what
  // copy_pixels can read.
  return image->pixels && image->width > 0 && image->height > 0 && image->channels >= 1 &&
         image->channels <= 4;
}

char* track_file(const char* track_path, const char* name) { return join(track_path, name); }

bool file_exists_in_track(const char* path) {
  // Existence is tested by opening for reading and closing again at once.
  DataFile* file = data_open(path, "rb");
  if (!file) return false;
  data_close(file);
  return true;
}

// shadingx2.ppm is used as stored; when it is absent, shading.ppm is used with every byte halved.
// This matches terrain_save, which writes shading.ppm doubled and shadingx2.ppm plain. Returns
// false with a message when neither file opens, the image is unreadable, or its size is not
// grid_size by grid_size.
bool load_shading(HeightField* hf, const char* track_path) {
  char* path = track_file(track_path, "shadingx2.ppm");
  bool halve = false;
  if (!file_exists_in_track(path)) {
    mem_free(path);
    path = track_file(track_path, "shading.ppm");
    halve = true;
    if (!file_exists_in_track(path)) {
      print_messagef("Can't open '%.950s'", path);
      mem_free(path);
      return false;
    }
  }
  Image image = {};
  bool read = image_read(path, &image) && image_usable(&image);
  mem_free(path);
  if (!read) {
    image_free(&image);
    print_message("Error reading shading");
    return false;
  }
  if (image.width != hf->grid_size || image.height != hf->grid_size) {
    print_messagef("Bad shading dimensions (%dx%d)", image.width, image.height);
    image_free(&image);
    return false;
  }
  size_t bytes = (size_t)hf->grid_size * (size_t)hf->grid_size * 3;
  if (image.channels == 3) {
    hf->shading = image.pixels;  // already in place: take the block
    // Clearing the image's pointer keeps image_free from releasing the block hf->shading now owns.
    image.pixels = nullptr;
  } else {
    hf->shading = (uint8_t*)mem_alloc_or_die(bytes);
    copy_pixels(&image, hf->shading, 3);
  }
  image_free(&image);
  if (halve)
    for (size_t k = 0; k < bytes; k++) hf->shading[k] >>= 1;
  return true;
}

bool load_shadows(HeightField* hf, const char* track_path) {
  size_t count = (size_t)hf->grid_size * (size_t)hf->grid_size;
  char* path = track_file(track_path, "shadows.pgm");
  // A track without shadows.pgm is not an error: the shadow map is all zero.
  if (!file_exists_in_track(path)) {
    mem_free(path);
    hf->shadow = (uint8_t*)mem_alloc_zeroed(count, 1);
    if (!hf->shadow) fatal_out_of_memory();
    return true;
  }
  Image image = {};
  bool read = image_read(path, &image) && image_usable(&image);
  mem_free(path);
  if (!read) {
    image_free(&image);
    print_message("Error reading shadows");
    return false;
  }
  if (image.width != hf->grid_size || image.height != hf->grid_size) {
    log_printf("Bad shadow dimensions (%dx%d)\n", image.width, image.height);
    image_free(&image);
    return false;
  }
  if (image.channels == 1) {
    // Ownership of the pixels passes to hf->shadow; the nulled pointer keeps image_free from
    // releasing them.
    hf->shadow = image.pixels;  // already in place: take the block
    image.pixels = nullptr;
  } else {
    hf->shadow = (uint8_t*)mem_alloc_or_die(count);
    copy_pixels(&image, hf->shadow, 1);
  }
  image_free(&image);
  // Shadow values are stored inverted: a white file pixel (255) gives 0, a black one gives 255.
  for (size_t k = 0; k < count; k++) hf->shadow[k] = (uint8_t)(255 - hf->shadow[k]);
  return true;
}

void log_texture_memory(const char* when) {
  if (debug_level >= 1)
    log_printf("%lu bytes texture memory used %s\n", (unsigned long)texture_memory_used(), when);
}

bool fail(HeightField* hf) {
  // terrain_load sends every failure through here, so what has been loaded so far is released
  // before false is returned.
  terrain_free(hf);
  return false;
}

}  // namespace

// ---------------------------------------------------------------- readers

bool hf_read_heights(HeightField* hf, DataFile* file, const char* png_name) {
  int32_t n = 0;
  float spacing = 0, min_height = 0, max_height = 0;
  // The trailing space in the format skips whitespace after the header, so data_getc below sees
  // the first character that is not whitespace.
  if (data_scanf(file, "%d %f %f %f ", &n, &spacing, &min_height, &max_height) != 4 ||
      !hf_set_geometry(hf, n, spacing, min_height, max_height)) {
    bad_heights();
    return false;
  }
  // A ':' selects binary samples following in terrain.hf; any other character, including end of
  // file, selects terrain.png.
  int next = data_getc(file);
  size_t count = (size_t)hf->grid_size * (size_t)hf->grid_size;
  mem_free(hf->heights);
  hf->heights = (float*)mem_alloc_or_die(count * sizeof(float));
  mem_free(hf->sample_bytes);
  hf->sample_bytes = (uint8_t*)mem_alloc_or_die(count * 2);
  hf->sample_byte_count = count * 2;
  // A new sample set needs a new digest, so the cached one is dropped and computed again on the
  // next request.
  memset(hf->samples_digest, 0, sizeof hf->samples_digest);
  hf->samples_digest_ready = false;
  if (next == ':')
    read_binary_samples(hf, file);
  else
    read_png_samples(hf, png_name);
  // At debug level 2 the digest is computed right away, which also frees the raw sample bytes.
  if (debug_level >= 2) log_digest(hf_samples_digest(hf));
  return true;
}

// The digest is computed once, lazily, over the raw little-endian sample bytes; afterwards the
// bytes are freed and later calls return the cached digest. With no bytes present, it is marked
// ready without hashing.
const uint8_t* hf_samples_digest(HeightField* hf) {
  if (!hf->samples_digest_ready && hf->sample_bytes) {
    ripemd160_ctx digest;
    ripemd160_init(&digest);
    ripemd160_update(&digest, hf->sample_byte_count, hf->sample_bytes);
    ripemd160_digest(&digest, RIPEMD160_DIGEST_SIZE, hf->samples_digest);
    mem_free(hf->sample_bytes);
    hf->sample_bytes = nullptr;
    hf->sample_byte_count = 0;
  }
  hf->samples_digest_ready = true;
  return hf->samples_digest;
}

bool hf_read_tilemap(HeightField* hf, DataFile* file) {
  // Needs the geometry from hf_read_heights and a tile count from the tiles, since out-of-range
  // tile numbers are clamped below.
  if (hf->grid_size <= 0 || hf->tile_count < 1) return false;
  // The tilemap has 2^size_log2 cells per side, one byte per cell.
  size_t cells = (size_t)1 << hf->size_log2;
  size_t count = cells * cells;
  mem_free(hf->tilemap);
  hf->tilemap = (uint8_t*)mem_alloc_zeroed(count, 1);
  if (!hf->tilemap) fatal_out_of_memory();
  size_t done = 0;
  while (done < count) {
    loading_spinner("Loading tilemap");
    size_t want = count - done < HEIGHT_CHUNK_BYTES ? count - done : HEIGHT_CHUNK_BYTES;
    size_t got = data_read(file, hf->tilemap + done, want);
    done += got;
    if (got < want) break;
  }
  if (done < count) {
    log_printf("Tilemap ends after %lu of %lu cells, the rest is tile 0\n", (unsigned long)done,
               (unsigned long)count);
    memset(hf->tilemap + done, 0, count - done);
  }
  int32_t last = hf->tile_count - 1;
  // Tile numbers above the last tile are set to the last tile: with tile_count 4, a byte of 9
  // becomes 3. With 256 or more tiles every byte is already valid.
  if (last < 255)
    for (size_t k = 0; k < count; k++)
      if (hf->tilemap[k] > last) hf->tilemap[k] = (uint8_t)last;
  return true;
}

// ---------------------------------------------------------------- load

bool terrain_load(HeightField* hf, const char* track_path, int32_t texture_method) {
  // The struct is zeroed first, so every field not yet loaded is null or zero when fail runs
  // partway through.
  memset((void*)hf, 0, sizeof *hf);
  hf->requested_method = texture_method;
  log_loading_message("Loading terrain");

  char* path = track_file(track_path, "terrain.hf");
  DataFile* file = data_open(path, "rb");
  if (!file) {
    print_messagef("Can't open '%.950s'", path);
    mem_free(path);
    return fail(hf);
  }
  mem_free(path);
  char* png = track_file(track_path, "terrain.png");
  bool ok = hf_read_heights(hf, file, png);
  mem_free(png);
  data_close(file);
  if (!ok) return fail(hf);
  // The LOD hook runs after the heights it needs are in place; a hook that refuses aborts the
  // load.
  if (terrain_render_hooks.lod_setup && !terrain_render_hooks.lod_setup(hf)) return fail(hf);
  loading_done("Loading terrain");

  hf->texture_method =
      terrain_choose_method(texture_method, derived.ground_texture_size, &hf->ground_texture_size);
  // Shaders need the hook, a requested method of 3 or more, and a chosen method other than
  // software; they decide below whether normals are built.
  hf->shaders = terrain_render_hooks.shaders && texture_method >= 3 &&
                hf->texture_method != TERRAIN_METHOD_SOFTWARE;
  switch (hf->texture_method) {
    case TERRAIN_METHOD_SOFTWARE:
      print_message("Terrain texture rendering with TexSubImage");
      break;
    case TERRAIN_METHOD_COPY:
      print_message("Terrain texture rendering with CopyTexSubImage");
      break;
    case TERRAIN_METHOD_DIRECT:
      print_message("Terrain texture rendering with framebuffer objects");
      break;
    default:
      print_message("Something went wrong setting up terrain texture rendering!");
      return fail(hf);
  }
  bool software = hf->texture_method == TERRAIN_METHOD_SOFTWARE;

  log_loading_message("Loading shading");
  if (!load_shading(hf, track_path)) return fail(hf);
  loading_done("Loading shading");

  log_loading_message("Loading shadows");
  if (!load_shadows(hf, track_path)) return fail(hf);
  loading_done("Loading shadows");
  log_texture_memory("before ground tiles loaded");

  log_loading_message("Loading tileinfo");
  // Tiles load before the tilemap because hf_read_tilemap clamps cell values against tile_count.
  if (!tiles_load(hf->tiles, &hf->tile_count, track_path, software) || hf->tile_count < 1)
    return fail(hf);
  loading_done("Loading tileinfo");
  log_texture_memory("after ground tiles loaded");

  log_loading_message("Loading tilemap");
  path = track_file(track_path, "tilemap");
  file = data_open(path, "rb");
  if (!file) {
    print_messagef("Can't open '%.950s'", path);
    mem_free(path);
    return fail(hf);
  }
  mem_free(path);
  hf_read_tilemap(hf, file);
  data_close(file);
  loading_done("Loading tilemap");

  if (hf->shaders) {
    log_loading_message("Creating terrain normals");
    hf_build_normal_map(hf);
    loading_done("Creating terrain normals");
  }

  if (terrain_render_hooks.ground_textures_setup && !terrain_render_hooks.ground_textures_setup(hf))
    return fail(hf);
  log_texture_memory("after low detail ground textures");

  // Decals are optional: when the file does not open, the step is skipped with no message.
  path = track_file(track_path, "decals");
  file = data_open(path, "rb");
  mem_free(path);
  if (file) {
    decals_read(hf, file, true);
    data_close(file);
    decal_buckets_build(hf);
  }
  return true;
}
