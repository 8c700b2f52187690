// The terrain renderer's own record and the steps its files share: the
// level-of-detail values and their budgeted pass (terrain_lod.cpp), the split
// bits and the fan mesh (terrain_mesh.cpp), the ground textures and their
// camera windows (terrain_textures.cpp), composition in memory
// (terrain_compose.cpp) and with GL (terrain_compose_gl.cpp).
//
// Everything but the GL drawing and the GL composition works without a GL
// context, so the tests and the benchmarks drive these steps directly.
#pragma once

#include <cstdint>

#include "core/mem.h"
#include "render/image.h"
#include "track/heightfield.h"

struct Lighting;

constexpr int32_t TERRAIN_NEAR_LEVELS = 6;  // near texture levels 0..5
constexpr int32_t TERRAIN_WINDOW_SIDE = 4;  // near textures per side of a level's window
constexpr int32_t TERRAIN_NEAR_PER_LEVEL = TERRAIN_WINDOW_SIDE * TERRAIN_WINDOW_SIDE;
constexpr int32_t TERRAIN_FAR_LEVEL = 6;     // a far texture covers 2^7 samples (64 cells)
constexpr int32_t TERRAIN_SPLIT_WINDOW = 2;  // nodes on each side of the camera's node
constexpr int32_t TERRAIN_LOW_MAX_PIXELS = 512;
constexpr int32_t TERRAIN_LOW_STEP = 384;    // samples between low-detail textures
constexpr int32_t TERRAIN_LOW_OVERLAP = 64;  // extra samples on each side
// Work units of the level-of-detail pass.
constexpr int32_t TERRAIN_LOD_TRIANGLE_COST = 10;
constexpr int32_t TERRAIN_LOD_NEIGHBOUR_COST = 1;

// One mesh vertex: position and ground-texture coordinates.
struct TerrainVertex {
  float x, y, z;
  float s, t;
};

// One triangle fan of the mesh: vertices first..first+count-1 (centre first).
struct TerrainFan {
  int32_t first;
  int32_t count;
  int32_t node;   // per-node index of the node whose centre the fan turns around
  int32_t level;  // texture level: 0..5 near, 6 far
  int32_t slot;   // near: window slot 0..15; far: block index
};

// One composed ground texture (colour, and with shaders normal and specular).
struct GroundTexture {
  uint32_t id;
  uint32_t normal_id;
  uint32_t specular_id;
  uint64_t memory;  // bytes of the three uploads
  int32_t x, z;     // which square it shows, in units of its own size
  bool ready;       // composed and showing square (x, z)
  bool stale;       // the ground under it changed: compose again
  bool dirty;       // the ground under it was deformed during a ride: composed again
                    // when the frame's budget for such textures allows
};

// Textures made dirty by ground deformation composed again per frame: near
// ones (finest level first), far ones, and low-detail ones.
constexpr int32_t TERRAIN_DIRTY_NEAR_PER_FRAME = 1;
constexpr int32_t TERRAIN_DIRTY_FAR_PER_FRAME = 1;
constexpr int32_t TERRAIN_DIRTY_LOW_PER_FRAME = 1;

struct TerrainRenderer {
  int32_t n;           // size_log2
  int32_t node_count;  // nodes over all levels 0..n
  float* lod;          // current level-of-detail values
  float* lod_next;     // values of the pass being computed
  float* lod_scratch;  // one level's values before the neighbour rule

  // Position of the running pass; it resumes here when its budget ran out.
  bool pass_running;
  int32_t pass_level;    // n down to 0
  int32_t pass_phase;    // 0 error values, 1 neighbour rule
  int32_t pass_node;     // node within the level
  int32_t pass_row;      // next sample row within the node, -1 = node not begun
  float pass_error;      // largest error of the node so far
  int32_t passes_done;   // completed passes (tests)
  bool heights_changed;  // the ground changed since the running pass began

  uint32_t* split;  // one bit per node, rebuilt every frame
  float min_height, max_height;

  float camera[3];
  float view[3];
  bool have_camera;

  GrowArray<TerrainVertex> vertices;
  GrowArray<TerrainFan> fans;

  // Ground textures.
  int32_t size;            // P, pixels per side
  int32_t levels_skipped;  // finest near levels left out
  bool mipmaps;
  GroundTexture near_textures[TERRAIN_NEAR_LEVELS][TERRAIN_NEAR_PER_LEVEL];
  int32_t window_x[TERRAIN_NEAR_LEVELS];  // first texture column of each level's window
  int32_t window_z[TERRAIN_NEAR_LEVELS];
  int32_t far_per_side;
  GroundTexture* far_textures;  // far_per_side^2, row-major
  int32_t far_next;             // the far texture the dirty ones' turn last reached
  int32_t compositions;         // textures composed so far (tests and statistics)

