// The desktop burning road with a stand-in burning application (a script that records its
// arguments): WAV files per track, the staging folders, the copy step with its cancel, the
// refusals, and finding the application.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "burn/data_burn_params.h"
#include "burn/desktop_burner.h"
#include "burn/lcdburnaudio.h"
#include "burn/lcdburndata.h"
#include "core/settings.h"
#include "disc/data_compilation.h"
#include "disc/lcdwritedatacd.h"
#include "tests/burn/burn_test_util.h"

namespace kelvane {
namespace {

using test::MakeWav;
using test::ReadFileBytes;
using test::ReadLe16;
using test::ReadLines;
using test::RunInWindow;
using test::VirtualDrives;

namespace fs = std::filesystem;

constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A writer, private folders of the test's own, and the stand-in application configured as
// "<script> --kind=%k %f". The script writes its arguments, one a line, to "record"; it exits
// with the number in "exit-code" and first sleeps the seconds in "sleep" when those exist.
class DesktopRoad {
 public:
  explicit DesktopRoad(const std::string& drive = "[drive]\nname = W\ndisc = blank-cdr\n")
      : drives(drive), dir(drives.folder().path()) {
    fs::create_directories(dir + "/runtime");
    ::chmod((dir + "/runtime").c_str(), 0700);
    staging = dir + "/cd-burning";
    RegistryWriteString(LRegistryRoot::kCurrentUser, kShellFolders, "CD Burning", staging);
    script = dir + "/stand in.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "here=$(dirname \"$0\")\n"
                             "[ -f \"$here/sleep\" ] && sleep \"$(cat \"$here/sleep\")\"\n"
                             ": > \"$here/record\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$here/record\"; done\n"
                             "exit \"$(cat \"$here/exit-code\" 2>/dev/null || echo 0)\"\n";
    ::chmod(script.c_str(), 0755);
    SettingsWriteString(kBurnSettingsSection, kBurnApplicationValue,
                        "\"" + script + "\" --kind=%k %f");
  }
  std::vector<std::string> Record() const { return ReadLines(dir + "/record"); }
  bool Started() const { return fs::exists(dir + "/record"); }
  std::string AudioStaging() const { return dir + "/runtime/kelvane/CDAudioBurn"; }

  VirtualDrives drives;
  std::string dir;
  std::string staging;
  std::string script;

 private:
  // The program's private temporary folder lives in the test's folder.
  test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir + "/runtime"};
};

// The names in folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Three tracks of different formats become "Track 1.wav" to "Track 3.wav" at 44,100 Hz,
// 16-bit stereo, holding what the decode tool makes of each; earlier files in both staging
// folders are removed first (dot files stay), and the application gets the copies in the
// burning staging folder, in track order, as an audio disc.
TEST(DesktopBurnTest, TracksBecomeWavFilesHandedToTheApplication) {
  DesktopRoad road;
  const std::vector<std::string> inputs = {
      MakeWav(road.dir + "/a.wav", 44100, 2, 7000),
      MakeWav(road.dir + "/b.wav", 22050, 1, 3000),
      MakeWav(road.dir + "/c.wav", 48000, 2, 5000),
  };
  fs::create_directories(road.AudioStaging());
  fs::create_directories(road.staging);
  std::ofstream(road.AudioStaging() + "/Track 9.wav") << "old";
  std::ofstream(road.AudioStaging() + "/.keep") << "kept";
  std::ofstream(road.staging + "/old.txt") << "old";
  std::ofstream(road.staging + "/.hidden") << "kept";

  LCDAudioBurnSettings settings;
  settings.internal_burner = 0;
  LScriptedProgressWindow window;
  LCDBurnAudioSCSI burn(test::OpenTracks(inputs), settings);
  burn.Run(window);
  ASSERT_EQ(burn.Result(), kProcessSuccess);
  EXPECT_TRUE(window.messages.empty());

  EXPECT_EQ(Names(road.AudioStaging()),
            (std::vector<std::string>{".keep", "Track 1.wav", "Track 2.wav", "Track 3.wav"}));
  EXPECT_EQ(Names(road.staging),
            (std::vector<std::string>{".hidden", "Track 1.wav", "Track 2.wav", "Track 3.wav"}));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "/Track " + std::to_string(i + 1) + ".wav";
    const std::string wav = ReadFileBytes(road.AudioStaging() + name);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(ReadLe16(wav, 22), 2) << "channels";
    EXPECT_EQ(ReadLe16(wav, 24) | ReadLe16(wav, 26) << 16, 44100) << "rate";
    EXPECT_EQ(ReadLe16(wav, 34), 16) << "bits";
    EXPECT_TRUE(test::WavData(road.AudioStaging() + name) ==
                test::DecodeWithTool(inputs[i], road.dir))
        << name;
    EXPECT_TRUE(ReadFileBytes(road.staging + name) == wav) << "copied whole";
  }
  EXPECT_EQ(road.Record(), (std::vector<std::string>{"--kind=audio", road.staging + "/Track 1.wav",
                                                     road.staging + "/Track 2.wav",
                                                     road.staging + "/Track 3.wav"}));
  EXPECT_EQ(window.EventsStartingWith("status0:").front(), "status0:Copy Audio Files");
  EXPECT_EQ(window.EventsStartingWith("status0:Track 2").size(), 1u);
  EXPECT_EQ(window.EventsStartingWith("status1:Track 3.wav").size(), 1u);
  EXPECT_EQ(window.EventsStartingWith("status0:").back(), "status0:Burning");
  EXPECT_EQ(window.EventsStartingWith("status1:").back(), "status1:Please wait...");
  // The road never touches the drive beyond asking what it can do.
  EXPECT_TRUE(test::LinesStarting(road.drives.Trace(), "2A").empty());
}

// Twelve tracks reach the application in track order (1, 2, ..., 10, 11, 12), not in the
// byte order of their file names (1, 10, 11, 12, 2, ...).
TEST(DesktopBurnTest, TracksAreHandedOverInCompilationOrder) {
  DesktopRoad road;
  std::vector<std::string> inputs;
  std::vector<std::string> expected = {"--kind=audio"};
  for (int i = 1; i <= 12; ++i) {
    inputs.push_back(MakeWav(road.dir + "/in" + std::to_string(i) + ".wav", 44100, 2, 100 + i));
    expected.push_back(road.staging + "/Track " + std::to_string(i) + ".wav");
  }
  LCDAudioBurnSettings settings;
  settings.internal_burner = 0;
  LScriptedProgressWindow window;
  LCDBurnAudioSCSI burn(test::OpenTracks(inputs), settings);
  burn.Run(window);
  ASSERT_EQ(burn.Result(), kProcessSuccess);
  EXPECT_EQ(road.Record(), expected);
  // Each name holds its own track (the tracks differ in length).
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(test::WavData(road.staging + "/Track " + std::to_string(i) + ".wav").size(),
              static_cast<std::size_t>(100 + i) * 4)
        << i;
  }
}

