// A real GL context inside the test process: an Xvfb of the test's own with
// Mesa's software GL, SDL's video pointed at it, a small shown window with a
// compatibility context (GL 2.1 or later), current on the test's thread.
//
// Derive a fixture from GlTest: one context serves the whole test program
// (opened by the first suite, kept until exit), each test is skipped when no
// Xvfb is installed, and gl_detect has filled gl_info. Drawing goes to the window's back buffer
// (GL_TEST_SIZE square).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int GL_TEST_SIZE = 64;

// For fixtures that derive from another base: opens the shared context when
// needed and makes it current. False with why set when there is none; *skip
// then tells whether that is because no Xvfb is installed.
bool gl_test_context_enter(bool* skip, std::string* why);

struct GlTest : testing::Test {
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The back buffer as RGBA rows bottom to top (GL's order).
  static std::vector<uint8_t> read_pixels();
  // One back-buffer pixel (x, y from the bottom left) as RGBA.
  static void pixel(int x, int y, uint8_t rgba[4]);
  // With RT_GL_TEST_SHOTS naming a folder, the back buffer is written there
  // as "<name>.png" to be looked at.
  static void save_frame(const char* name);
  // Any GL error since the last call (0 = none).
  static uint32_t gl_error();
};