  // Low-detail textures (methods 2 and 3).
  int32_t low_per_side;
  int32_t low_pixels;  // pixels per side of each
  uint32_t* low_textures;
  uint64_t* low_memory;
  bool* low_dirty;
  bool* low_deferred;  // deformed: refreshed within the frame's budget

  MipChain chain;        // composition buffer, P x P RGB with its levels
  uint8_t* extra_rgb;    // with shaders: normal / specular pixels (GL methods)
  uint32_t framebuffer;  // method 3
  bool ati_checked;
  bool ati_workaround;
};

// ---------------------------------------------------------------- nodes

// Per-node index of node (a, b) at level: (4^level - 1) / 3 + a + b * 2^level.
inline int32_t terrain_node_index(int32_t level, int32_t a, int32_t b) {
  return (int32_t)((((int64_t)1 << (2 * level)) - 1) / 3) + a + (b << level);
}
inline int32_t terrain_level_offset(int32_t level) { return terrain_node_index(level, 0, 0); }
// Side of a node at level, in samples: 2^(n + 1 - level).
inline int32_t terrain_node_samples(int32_t n, int32_t level) { return 1 << (n + 1 - level); }

// ---------------------------------------------------------------- level of detail
// (terrain_lod.cpp)

// Allocates the record with its level-of-detail arrays and split bits, and
// runs the whole first pass. false when the field has no heights.
bool terrain_renderer_create(HeightField* hf);
void terrain_renderer_destroy(HeightField* hf);
// The largest vertical distance between the node's samples and the two
// triangles spanning its corners.
float terrain_node_error(const HeightField* hf, int32_t level, int32_t a, int32_t b);
// Continues the pass with budget work units (negative: to its end); starts a
// new pass when none runs. Returns true when a pass completed (the arrays
// were swapped).
bool terrain_lod_step(HeightField* hf, int64_t budget);
// Terrain detail value d (0.125 / ground_detail or "--detail"), kept positive.
double terrain_detail_value();

// ---------------------------------------------------------------- split bits and mesh
// (terrain_mesh.cpp)

// Clears the split bits and marks the camera windows and the nodes whose
// value exceeds their squared distance from the camera.
void terrain_split_build(HeightField* hf, const float camera[3]);
bool terrain_split_bit(const TerrainRenderer* r, int32_t node);
// Builds the fan list for the camera from the split bits (view-culled).
void terrain_mesh_build(HeightField* hf, const float camera[3], const float view[3]);
// Sends the fans to GL (needs a context).
void terrain_mesh_draw(HeightField* hf);

// ---------------------------------------------------------------- ground textures
// (terrain_textures.cpp)

bool terrain_textures_create(HeightField* hf);
void terrain_textures_destroy(HeightField* hf);
// The window of level L for a camera at sample coordinates (ci, cj).
void terrain_window_for(int32_t level, float ci, float cj, int32_t* wx, int32_t* wz);
// Moves the near windows to the camera and composes every texture that
// entered them or is stale, then the stale far textures.
void terrain_textures_refresh(HeightField* hf, const float camera[3]);
// Marks the textures over samples x0..x1, z0..z1 stale and the low-detail
// textures dirty; deferred (ground deformation during a ride) marks them
// dirty instead, to be composed again within the per-frame budgets.
void terrain_textures_mark(HeightField* hf, int32_t x0, int32_t z0, int32_t x1, int32_t z1,
                           bool deferred = false);
void terrain_textures_mark_all(HeightField* hf);
void terrain_low_refresh(HeightField* hf);
// The texture a near window slot or far block holds (nullptr when none).
GroundTexture* terrain_texture_at(TerrainRenderer* r, int32_t level, int32_t slot);

// ---------------------------------------------------------------- composition

// Composes the square of side 2^(level+1) samples with origin (oi, oj) into
// rgb (P x P x 3, rows along z): tile pixels, decals, shading doubled.
void terrain_compose_software(const HeightField* hf, int32_t size, int32_t level, int32_t oi,
                              int32_t oj, uint8_t* rgb);
// GL methods: draws the square into the texture(s) of gt. false on a
// framebuffer error.
bool terrain_compose_gl(HeightField* hf, int32_t level, int32_t oi, int32_t oj, GroundTexture* gt);
bool terrain_framebuffer_create(uint32_t* framebuffer);
void terrain_framebuffer_delete(uint32_t framebuffer);

// Shading of samples x0..x1, z0..z1 from the normals, shadow and lighting
// (and the normal map when present).
void terrain_shading_update(HeightField* hf, const Lighting* lighting, int32_t x0, int32_t z0,
                            int32_t x1, int32_t z1);
