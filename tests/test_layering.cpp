// The folder layering: each folder includes only itself and the folders
// below it; core/ and platform/ are the floor and include nothing above.
// The order is the one docs/architecture.md lists.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_helpers.h"

namespace {

// Bottom to top: the floor (0), then one layer each. A folder may include its
// own folder, the floor and every folder of a lower layer.
struct Layer {
  const char* folder;
  int level;
};
// render/scene/ (terrain, scene and cameras, HUD, bikes on screen) draws what
// the track, physics and race hold, so it sits above them while the rest of
// render/ (GL set-up, shaders, images, textures, models) stays low.
const Layer LAYERS[] = {{"platform", 0},     {"core", 0},  {"render", 1},    {"track", 2},
                        {"physics", 3},      {"race", 4},  {"autopilot", 5}, {"net", 6},
                        {"render/scene", 7}, {"sound", 8}, {"ui", 9},        {"editor", 10},
                        {"game", 11}};

// -1: not a program folder (tests/, tools/, system headers).
// A subfolder that is not a layer of its own belongs to its top folder's.
int level_of(const std::string& folder) {
  for (const Layer& l : LAYERS)
    if (folder == l.folder) return l.level;
  size_t slash = folder.find('/');
  return slash == std::string::npos ? -1 : level_of(folder.substr(0, slash));
}

bool allowed(const std::string& from, const std::string& to) {
  int a = level_of(from), b = level_of(to);
  return from == to || b < 0 || b < a || (a == 0 && b == 0);
}

void check_file(const std::string& dir, const std::string& folder, const std::string& name,
                std::vector<std::string>& out) {
  std::ifstream in(dir + "/" + name);
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, 10, "#include \"") != 0) continue;
    size_t start = p + 10, end = line.find('"', start);
    if (end == std::string::npos) continue;
    size_t slash = line.rfind('/', end);
    if (slash == std::string::npos || slash < start) continue;
    std::string target = line.substr(start, slash - start);
    if (!allowed(folder, target))
      out.push_back(folder + "/" + name + ":" + std::to_string(number) + ": " + folder +
                    "/ includes " + target + "/");
  }
}

// Every include of a folder from above it under root, as
// "folder/file:line: folder/ includes other/".
std::vector<std::string> layering_violations(const std::string& root) {
  std::vector<std::string> out;
  for (const Layer& l : LAYERS) {
    std::string dir_path = root + "/" + l.folder;
    DIR* dir = opendir(dir_path.c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      size_t dot = name.rfind('.');
      std::string ext = dot == std::string::npos ? "" : name.substr(dot);
      if (ext == ".h" || ext == ".cpp") check_file(dir_path, l.folder, name, out);
    }
    closedir(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Layering, SourceTreeIncludesOnlyFoldersBelow) {
  std::vector<std::string> v = layering_violations(RT_SOURCE_DIR);
  std::string all;
  for (const std::string& s : v) all += s + "\n";
  EXPECT_TRUE(v.empty()) << all;
}

// The check itself, on a small tree: allowed includes pass, includes from
// above are reported with file and line.
TEST(Layering, CheckReportsIncludesFromAbove) {
  TempDir root;
  struct FileCase {
    const char* path;
    const char* text;
  };
  const FileCase files[] = {
      {"core/a.cpp", "#include \"core/b.h\"\n#include \"platform/log.h\"\n#include <cstdio>\n"},
      {"core/b.h", "#pragma once\n#include \"game/main_loop.h\"\n"},
      {"platform/p.cpp", "#include \"core/mem.h\"\n  #include \"render/image.h\"\n"},
      {"track/t.cpp", "#include \"render/texture.h\"\n#include \"physics/bike.h\"\n"},
      {"game/g.cpp", "#include \"ui/controls.h\"\n#include \"tests/x.h\"\n"},
      {"ui/notes.txt", "#include \"game/session.h\"\n"},
      {"render/r.cpp", "#include \"render/texture.h\"\n#include \"render/scene/scene.h\"\n"},
      {"render/scene/s.cpp",
       "#include \"race/race.h\"\n#include \"render/model.h\"\n#include \"ui/menu.h\"\n"},
  };
  for (const FileCase& f : files) write_file(root.path + "/" + f.path, f.text);
  std::vector<std::string> v = layering_violations(root.path);
  const std::vector<std::string> expected = {
      "core/b.h:2: core/ includes game/",
      "platform/p.cpp:2: platform/ includes render/",
      "render/r.cpp:2: render/ includes render/scene/",
      "render/scene/s.cpp:3: render/scene/ includes ui/",
      "track/t.cpp:2: track/ includes physics/",
  };
  EXPECT_EQ(v, expected);
}
