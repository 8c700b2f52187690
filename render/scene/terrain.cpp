// Nothing is drawn until the terrain renderer is written.
#include "render/scene/terrain.h"

void terrain_renderer_install() {}
void terrain_lod_update(int32_t) {}
void terrain_set_camera(const float*, const float*) {}
void terrain_textures_update() {}
void terrain_draw() {}
void terrain_region_changed(int32_t, int32_t, int32_t, int32_t) {}
