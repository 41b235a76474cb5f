// The start's decisions that need no process: the road from the program file's name and
// trailer, the arguments made absolute, and where the lines of a list file lead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lfile.h"
#include "tests/common/test_util.h"
#include "ui/command_line.h"
#include "ui/program_start.h"

namespace kelvane {
namespace {

TEST(ProgramStart, DecidesTheRoadFromTheNameAndTheTrailer) {
  const struct Case {
    const char* path;
    uint32_t trailer;
    LStartKind kind;
  } cases[] = {
      {"/opt/x/mysetup.exe", 0, LStartKind::kCorruptInstaller},
      {"/opt/x/kelvane", 0, LStartKind::kNormal},
      {"/opt/x/kelvane", kInstallerTrailer, LStartKind::kInstall},
      {"/opt/x/kelvane", kUninstallerTrailer, LStartKind::kUninstall},
      {"/opt/x/MySetup.exe", kInstallerTrailer, LStartKind::kInstall},
      // The name check comes first: a setup with the uninstaller's trailer is corrupt.
      {"/opt/x/kelvane_setup", kUninstallerTrailer, LStartKind::kCorruptInstaller},
      // Only the file's own name counts, without its extension.
      {"/opt/setup/kelvane", 0, LStartKind::kNormal},
      {"/opt/x/kelvane.setup", 0, LStartKind::kNormal},
      {"/opt/x/kelvane", 0xF0F00F0Eu, LStartKind::kNormal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideStart(c.path, c.trailer), c.kind) << c.path << " " << std::hex << c.trailer;
  }
}

TEST(ProgramStart, ReadsTheLastFourBytesOfTheProgramFile) {
  const test::TempFolder folder;
  const struct Case {
    const char* name;
    std::string bytes;  // null name: no file at all
    uint32_t trailer;
  } cases[] = {
      {"installer", "payload\xF0\xF0\x0F\x0F", kInstallerTrailer},
      {"uninstaller", std::string("\0\0\x0F\x0F\xF0\xF0", 6), kUninstallerTrailer},
      {"exactly four", "\x01\x02\x03\x04", 0x01020304u},
      {"three bytes", "\xF0\x0F\x0F", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(folder / c.name, c.bytes);
    EXPECT_EQ(ReadProgramTrailer(folder / c.name), c.trailer) << c.name;
  }
  EXPECT_EQ(ReadProgramTrailer(folder / "missing"), 0u);
  EXPECT_EQ(ProgramTitleUpper("/a.b/my.Setup.exe"), "MY.SETUP");
}

TEST(ProgramStart, MakesPathArgumentsAbsolute) {
  const struct Case {
    std::vector<std::string> args;
    std::vector<std::string> absolute;
  } cases[] = {
      {{"-file", "dir", "-LIST", "l.txt", "x.wav", "/abs/y.wav"},
       {"-file", "/start/dir", "-LIST", "/start/l.txt", "/start/x.wav", "/abs/y.wav"}},
      {{"-type", "data", "-Burn", "-EXIT", "-hide", "-show", ""},
       {"-type", "data", "-Burn", "-EXIT", "-hide", "-show", ""}},
      // A value is taken whatever it looks like; an unknown option is a file name.
      {{"-file", "-burn", "-other"}, {"-file", "/start/-burn", "/start/-other"}},
      {{"-type"}, {"-type"}},
      {{"-file"}, {"-file"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeArgumentsAbsolute(c.args, "/start"), c.absolute) << c.args.front();
  }
}

// A start's own list takes its relative lines from the folder it was started in; a handed
// over list (no start folder) from its own folder. A line too long for a path is named, never
// cut into another path.
TEST(ProgramStart, ListLinesAreTakenFromTheStartFolderOrTheListFolder) {
  const test::TempFolder folder;
  const std::string list = folder / "lists/files.lst";
  test::WriteFileBytes(list, "one.wav\n\n/abs/two.wav\r\n" + std::string(kMaxPathChars + 1, 'x') +
                                 "\n" + std::string(kMaxPathChars, 'y') + "\nthree.wav");
  const LCommandLine own = ParseCommandLine({"-list", list}, "/start");
  ASSERT_EQ(own.paths.size(), 4u);
  EXPECT_EQ(own.paths[0], "/start/one.wav");
  EXPECT_EQ(own.paths[1], "/abs/two.wav");
  EXPECT_EQ(own.paths[2], "/start/" + std::string(kMaxPathChars, 'y'));
  EXPECT_EQ(own.paths[3], "/start/three.wav");
  EXPECT_EQ(own.long_lines, std::vector<std::string>{list});

  const LCommandLine handed = ParseCommandLine({"-list", list, "-list", folder / "none"}, "");
  ASSERT_EQ(handed.paths.size(), 4u);
  EXPECT_EQ(handed.paths[0], folder / "lists/one.wav");
  EXPECT_EQ(handed.paths[3], folder / "lists/three.wav");
  EXPECT_EQ(handed.list_files, std::vector<std::string>{folder / "none"});
}

TEST(ProgramStart, TheLastOfHideAndShowHolds) {
  EXPECT_EQ(ParseCommandLine({"-hide", "-SHOW"}).window, LCommandLine::Window::kShow);
  EXPECT_EQ(ParseCommandLine({"-show", "-Hide"}).window, LCommandLine::Window::kHide);
  EXPECT_EQ(ParseCommandLine({"-burn"}).window, LCommandLine::Window::kUnchanged);
}

}  // namespace
}  // namespace kelvane
