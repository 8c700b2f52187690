// Drawing models with GL: display lists, vertex arrays or immediate mode,
// the materials of each mesh (self-lit meshes included), bones on the shader
// path or CPU skinning on the fixed-function one, and the reflective pass
// with its CPU-computed environment coordinates.
#include <epoxy/gl.h>

#include <cmath>

#include "core/program.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/render_stats.h"
#include "render/shaders.h"

namespace {

// Read anew at every use, including while a display list is being compiled.
bool shader_path() { return gl_switches.shaders_on; }

// The arrays one draw sends.
struct MeshArrays {
  const float* positions;
  const float* normals;
  const float* tangents;
  const float* uvs;
};

// Rigid meshes and the shader path send the rest pose; the fixed-function
// path sends the CPU-skinned arrays.
MeshArrays arrays_of(const Mesh* mesh) {
  // The CPU-skinned arrays are used only for a skinned mesh that has them and only off the shader
  // path; with shaders the program applies the bones (apply_bones), so the rest pose is sent.
  bool cpu_skinned = mesh->bone_count > 0 && mesh->skinned_positions && !shader_path();
  MeshArrays a;
  a.positions = cpu_skinned ? mesh->skinned_positions : mesh->positions;
  a.normals = cpu_skinned ? mesh->skinned_normals : mesh->normals;
  a.tangents = cpu_skinned ? mesh->skinned_tangents : mesh->tangents;
  a.uvs = mesh->uvs;
  return a;
}

// attributes (from send) means shaders with multitexture: tangents then go as unit 1 texture
// coordinates and, for skinned meshes, weights on unit 2 and bone indexes as floats on unit 3.
// Each is set before glVertex3fv because the vertex call takes the current values.
void draw_immediate(const Mesh* mesh, const MeshArrays& a, bool attributes) {
  glBegin(GL_TRIANGLES);
  for (int32_t i = 0; i < 3 * mesh->triangle_count; i++) {
    uint32_t v = mesh->indices[i];
    if (attributes) {
      glMultiTexCoord3fv(GL_TEXTURE1, &a.tangents[3 * v]);
      if (mesh->bone_count > 0) {
        glMultiTexCoord4fv(GL_TEXTURE2, &mesh->weights[MESH_INFLUENCES * v]);
        const int32_t* b = &mesh->bones[MESH_INFLUENCES * v];
        glMultiTexCoord4f(GL_TEXTURE3, (float)b[0], (float)b[1], (float)b[2], (float)b[3]);
      }
    }
    glTexCoord2fv(&a.uvs[2 * v]);
    glNormal3fv(&a.normals[3 * v]);
    glVertex3fv(&a.positions[3 * v]);
  }
  glEnd();
}

// Leaves unit as the client-active unit; draw_arrays returns it to unit 0 afterwards.
void client_unit(GLenum unit, bool on, GLint size, GLenum type, const void* data) {
  glClientActiveTexture(unit);
  if (on) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(size, type, 0, data);
  } else {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
}

// The same attribute layout as draw_immediate, as client arrays indexed by the mesh's triangle
// indices. Unit 0 is set last, so the uvs land on the colour texture's coordinates.
void draw_arrays(const Mesh* mesh, const MeshArrays& a, bool attributes) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, a.positions);
  glNormalPointer(GL_FLOAT, 0, a.normals);
  bool skinned = attributes && mesh->bone_count > 0;
  if (attributes) {
    client_unit(GL_TEXTURE1, true, 3, GL_FLOAT, a.tangents);
    client_unit(GL_TEXTURE2, skinned, 4, GL_FLOAT, mesh->weights);
    client_unit(GL_TEXTURE3, skinned, 4, GL_INT, mesh->bones);
  }
  client_unit(GL_TEXTURE0, true, 2, GL_FLOAT, a.uvs);
  glDrawElements(GL_TRIANGLES, 3 * mesh->triangle_count, GL_UNSIGNED_INT, mesh->indices);
  // Units 1 to 3 are switched off so a later draw without attributes does not read these pointers;
  // client unit 0 is made active again so the disable below turns off the uv array.
  if (attributes) {
    client_unit(GL_TEXTURE1, false, 0, GL_FLOAT, nullptr);
    client_unit(GL_TEXTURE2, false, 0, GL_FLOAT, nullptr);
    client_unit(GL_TEXTURE3, false, 0, GL_FLOAT, nullptr);
    glClientActiveTexture(GL_TEXTURE0);
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Sends one mesh with the given arrays (no display list, nothing counted).
void send(const Mesh* mesh, const MeshArrays& a) {
  // A mesh without triangles sends nothing; compiled into a list, that list is empty.
  if (mesh->triangle_count <= 0) return;
  // Inside a display list this choice, like arrays_of, is fixed at compile time.
  bool attributes = shader_path() && gl_info.multitexture;
  if (run_options.no_vertex_arrays)
    draw_immediate(mesh, a, attributes);
  else
    draw_arrays(mesh, a, attributes);
}

void count(const Mesh* mesh) {
  render_stats.model_vertices += mesh->vertex_count;
  render_stats.model_triangles += mesh->triangle_count;
}

// Whether a mesh keeps a display list: with shaders every mesh, otherwise
// those that never change per frame; version 0 files always.
bool wants_list(const Model* model, const Mesh* mesh) {
  // A list freezes the arrays sent at compile time, so off shaders skinned and reflective meshes,
  // whose CPU arrays change per frame, are sent at each draw instead.
  if (model->version == 0 || shader_path()) return true;
  return mesh->bone_count == 0 && mesh->shininess != MESH_REFLECTIVE;
}

// Column-major 4x4 of a row-major rotation and a position.
void placement_matrix(const float position[3], const float rotation[9], float out[16]) {
  // out[4c + r] = rotation[3r + c] keeps the matrix as is in column-major order, so the model's x
  // axis (rotation's first column) becomes out[0..2]; the position fills out[12..14].
  for (int c = 0; c < 3; c++) {
    for (int r = 0; r < 3; r++) out[4 * c + r] = rotation[3 * r + c];
    out[4 * c + 3] = 0.0f;
  }
  for (int r = 0; r < 3; r++) out[12 + r] = position[r];
  out[15] = 1.0f;
}

// Pushes the modelview matrix; draw_opaque and draw_reflective pop it when done.
void begin_placement(const float position[3], const float rotation[9]) {
  float m[16];
  placement_matrix(position, rotation, m);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glMultMatrixf(m);
}

// Units 1 and 2 are rebound, to 0 when there are no textures, so a previous model's maps do not
// carry over; unit 0 stays active for the colour texture and its enable.
void bind_textures(const ModelTextures* textures) {
  uint32_t colour = textures ? textures->texture : 0;
  if (shader_path() && gl_info.multitexture) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, textures ? textures->normal_map : 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, textures ? textures->specular_map : 0);
    glActiveTexture(GL_TEXTURE0);
  }
  glBindTexture(GL_TEXTURE_2D, colour);
  if (colour)
    glEnable(GL_TEXTURE_2D);
  else
    glDisable(GL_TEXTURE_2D);
}

