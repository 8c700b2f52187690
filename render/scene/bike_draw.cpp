// One bike with its rider: the asset records, the two passes (opaque parts,
// then the additive reflections) and the rider modes of the first-person
// view.
#include "render/scene/bike_draw.h"

#include <epoxy/gl.h>
#include <ode/ode.h>

#include <cstring>

#include "core/config.h"
#include "core/program.h"
#include "physics/bike.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/scene/bike_pose.h"
#include "render/shaders.h"
#include "render/texture.h"
#include "track/track.h"

// Material alpha of the opaque pass; below 1 the bike blends over the scene. bike_draw restores an
// opaque material afterwards.
float bike_draw_opacity = 1.0f;
// One asset record per bike slot, refreshed by bike_assets_session_start from program.slots.
BikeAssets bike_slot_assets[MAX_BIKES];

namespace {

// ---------------------------------------------------------------- assets

// The models of each texture group, the first one deciding the fallback.
const BikeModelRole BIKE_GROUP_MODELS[] = {MODEL_FRAME,    MODEL_FORK_UPPER,  MODEL_FORK_LOWER,
                                           MODEL_SWINGARM, MODEL_SIDE_PLATES, MODEL_FRONT_PLATE};
const BikeModelRole WHEEL_GROUP_MODELS[] = {MODEL_FRONT_WHEEL, MODEL_REAR_WHEEL};
const BikeModelRole RIDER_GROUP_MODELS[] = {MODEL_RIDER_BODY, MODEL_RIDER_BODY_FP,
                                            MODEL_RIDER_PLATE};
const BikeModelRole HELMET_GROUP_MODELS[] = {MODEL_RIDER_HEAD};

struct GroupSpec {
  BikeTextureRole texture;
  const BikeModelRole* models;
  int32_t model_count;
  int32_t required;  // models whose absence falls back to the default texture
};

// Its order is the index into assets->groups used by load_group and both passes. required counts
// the leading models of each list: the frame, both wheels, the rider body, the head.
const GroupSpec GROUP_SPECS[BIKE_DRAW_GROUPS] = {
    {TEXTURE_BIKE, BIKE_GROUP_MODELS, 6, 1},
    {TEXTURE_WHEEL, WHEEL_GROUP_MODELS, 2, 2},
    {TEXTURE_RIDER, RIDER_GROUP_MODELS, 3, 1},
    {TEXTURE_HELMET, HELMET_GROUP_MODELS, 1, 1},
};

const char* default_texture(const BikeInfo& info, BikeTextureRole role) {
  switch (role) {
    case TEXTURE_BIKE: return info.default_bike_texture;
    case TEXTURE_WHEEL: return info.default_wheel_texture;
    case TEXTURE_RIDER: return info.default_rider_texture;
    case TEXTURE_HELMET: return info.default_head_texture;
  }
  return nullptr;
}

// The rider's first-person body and plate are optional: no warnings.
bool warns(BikeModelRole role) { return role != MODEL_RIDER_BODY_FP && role != MODEL_RIDER_PLATE; }

// Loads a group's models against a texture name; false when the texture or
// a required model is missing.
bool load_group(BikeAssets* a, const Bike* bike, const GroupSpec& g, const char* texture,
                bool warn) {
  // The group's index is recovered from g's position in GROUP_SPECS, so g must be an element of
  // that array.
  a->groups[&g - GROUP_SPECS].texture = texture ? texture_load(texture) : 0;
  bool complete = a->groups[&g - GROUP_SPECS].texture != 0;
  for (int32_t i = 0; i < g.model_count; i++) {
    BikeModelRole role = g.models[i];
    const char* name = bike->model_names[role];
    // Each model is loaded as the skin's variant; warnings are suppressed for the optional
    // first-person body and rider plate.
    a->models[role] = name ? model_load_for_skin(name, texture, warn && warns(role)) : nullptr;
    if (i < g.required && !a->models[role]) complete = false;
  }
  return complete;
}

void load_assets(BikeAssets* a, const Bike* bike) {
  bike_assets_clear(a);
  for (int32_t group = 0; group < BIKE_DRAW_GROUPS; group++) {
    const GroupSpec& g = GROUP_SPECS[group];
    const char* texture = bike->texture_names[g.texture];
    const char* fallback = default_texture(bike->info, g.texture);
    bool complete = load_group(a, bike, g, texture, true);
    // A missing skin texture or model: the catalogue's default texture and
    // the group's models against it.
    if (!complete && fallback && (!texture || strcmp(texture, fallback) != 0)) {
      load_group(a, bike, g, fallback, true);
      texture = fallback;
    }
    BikeGroupMaps& maps = a->groups[group];
    // Maps are sought from the texture finally used and the group's first model.
    model_maps_for_texture(texture, bike->model_names[g.models[0]], &maps.normal_map,
                           &maps.specular_map);
  }
  PlateColours plate = plate_colours_for_texture(a->groups[GROUP_BIKE].texture);
  // The number plate colours follow the bike group's texture.
  a->plate_texture = texture_from_mask(bike->number_text, NUMBER_PLATE_SIZE, NUMBER_PLATE_SIZE,
                                       plate.background, plate.foreground, &a->plate_memory);
  // These copies let assets_current notice a change of bike, of its name tables or of texture
  // generation.
  a->bike = bike;
  memcpy(a->model_names, bike->model_names, sizeof a->model_names);
  memcpy(a->texture_names, bike->texture_names, sizeof a->texture_names);
  a->generation = texture_generation();
}

// Assets stay valid while the same bike keeps the same name tables, compared byte for byte, and no
// new texture generation has begun.
bool assets_current(const BikeAssets* a, const Bike* bike) {
  return a->bike == bike && a->generation == texture_generation() &&
         memcmp(a->model_names, bike->model_names, sizeof a->model_names) == 0 &&
         memcmp(a->texture_names, bike->texture_names, sizeof a->texture_names) == 0;
}

// ---------------------------------------------------------------- drawing

struct Place {
  float position[3];
  float rotation[9];
};

Place place_of(const BodyFrame& f) {
  Place p;
  for (int k = 0; k < 3; k++) p.position[k] = (float)f.position[k];
  for (int k = 0; k < 9; k++) p.rotation[k] = (float)f.rotation[k];
  return p;
}

// Texture and program of the opaque pass for a group.
ModelTextures bind_surface_maps(const BikeGroupMaps& maps) {
  // Without shaders only the colour texture is set and the program is left unchanged. A specular
  // map is used only with a normal map, so a group with only a specular map gets PROGRAM_LIT.
  ModelTextures t = {maps.texture, 0, 0};
  if (gl_switches.shaders_on) {
    t.normal_map = maps.normal_map;
    t.specular_map = maps.normal_map && maps.specular_map ? maps.specular_map : 0;
    use_program(t.specular_map ? PROGRAM_NORM_SPEC_LIT
                : t.normal_map ? PROGRAM_NORM_LIT
                               : PROGRAM_LIT);
  }
  return t;
}

// Texture and program of the reflective pass: the sky's picture, the normal
// map with shaders.
ModelTextures bind_reflection_map(uint32_t sky, uint32_t normal_map) {
  ModelTextures t = {sky, 0, 0};
  if (gl_switches.shaders_on) {
    t.normal_map = normal_map;
    use_program(normal_map ? PROGRAM_NORM_ENV : PROGRAM_ENV);
  }
  return t;
}

// Built once per bike_draw and read by both passes.
struct DrawState {
  const Bike* bike;
  const BikeAssets* assets;
  int32_t mode;
  bool hide_rear;
  const float* eye;
  Place body[BIKE_BODY_COUNT];  // the rider tilted
  RiderBones bones;
  ModelBones model_bones;
  Place head;
  const Model* rider_model;  // rider body or first-person body drawn, nullptr = none
};

const Model* model_of(const DrawState& d, BikeModelRole role) { return d.assets->models[role]; }

// One entry of the drawing order: a model at a body, skinned, or the head.
enum PartKind : int32_t { AT_BODY, SKINNED, AT_HEAD };
struct Part {
  int32_t group;  // BIKE_DRAW_GROUPS = the plates
  BikeModelRole role;
  PartKind kind;
  int32_t body;
};

// One past the last texture group: its parts use the number plate texture and no maps.
constexpr int32_t GROUP_PLATES = BIKE_DRAW_GROUPS;

// Parts of one group are adjacent, so each pass rebinds textures only when the group changes.
const Part PARTS[] = {
    {GROUP_BIKE, MODEL_FRAME, AT_BODY, FRAME},
    {GROUP_BIKE, MODEL_FORK_UPPER, AT_BODY, STEERING},
    {GROUP_BIKE, MODEL_FORK_LOWER, AT_BODY, FORK_LOWER},
    {GROUP_BIKE, MODEL_SWINGARM, AT_BODY, SWINGARM},
    {GROUP_WHEEL, MODEL_FRONT_WHEEL, AT_BODY, FRONT_WHEEL},
    {GROUP_WHEEL, MODEL_REAR_WHEEL, AT_BODY, REAR_WHEEL},
    {GROUP_RIDER, MODEL_RIDER_BODY, SKINNED, RIDER},
    {GROUP_HELMET, MODEL_RIDER_HEAD, AT_HEAD, RIDER},
    {GROUP_PLATES, MODEL_FRONT_PLATE, AT_BODY, STEERING},
    {GROUP_PLATES, MODEL_SIDE_PLATES, AT_BODY, FRAME},
    {GROUP_PLATES, MODEL_RIDER_PLATE, SKINNED, RIDER},
};

// The model a part draws in this frame (nullptr = left out).
const Model* part_model(const DrawState& d, const Part& p, bool reflective_pass) {
  // hide_rear drops the swingarm and rear wheel from both passes, the lower fork and front wheel
  // only from reflections; head and rider plate appear only when seen from outside.
  switch (p.role) {
    case MODEL_SWINGARM:
    case MODEL_REAR_WHEEL:
      if (d.hide_rear) return nullptr;
      break;
    case MODEL_FORK_LOWER:
    case MODEL_FRONT_WHEEL:
      if (reflective_pass && d.hide_rear) return nullptr;
      break;
    case MODEL_RIDER_BODY: return d.rider_model;
    case MODEL_RIDER_HEAD:
    case MODEL_RIDER_PLATE:
      if (d.mode != RIDER_SEEN_FROM_OUTSIDE) return nullptr;
      break;
    default: break;
  }
  return model_of(d, p.role);
}

void draw_part(const DrawState& d, const Part& p, const Model* m, const ModelTextures* t,
               const float* env) {
  // Skinned parts get only the rider body's position, no rotation, together with the bone poses in
  // model_bones.
  if (p.kind == SKINNED) {
    const float* at = d.body[RIDER].position;
    if (env)
      model_draw_reflective_posed(m, d.eye, at, env, t, &d.model_bones);
    else
      model_draw_posed(m, d.eye, at, t, &d.model_bones);
    return;
  }
  const Place& at = p.kind == AT_HEAD ? d.head : d.body[p.body];
  if (env)
    model_draw_reflective(m, d.eye, at.position, at.rotation, env, t, nullptr);
  else
    model_draw(m, d.eye, at.position, at.rotation, t, nullptr);
}

ModelTextures plates_textures(const BikeAssets* assets) {
  ModelTextures t = {assets->plate_texture, 0, 0};
  if (gl_switches.shaders_on) use_program(PROGRAM_LIT);
  return t;
}

void opaque_pass(const DrawState& d) {
  // Sets up lit, blended, modulated texturing with alpha bike_draw_opacity; bound_group starts at
  // -1 so the first drawn part always binds its textures.
  glEnable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  const float material[4] = {1, 1, 1, bike_draw_opacity};
  glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, material);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  int32_t bound_group = -1;
  ModelTextures t = {};
  for (const Part& p : PARTS) {
    const Model* m = part_model(d, p, false);
    if (!m) continue;
    if (p.group != bound_group) {
      t = p.group == GROUP_PLATES ? plates_textures(d.assets)
                                  : bind_surface_maps(d.assets->groups[p.group]);
      bound_group = p.group;
    }
    draw_part(d, p, m, &t, nullptr);
  }
}

