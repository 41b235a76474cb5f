// Media files decoded by the media framework into temporary WAV files: WMA, and the formats
// of today's Linux desktop. Fixtures by ffmpeg; ffmpeg's own decoding judges the result.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/lsoundopen.h"
#include "core/scripted_progress_window.h"
#include "decoders/ldxloadtowav.h"
#include "tests/decoders/decoders_test_util.h"

namespace kelvane::test {
namespace {

constexpr const char* kStereo = "0.6*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.5*sin(2*PI*661*t)";

struct Case {
  const char* name;  // also the file name
  const char* options;
  int rate;
  int tolerance;  // 0 where the codec decodes in integers; 1 for floating-point decoders
} const kCases[] = {
    {"v1.wma", "-c:a wmav1 -b:a 128k", 44100, 1},
    {"v2.wma", "-c:a wmav2 -b:a 128k", 22050, 1},
    {"aac.m4a", "-c:a aac -b:a 128k", 44100, 1},
    {"alac.m4a", "-c:a alac", 44100, 0},
    {"voice.opus", "-c:a libopus -b:a 96k", 48000, 1},
    {"lossless.wv", "-c:a wavpack", 32000, 0},
    {"flac.mka", "-c:a flac", 44100, 0},
    {"music.webm", "-c:a libopus", 48000, 1},
};

TEST(MediaDecode, OpensAsFFmpegDecodes) {
  LDecodersScratch scratch;
  LScriptedWindows windows;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.Path(c.name);
    ASSERT_TRUE(FFmpegMake(path, kStereo, c.rate, 1.5, c.options));
    const std::vector<int16_t> expected = FFmpegDecode16(path);
    ASSERT_FALSE(expected.empty());
    const int64_t frames = static_cast<int64_t>(expected.size() / 2);
    {
      LSoundSourcePtr source = LSoundSourceOpen(path);
      ASSERT_FALSE(source->IsError());
      EXPECT_EQ(source->GetChannels(), 2);
      EXPECT_EQ(source->GetSampleRate(), c.rate);
      EXPECT_EQ(source->GetLength(), frames);
      // The decoded file waits in the private temporary folder while the source is open.
      EXPECT_EQ(scratch.TempFiles(), std::vector<std::string>{"0.wav"});
      const std::vector<int32_t> got = ReadAll(*source, frames);
      int bad = 0;
      for (size_t i = 0; i < expected.size() && bad < 5; ++i) {
        if (std::abs(got[i] / 16 - expected[i]) > c.tolerance) {
          ADD_FAILURE() << "sample " << i << ": " << got[i] / 16 << " against " << expected[i];
          ++bad;
        }
      }
    }
    // Closing the source removes its file.
    EXPECT_TRUE(scratch.TempFiles().empty());
  }
  EXPECT_EQ(windows.last.status[0], "Decoding with DirectX");
  EXPECT_EQ(windows.last.status[1], "music.webm");
}

// The WAV file the process writes: an 18-byte format record, sizes patched at the end.
TEST(MediaDecode, WaveLayout) {
  LDecodersScratch scratch;
  LScriptedWindows windows;
  const std::string path = scratch.Path("in.wma");
  ASSERT_TRUE(FFmpegMake(path, "0.5*sin(2*PI*440*t)", 16000, 1.0, "-c:a wmav2"));
  LDxLoadToWav process("Loading WMA file", path, scratch.Path("out.wav"));
  ASSERT_TRUE(process.Run());
  EXPECT_EQ(windows.last.events.front(), "create:Loading WMA file");
  const std::string bytes = ReadBytes(scratch.Path("out.wav"));
  ASSERT_GT(bytes.size(), 46u);
  const uint32_t data = static_cast<uint32_t>(bytes.size() - 46);
  const std::string expected_head = "RIFF" + Le32(data + 38) + "WAVEfmt " + Le32(18) + Le16(1) +
                                    Le16(1) + Le32(16000) + Le32(32000) + Le16(2) + Le16(16) +
                                    Le16(0) + "data" + Le32(data);
  EXPECT_EQ(bytes.substr(0, 46), expected_head);
  EXPECT_EQ(data / 2, FFmpegDecode16(path).size());
}

// The next free number names the temporary file; failures and cancels leave none behind.
TEST(MediaDecode, TemporaryFilesAndFailures) {
  LDecodersScratch scratch;
  const std::string path = scratch.Path("in.opus");
  ASSERT_TRUE(FFmpegMake(path, kStereo, 48000, 3.0, "-c:a libopus"));
  {
    LScriptedWindows windows;
    // With 0.wav and 1.wav taken, the file decodes into 2.wav.
    LSoundSourcePtr first = LSoundSourceOpen(path);
    LSoundSourcePtr second = LSoundSourceOpen(path);
    LSoundSourcePtr third = LSoundSourceOpen(path);
    ASSERT_FALSE(third->IsError());
    EXPECT_EQ(scratch.TempFiles(), (std::vector<std::string>{"0.wav", "1.wav", "2.wav"}));
  }
  EXPECT_TRUE(scratch.TempFiles().empty());

  {
    LScriptedWindows windows(1);  // cancelled at the first look at the window
    LDxLoadToWav process("Loading Opus file", path, scratch.Path("cancelled.wav"));
    EXPECT_FALSE(process.Run());
    EXPECT_EQ(process.Result(), 1);
    EXPECT_TRUE(LSoundSourceOpen(path)->IsError());
    EXPECT_TRUE(scratch.TempFiles().empty());
  }

  LScriptedWindows windows;
  struct Bad {
    const char* name;
    std::string bytes;
  } const bads[] = {
      {"garbage.wma", std::string(5000, '\x5A')},
      {"empty.m4a", ""},
      // A real stream cut after its headers: no audio, and no silent empty track either.
      {"cut.opus", ReadBytes(path).substr(0, 200)},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.name);
    WriteBytes(scratch.Path(bad.name), bad.bytes);
    EXPECT_TRUE(LSoundSourceOpen(scratch.Path(bad.name))->IsError());
    EXPECT_TRUE(scratch.TempFiles().empty());
  }
  // A container with no audio stream at all.
  const std::string silent = scratch.Path("video.mka");
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=32x32:d=1 -c:v ffv1 -f "
                  "matroska '" +
                  silent + "'"),
            0);
  EXPECT_TRUE(LSoundSourceOpen(silent)->IsError());
  EXPECT_TRUE(scratch.TempFiles().empty());
}

TEST(MediaDecode, ToolInfoAndDecode) {
  LDecodersScratch scratch;
  const std::string path = scratch.Path("song.m4a");
  ASSERT_TRUE(FFmpegMake(path, kStereo, 44100, 1.0, "-c:a alac"));
  const std::string tool = KELVANE_TOOL_PATH;
  EXPECT_EQ(Shell("'" + tool + "' info '" + path + "' > '" + scratch.Path("info.txt") + "'"), 0);
  EXPECT_NE(ReadBytes(scratch.Path("info.txt")).find("44100"), std::string::npos);
  EXPECT_EQ(Shell("'" + tool + "' decode '" + path + "' '" + scratch.Path("out.wav") + "'"), 0);
  EXPECT_EQ(FFmpegDecode16(scratch.Path("out.wav")), FFmpegDecode16(path));
  EXPECT_TRUE(scratch.TempFiles().empty());
}

}  // namespace
}  // namespace kelvane::test
