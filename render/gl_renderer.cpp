// The renderer's run-wide decisions after GL detection: the switches from
// the settings and the driver, the shader programs, the GL texture table.
#include "core/config.h"
#include "platform/log.h"
#include "render/gl.h"
#include "render/gl_texture.h"
#include "render/shaders.h"

namespace {
bool is_yes(const ChoiceSetting& choice) { return choice.index == 1; }
}  // namespace

void gl_renderer_setup() {
  gl_switches = gl_decide_switches(gl_info, is_yes(settings.use_shader),
                                   is_yes(settings.ground_mipmaps), settings.render_texture.index);
  if (gl_switches.shaders_on && !shaders_build()) {
    gl_switches.shaders_on = false;
    gl_switches.terrain_shaders = false;
  }
  log_printf("Shader programs %s\n", gl_switches.shaders_on ? "on" : "off");
  gl_texture_bindings_reset();
  texture_set_upload_ops(gl_texture_ops());
}

void gl_renderer_shutdown() {
  shaders_free();
  texture_set_upload_ops(nullptr);
}