// Bones for the current program, or CPU skinning of the mesh. A rigid mesh
// on the shader path clears the bones a skinned mesh left in the program.
void apply_bones(const Mesh* mesh, const ModelBones* bones) {
  // A rigid mesh is drawn in its rest pose; with a shader program any bones from an earlier
  // skinned mesh are cleared first.
  if (mesh->bone_count <= 0) {
    if (shader_path() && current_program() != PROGRAM_FIXED)
      set_bones(0, nullptr, nullptr, nullptr);
    return;
  }
  if (shader_path()) {
    // The fixed program takes no bones, so the mesh is drawn as it is.
    if (current_program() == PROGRAM_FIXED) return;
    if (!bones || bones->count <= 0) {
      set_bones(0, nullptr, nullptr, nullptr);
      return;
    }
    // At most MAX_BONE bones reach the program; influences of bones beyond that count are ignored
    // there.
    int32_t n = bones->count < MAX_BONE ? bones->count : MAX_BONE;
    set_bones(n, bones->centres, bones->translations, bones->rotations);
    return;
  }
  // Off shaders the mesh is skinned on the CPU; the const_cast lets mesh_skin write the skinned
  // arrays. Without bones those arrays keep their previous contents.
  if (bones) mesh_skin(const_cast<Mesh*>(mesh), bones);
}

