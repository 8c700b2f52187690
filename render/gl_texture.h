// Textures in GL: the upload operation table of the texture cache, and the
// texture binding helpers every renderer uses so that binds of the texture
// already bound are skipped (and real binds counted for the statistics).
//
// Every call needs the window's GL context to be current.
#pragma once

#include <cstdint>

#include "render/texture.h"

// create / replace_levels / destroy on GL textures.
const TextureUploadOps* gl_texture_ops();

// Makes unit (0..7) the active texture unit (and the client one for arrays).
void gl_active_texture(int32_t unit);
// Binds id to GL_TEXTURE_2D on the active unit unless it is bound there
// already; each real bind counts one in render_stats.texture_binds.
void gl_bind_texture(uint32_t id);
// Forgets what is bound (after binding behind the helpers' back, or a new
// context): the next bind on each unit goes to GL. Makes no GL call; unit 0
// is taken as the active one.
void gl_texture_bindings_reset();
