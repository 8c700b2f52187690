// The skin choice lists. Each list's options are the pictures' asset names
// ("@rider_body-red.png"), after an empty first option for the default look.
#include "game/skins.h"

#include <cstdio>

#include "core/config.h"
#include "core/mem.h"
#include "physics/catalogue.h"
#include "render/texture.h"

namespace {

struct SkinList {
  const char** names;    // from texture_variants: names[0] is nullptr
  const char** labels;   // labels[0] is "default"
  const char** options;  // what the setting chooses from: "" then the names
  int32_t count;
};

enum SkinKind { SKIN_RIDER, SKIN_HELMET, SKIN_BIKE, SKIN_WHEEL, SKIN_KIND_COUNT };

SkinList skin_lists[SKIN_KIND_COUNT];

ChoiceSetting* skin_setting(int32_t kind) {
  switch (kind) {
    case SKIN_RIDER: return &settings.rider_texture;
    case SKIN_HELMET: return &settings.head_texture;
    case SKIN_BIKE: return &settings.bike_texture;
    default: return &settings.wheel_texture;
  }
}

void list_free(SkinList& list) {
  if (list.names) texture_variants_free(list.names, list.labels, list.count);
  mem_free(list.options);
  list = SkinList{};
}

void list_build(int32_t kind, const char* prefix) {
  SkinList& list = skin_lists[kind];
  SkinList old = list;
  list = SkinList{};
  list.count = texture_variants(prefix, &list.names, &list.labels);
  list.options =
      (const char**)mem_alloc(sizeof(const char*) * (size_t)(list.count > 0 ? list.count : 1));
  if (!list.options) fatal_out_of_memory();
  list.options[0] = "";
  for (int32_t i = 1; i < list.count; i++) list.options[i] = list.names[i];
  // The setting moves to the new list before the old one goes.
  choice_set_options(skin_setting(kind), list.options, list.count > 0 ? list.count : 1);
  list_free(old);
}

// Bike graphics: the pictures whose names start with the bike's model base
// (the asset name of its models, "450sxfv2016" for "450sxf(2016)") and "-".
void bike_list_build(const char* bike) {
  char base[80], prefix[96];
  const BikeInfo* info = find_bike_info(bike);
  if (!info || !bike_model_base(info, base, sizeof base))
    snprintf(base, sizeof base, "%s", bike ? bike : "");
  snprintf(prefix, sizeof prefix, "%s-", base);
  list_build(SKIN_BIKE, prefix);
}

}  // namespace

void skin_lists_build() {
  list_build(SKIN_RIDER, "rider_body-");
  list_build(SKIN_HELMET, "rider_head-");
  bike_list_build(choice_text(&settings.bike));
  list_build(SKIN_WHEEL, "wheels-");
  config_set_bike_hook(bike_list_build);
}

void skin_lists_free() {
  config_set_bike_hook(nullptr);
  for (int32_t kind = 0; kind < SKIN_KIND_COUNT; kind++) {
    choice_set_options(skin_setting(kind), nullptr, 0);
    list_free(skin_lists[kind]);
  }
}