void reflective_pass(const DrawState& d) {
  // Skipped when the track has no sky environment texture or reflections are off.
  uint32_t sky = track.lighting.sky_env;
  if (!sky || !derived.reflections) return;
  // An identity matrix is passed as env for every reflective part.
  const float world[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool started = false;
  int32_t bound_group = -1;
  ModelTextures t = {};
  for (const Part& p : PARTS) {
    const Model* m = part_model(d, p, true);
    if (!m || !m->reflective) continue;
    // GL state changes only once a reflective model is found, so a bike without one leaves the
    // opaque pass's state untouched.
    if (!started) {
      glDisable(GL_LIGHTING);
      // Additive blending adds the sky's reflection on top of the opaque pass.
      glBlendFunc(GL_ONE, GL_ONE);
      if (gl_switches.shaders_on && gl_info.multitexture) {
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
      }
      started = true;
    }
    if (p.group != bound_group) {
      uint32_t normal = p.group == GROUP_PLATES ? 0 : d.assets->groups[p.group].normal_map;
      t = bind_reflection_map(sky, normal);
      bound_group = p.group;
    }
    draw_part(d, p, m, &t, world);
  }
}

}  // namespace

// Unloads the plate texture before zeroing, which also forgets the bike, so the next update
// reloads everything.
void bike_assets_clear(BikeAssets* assets) {
  texture_unload(assets->plate_texture, assets->plate_memory);
  memset(assets, 0, sizeof *assets);
}

