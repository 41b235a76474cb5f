// kelvane-tool iso from the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;

// Path of the built tool, supplied as a compile-time macro so the binary under test comes from the
// same build.
const std::string kTool = KELVANE_TOOL_PATH;

TEST(ToolIso, WritesFilesAndFoldersWithTheLabel) {
  TempFolder temp;
  WriteFileBytes(temp / "in/photos/one.jpg", PatternBytes(70000, 1));
  WriteFileBytes(temp / "in/photos/two/deeper.jpg", PatternBytes(12345, 2));
  WriteFileBytes(temp / "in/notes.txt", PatternBytes(300, 3));
  // The expected tree mirrors the image root: each source sits at the top under its own last name,
  // so in/photos becomes photos and in/notes.txt becomes notes.txt.
  WriteFileBytes(temp / "expected/photos/one.jpg", PatternBytes(70000, 1));
  WriteFileBytes(temp / "expected/photos/two/deeper.jpg", PatternBytes(12345, 2));
  WriteFileBytes(temp / "expected/notes.txt", PatternBytes(300, 3));

  const std::string image = temp / "out.iso";
  // The label is single-quoted so the shell passes Summer Trip as one argument; Quote does the
  // same for scratch paths.
  const CommandResult run =
      RunCommand(Quote(kTool) + " iso --label 'Summer Trip' " + Quote(image) + " " +
                 Quote(temp / "in/photos") + " " + Quote(temp / "in/notes.txt"));
  ASSERT_EQ(run.status, 0) << run.output;
  ExpectPeersRead(image, temp / "expected", "Summer Trip");

  // Without --label the label is "CDLabel". "." is the folder it stands for.
  const CommandResult plain = RunCommand("cd " + Quote(temp / "in/photos") + " && " + Quote(kTool) +
                                         " iso " + Quote(image) + " .");
  ASSERT_EQ(plain.status, 0) << plain.output;
  // The second run writes over the same out.iso; isoinfo shows the volume id in capitals, so the
  // default label is looked for as CDLABEL.
  EXPECT_NE(RunCommand("isoinfo -d -i " + Quote(image)).output.find("Volume id: CDLABEL\n"),
            std::string::npos);
  const CommandResult listing = RunCommand("bsdtar -tf " + Quote(image));
  // Finding photos/ in the listing shows that the entry for "." took the name of the current
  // folder.
  EXPECT_NE(listing.output.find("photos/two/deeper.jpg"), std::string::npos) << listing.output;
}

TEST(ToolIso, BadArgumentsFailWithoutTouchingFiles) {
  TempFolder temp;
  WriteFileBytes(temp / "in/keep.txt", "precious");
  // Each case gives a name for SCOPED_TRACE, the words after iso, and text that must appear in the
  // tool's output.
  const struct {
    const char* what;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"no paths", Quote(temp / "x.iso"), "usage: kelvane-tool iso"},
      {"missing path", Quote(temp / "x.iso") + " " + Quote(temp / "nothing"),
       "no such file or folder"},
      {"output is a source", Quote(temp / "in/keep.txt") + " " + Quote(temp / "in"),
       "which is part of the image"},
      {"only a device", Quote(temp / "x.iso") + " /dev/null",
       "skipped /dev/null: not a regular file or folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult run = RunCommand(Quote(kTool) + " iso " + c.arguments);
    // Every bad invocation must end with status 2, not the 0 of success.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // No case may leave an image behind, and the case whose output path is a source file must not
  // have overwritten that file.
  EXPECT_FALSE(std::filesystem::exists(temp / "x.iso"));
  EXPECT_EQ(ReadFileBytes(temp / "in/keep.txt"), "precious");
}

}  // namespace
}  // namespace kelvane