// A data burn of the compilation handed to the desktop burning application.
LCDWriteDataCDParams DesktopDataBurn(LDataCompilation& compilation) {
  LCDAudioBurnSettings settings;
  settings.internal_burner = 0;
  return DataDiscBurnParams(compilation.Root(), compilation.Label(), settings);
}

// A data compilation burned through the application: the tree keeps its folders, so files
// of the same name in different folders both reach the application, and the private staging
// folder "CDDataBurn" is gone afterwards whether the burn succeeded, failed or was cancelled.
TEST(DesktopBurnTest, DataTreeKeepsItsFoldersAndItsStagingIsRemoved) {
  struct Case {
    const char* name;
    const char* exit_code;  // of the stand-in
    bool cancel_in_copy;
    int result;
  } cases[] = {
      {"burned", "0", false, kProcessSuccess},
      {"application fails", "3", false, kProcessFailed},
      {"cancelled while staging", "0", true, kProcessCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopRoad road;
    std::ofstream(road.dir + "/exit-code") << c.exit_code;
    const std::string src = road.dir + "/src";
    fs::create_directories(src + "/a/deep");
    fs::create_directories(src + "/b");
    std::ofstream(src + "/a/x.txt") << "first";
    std::ofstream(src + "/a/deep/y.txt") << "deeper";
    std::ofstream(src + "/b/x.txt") << "second";
    std::ofstream(src + "/c.txt") << "third";
    const std::string data_staging = road.dir + "/runtime/kelvane/CDDataBurn";
    fs::create_directories(data_staging + "/stale");
    std::ofstream(data_staging + "/stale/old.txt") << "old";

    LDataCompilation compilation;
    ASSERT_NE(compilation.AddFileFolder(src + "/a"), nullptr);
    ASSERT_NE(compilation.AddFileFolder(src + "/b"), nullptr);
    ASSERT_NE(compilation.AddFileFolder(src + "/c.txt"), nullptr);
    LCDWriteDataCD burn(DesktopDataBurn(compilation));
    LScriptedProgressWindow window;
    if (c.cancel_in_copy) {
      window.cancel_when = [&](int) { return window.status[0] == "Copy Data Files"; };
    }
    burn.Run(window);
    EXPECT_EQ(burn.Result(), c.result);
    EXPECT_FALSE(fs::exists(data_staging)) << "the staging folder is removed";
    if (c.cancel_in_copy) {
      EXPECT_FALSE(road.Started());
      continue;
    }
    EXPECT_EQ(road.Record(),
              (std::vector<std::string>{"--kind=data", road.staging + "/a", road.staging + "/b",
                                        road.staging + "/c.txt"}));
    EXPECT_EQ(ReadFileBytes(road.staging + "/a/x.txt"), "first");
    EXPECT_EQ(ReadFileBytes(road.staging + "/a/deep/y.txt"), "deeper");
    EXPECT_EQ(ReadFileBytes(road.staging + "/b/x.txt"), "second");
    EXPECT_EQ(ReadFileBytes(road.staging + "/c.txt"), "third");
    EXPECT_FALSE(fs::exists(road.staging + "/stale"));
  }
}

// A file that can no longer be read when it is staged would reach the disc without its
// contents: the road fails and names it, the application is not started, and nothing of the
// staging stays behind. A file left out when it was added is named in a warning and the rest
// is burned.
TEST(DesktopBurnTest, DataFileUnreadableWhenStagedFailsTheBurnAndIsNamed) {
  DesktopRoad road;
  const std::string src = road.dir + "/src";
  fs::create_directories(src + "/a");
  std::ofstream(src + "/a/kept.txt") << "kept";
  std::ofstream(src + "/a/gone.txt") << "gone soon";
  LDataCompilation compilation;
  ASSERT_NE(compilation.AddFileFolder(src + "/a"), nullptr);
  fs::remove(src + "/a/gone.txt");
  LCDWriteDataCD burn(DesktopDataBurn(compilation));
  LScriptedProgressWindow window;
  burn.Run(window);
  EXPECT_EQ(burn.Result(), kProcessFailed);
  EXPECT_FALSE(road.Started());
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].text.find(src + "/a/gone.txt"), std::string::npos)
      << window.messages[0].text;
  EXPECT_FALSE(fs::exists(road.dir + "/runtime/kelvane/CDDataBurn"));
}

