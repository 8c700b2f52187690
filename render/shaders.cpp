// The seven shader programs through the ARB shader-object entry points (the
// ones the fragment- and vertex-shader extensions come with), the slot
// switch, and the uniform uploads with their cached locations.
#include "render/shaders.h"

#include <epoxy/gl.h>

#include <cstring>

#include "core/mem.h"
#include "platform/log.h"
#include "render/render_stats.h"
#include "render/shader_sources.h"

namespace {

enum Uniform : int32_t {
  U_NBONES,
  U_BONE_C,
  U_BONE_T,
  U_BONE_R,
  U_ENVMAT,
  U_TEX,
  U_NMAP,
  U_SMAP,
  U_BASE,
  UNIFORM_COUNT,
};

const char* const UNIFORM_NAMES[UNIFORM_COUNT] = {"nbones", "bone_c", "bone_t", "bone_r", "envmat",
                                                  "tex",    "nmap",   "smap",   "base"};

struct Program {
  GLhandleARB vertex;
  GLhandleARB fragment;
  GLhandleARB program;
  GLint location[UNIFORM_COUNT];  // -1 until looked up (and when absent)
  bool looked_up[UNIFORM_COUNT];
  int32_t bones_set;  // the "nbones" last uploaded (0 in a newly linked program)
};

Program programs[PROGRAM_SLOTS];
int32_t current_slot = 0;
int32_t build_calls = 0;
// Test hook: a source that replaces one stage of one slot.
const char* replaced_source[PROGRAM_SLOTS][2];

// Looks up a uniform's location once per program and caches the answer, including -1 for a uniform
// the program lacks. The cache is zeroed together with the program in build_one and free_program,
// so a relinked program never reuses old locations.
GLint uniform_location(int32_t slot, Uniform u) {
  Program& p = programs[slot];
  if (!p.looked_up[u]) {
    p.location[u] = glGetUniformLocationARB(p.program, UNIFORM_NAMES[u]);
    p.looked_up[u] = true;
  }
  return p.location[u];
}

// Logs a non-empty information log as "<what> for <name>:\n<log>".
void log_info(GLhandleARB object, const char* what, const char* name) {
  // The reported length counts the terminating NUL, so a length of 0 or 1 means the log is empty
  // and nothing is allocated.
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 1) return;
  // One extra byte lets the terminator be stored even when GL reports writing the full length.
  char* text = (char*)mem_alloc((size_t)length + 1);
  if (!text) return;
  GLsizei written = 0;
  glGetInfoLogARB(object, length, &written, text);
  text[written < length ? written : length] = 0;
  if (text[0]) log_printf("%s for %s:\n%s\n", what, name, text);
  mem_free(text);
}

// The info log is printed before the status is read, so warnings from a compile that succeeds are
// logged too.
bool compile(GLhandleARB shader, const char* source, const char* what, const char* name) {
  glShaderSourceARB(shader, 1, &source, nullptr);
  glCompileShaderARB(shader);
  log_info(shader, what, name);
  GLint ok = 0;
  glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
  return ok != 0;
}

// Detaches before deleting the program, then deletes the shader objects. The memset makes the slot
// read as not built and clears its uniform cache. On an already zeroed Program it makes no GL
// calls.
void free_program(Program& p) {
  if (p.program) {
    if (p.vertex) glDetachObjectARB(p.program, p.vertex);
    if (p.fragment) glDetachObjectARB(p.program, p.fragment);
    glDeleteObjectARB(p.program);
  }
  if (p.vertex) glDeleteObjectARB(p.vertex);
  if (p.fragment) glDeleteObjectARB(p.fragment);
  memset(&p, 0, sizeof p);
}

// Any failure returns early and leaves the objects already created in programs[slot].
// shaders_build then deletes them through shaders_free. The memset also resets bones_set to 0 and
// clears the location cache.
bool build_one(int32_t slot) {
  const ShaderSource* source = shader_source(slot);
  const char* vs = replaced_source[slot][0] ? replaced_source[slot][0] : source->vertex;
  const char* fs = replaced_source[slot][1] ? replaced_source[slot][1] : source->fragment;
  Program& p = programs[slot];
  memset(&p, 0, sizeof p);
  p.vertex = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  p.fragment = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  // Each shader object must exist before compiling; if the first exists but the second does not,
  // the first stays recorded for shaders_free.
  if (!p.vertex || !p.fragment) return false;
  if (!compile(p.vertex, vs, "vertex shader status", source->name)) return false;
  if (!compile(p.fragment, fs, "fragment shader status", source->name)) return false;
  p.program = glCreateProgramObjectARB();
  if (!p.program) return false;
  glAttachObjectARB(p.program, p.vertex);
  glAttachObjectARB(p.program, p.fragment);
  glLinkProgramARB(p.program);
  log_info(p.program, "link status", source->name);
  GLint ok = 0;
  glGetObjectParameterivARB(p.program, GL_OBJECT_LINK_STATUS_ARB, &ok);
  return ok != 0;
}

void set_sampler(int32_t slot, Uniform u, GLint unit) {
  GLint at = uniform_location(slot, u);
  if (at >= 0) glUniform1iARB(at, unit);
}

}  // namespace