// A null bike clears the record; otherwise assets are reloaded only when assets_current fails.
void bike_assets_update(BikeAssets* assets, const Bike* bike) {
  if (!bike) {
    bike_assets_clear(assets);
    return;
  }
  if (!assets_current(assets, bike)) load_assets(assets, bike);
}

void bike_assets_session_start() {
  for (int32_t s = 0; s < MAX_BIKES; s++)
    bike_assets_update(&bike_slot_assets[s], program.slots[s].bike);
}

void bike_draw(const Bike* bike, const BikeAssets* assets, int32_t rider_mode, const float eye[3]) {
  if (!bike || !assets) return;
  DrawState d = {};
  d.bike = bike;
  d.assets = assets;
  d.mode = rider_mode;
  d.eye = eye;
  // Rear parts are hidden in both first-person modes unless a crash is counting down.
  d.hide_rear = rider_mode != RIDER_SEEN_FROM_OUTSIDE && bike->crash_countdown == 0;
  for (int32_t b = 0; b < BIKE_BODY_COUNT; b++) d.body[b] = place_of(body_frame(bike, b));
  // The rider leaned back off the handlebar: drawn so, the body untouched.
  RiderPoseInput pose = rider_pose_input(bike);
  d.body[RIDER] = place_of(pose.rider);
  // Bones and rider_model are set only when the rider may be drawn; in RIDER_FIRST_PERSON_HIDDEN
  // rider_model stays null, so the skinned body is left out.
  if (rider_mode != RIDER_FIRST_PERSON_HIDDEN) {
    rider_bones_from(&bike->info, pose, &d.bones);
    d.model_bones = {RIDER_BONE_COUNT, d.bones.centres, d.bones.translations, d.bones.rotations};
    const Model* body = assets->models[MODEL_RIDER_BODY];
    const Model* first_person = assets->models[MODEL_RIDER_BODY_FP];
    // The first-person body replaces the normal one only in RIDER_FIRST_PERSON_SHOWN and only when
    // it loaded.
    if (body)
      d.rider_model = rider_mode == RIDER_FIRST_PERSON_SHOWN && first_person ? first_person : body;
  }
  if (rider_mode == RIDER_SEEN_FROM_OUTSIDE && assets->models[MODEL_RIDER_HEAD]) {
    double position[3], rotation[9];
    // The head's frame uses the rider body's linear velocity along with its pose.
    const dReal* v = dBodyGetLinearVel(bike->body[RIDER]);
    const double velocity[3] = {v[0], v[1], v[2]};
    head_frame_from(&bike->info, pose.rider, velocity, position, rotation);
    BodyFrame head;
    memcpy(head.position, position, sizeof position);
    memcpy(head.rotation, rotation, sizeof rotation);
    d.head = place_of(head);
  }

  // Opaque parts come first so the additive reflections land on top of them.
  opaque_pass(d);
  reflective_pass(d);

  // Leaves units 1 and 2 unbound, the fixed program, standard blending and white colour for
  // whatever draws next.
  if (gl_switches.shaders_on) {
    if (gl_info.multitexture) {
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
      glActiveTexture(GL_TEXTURE2);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
      glActiveTexture(GL_TEXTURE0);
    }
    use_program(PROGRAM_FIXED);
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glColor4f(1, 1, 1, 1);
  // A ghost's faded material does not outlive it.
  const float opaque[4] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, opaque);
}
