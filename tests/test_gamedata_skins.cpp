// The generated skins: every texture name the catalogue and the robot
// roster use exists in the texture archive, every variant the skin lists
// offer loads, the bike pictures are painted in their maker's colour family
// and carry number plate colours whose background matches the painted
// number panels.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/files.h"
#include "game/roster.h"
#include "physics/catalogue.h"
#include "render/image.h"
#include "render/texture.h"
#include "tests/gamedata_fixture.h"
#include "tests/test_helpers.h"
#include "tools/datagen.h"
#include "tools/datagen_atlas.h"

namespace {

const std::string BIN = RT_BINARY_DIR;

using GameDataSkins = ShippedGameData;

// A skin picture: loads as a texture, reads as a 256x256 RGB image, comes
// from the texture archive.
void expect_skin(const std::string& name) {
  SCOPED_TRACE(name);
  Image img = {};
  ASSERT_TRUE(image_read(name.c_str(), &img)) << image_last_error();
  EXPECT_EQ(img.width, DG_SKIN_SIZE);
  EXPECT_EQ(img.height, DG_SKIN_SIZE);
  EXPECT_EQ(img.channels, 3);
  image_free(&img);
  EXPECT_NE(texture_load(name.c_str()), 0u);
  const FileEntry* e = file_list_find(dg_file(name.c_str()));
  ASSERT_NE(e, nullptr);
  EXPECT_NE(strstr(e->path, "textures.saf"), nullptr) << e->path;
}

// Mean colour of a region's middle.
void region_colour(const Image& img, UvRect r, double out[3]) {
  UvRect in = uv_inner(r);
  int n = 0;
  out[0] = out[1] = out[2] = 0;
  for (int y = (int)(in.v0 * img.height); y < (int)(in.v1 * img.height); y++)
    for (int x = (int)(in.u0 * img.width); x < (int)(in.u1 * img.width); x++, n++)
      for (int k = 0; k < 3; k++) out[k] += img.pixels[(y * img.width + x) * 3 + k];
  for (int k = 0; k < 3; k++) out[k] /= n;
}

std::string base_of(const BikeInfo* b) {
  char base[64];
  EXPECT_TRUE(bike_model_base(b, base, sizeof base));
  return base;
}

}  // namespace

TEST_F(GameDataSkins, EveryTextureTheCatalogueAndRosterNameExists) {
  std::set<std::string> names;
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    const BikeInfo* b = &bike_catalogue[i];
    for (const char* t : {b->default_bike_texture, b->default_wheel_texture,
                          b->default_head_texture, b->default_rider_texture})
      names.insert(t);
  }
  for (int i = 0; i < ROSTER_COUNT; i++) {
    const RosterEntry* r = roster_entry(i);
    for (const char* t : {r->rider_texture, r->helmet_texture, r->bike_texture, r->wheel_texture})
      if (t) names.insert(t);
  }
  EXPECT_GT(names.size(), 40u);
  for (const std::string& n : names) expect_skin(n);
}

// Every list a skin menu offers: riding gear, helmets, wheels and the
// graphics of each model base. Maps are not offered as skins.
TEST_F(GameDataSkins, EveryListedVariantLoads) {
  std::set<std::string> prefixes = {"rider_body-", "rider_head-", "wheels-"};
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) prefixes.insert(base_of(&bike_catalogue[i]) + "-");
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    const char** names = nullptr;
    const char** labels = nullptr;
    int count = texture_variants(prefix.c_str(), &names, &labels);
    ASSERT_GE(count, 3);  // "default", alt1, alt2
    EXPECT_STREQ(labels[0], "default");
    std::set<std::string> seen;
    for (int k = 1; k < count; k++) {
      seen.insert(labels[k]);
      EXPECT_EQ(strstr(names[k], "_spec"), nullptr);
      EXPECT_EQ(strstr(names[k], "_norm"), nullptr);
      expect_skin(names[k]);
    }
    EXPECT_TRUE(seen.count("alt1"));
    EXPECT_TRUE(seen.count("alt2"));
    texture_variants_free(names, labels, count);
  }
}

