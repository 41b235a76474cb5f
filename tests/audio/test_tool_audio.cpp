// kelvane-tool decode and info, with sox making the inputs and judging the outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_test_util.h"

namespace kelvane {
namespace {

std::string Tool() {
  return std::string("'") + KELVANE_TOOL_PATH + "'";
}

TEST(ToolAudio, DecodeAndInfo) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  test::TempFolder dir;
  const std::string in = dir.Path("in.wav");
  ASSERT_EQ(test::RunShell("sox -n -r 48000 -c 1 -b 16 '" + in + "' synth 2 sine 1000 vol 0.5"), 0);
  std::string out;
  EXPECT_EQ(test::RunShell(Tool() + " info '" + in + "'", &out), 0);
  EXPECT_EQ(out,
            "rate: 48000\nchannels: 1\nframes: 96000\nduration: 0:00:02\npeak: 524272\n"
            "error: 0\n");

  struct Case {
    const char* options;
    const char* soxi;  // rate, channels, bits
  } cases[] = {
      {"", "44100\n2\n16\n"},
      {"--rate 22050 --channels 1 --bits 8", "22050\n1\n8\n"},
  };
  for (const Case& c : cases) {
    const std::string wav = dir.Path("out.wav");
    ASSERT_EQ(test::RunShell(Tool() + " decode " + c.options + " '" + in + "' '" + wav +
                             "' 2>/dev/null </dev/null"),
              0)
        << c.options;
    out.clear();
    test::RunShell("soxi -r '" + wav + "' && soxi -c '" + wav + "' && soxi -b '" + wav + "'", &out);
    EXPECT_EQ(out, c.soxi) << c.options;
    // The 1 kHz tone keeps its level (-6 dB) through conversion.
    out.clear();
    test::RunShell("sox '" + wav + "' -n stat 2>&1", &out);
    EXPECT_NE(out.find("Maximum amplitude:     0.5"), std::string::npos) << out;
  }
}

// Writes value as 4 bytes at offset, little- or big-endian.
void Patch32(std::string& bytes, std::size_t offset, uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> shift);
  }
}

TEST(ToolAudio, HugeStatedDataSizeDecodesWhatTheFileHolds) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  test::TempFolder dir;
  struct Case {
    const char* name;
    const char* sox_options;
    uint32_t size;  // the stated data size written into the header
  } cases[] = {
      {"honest.wav", "-b 16", 0},
      {"huge.wav", "-b 16", 0xFFFFFFF0u},
      {"honest.au", "-e signed -b 16", 0},
      {"huge.au", "-e signed -b 16", 0x7FFFFFF0u},
      {"huge-ulaw.au", "-e u-law", 0xFFFFFF00u},
  };
  std::string honest_output[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.Path(c.name);
    const bool au = std::string(c.name).ends_with(".au");
    ASSERT_EQ(test::RunShell(std::string("sox -R -D -n -r 8000 -c 1 ") + c.sox_options + " '" + in +
                             "' synth 0.1 sine 440 vol 0.5"),
              0);
    std::string bytes = test::ReadFileBytes(in);
    if (c.size != 0) {
      const std::size_t field = au ? 8 : bytes.find("data") + 4;
      ASSERT_LT(field + 4, bytes.size());
      Patch32(bytes, field, c.size, au);
      test::WriteFileBytes(in, bytes);
    }
    // The file-size limit turns a runaway output into a failure instead of filling the disk.
    const std::string out = dir.Path("out.wav");
    ASSERT_EQ(test::RunShell("ulimit -f 8192; timeout 60 " + Tool() + " decode '" + in + "' '" +
                             out + "' 2>/dev/null </dev/null"),
              0);
    const std::string decoded = test::ReadFileBytes(out);
    // 0.1 s at 44100 Hz, stereo, 16 bits, and a header.
    EXPECT_LT(decoded.size(), 20000u);
    std::string& honest = honest_output[au ? 1 : 0];
    if (c.size == 0) {
      honest = decoded;
    } else if (!std::string(c.name).ends_with("ulaw.au")) {
      EXPECT_TRUE(decoded == honest);
    }
  }
}

// The entries of a folder (none when it does not exist).
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(ToolAudio, DctLeavesNoTemporaryFile) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  test::TempFolder dir;
  const std::string wav = dir.Path("memo.wav");
  ASSERT_EQ(test::RunShell("sox -R -D -n -r 8000 -c 1 -b 16 '" + wav + "' synth 1 sine 440"), 0);
  // A version-0 dictation container: version, length, flags, reserved fields, eleven empty
  // texts, notes length 0, then the embedded WAV file to the end.
  const std::string audio = test::ReadFileBytes(wav);
  std::string dct = std::string(2, '\0') + "LLLL" + std::string(4 + 8 + 4, '\0') +
                    std::string(11, '\0') + std::string(1 + 4, '\0') + audio;
  const uint32_t size = static_cast<uint32_t>(dct.size());
  for (int i = 0; i < 4; ++i)
    dct[2 + static_cast<std::size_t>(i)] = static_cast<char>(size >> 8 * i);
  test::WriteFileBytes(dir.Path("memo.dct"), dct);

  const std::string runtime = dir.Path("runtime");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  const std::string env = "XDG_RUNTIME_DIR='" + runtime + "' ";
  const std::string temp = runtime + "/kelvane";
  std::string out;
  EXPECT_EQ(test::RunShell(env + Tool() + " info '" + dir.Path("memo.dct") + "' </dev/null", &out),
            0);
  EXPECT_NE(out.find("frames: 8000\n"), std::string::npos) << out;
  EXPECT_TRUE(Entries(temp).empty());
  EXPECT_EQ(test::RunShell(env + Tool() + " decode '" + dir.Path("memo.dct") + "' '" +
                           dir.Path("out.wav") + "' 2>/dev/null </dev/null"),
            0);
  EXPECT_GT(test::ReadFileBytes(dir.Path("out.wav")).size(), 44100u * 4 * 9 / 10);  // about 1 s
  EXPECT_TRUE(Entries(temp).empty());
}

TEST(ToolAudio, Failures) {
  test::TempFolder dir;
  const std::string out_wav = dir.Path("o.wav");
  test::WriteFileBytes(dir.Path("bad.wav"), "RIFF1234WAVE");
  std::string text;
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"info '" + dir.Path("bad.wav") + "'", 2},
      {"decode '" + dir.Path("bad.wav") + "' '" + out_wav + "'", 2},
      {"decode --bits 12 '" + dir.Path("bad.wav") + "' '" + out_wav + "'", 2},
      {"decode --rate 0 '" + dir.Path("bad.wav") + "' '" + out_wav + "'", 2},
      {"decode '" + dir.Path("bad.wav") + "' '" + dir.Path("bad.wav") + "'", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::RunShell(Tool() + " " + c.args + " 2>&1 </dev/null", &text), c.status)
        << c.args;
    EXPECT_NE(access(out_wav.c_str(), F_OK), 0) << c.args;  // no output left behind
  }
  // The input named as output is refused, not truncated.
  EXPECT_EQ(test::ReadFileBytes(dir.Path("bad.wav")), "RIFF1234WAVE");
  EXPECT_NE(text.find("The file"), std::string::npos);
}

}  // namespace
}  // namespace kelvane