float distance_between(const float a[3], const float b[3]) {
  float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The mesh's colour reaches it only through light 0's ambient term, which ignores normals and
// light direction, with global ambient, diffuse and specular set to black. The old values are read
// first and put back afterwards so later meshes are lit as before.
void draw_self_lit(const Mesh* mesh) {
  float global_ambient[4], light_ambient[4], diffuse[4], specular[4], shininess;
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
  glGetLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
  glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float colour[4] = {mesh->color[0], mesh->color[1], mesh->color[2], 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glLightfv(GL_LIGHT0, GL_AMBIENT, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1.0f);
  mesh_draw(mesh);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
  glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
}

}  // namespace

// Needs the driver detected. A mesh that already has a list is skipped, so a second call adds
// nothing; if glGenLists gives 0 the mesh keeps no list and is sent at each draw.
void model_compile_lists(Model* model) {
  if (!model || !gl_info.detected) return;
  for (int32_t i = 0; i < model->mesh_count; i++) {
    Mesh* mesh = &model->meshes[i];
    if (mesh->display_list || !wants_list(model, mesh)) continue;
    GLuint list = glGenLists(1);
    if (!list) continue;
    glNewList(list, GL_COMPILE);
    send(mesh, arrays_of(mesh));
    glEndList();
    mesh->display_list = list;
  }
}

// The name is cleared even without GL, so it is never called later.
void mesh_delete_list(Mesh* mesh) {
  if (mesh->display_list && gl_info.detected) glDeleteLists(mesh->display_list, 1);
  mesh->display_list = 0;
}

// Counts the mesh on every draw, whether it comes from its list or is sent directly.
void mesh_draw(const Mesh* mesh) {
  if (!mesh) return;
  count(mesh);
  if (mesh->display_list)
    glCallList(mesh->display_list);
  else
    send(mesh, arrays_of(mesh));
}

namespace {

const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float ORIGIN[3] = {0, 0, 0};

// Opaque meshes of a chosen level; placed: under the position and rotation,
// otherwise as they are (skinned by bones into world coordinates).
void draw_opaque(const Model* model, bool placed, const float position[3], const float rotation[9],
                 const ModelTextures* textures, const ModelBones* bones) {
  if (placed) {
    begin_placement(position, rotation);
  } else {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
  }
  bind_textures(textures);
  for (int32_t i = 0; i < model->mesh_count; i++) {
    const Mesh* mesh = &model->meshes[i];
    // The loop ends at the first reflective mesh, so any mesh after it is not drawn in this pass.
    if (mesh->shininess == MESH_REFLECTIVE) break;
    apply_bones(mesh, bones);
    if (mesh->shininess == MESH_SELF_LIT) {
      draw_self_lit(mesh);
      continue;
    }
    float specular[4] = {mesh->color[0], mesh->color[1], mesh->color[2], 1.0f};
    // The exponent is clamped to 0.125 through 128: 0 becomes 0.125 and 200 becomes 128; the
    // specular colour is the mesh colour.
    float shininess = mesh->shininess > 0.125f ? mesh->shininess : 0.125f;
    // The fixed-function pipeline takes exponents up to 128.
    if (shininess > 128.0f) shininess = 128.0f;
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    mesh_draw(mesh);
  }
  glPopMatrix();
}

void draw_reflective(const Model* model, bool placed, const float eye[3], const float position[3],
                     const float rotation[9], const float env[9], const ModelTextures* textures,
                     const ModelBones* bones) {
  if (placed) {
    begin_placement(position, rotation);
  } else {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The vertices are in world coordinates already.
    position = ORIGIN;
    rotation = IDENTITY;
  }
  bind_textures(textures);
  for (int32_t i = 0; i < model->mesh_count; i++) {
    const Mesh* mesh = &model->meshes[i];
    if (mesh->shininess != MESH_REFLECTIVE) continue;
    apply_bones(mesh, bones);
    // color[3] is the reflectivity; colour (1, 0.5, 0) at reflectivity 0.5 draws as (0.5, 0.25,
    // 0).
    float r = mesh->color[3];
    glColor4f(mesh->color[0] * r, mesh->color[1] * r, mesh->color[2] * r, 1.0f);
    // With shaders, or without CPU reflection coordinates, the mesh is drawn as usual through
    // mesh_draw.
    if (shader_path() || !mesh->reflection_uvs) {
      mesh_draw(mesh);
      continue;
    }
    // Each draw recomputes every vertex's environment coordinates from the current eye into the
    // mesh's reflection_uvs, using the same positions and normals that will be sent; send does not
    // count, so count is called here.
    MeshArrays a = arrays_of(mesh);
    float* uv = mesh->reflection_uvs;
    for (int32_t v = 0; v < mesh->vertex_count; v++)
      reflection_uv(eye, position, rotation, env, &a.positions[3 * v], &a.normals[3 * v],
                    &uv[2 * v]);
    a.uvs = uv;
    count(mesh);
    send(mesh, a);
  }
  // Back to white so later draws are not tinted.
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glPopMatrix();
}

}  // namespace

void model_draw(const Model* model, const float eye[3], const float position[3],
                const float rotation[9], const ModelTextures* textures, const ModelBones* bones) {
  // The level is chosen by the straight-line distance from the eye to the model's position.
  model = model_choose_level(model, distance_between(eye, position));
  if (!model) return;
  draw_opaque(model, true, position, rotation, textures, bones);
}

void model_draw_reflective(const Model* model, const float eye[3], const float position[3],
                           const float rotation[9], const float env[9],
                           const ModelTextures* textures, const ModelBones* bones) {
  model = model_choose_level(model, distance_between(eye, position));
  // The reflective flag is that of the chosen level, so a level without reflective meshes skips
  // the pass.
  if (!model || !model->reflective) return;
  draw_reflective(model, true, eye, position, rotation, env, textures, bones);
}

void model_draw_posed(const Model* model, const float eye[3], const float position[3],
                      const ModelTextures* textures, const ModelBones* bones) {
  model = model_choose_level(model, distance_between(eye, position));
  if (!model) return;
  // position served only to choose the level; no rotation is needed because an unplaced draw does
  // not use it.
  draw_opaque(model, false, position, nullptr, textures, bones);
}

void model_draw_reflective_posed(const Model* model, const float eye[3], const float position[3],
                                 const float env[9], const ModelTextures* textures,
                                 const ModelBones* bones) {
  model = model_choose_level(model, distance_between(eye, position));
  if (!model || !model->reflective) return;
  draw_reflective(model, false, eye, position, nullptr, env, textures, bones);
}
