// RealAudio files (".ra", ".rm", ".ram" lists) decoded by the RealAudio module into temporary
// WAV files. Fixtures by ffmpeg; ffmpeg's own decoding of the same file judges the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "audio/lsoundopen.h"
#include "core/settings.h"
#include "decoders/lreadaudiodecode.h"
#include "tests/decoders/decoders_test_util.h"

namespace kelvane::test {
namespace {

constexpr const char* kSpeech = "0.5*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t)*sin(2*PI*3*t)";
constexpr const char* kOpenMessage =
    "Unable to open file with Real Player.\r\n\r\nThis might mean you do not have the codec "
    "installed.\r\n\r\nTo resolve this, attempt to load the file using Real Player manually.";

// Points the module look-up at the module this build made (the folder, with its separator).
void UseBuiltModule() {
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kClassesRoot, kRealAudioFolderKey, "",
                                  KELVANE_REALAUDIO_MODULE_DIR));
}

// Expects the source to hold exactly the samples ffmpeg decodes from path.
void ExpectSameAsFFmpeg(LSoundSourceBase& source, const std::string& path, int tolerance = 0) {
  const std::vector<int16_t> expected = FFmpegDecode16(path);
  ASSERT_FALSE(expected.empty());
  const int channels = source.GetChannels();
  const int64_t frames = static_cast<int64_t>(expected.size()) / channels;
  EXPECT_EQ(source.GetLength(), frames);
  const std::vector<int32_t> got = ReadAll(source, frames);
  int bad = 0;
  for (size_t i = 0; i < expected.size() && bad < 5; ++i) {
    if (std::abs(got[i] / 16 - expected[i]) > tolerance) {
      ADD_FAILURE() << "sample " << i << ": " << got[i] / 16 << " against " << expected[i];
      ++bad;
    }
  }
}

TEST(RealAudioDecode, OpensAsFFmpegDecodes) {
  LDecodersScratch scratch;
  UseBuiltModule();
  LScriptedWindows windows;
  struct Case {
    const char* name;
    const char* exprs;
    int rate;
    int channels;
    const char* options;
    int tolerance;  // 0 for the integer decoder; 1 where ffmpeg's float output is rounded
  } const cases[] = {
      {"speech.ra", kSpeech, 8000, 1, "-c:a real_144", 0},
      {"speech.rm", kSpeech, 8000, 1, "-c:a real_144", 0},
      {"music.rm", "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)", 44100, 2, "-c:a ac3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.Path(c.name);
    ASSERT_TRUE(FFmpegMake(path, c.exprs, c.rate, 2.0, c.options));
    {
      LSoundSourcePtr source = LSoundSourceOpen(path);
      ASSERT_FALSE(source->IsError());
      EXPECT_EQ(source->GetSampleRate(), c.rate);
      EXPECT_EQ(source->GetChannels(), c.channels);
      EXPECT_EQ(scratch.TempFiles(), std::vector<std::string>{"0.wav"});
      ExpectSameAsFFmpeg(*source, path, c.tolerance);
    }
    EXPECT_TRUE(scratch.TempFiles().empty());
    EXPECT_EQ(windows.last.events.front(), "create:Loading RealAudio file");
    EXPECT_EQ(windows.last.status[0], "Decoding Real Audio");
    EXPECT_EQ(windows.last.status[1], c.name);
  }
}

// The WAV file: a 46-byte header whose sizes are patched at the end; the bar starts at 10 % and
// only moves forward, short of the end it does not know.
TEST(RealAudioDecode, WaveLayoutAndProgress) {
  LDecodersScratch scratch;
  UseBuiltModule();
  LScriptedWindows windows;
  const std::string path = scratch.Path("in.ra");
  ASSERT_TRUE(FFmpegMake(path, kSpeech, 8000, 3.0, "-c:a real_144"));
  LReadAudioDecode process("Loading RealAudio file", path, scratch.Path("out.wav"));
  ASSERT_TRUE(process.Run());
  const std::string bytes = ReadBytes(scratch.Path("out.wav"));
  ASSERT_GT(bytes.size(), 46u);
  const uint32_t data = static_cast<uint32_t>(bytes.size() - 46);
  EXPECT_EQ(bytes.substr(0, 46), "RIFF" + Le32(data + 38) + "WAVEfmt " + Le32(18) + Le16(1) +
                                     Le16(1) + Le32(8000) + Le32(16000) + Le16(2) + Le16(16) +
                                     Le16(0) + "data" + Le32(data));
  EXPECT_EQ(data / 2, FFmpegDecode16(path).size());

  std::vector<int> progress;
  for (const std::string& event : windows.last.events) {
    if (event.rfind("progress:", 0) == 0) progress.push_back(std::stoi(event.substr(9)));
  }
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 10);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LT(progress.back(), 100);
}

