// DSS dictation files decoded through the "dss32" component into temporary WAV files.
//
// The library this project builds is judged on real material: ffmpeg encodes G.723.1, the test
// wraps the frames in the DSS container (as ffmpeg's DSS reader takes them: a 1024-byte header
// with the recording time and the coding byte, then 512-byte blocks of a 6-byte block header
// and 506 bytes of the frame stream), and ffmpeg's decoding of that file is the judge. The
// program's side of the five entry points is driven by a scripted stand-in library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio/lsoundopen.h"
#include "core/lfile.h"
#include "core/registry_store.h"
#include "core/settings.h"
#include "decoders/lcomponent.h"
#include "decoders/ldssdecode.h"
#include "tests/decoders/decoders_test_util.h"
#include "tests/decoders/standin/dss_standin.h"

namespace kelvane::test {
namespace {

constexpr const char* kWebPage = "https://kelvane.org/components/";
constexpr const char* kOpenMessage =
    "Unable to open DSS file.\r\nThis means the file might not be a true DSS file or the file is "
    "corrupt.";

// A DSS file of the given coding (0: DSS SP, 2: G.723.1) around a stream of frames.
std::string DssFile(uint8_t coding, const std::string& frames) {
  std::string file(1024, '\0');
  file.replace(0, 4,
               "\x02"
               "dss");
  file.replace(0x32, 12, "240315093000");  // the recording's time, YYMMDDhhmmss
  file[0x2a4] = static_cast<char>(coding);
  for (size_t at = 0; at < frames.size(); at += 506) {
    file += std::string(6, '\0') + frames.substr(at, 506);
  }
  return file;
}

void RegisterComponent(const std::string& path) {
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kLocalMachine,
                                  "Software\\Tessaly\\Components\\dss32", "Path", path));
}

std::string RegisteredComponent() {
  std::string path;
  RegistryReadString(LRegistryRoot::kLocalMachine, "Software\\Tessaly\\Components\\dss32", "Path",
                     path, "");
  return path;
}

