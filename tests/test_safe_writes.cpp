// Files written from scratch take their name only when they were written
// whole: a write that fails halfway (here a real one: the process's file
// size limit, as a full disk would) leaves the old file as it was, removes
// the partial one and says so.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include "core/config.h"
#include "core/files.h"
#include "tests/heightfield_fixture.h"

namespace {

// Writes past `bytes` into any file fail (EFBIG) while this lives.
struct FileSizeLimit {
  rlimit old = {};
  void (*old_handler)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
  }
};

struct SafeWrites : HeightFieldTest {
  TempDir home_root, data_root;
  ScopedEnv xdg{"XDG_DATA_HOME", home_root.path.c_str()};
  ScopedEnv rt_home{"RT_HOME", data_root.path.c_str()};
  void SetUp() override {
    HeightFieldTest::SetUp();
    file_list_free();
    settings_init_defaults();
  }
  void TearDown() override {
    file_list_free();
    settings_init_defaults();
    HeightFieldTest::TearDown();
  }
  std::string home(const std::string& name) const { return home_root.path + "/Rutmoto/" + name; }
  // Writes text to path through the file layer; the result of the close.
  static bool write_through(const std::string& path, const std::string& text) {
    DataFile* f = data_open(path.c_str(), "wb");
    if (!f) return false;
    data_write(f, text.data(), text.size());
    return data_close(f);
  }
};

bool message_starts(const std::string& start) {
  for (int back = 0; back < 40; back++) {
    const char* line = message_history_line(message_history, back);
    if (line && std::string(line).rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST_F(SafeWrites, AFileTakesItsNameOnlyWhenWrittenWhole) {
  std::string path = home("notes.txt");
  ASSERT_TRUE(write_through(path, "old notes\n"));
  EXPECT_EQ(read_file(path), "old notes\n");
  EXPECT_FALSE(file_exists(path + ".part"));

  // While it is being written, the old file is still there under its name.
  DataFile* f = data_open(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  data_puts(f, "new notes\n");
  data_flush(f);
  EXPECT_EQ(read_file(path), "old notes\n");
  EXPECT_TRUE(file_exists(path + ".part"));
  EXPECT_TRUE(data_close(f));
  EXPECT_EQ(read_file(path), "new notes\n");
  EXPECT_FALSE(file_exists(path + ".part"));

  // A writer that gives up keeps the old file, quietly.
  message_history_clear(message_history);
  f = data_open(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  data_puts(f, "half");
  data_close_discard(f);
  EXPECT_EQ(read_file(path), "new notes\n");
  EXPECT_FALSE(file_exists(path + ".part"));
  EXPECT_FALSE(message_starts("Could not write"));

  // Appending writes in place.
  f = data_open(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  data_puts(f, "more\n");
  EXPECT_TRUE(data_close(f));
  EXPECT_EQ(read_file(path), "new notes\nmore\n");

  // What opening the file itself refuses is still refused at the open.
  ASSERT_EQ(mkdir(home("folder").c_str(), 0755), 0);
  EXPECT_EQ(data_open(home("folder").c_str(), "wb"), nullptr);
  EXPECT_FALSE(file_exists(home("folder.part")));
}

TEST_F(SafeWrites, AWriteThatFailsHalfwayKeepsTheOldFile) {
  std::string path = home("notes.txt");
  ASSERT_TRUE(write_through(path, "old notes\n"));
  message_history_clear(message_history);
  {
    FileSizeLimit limit(64);
    // Small writes stay in the stream's buffer: the failure shows at the close.
    EXPECT_FALSE(write_through(path, std::string(100000, 'x')));
  }
  EXPECT_EQ(read_file(path), "old notes\n");
  EXPECT_FALSE(file_exists(path + ".part"));
  std::string expected = "Could not write '" + path + "' (File too large); the old file is kept";
  EXPECT_STREQ(message_history_line(message_history, 0), expected.c_str());

  // A new file that fails leaves nothing behind.
  std::string fresh = home("fresh.txt");
  {
    FileSizeLimit limit(64);
    EXPECT_FALSE(write_through(fresh, std::string(100000, 'y')));
  }
  EXPECT_FALSE(file_exists(fresh));
  EXPECT_FALSE(file_exists(fresh + ".part"));
}

// Every kind of file the program writes, cut short by the size limit.
TEST_F(SafeWrites, WritersCutShortKeepTheOldFile) {
  TrackDir track_dir;
  ASSERT_EQ(mkdir(track_dir.path.c_str(), 0755), 0);
  make_field(&hf, 2, 1, [](int i, int j) { return (float)(i * 3 + j); });
  const std::string screenshot = home("screenshot001.png");
  std::vector<uint8_t> pixels(64 * 64 * 3);
  for (size_t k = 0; k < pixels.size(); k++) pixels[k] = (uint8_t)(k * 131 % 251);
  struct Case {
    const char* what;
    std::string old_path;
    std::function<bool()> write;  // false when the writer reports the failure
    const char* message;          // the writer's own message, if any
  };
  const Case cases[] = {
      {"configuration", home("config"),
       [] {
         config_write();
         return false;
       },
       nullptr},
      {"set-up", home("setups/mine"), [] { return setup_file_write("mine"); },
       "Error writing setup"},
      {"screenshot", screenshot,
       [&] { return image_write_png_rgb(screenshot.c_str(), pixels.data(), 64, 64); }, nullptr},
      {"track height field", track_dir.file("terrain.hf"),
       [&] { return terrain_save(&hf, track_dir.path.c_str()); }, "Error writing 'terrain.hf'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.old_path, "the old file\n");
    message_history_clear(message_history);
    {
      FileSizeLimit limit(16);
      EXPECT_FALSE(c.write());
    }
    EXPECT_EQ(read_file(c.old_path), "the old file\n");
    EXPECT_FALSE(file_exists(c.old_path + ".part"));
    EXPECT_TRUE(message_starts("Could not write '" + c.old_path + "'"));
    if (c.message) {
      EXPECT_TRUE(message_seen(c.message));
    }
    // Without the limit the same writer replaces the file.
    message_history_clear(message_history);
    c.write();
    EXPECT_NE(read_file(c.old_path), "the old file\n");
    EXPECT_FALSE(message_starts("Could not write"));
  }
}

}  // namespace
