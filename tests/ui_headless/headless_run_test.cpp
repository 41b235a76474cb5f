// kelvane without a window: the command line adds to a compilation and burns it to a virtual
// recorder; the saved disc is read back by the ISO readers (data) or cut by bchunk (audio).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/burn/burn_test_util.h"
#include "tests/common/test_util.h"
#include "tests/disc/disc_test_util.h"

namespace kelvane {
namespace {

using test::Quote;
using test::RunCommand;
using test::VirtualDrives;

constexpr const char* kWriter =
    "[drive]\n"
    "name = Test Writer\n"
    "disc = blank-cdr\n"
    "disc_name = burn\n";

// kelvane started in folder with arguments, no display and standard input closed.
test::CommandResult RunKelvane(const std::string& folder, const std::string& arguments) {
  return RunCommand("cd " + Quote(folder) +
                    " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                    Quote(KELVANE_PROGRAM_PATH) + " " + arguments + " </dev/null");
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder given by its full path is burned as a data CD: every peer reads the saved image
// and finds the folder with everything below it.
TEST(HeadlessRun, DataFolderIsBurnedAndReadBack) {
  VirtualDrives drives(kWriter);
  const test::TempFolder temp;
  const std::string tree = temp / "tree";
  const std::string src = tree + "/Data Folder";
  test::WriteFileBytes(src + "/big.bin", test::PatternBytes(27 * 2048 * 2 + 777, 1));
  test::WriteFileBytes(src + "/deep/notes.txt", "notes\n");
  test::WriteFileBytes(src + "/empty.txt", "");

  const test::CommandResult run =
      RunKelvane(temp.path(), "--no-gui -type data -file " + Quote(src) + " -burn -exit");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string saved = drives.output() + "/burn.iso";
  EXPECT_TRUE(Contains(run.output, "saved " + saved)) << run.output;
  ASSERT_TRUE(std::filesystem::exists(saved)) << run.output;
  test::ExpectPeersRead(saved, tree, "CDLabel");
}

// An MP3 and a WAV are burned as two audio tracks: bchunk cuts from the saved bin/cue the
// decoded MP3 and the WAV's samples, each padded to whole blocks.
TEST(HeadlessRun, AudioFilesAreBurnedAsTracks) {
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  const std::string source = test::MakeWav(dir + "/source.wav", 44100, 2, 588 * 30 + 5);
  const std::string mp3 = dir + "/a.mp3";
  ASSERT_EQ(test::RunShell("lame --quiet -b 128 " + Quote(source) + " " + Quote(mp3)), 0);
  const std::string wav = test::MakeWav(dir + "/b.wav", 44100, 2, 588 * 7 + 1);

  const test::CommandResult run = RunKelvane(
      dir, "--no-gui -type audio -file " + Quote(mp3) + " -file " + Quote(wav) + " -burn -exit");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string bin = drives.output() + "/burn.bin";
  const std::string cue = drives.output() + "/burn.cue";
  EXPECT_TRUE(Contains(run.output, "saved " + bin)) << run.output;
  const std::vector<std::string> tracks = test::SplitWithBchunk(bin, cue, dir + "/split");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_TRUE(tracks[0] == test::PadToBlocks(test::DecodeWithTool(mp3, dir))) << "the MP3";
  EXPECT_TRUE(tracks[1] == test::PadToBlocks(test::WavData(wav))) << "the WAV";
}

// Relative paths name files from the folder kelvane was started in: a "-file" value, a
// "-list" file and the lines in it, and a bare path. Empty lines add nothing; a missing
// file and a missing list are reported and the rest is still burned.
TEST(HeadlessRun, RelativePathsListsAndMissingFiles) {
  VirtualDrives drives(kWriter);
  const test::TempFolder temp;
  const std::string start = temp / "start";
  test::WriteFileBytes(start + "/docs/one.txt", "one");
  test::WriteFileBytes(start + "/listed/two.txt", "two");
  test::WriteFileBytes(start + "/bare.txt", "bare");
  test::WriteFileBytes(start + "/files.lst", "listed/two.txt\n\n\nnot-there.txt\r\n\n");
  test::WriteFileBytes(temp / "expected/docs/one.txt", "one");
  test::WriteFileBytes(temp / "expected/two.txt", "two");
  test::WriteFileBytes(temp / "expected/bare.txt", "bare");

  const test::CommandResult run =
      RunKelvane(start,
                 "--no-gui -type data -file docs -list files.lst -list no-such.lst bare.txt "
                 "-burn -exit");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "cannot read " + start + "/not-there.txt")) << run.output;
  EXPECT_TRUE(Contains(run.output, "cannot read the list file " + start + "/no-such.lst"))
      << run.output;
  test::ExpectPeersRead(drives.output() + "/burn.iso", temp / "expected", "CDLabel");
}

// A missing audio file is reported and the others become the tracks.
TEST(HeadlessRun, MissingAudioFileIsReportedAndTheRestBurned) {
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  const std::string wav = test::MakeWav(dir + "/b.wav", 44100, 2, 588 * 4);
  const test::CommandResult run =
      RunKelvane(dir, "--no-gui -type audio missing.wav b.wav -burn -exit");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "cannot read " + dir + "/missing.wav")) << run.output;
  const std::vector<std::string> tracks = test::SplitWithBchunk(
      drives.output() + "/burn.bin", drives.output() + "/burn.cue", dir + "/split");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(tracks[0] == test::PadToBlocks(test::WavData(wav)));
}

// Runs that burn nothing: the status and message, and the recorder never touched.
TEST(HeadlessRun, RunsThatBurnNothing) {
  const struct {
    const char* what;
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"an unknown long option", "--no-gui --fast -type data -file . -burn", 2,
       "unknown option '--fast'"},
      {"an unknown long option, display or not", "--nogui -burn", 2, "unknown option '--nogui'"},
      {"nothing was added", "--no-gui -type audio -file nothing.wav -burn -exit", 2,
       "nothing to burn"},
      {"an empty data compilation", "--no-gui -type data -burn", 2, "nothing to burn"},
      {"no -burn", "--no-gui -type data -file . -exit", 0, "nothing burned without -burn"},
      {"\"-file\" takes a value that looks like an option", "--no-gui -type data -file --x -burn",
       2, "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualDrives drives(kWriter);
    const test::CommandResult run = RunKelvane(drives.folder().path(), c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    EXPECT_TRUE(drives.Trace().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(drives.output() + "/burn.iso"));
  }
}

}  // namespace
}  // namespace kelvane
