// The skin choice lists built from the game data's pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "game/skins.h"
#include "physics/catalogue.h"
#include "tests/test_helpers.h"

namespace {

// Uses two temporary directories for game data and user data. SetUp writes 2x2 three-channel
// pictures, 12 bytes each, then rebuilds the file list so they are found, then sets defaults and
// the bike yz250f before building the lists.
struct Skins : testing::Test {
  TempDir data, home;
  ScopedEnv env_rt{"RT_HOME", data.path.c_str()};
  ScopedEnv env_xdg{"XDG_DATA_HOME", home.path.c_str()};
  void SetUp() override {
    for (const char* picture :
         {"rider_body-red.png", "rider_body-blue.png", "rider_head-blue.png", "wheels-gold.png",
          "crf250-team.png", "yz250f-team.png", "rider_body-red_spec.png"})
      write_file(data.file(picture), png_bytes(2, 2, 3, std::vector<uint8_t>(12, 200)));
    file_list_free();
    settings_init_defaults();
    setup_key_set("bike", "yz250f");
    skin_lists_build();
  }
  void TearDown() override {
    skin_lists_free();
    file_list_free();
  }
  // Copies a choice's option strings so whole lists can be compared.
  static std::vector<std::string> options(const ChoiceSetting& s) {
    return std::vector<std::string>(s.options, s.options + s.count);
  }
};

}  // namespace

TEST_F(Skins, ListsHoldTheDefaultThenThePictures) {
  std::vector<std::string> rider = options(settings.rider_texture);
  // Sorted from index 1 because the order of the pictures is not checked, while the default stays
  // first. The "_spec" picture does not appear in the list.
  std::sort(rider.begin() + 1, rider.end());
  EXPECT_EQ(rider, (std::vector<std::string>{"", "@rider_body-blue.png", "@rider_body-red.png"}));
  EXPECT_EQ(options(settings.head_texture), (std::vector<std::string>{"", "@rider_head-blue.png"}));
  // The crf250 picture is left out while the bike is yz250f.
  EXPECT_EQ(options(settings.bike_texture), (std::vector<std::string>{"", "@yz250f-team.png"}));
  EXPECT_EQ(options(settings.wheel_texture), (std::vector<std::string>{"", "@wheels-gold.png"}));
  EXPECT_STREQ(choice_text(&settings.rider_texture), "");  // the catalogue's own look
}

TEST_F(Skins, ChangingTheBikeRebuildsItsGraphicsAndStartsAtTheDefault) {
  ASSERT_TRUE(setup_key_set("bike_texture", "@yz250f-team.png"));
  EXPECT_STREQ(choice_text(&settings.bike_texture), "@yz250f-team.png");
  // Switching the bike replaces the bike list and resets its choice to the default.
  setup_key_set("bike", "crf250");
  EXPECT_EQ(options(settings.bike_texture), (std::vector<std::string>{"", "@crf250-team.png"}));
  EXPECT_STREQ(choice_text(&settings.bike_texture), "");
}

TEST_F(Skins, UnknownStoredValuesAreKeptUntilAnOptionIsChosen) {
  // A value not in the list is stored and reported as is.
  setup_key_set("head_texture", "@rider_head-mine.png");
  EXPECT_STREQ(choice_text(&settings.head_texture), "@rider_head-mine.png");
  // Rebuilding the lists keeps it; choosing an option replaces it.
  skin_lists_build();
  EXPECT_STREQ(choice_text(&settings.head_texture), "@rider_head-mine.png");
  choice_select(&settings.head_texture, 1);
  EXPECT_STREQ(choice_text(&settings.head_texture), "@rider_head-blue.png");
  // An overlong value is not kept; a fixed-list choice never keeps one.
  setup_key_set("head_texture", std::string(200, 'h').c_str());
  EXPECT_STREQ(choice_text(&settings.head_texture), "@rider_head-blue.png");
  std::string arcade = choice_text(&settings.arcade);
  // The arcade choice has a fixed list, so an unknown value returns false and changes nothing.
  EXPECT_FALSE(choice_set(&settings.arcade, "Sometimes"));
  EXPECT_EQ(choice_text(&settings.arcade), arcade);
}

// The shipped game data: every bike's graphics list holds its alternative
// looks, named by the bike's model base.
TEST(SkinsGameData, EveryBikeHasItsAlternativeLooks) {
  // Reads the built game data instead of a fixture, so the file list and skin lists are freed at
  // the end of the test.
  ScopedEnv env_rt("RT_HOME", RT_BINARY_DIR);
  file_list_free();
  settings_init_defaults();
  skin_lists_build();
  for (int32_t i = 0; i < BIKE_CATALOGUE_COUNT; i++) {
    setup_key_set("bike", bike_catalogue[i].name);
    std::vector<std::string> looks(settings.bike_texture.options,
                                   settings.bike_texture.options + settings.bike_texture.count);
    // The default plus at least two looks.
    EXPECT_GE(looks.size(), 3u) << bike_catalogue[i].name;
    char base[80];
    ASSERT_TRUE(bike_model_base(&bike_catalogue[i], base, sizeof base));
    // Index 0, the default, is skipped; every look's name contains the model base followed by "-".
    for (size_t k = 1; k < looks.size(); k++)
      EXPECT_NE(looks[k].find(std::string(base) + "-"), std::string::npos) << looks[k];
  }
  EXPECT_GE(settings.rider_texture.count, 3);
  EXPECT_GE(settings.head_texture.count, 3);
  EXPECT_GE(settings.wheel_texture.count, 3);
  skin_lists_free();
  file_list_free();
}