// The stand-in library loaded by the test, so that its script and record stay while the
// decoding loads and releases it.
class LStandIn {
 public:
  explicit LStandIn(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {
    auto state = reinterpret_cast<LDSSStandInStateFunction>(
        handle_ ? dlsym(handle_, "DSSStandInState") : nullptr);
    EXPECT_NE(state, nullptr) << path;
    if (state) {
      standin_ = state();
      *standin_ = LDSSStandIn();
    }
  }
  ~LStandIn() {
    if (handle_) dlclose(handle_);
  }
  LDSSStandIn& operator*() { return *standin_; }
  LDSSStandIn* operator->() { return standin_; }

 private:
  void* handle_;
  LDSSStandIn* standin_ = nullptr;
};

struct LDecodeRun {
  int result = -1;
  std::string wave;
  LScriptedWindows::Shown shown;
};

LDecodeRun Decode(const std::string& input, const std::string& output, int cancel_at_pump = 0) {
  LScriptedWindows windows(cancel_at_pump);
  LDSSDecode process("Loading DSS file", input, output);
  process.Run();
  return LDecodeRun{process.Result(), ReadBytes(output), windows.last};
}

std::string Header(uint32_t rate, uint32_t data) {
  return "RIFF" + Le32(data + 38) + "WAVEfmt " + Le32(18) + Le16(1) + Le16(1) + Le32(rate) +
         Le32(rate * 2) + Le16(2) + Le16(16) + Le16(0) + "data" + Le32(data);
}

// The samples the stand-in hands out: block i holds i + 1 throughout, cut to the block's size.
std::string StandInData(const std::vector<uint32_t>& bytes_per_block) {
  std::string data;
  for (size_t i = 0; i < bytes_per_block.size(); ++i) {
    for (uint32_t b = 0; b < bytes_per_block[i] / 2; ++b)
      data += Le16(static_cast<uint32_t>(i + 1));
  }
  return data;
}

int LastProgress(const std::vector<std::string>& events) {
  int last = -1;
  for (const std::string& event : events) {
    if (event.rfind("progress:", 0) == 0) last = std::stoi(event.substr(9));
  }
  return last;
}

TEST(DSSDecode, RealFilesDecodeAsFFmpegDoes) {
  LDecodersScratch scratch;
  RegisterComponent(KELVANE_DSS32_PATH);
  LScriptedWindows windows;

  const std::string g723 = scratch.Path("speech.g723");
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                  "\"aevalsrc=0.5*sin(2*PI*440*t)*sin(2*PI*2*t):s=8000:d=3\" -c:a g723_1 "
                  "-b:a 6.3k -f g723_1 " +
                  Quote(g723)),
            0);
  // DSS SP has no encoder: random frames decode to noise, which ffmpeg judges all the same.
  std::mt19937 random(7);
  std::string noise(4200, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  struct Case {
    const char* name;
    uint8_t coding;
    std::string frames;
    int rate;
  } const cases[] = {
      {"g723.dss", 2, ReadBytes(g723), 8000},
      {"sp.dss", 0, noise, 11025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.Path(c.name);
    WriteBytes(path, DssFile(c.coding, c.frames));
    const std::vector<int16_t> expected = FFmpegDecode16(path);
    ASSERT_FALSE(expected.empty());
    {
      LSoundSourcePtr source = LSoundSourceOpen(path);
      ASSERT_FALSE(source->IsError());
      EXPECT_EQ(source->GetSampleRate(), c.rate);
      EXPECT_EQ(source->GetChannels(), 1);
      ASSERT_EQ(source->GetLength(), static_cast<int64_t>(expected.size()));
      EXPECT_EQ(scratch.TempFiles(), std::vector<std::string>{"0.wav"});
      const std::vector<int32_t> got = ReadAll(*source, source->GetLength());
      int bad = 0;
      for (size_t i = 0; i < expected.size() && bad < 5; ++i) {
        if (got[i] / 16 != expected[i]) {
          ADD_FAILURE() << "sample " << i << ": " << got[i] / 16 << " against " << expected[i];
          ++bad;
        }
      }
    }
    EXPECT_TRUE(scratch.TempFiles().empty());
    EXPECT_EQ(windows.last.events.front(), "create:Loading DSS file");
    EXPECT_EQ(windows.last.status[0], "Decoding DSS File");
    EXPECT_EQ(windows.last.status[1], path);
    // The library's length in progress units matches its blocks: the bar ends near its end.
    EXPECT_GE(LastProgress(windows.last.events), 95);
  }
  // The wrapped frames are the stream ffmpeg encoded: its plain G.723.1 decoding agrees.
  std::vector<int16_t> plain;
  {
    const std::string raw = scratch.Path("plain.raw");
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f g723_1 -i " + Quote(g723) + " -f s16le " +
                    Quote(raw)),
              0);
    const std::string bytes = ReadBytes(raw);
    plain.resize(bytes.size() / 2);
    std::memcpy(plain.data(), bytes.data(), plain.size() * 2);
  }
  EXPECT_EQ(FFmpegDecode16(scratch.Path("g723.dss")), plain);

  // A header without audio is no DSS file the library can open.
  WriteBytes(scratch.Path("stub.dss"), ReadBytes(TestDataPath("dss/Olympus.dss")));
  const LDecodeRun stub = Decode(scratch.Path("stub.dss"), scratch.Path("stub.wav"));
  EXPECT_EQ(stub.result, 2);
  ASSERT_EQ(stub.shown.messages.size(), 1u);
  EXPECT_EQ(stub.shown.messages[0].text, kOpenMessage);
  EXPECT_EQ(stub.shown.messages[0].caption, "Error");
}