// A data folder goes to the application as a data disc, its files in name order without
// the dot files; a folder that is the burning staging folder itself is burned in place.
TEST(DesktopBurnTest, DataFolderIsCopiedAndBurnedAsADataDisc) {
  DesktopRoad road;
  const std::string data = road.dir + "/data";
  fs::create_directories(data);
  std::ofstream(data + "/b.txt") << "second";
  std::ofstream(data + "/a.txt") << "first";
  std::ofstream(data + "/.dot") << "hidden";
  std::ofstream(data + "/empty");
  LScriptedProgressWindow window;
  LCDBurnData burn(data, LBurnDiscKind::kData);
  burn.Run(window);
  EXPECT_EQ(burn.Result(), kProcessSuccess);
  EXPECT_EQ(road.Record(),
            (std::vector<std::string>{"--kind=data", road.staging + "/a.txt",
                                      road.staging + "/b.txt", road.staging + "/empty"}));
  EXPECT_EQ(ReadFileBytes(road.staging + "/a.txt"), "first");
  EXPECT_TRUE(fs::exists(road.staging + "/empty"));
  EXPECT_EQ(fs::file_size(road.staging + "/empty"), 0u);

  // The staging folder given as the folder: its files are not deleted before being burned.
  LScriptedProgressWindow again;
  LCDBurnData in_place(road.staging, LBurnDiscKind::kData);
  in_place.Run(again);
  EXPECT_EQ(in_place.Result(), kProcessSuccess);
  EXPECT_EQ(ReadFileBytes(road.staging + "/b.txt"), "second");
  EXPECT_EQ(road.Record().size(), 4u);
}