TEST(RealAudioDecode, CancelAndUnplayableFiles) {
  LDecodersScratch scratch;
  UseBuiltModule();
  const std::string path = scratch.Path("long.ra");
  ASSERT_TRUE(FFmpegMake(path, kSpeech, 8000, 4.0, "-c:a real_144"));
  {
    // A cancel keeps a whole WAV file of what was decoded; the opener deletes its file.
    LScriptedWindows windows(3);
    LReadAudioDecode process("Loading RealAudio file", path, scratch.Path("cut.wav"));
    EXPECT_FALSE(process.Run());
    EXPECT_EQ(process.Result(), 1);
    const std::string bytes = ReadBytes(scratch.Path("cut.wav"));
    ASSERT_GE(bytes.size(), 46u);
    EXPECT_EQ(ReadLe32(bytes, 42), bytes.size() - 46);
    EXPECT_LT(bytes.size() - 46, FFmpegDecode16(path).size() * 2);
    EXPECT_TRUE(LSoundSourceOpen(path)->IsError());
    EXPECT_TRUE(scratch.TempFiles().empty());
  }

  struct Bad {
    const char* name;
    std::string bytes;
    bool message;  // the module could not play it: "Unable to open file with Real Player."
  } const bads[] = {
      {"garbage.ra", std::string(5000, '\x5A'), true},
      {"empty.rm", "", true},
      // Stream headers without a single packet: nothing to burn, and no silent empty track.
      {"header.ra", ReadBytes(TestDataPath("realaudio/Real.ra")), false},
      {"cut.rm", ReadBytes(path).substr(0, ReadBytes(path).find("DATA") + 18), false},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.name);
    LScriptedWindows windows;
    WriteBytes(scratch.Path(bad.name), bad.bytes);
    EXPECT_TRUE(LSoundSourceOpen(scratch.Path(bad.name))->IsError());
    EXPECT_TRUE(scratch.TempFiles().empty());
    if (bad.message) {
      ASSERT_EQ(windows.last.messages.size(), 1u);
      EXPECT_EQ(windows.last.messages[0].text, kOpenMessage);
      EXPECT_EQ(windows.last.messages[0].caption, "Error");
    } else {
      EXPECT_TRUE(windows.last.messages.empty());
    }
  }
}

// A ".ram" list opens the first local file it names; network addresses and other lists are
// passed over, and a list that names nothing else opens nothing.
TEST(RealAudioDecode, RamListsOpenTheirFirstLocalFile) {
  LDecodersScratch scratch;
  UseBuiltModule();
  LScriptedWindows windows;
  ASSERT_EQ(Shell("mkdir -p '" + scratch.Path("my songs") + "'"), 0);
  const std::string song = scratch.Path("my songs/first take.ra");
  ASSERT_TRUE(FFmpegMake(song, kSpeech, 8000, 1.0, "-c:a real_144"));
  const std::string folder_url = "file://" + scratch.Path("my%20songs");
  struct Case {
    const char* name;
    std::string text;
    bool opens;
  } const cases[] = {
      {"absolute.ram", song + "\n", true},
      {"relative.ram", "# made by hand\r\n\r\n  my songs/first take.ra  \r\n", true},
      {"url.ram", "rtsp://example.org/live.ra\n" + folder_url + "/first%20take.ra\n", true},
      {"localhost.ram", "file://localhost" + scratch.Path("my songs/first take.ra") + "\n", true},
      {"after-missing.ram", "gone.ra\nfile:my%20songs/first%20take.ra\n", true},
      {"network.ram",
       "rtsp://example.org/a.ra\npnm://example.org/b.ra\nhttp://example.org/c.ra\n"
       "file://example.org" +
           song + "\n",
       false},
      {"self.ram", "self.ram\n", false},
      {"loop.ram", "self.ram\n" + scratch.Path("absolute.ram") + "\n", false},
      {"folder.ram", "my songs\n", false},
      {"empty.ram", "", false},
  };
  for (const Case& c : cases) WriteBytes(scratch.Path(c.name), c.text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LSoundSourcePtr source = LSoundSourceOpen(scratch.Path(c.name));
    ASSERT_EQ(source->IsError(), !c.opens);
    if (c.opens) {
      ExpectSameAsFFmpeg(*source, song);
      EXPECT_EQ(windows.last.status[1], "first take.ra");
    } else {
      EXPECT_TRUE(scratch.TempFiles().empty());
    }
  }
}

// The command-line tool in a fresh process: the module found beside the program when the
// settings name no folder, the load message when the named folder has none, and the
// corrupt-file message for a list of network addresses.
TEST(RealAudioDecode, ToolFindsTheModuleOrSaysItCannot) {
  LDecodersScratch scratch;
  const std::string path = scratch.Path("speech.ra");
  ASSERT_TRUE(FFmpegMake(path, kSpeech, 8000, 1.0, "-c:a real_144"));
  const std::string tool = Quote(KELVANE_TOOL_PATH);

  CommandResult info = RunCommand(tool + " info " + Quote(path));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("rate: 8000"), std::string::npos) << info.output;
  const std::string out = scratch.Path("out.wav");
  CommandResult decoded =
      RunCommand(tool + " decode --rate 8000 --channels 1 " + Quote(path) + " " + Quote(out));
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(FFmpegDecode16(out), FFmpegDecode16(path));

  WriteBytes(scratch.Path("network.ram"), "rtsp://example.org/speech.ra\n");
  CommandResult network = RunCommand(tool + " decode " + Quote(scratch.Path("network.ram")) + " " +
                                     Quote(scratch.Path("network.wav")));
  EXPECT_EQ(network.status, 2);
  EXPECT_NE(network.output.find("network.ram is corrupt and cannot be opened."), std::string::npos)
      << network.output;

  ASSERT_EQ(Shell("mkdir " + Quote(scratch.Path("empty"))), 0);
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kClassesRoot, kRealAudioFolderKey, "",
                                  scratch.Path("empty") + "/"));
  CommandResult missing = RunCommand(tool + " decode " + Quote(path) + " " + Quote(out));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("Unable to load Real Audio Core DLL.\r\n\r\nThis software "
                                "required that the Real Audio Player be installed"),
            std::string::npos)
      << missing.output;
  EXPECT_TRUE(scratch.TempFiles().empty());
}

}  // namespace
}  // namespace kelvane::test