// The program's side of the entry points, against the scripted stand-in.
TEST(DSSDecode, BlocksModesAndEndings) {
  LDecodersScratch scratch;
  RegisterComponent(KELVANE_DSS_STANDIN_PATH);
  LStandIn standin(KELVANE_DSS_STANDIN_PATH);
  const std::string input = scratch.Path("in folder/note.dss");
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t total;
    std::vector<uint32_t> kinds;
    bool end_with_null;
    int rate;
    std::vector<uint32_t> bytes;  // written per block
    uint32_t options_at_start;
  } const cases[] = {
      {"kinds", 0, 78, {0, 1, 0}, true, 11025, {528, 480, 528}, 0x000A0065},
      {"mode 2: 8000 Hz, bit 40h cleared", 2, 60, {1, 1}, true, 8000, {480, 480}, 0x000A0025},
      {"mode 3: 660-byte blocks, bit 40h set", 3, 54, {1, 0}, true, 11025, {660, 528}, 0x000A0065},
      {"the last block says none follows",
       0,
       72,
       {0, 0, 0},
       false,
       11025,
       {528, 528, 528},
       0x000A0065},
      {"more than announced, within four times",
       0,
       24,
       {0, 0, 0, 0},
       true,
       11025,
       {528, 528, 528, 528},
       0x000A0065},
      // Five kind-1 blocks make 150 units, past four times the 30 announced: the rest is
      // dropped.
      {"runaway", 0, 30, std::vector<uint32_t>(9, 1), true, 11025, std::vector<uint32_t>(5, 480),
       0x000A0065},
      // No length announced: nothing to measure a runaway against, every block is kept.
      {"no length", 0, 0, std::vector<uint32_t>(12, 1), true, 11025, std::vector<uint32_t>(12, 480),
       0x000A0065},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *standin = LDSSStandIn();
    standin->mode = c.mode;
    standin->total = c.total;
    standin->kinds = c.kinds;
    standin->end_with_null = c.end_with_null;
    const LDecodeRun run = Decode(input, scratch.Path("out.wav"));
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.shown.messages.empty());
    const std::string data = StandInData(c.bytes);
    EXPECT_EQ(run.wave, Header(c.rate, static_cast<uint32_t>(data.size())) + data);
    EXPECT_EQ(standin->options_at_init, 0x000A0065u);
    EXPECT_EQ(standin->options_at_start, c.options_at_start);
    EXPECT_EQ(standin->folder, scratch.Path("in folder"));
    EXPECT_EQ(standin->file, input);
    if (!c.end_with_null) {
      EXPECT_EQ(standin->decode_calls, 3);
    }
  }
}

TEST(DSSDecode, FailuresAndCancel) {
  LDecodersScratch scratch;
  const std::string input = scratch.Path("note.dss");
  const std::string output = scratch.Path("out.wav");
  const std::string start_message = "Unable to start decoding DSS file.";
  const std::string load_message =
      std::string("Please download the dss decoder component (dss32) from ") + kWebPage + ".";
  WriteBytes(scratch.Path("not-a-library.so"), "text");
  {
    LStandIn standin(KELVANE_DSS_STANDIN_PATH);
    struct Case {
      const char* name;
      std::string library;
      int init_result, file_result, start_result;
      bool blocks;
      std::string message;  // "" for none
    } const cases[] = {
        {"the library refuses to start up", KELVANE_DSS_STANDIN_PATH, 1, 0, 0, true, ""},
        {"the file cannot be opened", KELVANE_DSS_STANDIN_PATH, 0, 1, 0, true, kOpenMessage},
        {"the decoding cannot start", KELVANE_DSS_STANDIN_PATH, 0, 0, 1, true, start_message},
        {"not a single block", KELVANE_DSS_STANDIN_PATH, 0, 0, 0, false, ""},
        {"an entry point is missing", KELVANE_DSS_STANDIN_WITHOUT_START_PATH, 0, 0, 0, true, ""},
        {"the library cannot be loaded", scratch.Path("not-a-library.so"), 0, 0, 0, true,
         load_message},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RegisterComponent(c.library);
      *standin = LDSSStandIn();
      standin->init_result = c.init_result;
      standin->file_result = c.file_result;
      standin->start_result = c.start_result;
      if (c.blocks) standin->kinds = {0, 0};
      const LDecodeRun run = Decode(input, output);
      EXPECT_EQ(run.result, 2);
      if (c.message.empty()) {
        EXPECT_TRUE(run.shown.messages.empty());
      } else {
        ASSERT_EQ(run.shown.messages.size(), 1u);
        EXPECT_EQ(run.shown.messages[0].text, c.message);
        EXPECT_EQ(run.shown.messages[0].caption, "Error");
      }
    }

    // A cancel leaves a well-formed WAV file of the blocks written so far; through the opener,
    // no file at all.
    RegisterComponent(KELVANE_DSS_STANDIN_PATH);
    *standin = LDSSStandIn();
    standin->endless = true;
    const LDecodeRun cancelled = Decode(input, output, 6);
    EXPECT_EQ(cancelled.result, 1);
    ASSERT_GT(cancelled.wave.size(), 46u);
    const uint32_t data = static_cast<uint32_t>(cancelled.wave.size() - 46);
    EXPECT_EQ(data % 480, 0u);
    EXPECT_EQ(cancelled.wave.substr(0, 46), Header(11025, data));
    WriteBytes(input, "");
    {
      LScriptedWindows windows(6);
      EXPECT_TRUE(LSoundSourceOpen(input)->IsError());
    }
    EXPECT_TRUE(scratch.TempFiles().empty());
  }

  // Not registered, and nothing built beside this program or in the install folder: the
  // message names the component.
  ASSERT_TRUE(LRegistryStore::Delete(LRegistryRoot::kLocalMachine,
                                     "Software\\Tessaly\\Components\\dss32", "Path"));
  const LDecodeRun missing = Decode(input, output);
  EXPECT_EQ(missing.result, 2);
  ASSERT_EQ(missing.shown.messages.size(), 1u);
  EXPECT_EQ(missing.shown.messages[0].text,
            std::string("Unable to install the required install-on-demand component \"dss32\". "
                        "Please download it from ") +
                kWebPage +
                " and install it manually.\nThe DSS decoder library libdss32.so comes with "
                "Kelvane; it is looked for beside the program and in its install folder.\nNo "
                "installer was downloaded: Kelvane runs a downloaded installer only when its "
                "SHA-256 digest is the one held for the component, and none is held for this one "
                "(setting Components\\dss32.SHA256).");
  EXPECT_EQ(RegisteredComponent(), "");
}

