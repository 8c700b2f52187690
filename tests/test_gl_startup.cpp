// The program's start-up on Mesa's software GL: the shader programs are built
// when the settings and the driver allow it, and RT_GL_MASK_EXTENSIONS or
// "use_shader=No" keeps the run on the fixed-function paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_helpers.h"
#include "tests/x_session.h"

namespace {

struct StartCase {
  // Each row describes one run of the program: the extension mask to export (or none), the text
  // appended to the config file, one line the log must contain and one text it must not contain.
  const char* mask;    // RT_GL_MASK_EXTENSIONS, nullptr = unset
  const char* config;  // the "config" file
  const char* logged;
  const char* not_logged;
};

// With no mask and use_shader=Yes the programs are built. Masking GL_ARB_fragment_shader turns
// them off even though the setting asks for them. use_shader=No turns them off with no mask. No
// case may log "shader status".
const StartCase START_CASES[] = {
    {nullptr, "use_shader=Yes\n", "] Shader programs on\n", "shader status"},
    {"GL_ARB_fragment_shader", "use_shader=Yes\n", "] Shader programs off\n", "shader status"},
    {nullptr, "use_shader=No\n", "] Shader programs off\n", "shader status"},
};

TEST(GlStartup, ShaderProgramsFollowTheSettingAndTheMaskedExtensions) {
  if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
  XServer x;
  std::string why;
  ASSERT_TRUE(x.start(640, 480, &why)) << why;
  // Each case gets a fresh home and capture directory, so one case's config and lastlog.txt cannot
  // satisfy the next case's checks.
  for (const StartCase& c : START_CASES) {
    SCOPED_TRACE(std::string(c.mask ? c.mask : "no mask") + ", " + c.config);
    TempDir home, capture;
    std::string config = home.path + "/Rutmoto/config";
    write_file(config, std::string("xres=320\nyres=240\nvideo_mode=Windowed\n") + c.config);
    // XDG_DATA_HOME points at the temporary home, and that is where the config is written and
    // lastlog.txt is read, both under Rutmoto/.
    std::vector<std::string> env = {"DISPLAY=" + x.display, "RT_HOME=" RT_BINARY_DIR,
                                    "XDG_DATA_HOME=" + home.path, "VOLG_LOGFILE="};
    if (c.mask) env.push_back(std::string("RT_GL_MASK_EXTENSIONS=") + c.mask);
    ProgramRun program;
    ASSERT_TRUE(program.start(std::string(RT_BINARY_DIR) + "/rutmoto",
                              {"--nosound", "--ticks", "64"}, env, capture.path));
    // The status and the log are read only after the wait reports that the program ended.
    ASSERT_TRUE(program.wait(60)) << "the program did not end";
    EXPECT_EQ(program.status, 0) << read_file(program.err_path);
    std::string log = read_file(home.path + "/Rutmoto/lastlog.txt");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find(c.not_logged), std::string::npos) << log;
    if (c.mask) {
      EXPECT_NE(log.find("GL extensions treated as absent: "), std::string::npos);
    }
    // This checks that the run got through window shutdown, and not only that it exited with
    // status 0.
    EXPECT_NE(log.find("] Window shutdown complete\n"), std::string::npos) << log;
  }
}

}  // namespace