// What stops the road: the messages and results, and whether the application was started.
TEST(DesktopBurnTest, RefusalsAndFailures) {
  struct Case {
    const char* name;
    const char* drive;
    const char* exit_code;  // of the stand-in; null: it exits with 0
    bool no_application;
    int result;
    const char* message;
    bool started;
  } cases[] = {
      {"application reports failure", "[drive]\nname = W\n", "3", false, 2, nullptr, true},
      {"no drive writes CD-R", "[drive]\nname = R\nwrites_cdr = 0\nwrites_cdrw = 0\n", nullptr,
       false, 2, "No recordable CD detected", false},
      {"no drive at all", "", nullptr, false, 2, "No recordable CD detected", false},
      {"no application", "[drive]\nname = W\n", nullptr, true, 2,
       "No CD burning application was found. Install Brasero, K3b or Xfburn, or choose the "
       "program's own burner in the burn settings.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopRoad road(c.drive);
    if (c.exit_code) std::ofstream(road.dir + "/exit-code") << c.exit_code;
    std::optional<test::ScopedEnv> path;
    if (c.no_application) {
      SettingsDeleteValue(kBurnSettingsSection, kBurnApplicationValue);
      path.emplace("PATH", road.dir);
    }
    fs::create_directories(road.dir + "/data");
    std::ofstream(road.dir + "/data/file.txt") << "x";
    LScriptedProgressWindow window;
    const int result = RunInWindow(window, [&](LProgressDialog& process) {
      return ProcessBurnData(process, road.dir + "/data", LBurnDiscKind::kData);
    });
    path.reset();
    EXPECT_EQ(result, c.result);
    std::vector<std::string> messages;
    for (const LMessage& m : window.messages) messages.push_back(m.text);
    EXPECT_EQ(messages,
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(road.Started(), c.started);
  }
}

// The copy step: pieces of 32,768 bytes with the bar advancing, an empty file, a source that
// cannot be read, and a cancel that removes the partial destination.
TEST(DesktopBurnTest, CopyStepCopiesWholeFilesAndCleansUpAfterCancel) {
  test::TempFolder folder;
  const std::string big = folder / "big.bin";
  {
    std::string bytes(5 * 32768 + 100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(big, std::ios::binary) << bytes;
  }
  std::ofstream(folder / "empty.bin");
  fs::create_directories(folder / "sub");
  struct Case {
    const char* name;
    std::string source;
    int cancel_at_pump;
    int result;
    bool destination_left;
  } cases[] = {
      {"whole file", big, 0, 0, true},
      {"empty file", folder / "empty.bin", 0, 0, true},
      {"missing source", folder / "missing.bin", 0, 2, false},
      {"a folder", folder / "sub", 0, 2, false},
      {"cancel after three pieces", big, 4, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = folder / "copy.bin";
    fs::remove(destination);
    LScriptedProgressWindow window;
    window.cancel_at_pump = c.cancel_at_pump;
    LProcessCopyFile copy(c.source, destination);
    copy.Run(window);
    EXPECT_EQ(copy.Result(), c.result);
    EXPECT_EQ(fs::exists(destination), c.destination_left);
    if (c.result == kProcessSuccess) {
      EXPECT_TRUE(ReadFileBytes(destination) == ReadFileBytes(c.source));
      EXPECT_EQ(window.status[0], "Copy File");
      EXPECT_EQ(window.status[1], "copy.bin");
    }
    if (c.source == big && c.result == kProcessSuccess) {
      // Six pieces: 32768 / 163940 of the bar each.
      EXPECT_EQ(window.EventsStartingWith("progress:"),
                (std::vector<std::string>{"progress:0", "progress:19", "progress:39", "progress:59",
                                          "progress:79", "progress:99", "progress:100"}));
    }
  }
}

// Closing the progress window while the application runs ends the wait at once with 1; the
// application is left to the user.
TEST(DesktopBurnTest, CancelWhileTheApplicationRunsReturnsAtOnce) {
  DesktopRoad road;
  std::ofstream(road.dir + "/sleep") << "2";
  fs::create_directories(road.dir + "/data");
  std::ofstream(road.dir + "/data/file.txt") << "x";
  LScriptedProgressWindow window;
  window.cancel_when = [&](int) { return window.status[0] == "Burning"; };
  const auto start = std::chrono::steady_clock::now();
  const int result = RunInWindow(window, [&](LProgressDialog& process) {
    return ProcessBurnData(process, road.dir + "/data", LBurnDiscKind::kData);
  });
  EXPECT_EQ(result, kProcessCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// Without a configured command the first known application on PATH is used, with its
// option for a new audio or data project.
TEST(DesktopBurnTest, KnownApplicationsAreFoundOnPath) {
  test::TempFolder folder;
  test::ScopedEnv config("KELVANE_CONFIG_DIR", folder / "config");
  fs::create_directories(folder / "bin");
  test::ScopedEnv path("PATH", folder / "bin");
  std::vector<std::string> argv;
  EXPECT_FALSE(DesktopBurnerAvailable());
  EXPECT_FALSE(BuildDesktopBurnerCommand(LBurnDiscKind::kAudio, "/s", {"/s/a.wav"}, argv));
  struct Case {
    const char* program;
    LBurnDiscKind kind;
    const char* option;
  } cases[] = {
      {"xfburn", LBurnDiscKind::kAudio, "--audio-composition"},
      {"xfburn", LBurnDiscKind::kData, "--data-composition"},
      {"k3b", LBurnDiscKind::kAudio, "--audiocd"},    // before xfburn
      {"brasero", LBurnDiscKind::kAudio, "--audio"},  // before both
      {"brasero", LBurnDiscKind::kData, "--data"},
  };
  for (const Case& c : cases) {
    const std::string program = folder / ("bin/" + std::string(c.program));
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(BuildDesktopBurnerCommand(c.kind, "/s", {"/s/1", "/s/2"}, argv));
    EXPECT_EQ(argv, (std::vector<std::string>{program, c.option, "/s/1", "/s/2"}));
  }
  EXPECT_TRUE(DesktopBurnerAvailable());
  // A configured command wins; "%d" stands for the folder and then nothing is appended.
  SettingsWriteString(kBurnSettingsSection, kBurnApplicationValue, "burner --in=%d --%k");
  ASSERT_TRUE(BuildDesktopBurnerCommand(LBurnDiscKind::kAudio, "/s", {"/s/1"}, argv));
  EXPECT_EQ(argv, (std::vector<std::string>{"burner", "--in=/s", "--audio"}));
  EXPECT_FALSE(DesktopBurnerAvailable()) << "the configured program is not installed";
}

}  // namespace
}  // namespace kelvane
