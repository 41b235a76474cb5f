// kelvane-tool's command line: wrong usage of every command is refused on standard error
// with exit status 2 and touches nothing; help goes to standard output with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_test_util.h"

namespace kelvane {
namespace {

using namespace test;

// All cases run one after another in the same folder, so the checks after the loop hold only if no
// run left anything behind. Each case gives only a piece of the message, so surrounding text may
// change.
TEST(ToolParser, WrongUsageIsRefusedWithAMessage) {
  ToolFolder folder;  // one drive (0), with a blank CD-R
  // The input folder and WAV file exist, so cases such as "burn-data --drive 7 in" or "info in.wav
  // in.wav" fail on their arguments and not on a missing input.
  WriteFileBytes(folder / "in/a.txt", "a");
  WriteWav(folder / "in.wav", 441);
  struct Case {
    const char* arguments;
    const char* message;  // part of what standard error says
  } cases[] = {
      // The command itself.
      {"", "Usage: kelvane-tool COMMAND"},
      {"bogus", "unknown command 'bogus'"},
      {"--bogus", "unknown command '--bogus'"},
      {"help bogus", "unknown command bogus"},
      {"help iso extra", "usage: kelvane-tool help"},
      // iso
      {"iso", "usage: kelvane-tool iso"},
      {"iso out.iso", "usage: kelvane-tool iso"},
      {"iso --label", "option --label needs a value"},
      {"iso --bogus out.iso in", "unknown option --bogus"},
      {"iso -- --help", "usage: kelvane-tool iso"},  // a file name after "--"
      // decode / info
      {"decode in.wav", "usage: kelvane-tool decode"},
      {"decode in.wav out.wav extra", "usage: kelvane-tool decode"},
      {"decode --rate in.wav out.wav", "usage: kelvane-tool decode"},
      {"decode --rate abc in.wav out.wav", "--rate must be"},
      {"decode --rate 0 in.wav out.wav", "--rate must be"},
      {"decode --rate ' 22050' in.wav out.wav", "--rate must be"},
      {"decode --rate 99999999999999999999 in.wav out.wav", "--rate must be"},
      {"decode --channels +2 in.wav out.wav", "--channels must be"},
      {"decode --channels 256 in.wav out.wav", "--channels must be"},
      {"decode --bits 12 in.wav out.wav", "--bits must be 8 or 16"},
      {"decode --bits=8x in.wav out.wav", "--bits must be 8 or 16"},
      {"info", "usage: kelvane-tool info"},
      {"info in.wav in.wav", "usage: kelvane-tool info"},
      {"info --rate 5 in.wav", "unknown option --rate"},
      // settings
      {"settings", "settings needs get, set or list"},
      {"settings frob", "usage: kelvane-tool settings"},
      {"settings get Settings", "usage: kelvane-tool settings"},
      {"settings get Settings Name extra", "usage: kelvane-tool settings"},
      {"settings set Settings Name", "usage: kelvane-tool settings"},
      {"settings list extra", "usage: kelvane-tool settings"},
      {"settings get Settings Name --default", "option --default needs a value"},
      {"settings set Settings Name 1 --default 2", "--default goes with settings get only"},
      // drives / tray
      {"drives extra", "drives takes no arguments"},
      {"drives --all", "unknown option --all"},
      {"tray", "usage: tray load|eject"},
      {"tray open", "usage: tray load|eject"},
      {"tray eject --drive x", "no drive x"},
      {"tray eject --drive 1", "no drive 1"},
      {"tray eject --drive ' 0'", "no drive  0"},
      {"tray eject --drive -1", "no drive -1"},
      // burns
      {"burn-audio", "usage: kelvane-tool burn-audio"},
      {"burn-audio --speed 0 in.wav", "--speed must be"},
      {"burn-audio --speed 65536 in.wav", "--speed must be"},
      {"burn-audio --speed fast in.wav", "--speed must be"},
      {"burn-audio --drive 256 in.wav", "--drive must be"},
      {"burn-audio --drive 1 in.wav", "--drive 1: there is no such drive"},
      {"burn-audio --drive=-1 in.wav", "--drive must be"},
      {"burn-audio --overburn=1 in.wav", "option --overburn takes no value"},
      {"burn-data", "usage: kelvane-tool burn-data"},
      {"burn-data --label", "option --label needs a value"},
      {"burn-data --speed 1.5 in", "--speed must be"},
      {"burn-data --drive 7 in", "--drive 7: there is no such drive"},
      {"burn-data --no-erase=yes in", "option --no-erase takes no value"},
      {"read-iso", "usage: kelvane-tool read-iso"},
      {"read-iso a.iso b.iso", "usage: kelvane-tool read-iso"},
      {"read-iso --drive x a.iso", "--drive must be"},
      {"read-iso --drive 3 a.iso", "--drive 3: there is no such drive"},
      {"write-iso", "usage: kelvane-tool write-iso"},
      {"write-iso a.iso b.iso", "usage: kelvane-tool write-iso"},
      {"write-iso --speed max --drive 9 a.iso", "--drive 9: there is no such drive"},
      {"write-iso --speed", "option --speed needs a value"},
  };
  for (const Case& c : cases) {
    // Every case reaches the same assertions, so the trace names the argument text of the case
    // that failed.
    SCOPED_TRACE(c.arguments);
    const ToolRun run = folder.Run(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    // The message is found by substring search, so "--rate must be" passes whatever range the tool
    // then names.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Refusals write nothing to standard output, even when they print usage text.
    EXPECT_EQ(run.out, "");
  }
  // No run wrote a file, stored a setting or burned a disc.
  for (const char* name : {"out.iso", "out.wav", "a.iso", "--help"}) {
    // "--help" is checked because "iso -- --help" passes it as a file name after "--". A run that
    // took it as the output would have created a file of that name.
    EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  }
  // drive-out is where the virtual drive saves, so an empty folder shows that no burn or write-iso
  // case reached the drive.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "drive-out"));
  // An empty listing shows that no settings case stored a value, including the set that carried a
  // stray --default.
  EXPECT_EQ(folder.Run("settings list").out, "");
}

// Help asked for anywhere on the line wins over other errors of the same command. "decode --rate
// 5" and "burn-data --bogus" alone would be refused with status 2, yet with --help they print the
// command's usage with status 0.
TEST(ToolParser, HelpGoesToStandardOutput) {
  ToolFolder folder;
  struct Case {
    const char* arguments;
    const char* help;  // part of what standard output says
  } cases[] = {
      {"--help", "Usage: kelvane-tool COMMAND"},
      {"-h", "Usage: kelvane-tool COMMAND"},
      {"help", "Usage: kelvane-tool COMMAND"},
      {"help iso", "Usage: kelvane-tool iso [--label TEXT] OUTPUT.iso PATH..."},
      {"iso --help", "Usage: kelvane-tool iso [--label TEXT]"},
      {"settings -h", "Usage: kelvane-tool settings get SECTION NAME"},
      {"decode --rate 5 --help", "Usage: kelvane-tool decode"},
      {"burn-data --bogus --help", "Usage: kelvane-tool burn-data"},
      {"write-iso --help", "Usage: kelvane-tool write-iso"},
      {"--version", "kelvane-tool "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = folder.Run(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.help), std::string::npos) << run.out;
    // Standard error stays empty even when the rest of the line held a bad option, so help never
    // doubles as an error report.
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace kelvane