// A component that is not registered yet is registered from the install folder.
TEST(DSSDecode, BuiltComponentIsRegisteredOnDemand) {
  LDecodersScratch scratch;
  const std::string install = scratch.Path("install");
  ASSERT_EQ(Shell("mkdir " + Quote(install) + " && cp " + Quote(KELVANE_DSS_STANDIN_PATH) + " " +
                  Quote(install + "/libdss32.so")),
            0);
  ASSERT_TRUE(SettingsWriteString("Folders", "ProgramFiles", install));
  LStandIn standin(install + "/libdss32.so");
  standin->kinds = {1, 1};
  standin->mode = 2;
  const LDecodeRun run = Decode(scratch.Path("note.dss"), scratch.Path("out.wav"));
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.shown.messages.empty());
  EXPECT_EQ(RegisteredComponent(), install + "/libdss32.so");
  const std::string data = StandInData({480, 480});
  EXPECT_EQ(run.wave, Header(8000, static_cast<uint32_t>(data.size())) + data);
}

// The command-line tool in a fresh settings store: the library built beside it is registered
// and decodes the file.
TEST(DSSDecode, ToolRegistersTheLibraryBesideIt) {
  LDecodersScratch scratch;
  const std::string g723 = scratch.Path("speech.g723");
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*300*t):s=8000:"
                  "d=1\" -c:a g723_1 -f g723_1 " +
                  Quote(g723)),
            0);
  const std::string path = scratch.Path("speech.dss");
  WriteBytes(path, DssFile(2, ReadBytes(g723)));
  const std::string tool = Quote(KELVANE_TOOL_PATH);
  const std::string out = scratch.Path("out.wav");
  const CommandResult decoded =
      RunCommand(tool + " decode --rate 8000 --channels 1 " + Quote(path) + " " + Quote(out));
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(FFmpegDecode16(out), FFmpegDecode16(path));
  EXPECT_EQ(RegisteredComponent(), LFile::GetFolderFromPath(KELVANE_TOOL_PATH) + "/libdss32.so");
  const CommandResult info = RunCommand(tool + " info " + Quote(path));
  EXPECT_NE(info.output.find("rate: 8000"), std::string::npos) << info.output;
  EXPECT_TRUE(scratch.TempFiles().empty());
}

}  // namespace
}  // namespace kelvane::test