// Freeing first makes a second call replace the programs rather than leak them. Building is all or
// nothing: one failed slot leaves every slot unbuilt.
bool shaders_build() {
  build_calls++;
  shaders_free();
  for (int32_t slot = 1; slot < PROGRAM_SLOTS; slot++) {
    if (!build_one(slot)) {
      log_printf("Shader program \"%s\" failed to build: shaders off\n", shader_source(slot)->name);
      shaders_free();
      return false;
    }
  }
  // Samplers: "tex" stays on unit 0.
  const int32_t nmap_slots[] = {PROGRAM_NORM_LIT, PROGRAM_NORM_ENV, PROGRAM_NORM_SPEC_LIT,
                                PROGRAM_TERRAIN};
  // Sampler uniforms are set on the program in use, so each program is bound before its
  // set_sampler calls.
  for (int32_t slot : nmap_slots) {
    glUseProgramObjectARB(programs[slot].program);
    set_sampler(slot, U_NMAP, 1);
    if (slot == PROGRAM_NORM_SPEC_LIT || slot == PROGRAM_TERRAIN) set_sampler(slot, U_SMAP, 2);
  }
  glUseProgramObjectARB(programs[PROGRAM_TERRAIN_NORMALS].program);
  set_sampler(PROGRAM_TERRAIN_NORMALS, U_BASE, 1);
  // These binds bypass use_program, so current_slot is set to match the unbind here.
  glUseProgramObjectARB(0);
  current_slot = 0;
  return true;
}

// glUseProgramObjectARB is called only when some object exists, so freeing when nothing was built
// makes no GL call.
void shaders_free() {
  bool any = false;
  for (Program& p : programs) {
    any = any || p.program || p.vertex || p.fragment;
  }
  if (any) glUseProgramObjectARB(0);
  for (Program& p : programs) free_program(p);
  current_slot = 0;
}

// With shaders off, use_program(3) finds no program and returns: current_slot stays 0 and no
// switch is counted.
void use_program(int32_t slot) {
  if (slot < 0 || slot >= PROGRAM_SLOTS || slot == current_slot) return;
  // A slot without its program (shaders off) is never made current.
  if (slot != PROGRAM_FIXED && !programs[slot].program) return;
  glUseProgramObjectARB(programs[slot].program);
  current_slot = slot;
  render_stats.program_switches++;
}

int32_t current_program() { return current_slot; }

uint32_t program_handle(int32_t slot) {
  return slot >= 1 && slot < PROGRAM_SLOTS ? programs[slot].program : 0;
}

// Unbuilt environment programs are skipped. Slot 0 is current afterwards, whatever was current
// before the call.
void set_env_matrix(const float m[9]) {
  // GL reads matrices by columns, so the row-major m read by columns is its
  // transpose.
  const int32_t env_slots[] = {PROGRAM_ENV, PROGRAM_NORM_ENV};
  for (int32_t slot : env_slots) {
    if (!programs[slot].program) continue;
    use_program(slot);
    GLint at = uniform_location(slot, U_ENVMAT);
    if (at >= 0) glUniformMatrix3fvARB(at, 1, GL_FALSE, m);
  }
  use_program(PROGRAM_FIXED);
}

// Acts on the current program only. With slot 0 or an unbuilt program current, nothing is sent and
// bones_set is untouched.
void set_bones(int32_t count, const float (*centres)[3], const float (*translations)[3],
               const float (*rotations)[9]) {
  int32_t slot = current_slot;
  if (slot < 1 || !programs[slot].program) return;
  if (count < 0) count = 0;
  if (count > MAX_BONE) count = MAX_BONE;
  // Missing arrays are treated as a request for no bones rather than read.
  if (count > 0 && (!centres || !translations || !rotations)) count = 0;
  // Rigid meshes ask for no bones before every draw: only a change is sent.
  if (count == 0 && programs[slot].bones_set == 0) return;
  programs[slot].bones_set = count;
  GLint at = uniform_location(slot, U_NBONES);
  if (at >= 0) glUniform1iARB(at, count);
  if (count == 0) return;
  // Each row-major rotation is transposed into column order. For instance, element row 0 column 1
  // (rotations[b][1]) lands at columns[b*9+3].
  float columns[MAX_BONE * 9];
  for (int32_t b = 0; b < count; b++)
    for (int32_t c = 0; c < 3; c++)
      for (int32_t r = 0; r < 3; r++) columns[b * 9 + c * 3 + r] = rotations[b][r * 3 + c];
  // centres[0] points at count*3 contiguous floats, the layout glUniform3fv reads.
  if ((at = uniform_location(slot, U_BONE_C)) >= 0) glUniform3fvARB(at, count, centres[0]);
  if ((at = uniform_location(slot, U_BONE_T)) >= 0) glUniform3fvARB(at, count, translations[0]);
  if ((at = uniform_location(slot, U_BONE_R)) >= 0)
    glUniformMatrix3fvARB(at, count, GL_FALSE, columns);
}

int32_t shaders_build_calls() { return build_calls; }

// Only the pointer is stored, so the string must stay valid until the next shaders_build reads it.
// Slots outside 1..7 are ignored.
void shaders_replace_source_for_tests(int32_t slot, bool fragment, const char* source) {
  if (slot >= 1 && slot < PROGRAM_SLOTS) replaced_source[slot][fragment ? 1 : 0] = source;
}
