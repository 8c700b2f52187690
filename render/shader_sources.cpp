// The GLSL sources of the seven programs. Shared pieces are string literals
// joined at compile time: skinning for the model programs, the light terms,
// normal mapping, the polar environment map and exponential fog.
//
// Texture coordinate sets: 0 the picture (and its normal and specular maps),
// 1 the tangent, 2 the four bone weights, 3 the four bone indexes.
#include "render/shader_sources.h"

namespace {

// HEADER comes first in every program's source. MAX_BONE sizes bone_c, bone_t and bone_r in
// SKIN_VS, so bone indexes from coordinate set 3 must be 0..9. add_bone rounds index + 0.5 down,
// so both 2.0 and 1.9999 pick bone 2.
#define HEADER "#define MAX_BONE 10\n"

// ---------------------------------------------------------------- vertex stages

// Skinned position, normal and tangent; the eye-space position is the viewer
// vector. With nbones = 0 the vertex is transformed as it is.
#define SKIN_VS                                                             \
  "uniform int nbones;\n"                                                   \
  "uniform vec3 bone_c[MAX_BONE];\n"                                        \
  "uniform vec3 bone_t[MAX_BONE];\n"                                        \
  "uniform mat3 bone_r[MAX_BONE];\n"                                        \
  "varying vec3 normal;\n"                                                  \
  "varying vec3 viewer;\n"                                                  \
  "varying vec2 uv;\n"                                                      \
  "vec3 skin_pos;\n"                                                        \
  "vec3 skin_nrm;\n"                                                        \
  "vec3 skin_tan;\n"                                                        \
  "void add_bone(float index, float weight) {\n"                            \
  "  int b = int(index + 0.5);\n"                                           \
  "  mat3 r = bone_r[b];\n"                                                 \
  "  skin_pos += weight * (r * (gl_Vertex.xyz - bone_c[b]) + bone_t[b]);\n" \
  "  skin_nrm += weight * (r * gl_Normal);\n"                               \
  "  skin_tan += weight * (r * gl_MultiTexCoord1.xyz);\n"                   \
  "}\n"                                                                     \
  "void skin() {\n"                                                         \
  "  vec4 v = gl_Vertex;\n"                                                 \
  "  skin_nrm = gl_Normal;\n"                                               \
  "  skin_tan = gl_MultiTexCoord1.xyz;\n"                                   \
  "  if (nbones > 0) {\n"                                                   \
  "    skin_pos = vec3(0.0);\n"                                             \
  "    skin_nrm = vec3(0.0);\n"                                             \
  "    skin_tan = vec3(0.0);\n"                                             \
  "    add_bone(gl_MultiTexCoord3.x, gl_MultiTexCoord2.x);\n"               \
  "    add_bone(gl_MultiTexCoord3.y, gl_MultiTexCoord2.y);\n"               \
  "    add_bone(gl_MultiTexCoord3.z, gl_MultiTexCoord2.z);\n"               \
  "    add_bone(gl_MultiTexCoord3.w, gl_MultiTexCoord2.w);\n"               \
  "    v = vec4(skin_pos, 1.0);\n"                                          \
  "  }\n"                                                                   \
  "  gl_Position = gl_ModelViewProjectionMatrix * v;\n"                     \
  "  viewer = (gl_ModelViewMatrix * v).xyz;\n"                              \
  "  normal = gl_NormalMatrix * skin_nrm;\n"                                \
  "  uv = gl_MultiTexCoord0.xy;\n"                                          \
  "}\n"

// The tangent varying is written by the normal-mapped vertex stages and read by NORMAL_MAP_FS.
// GLSL links a varying by its name, so the declarations must agree.
#define TANGENT_VS "varying vec3 tangent;\n"

// With nbones > 0, the position is the sum over the four bones of w·(R·(v − c) + t). The weights
// come from set 2 and are used as given, so weights that sum to 1 keep the vertex at full scale.
// Normal and tangent take the same weighted rotations.
const char LIT_VS[] = HEADER SKIN_VS "void main() { skin(); }\n";
// The vertex colour is passed on because env_colour multiplies the environment sample by gl_Color.
const char ENV_VS[] = HEADER SKIN_VS "void main() { skin(); gl_FrontColor = gl_Color; }\n";
// The skinned tangent is carried into eye space by the same normal matrix as the normal, so
// NORMAL_MAP_FS can build its frame in one space.
const char NORM_LIT_VS[] =
    HEADER SKIN_VS TANGENT_VS "void main() { skin(); tangent = gl_NormalMatrix * skin_tan; }\n";
const char NORM_ENV_VS[] = HEADER SKIN_VS TANGENT_VS
    "void main() {\n"
    "  skin();\n"
    "  tangent = gl_NormalMatrix * skin_tan;\n"
    "  gl_FrontColor = gl_Color;\n"
    "}\n";

// Not skinned. base_uv is texture matrix 1 applied to the position, followed by a divide by w, so
// the caller sets that matrix to map ground positions onto the base texture. The paired fragment
// stage caps the horizontal normal length at 126/128. This keeps the y rebuilt by TERRAIN_FS at
// least sqrt(1 − (126/128)²) ≈ 0.18.
const char TERRAIN_NORMALS_VS[] = HEADER
    "varying vec2 uv;\n"
    "varying vec2 base_uv;\n"
    "void main() {\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "  uv = gl_MultiTexCoord0.xy;\n"
    "  vec4 b = gl_TextureMatrix[1] * gl_Vertex;\n"
    "  base_uv = b.xy / b.w;\n"
    "}\n";

// Has no normal varying, because TERRAIN_FS takes the normal from nmap and rebuilds y as sqrt(1 −
// x² − z²). There, light_ambient(0.0) leaves out the global ambient, and both diffuse and specular
// are scaled by the map's green, the lit fraction.
const char TERRAIN_VS[] = HEADER
    "varying vec3 viewer;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "  viewer = (gl_ModelViewMatrix * gl_Vertex).xyz;\n"
    "  uv = gl_MultiTexCoord0.xy;\n"
    "}\n";

// ---------------------------------------------------------------- fragment pieces

#define MODEL_FS           \
  "varying vec3 normal;\n" \
  "varying vec3 viewer;\n" \
  "varying vec2 uv;\n"     \
  "uniform sampler2D tex;\n"

// ndl and rdl against light 0's direction, both 0 on the side away from it.
#define LIGHT_FS                                                                                  \
  "float ndl;\n"                                                                                  \
  "float rdl;\n"                                                                                  \
  "void light_terms(vec3 n) {\n"                                                                  \
  "  vec3 l = normalize(gl_LightSource[0].position.xyz);\n"                                       \
  "  ndl = dot(n, l);\n"                                                                          \
  "  rdl = max(dot(reflect(normalize(viewer), n), l), 0.0);\n"                                    \
  "  if (ndl < 0.0) {\n"                                                                          \
  "    ndl = 0.0;\n"                                                                              \
  "    rdl = 0.0;\n"                                                                              \
  "  }\n"                                                                                         \
  "}\n"                                                                                           \
  "float spec_power(float r, float e) { return r > 0.0 ? pow(r, e) : 0.0; }\n"                    \
  "vec4 light_diffuse() { return gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse; }\n"       \
  "vec4 light_ambient(float model) {\n"                                                           \
  "  vec4 a = gl_FrontMaterial.ambient * gl_LightSource[0].ambient +\n"                           \
  "           model * gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"                        \
  "  a.a = min(a.a, 1.0);\n"                                                                      \
  "  return a;\n"                                                                                 \
  "}\n"                                                                                           \
  "vec3 material_specular(float e) {\n"                                                           \
  "  return (gl_FrontMaterial.specular * gl_LightSource[0].specular).rgb * spec_power(rdl, e);\n" \
  "}\n"

// e^(-density z) as a power of 2, z the fragment's depth / w.
#define FOG_FS                                                                     \
  "vec4 fogged(vec4 c) {\n"                                                        \
  "  float z = gl_FragCoord.z / gl_FragCoord.w;\n"                                 \
  "  float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);\n" \
  "  return vec4(mix(gl_Fog.color.rgb, c.rgb, f), c.a);\n"                         \
  "}\n"

// The normal map's sample carried into eye space by the per-pixel tangent frame.
#define NORMAL_MAP_FS                                      \
  "varying vec3 tangent;\n"                                \
  "uniform sampler2D nmap;\n"                              \
  "vec3 mapped_normal() {\n"                               \
  "  vec3 n = normalize(normal);\n"                        \
  "  vec3 t = normalize(tangent - n * dot(n, tangent));\n" \
  "  vec3 b = cross(n, t);\n"                              \
  "  vec3 s = texture2D(nmap, uv).rgb * 2.0 - 1.0;\n"      \
  "  return normalize(s.x * t + s.y * b + s.z * n);\n"     \
  "}\n"

// The reflected view vector turned by envmat, read from a polar map centred
// on straight up, times the vertex colour.
#define ENV_FS                                                               \
  "uniform mat3 envmat;\n"                                                   \
  "vec4 env_colour(vec3 n) {\n"                                              \
  "  vec3 v = normalize(envmat * reflect(normalize(viewer), n));\n"          \
  "  float h = length(v.xz);\n"                                              \
  "  vec2 d = h > 0.0 ? v.xz / h : vec2(0.0);\n"                             \
  "  vec2 st = 0.5 + d * acos(clamp(v.y, -1.0, 1.0)) / 6.283185307179586;\n" \
  "  return texture2D(tex, st) * gl_Color;\n"                                \
  "}\n"

// Ambient with model 1.0 includes the global ambient. Diffuse is scaled by ndl, and both are
// multiplied by the texture. Specular is added afterwards, so it is not tinted by the picture.
// light_terms zeroes rdl on the far side, so no highlight shows there, and spec_power avoids pow
// with base 0. In fogged, 1.4426950408889634 is log2 e, so exp2 yields e^(−density·z). At z = 0
// the colour is kept, and deeper fragments mix toward the fog colour, with alpha unchanged.
const char LIT_FS[] = HEADER MODEL_FS LIGHT_FS FOG_FS
    "void main() {\n"
    "  light_terms(normalize(normal));\n"
    "  vec4 c = (light_ambient(1.0) + light_diffuse() * ndl) * texture2D(tex, uv);\n"
    "  c.rgb += material_specular(gl_FrontMaterial.shininess);\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

// Neither lit nor fogged. In the polar map, straight up (v.y = 1) reads the centre (0.5, 0.5),
// horizontal reads radius π/2 / 2π = 0.25, and straight down reads the edge at 0.5. A vertical
// vector has h = 0 and is guarded to the centre.
const char ENV_FS_MAIN[] =
    HEADER MODEL_FS ENV_FS "void main() { gl_FragColor = env_colour(normalize(normal)); }\n";

// Same as LIT_FS, except the normal comes from the map. The tangent is first made perpendicular to
// the normal, and the bitangent is their cross product. Each texel channel maps 0..1 to −1..1, so
// (0.5, 0.5, 1) returns the interpolated normal unchanged.
const char NORM_LIT_FS[] = HEADER MODEL_FS LIGHT_FS FOG_FS NORMAL_MAP_FS
    "void main() {\n"
    "  light_terms(mapped_normal());\n"
    "  vec4 c = (light_ambient(1.0) + light_diffuse() * ndl) * texture2D(tex, uv);\n"
    "  c.rgb += material_specular(gl_FrontMaterial.shininess);\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

// ENV_FS reads tex, so here tex is the environment map, while nmap is still sampled at the model's
// uv.
const char NORM_ENV_FS[] = HEADER MODEL_FS NORMAL_MAP_FS ENV_FS
    "void main() { gl_FragColor = env_colour(mapped_normal()); }\n";

const char NORM_SPEC_LIT_FS[] = HEADER MODEL_FS LIGHT_FS FOG_FS NORMAL_MAP_FS
    "uniform sampler2D smap;\n"
    "void main() {\n"
    "  light_terms(mapped_normal());\n"
    "  vec4 c = (light_ambient(1.0) + light_diffuse() * ndl) * texture2D(tex, uv);\n"
    "  vec4 s = texture2D(smap, uv);\n"
    "  float e = s.a * 128.0 + 0.125;\n"
    "  if (e >= 127.875) e = gl_FrontMaterial.shininess;\n"
    "  c.rgb += s.rgb * gl_LightSource[0].specular.rgb * spec_power(rdl, e);\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

// The ground's per-pixel normal map: the detail normal of "tex" (rgb read as
// x, z, y, x negated), turned in the x-z plane to follow the texture's
// direction on screen, carried by the frame of the base normal of "base";
// green keeps the base's lit fraction.
const char TERRAIN_NORMALS_FS[] = HEADER
    "varying vec2 uv;\n"
    "varying vec2 base_uv;\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D base;\n"
    "void main() {\n"
    "  vec2 d = vec2(dFdx(uv.s), -dFdy(uv.s));\n"
    "  float dl = length(d);\n"
    "  vec2 m = dl > 0.0 ? d / dl : vec2(1.0, 0.0);\n"
    "  vec4 detail = texture2D(tex, uv);\n"
    "  vec3 dn = detail.rbg * 2.0 - 1.0;\n"
    "  dn.x = -dn.x;\n"
    "  dn = vec3(m.x * dn.x - m.y * dn.z, dn.y, m.y * dn.x + m.x * dn.z);\n"
    "  vec4 bs = texture2D(base, base_uv);\n"
    "  float baselen = bs.g;\n"
    "  vec3 bn = vec3(bs.r * 2.0 - 1.0, 0.0, bs.b * 2.0 - 1.0);\n"
    "  bn.y = sqrt(max(1.0 - bn.x * bn.x - bn.z * bn.z, 0.0));\n"
    "  vec3 ax = normalize(vec3(1.0, 0.0, 0.0) - bn * bn.x);\n"
    "  vec3 az = cross(ax, bn);\n"
    "  vec3 n = normalize(dn.x * ax + dn.y * bn + dn.z * az);\n"
    "  float h = length(n.xz);\n"
    "  if (h > 126.0 / 128.0) n = vec3(n.x, 0.0, n.z) * (126.0 / 128.0 / h);\n"
    "  gl_FragColor = vec4((n.x + 1.0) * 0.5, baselen, (n.z + 1.0) * 0.5, detail.a);\n"
    "}\n";

// Ground lighting: the normal from the normal map (y rebuilt), its green the
// lit fraction; the specular map's red the strength and green the exponent.
const char TERRAIN_FS[] = HEADER
    "varying vec3 viewer;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n" LIGHT_FS FOG_FS
    "void main() {\n"
    "  vec4 ns = texture2D(nmap, uv);\n"
    "  float x = ns.r * 2.0 - 1.0;\n"
    "  float z = ns.b * 2.0 - 1.0;\n"
    "  vec3 n = vec3(x, sqrt(max(1.0 - x * x - z * z, 0.0)), z);\n"
    "  float len = ns.g;\n"
    "  light_terms(normalize(gl_NormalMatrix * n));\n"
    "  vec4 c = (light_ambient(0.0) + light_diffuse() * ndl * len) * texture2D(tex, uv);\n"
    "  vec4 s = texture2D(smap, uv);\n"
    "  c.rgb += s.r * gl_LightSource[0].specular.rgb * spec_power(rdl, s.g * 128.0 + 0.125) * "
    "len;\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

// The index is the program slot. Entry 0, "fixed", has no sources.
const ShaderSource SOURCES[8] = {
    {"fixed", nullptr, nullptr},
    {"lit", LIT_VS, LIT_FS},
    {"env", ENV_VS, ENV_FS_MAIN},
    {"norm_lit", NORM_LIT_VS, NORM_LIT_FS},
    {"norm_env", NORM_ENV_VS, NORM_ENV_FS},
    {"norm_spec_lit", NORM_LIT_VS, NORM_SPEC_LIT_FS},
    {"terrain_normals", TERRAIN_NORMALS_VS, TERRAIN_NORMALS_FS},
    {"terrain", TERRAIN_VS, TERRAIN_FS},
};

}  // namespace

const ShaderSource* shader_source(int32_t slot) {
  // Only slots 1..7 return an entry. Slot 0 gives null just as an out-of-range slot does, so the
  // "fixed" entry is never returned.
  return slot >= 1 && slot <= 7 ? &SOURCES[slot] : nullptr;
}