// The maker's colour family by model base, seen in the plain plastic of the
// default picture.
TEST_F(GameDataSkins, BikePicturesWearTheirMakersColours) {
  struct Family {
    const char* prefix;
    bool (*test)(const double c[3]);
  };
  const Family families[] = {
      {"cr", [](const double c[3]) { return c[0] > 150 && c[1] < 80 && c[2] < 80; }},
      {"kx", [](const double c[3]) { return c[1] > 140 && c[0] < 140 && c[2] < 80; }},
      {"rm", [](const double c[3]) { return c[0] > 200 && c[1] > 160 && c[2] < 80; }},
      {"yz", [](const double c[3]) { return c[2] > 150 && c[0] < 80; }},
      {"sx", [](const double c[3]) { return c[0] > 200 && c[1] > 60 && c[1] < 150 && c[2] < 60; }},
  };
  int checked = 0;
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    const BikeInfo* b = &bike_catalogue[i];
    std::string base = base_of(b);
    SCOPED_TRACE(base);
    const Family* f = nullptr;
    for (const Family& fam : families)
      if (base.find("sx") != std::string::npos ? !strcmp(fam.prefix, "sx")
                                               : base.rfind(fam.prefix, 0) == 0)
        f = &fam;
    ASSERT_NE(f, nullptr);
    Image img = {};
    ASSERT_TRUE(image_read(b->default_bike_texture, &img));
    double c[3];
    region_colour(img, BT_PLASTIC, c);
    if (!strcmp(dg_file(b->default_bike_texture), (base + ".png").c_str())) {
      EXPECT_TRUE(f->test(c)) << c[0] << "," << c[1] << "," << c[2];
      checked++;
    }
    image_free(&img);
  }
  EXPECT_GT(checked, 50);
}

// Plate colours from the comment: readable (digits far from the background)
// and the background the colour of the painted side and front panels.
TEST_F(GameDataSkins, PlateColoursMatchThePaintedNumberPanels) {
  std::set<std::string> names;
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    std::string t = dg_file(bike_catalogue[i].default_bike_texture);
    t = t.substr(0, t.size() - 4);
    for (const char* look : {"", "-alt1", "-alt2"}) names.insert("@" + t + look + ".png");
  }
  std::set<std::string> combos;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    uint32_t id = texture_load(n.c_str());
    ASSERT_NE(id, 0u);
    ASSERT_NE(strstr(texture_info(id), "[numberbackground:"), nullptr);
    ASSERT_NE(strstr(texture_info(id), "[numberforeground:"), nullptr);
    PlateColours pc = plate_colours_for_texture(id);
    int diff = 0;
    for (int k = 0; k < 3; k++) diff += std::abs(pc.background[k] - pc.foreground[k]);
    EXPECT_GT(diff, 250);
    Image img = {};
    ASSERT_TRUE(image_read(n.c_str(), &img));
    for (UvRect panel : {BT_SIDE_PANEL, BT_FRONT_PLATE}) {
      double c[3];
      region_colour(img, panel, c);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], pc.background[k], 2.0) << k;
    }
    image_free(&img);
    char key[32];
    snprintf(key, sizeof key, "%d,%d,%d/%d,%d,%d", pc.background[0], pc.background[1],
             pc.background[2], pc.foreground[0], pc.foreground[1], pc.foreground[2]);
    combos.insert(key);
  }
  EXPECT_GE(combos.size(), 5u);  // not one plate for every bike
}

// The maps the renderer pairs with the default pictures.
TEST_F(GameDataSkins, SurfaceMapsExistBesideTheirPictures) {
  for (int i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    std::string t = dg_file(bike_catalogue[i].default_bike_texture);
    expect_skin("@" + t.substr(0, t.size() - 4) + "_spec.png");
  }
  expect_skin("@wheels_norm.png");
  // The normal map is mostly flat (pointing out of the surface).
  Image img = {};
  ASSERT_TRUE(image_read("@wheels_norm.png", &img));
  int flat = 0;
  for (int i = 0; i < img.width * img.height; i++) flat += img.pixels[i * 3 + 2] == 255;
  EXPECT_GT(flat, img.width * img.height / 2);
  image_free(&img);
}
