// Tests of the shipped game data: the build's generated folder as the game
// data, an empty home of the test's own, and no files, textures or shapes
// left over from another test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "render/texture.h"
#include "tests/test_helpers.h"
#include "track/shape.h"

class ShippedGameData : public ::testing::Test {
 protected:
  TempDir root;
  ScopedEnv env_xdg{"XDG_DATA_HOME", (root.path + "/xdg").c_str()};
  ScopedEnv env_rt{"RT_HOME", RT_BINARY_DIR};
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

 private:
  static void clear() {
    textures_purge(true);
    shape_cache_free();
    file_list_free();
  }
};
