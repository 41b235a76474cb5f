// kelvane-tool play, with ALSA's default device made the `file` plugin over `null` by the
// test's own ALSA configuration (inherited by the tool through ALSA_CONFIG_PATH).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "audio/lwavefile.h"
#include "playback/lwaveout.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::TempFolder;

// Runs the tool with args (already quoted); standard output and standard error go to out.
int RunTool(const std::string& args, std::string& out) {
  // The tool path is single-quoted, standard error is merged into the pipe and standard input
  // comes from /dev/null, so the tool cannot wait for input.
  const std::string command =
      std::string("'") + KELVANE_TOOL_PATH + "' " + args + " 2>&1 </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  // A tool killed by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ToolPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    played_ = folder_ / "played.raw";
    const std::string config = folder_ / "asound.conf";
    // The same file-over-null default device as the player tests; the tool inherits it through
    // ALSA_CONFIG_PATH.
    std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" +
                                 played_ + "\"\n  format \"raw\"\n}\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  }
  void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }

  test::ScopedConfig settings_;  // no stored "SoundOutDevice" of the user's
  TempFolder folder_;
  std::string played_;
};

TEST_F(ToolPlayTest, PlaysAWaveFileAndReportsPositionAndLevels) {
  const std::string wav = folder_ / "in.wav";
  std::vector<int32_t> values;
  // Channel 0 is constant and channel 1 ramps through 0 to -99 (times 16). 13230 frames at 44100
  // Hz last 300 ms, the final position expected below.
  for (int i = 0; i < 4410 * 3; ++i) values.insert(values.end(), {16384 * 16, -(i % 100) * 16});
  {
    LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(wav, 44100, 0, 16, 2);
    ASSERT_TRUE(sink && !sink->IsError());
    sink->Write(values.data(), 4410 * 3);
  }
  std::string out;
  ASSERT_EQ(RunTool("play '" + wav + "'", out), 0) << out;
  // rfind from position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(out.rfind("playing\nposition 0 ms\n", 0), 0u) << out;
  const std::string end = "position 300 ms\nstopped\n";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
  std::string expected;
  for (int32_t v : values) {
    // Every value is a multiple of 16, so plain division gives the same 16-bit sample as the
    // player's rounding.
    const auto s = static_cast<int16_t>(v / 16);
    expected.append(reinterpret_cast<const char*>(&s), 2);
  }
  EXPECT_TRUE(ReadBytes(played_) == expected);
}

TEST_F(ToolPlayTest, FailuresExitWithStatus2AndAMessage) {
  const std::string wav = folder_ / "in.wav";
  {
    const std::vector<int32_t> values(2000, 1000);
    LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(wav, 8000, 0, 16, 1);
    ASSERT_TRUE(sink && !sink->IsError());
    sink->Write(values.data(), 2000);
  }
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"play --device 40 '" + wav + "'", "Cannot open the sound device for playback."},
      {"play '" + (folder_ / "missing.wav") + "'", "is corrupt and cannot be opened"},
      {"play '" + folder_.path() + "'", "not a regular file"},
      {"play --device x '" + wav + "'", "--device must be a number"},
      {"play", "usage: kelvane-tool play"},
  };
  // With at least 40 devices, device 40 exists and its case would not fail.
  const bool forty_devices = LWaveOutDevices().size() >= 40;
  for (const Case& c : cases) {
    if (forty_devices && c.args.find("--device 40") != std::string::npos) continue;
    std::string out;
    EXPECT_EQ(RunTool(c.args, out), 2) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    // No failing command may get as far as reporting that it is playing.
    EXPECT_EQ(out.find("playing"), std::string::npos) << c.args;
  }
}

}  // namespace
}  // namespace kelvane
