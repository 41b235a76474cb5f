// Whole discs copied to image files and image files burned to discs, through virtual drives:
// the copy loop with its single-sector fallback and saved-sector rule, the refusals, the
// last partial sector of an image, and the round trip through the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device/drive_list.h"
#include "disc/lcdreadiso.h"
#include "disc/lcdwriteisoimage.h"
#include "disc_test_util.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::PatternBytes;
using test::Quote;
using test::ReadFileBytes;
using test::RunCommand;
using test::VirtualDrives;
using test::WriteFileBytes;

// Path of the command-line tool, supplied at build time, for the tests that run it as a separate
// process.
const std::string kTool = KELVANE_TOOL_PATH;

// rfind starting at 0 can only match at the beginning of line, which makes this a prefix test.
bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0;
}

// "LBA+COUNT GOOD|CHECK" for every READ(10) or WRITE(10) of the trace.
std::vector<std::string> Transfers(const std::vector<std::string>& trace, const char* opcode) {
  std::vector<std::string> out;
  for (const std::string& line : trace) {
    if (!StartsWith(line, opcode)) continue;
    unsigned b[10] = {};
    // The first ten hex bytes of a line are the command block. The LBA is bytes 2 to 5 and the
    // block count bytes 7 and 8, both big-endian. Example: "28 00 00 00 00 1B 00 00 1B 00 | ... |
    // GOOD" yields "27+27 GOOD"; a line without "| GOOD" is reported as CHECK.
    std::sscanf(line.c_str(), "%x %x %x %x %x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4],
                &b[5], &b[6], &b[7], &b[8], &b[9]);
    const unsigned lba = (b[2] << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
    const unsigned count = (b[7] << 8) | b[8];
    out.push_back(std::to_string(lba) + "+" + std::to_string(count) +
                  (line.find("| GOOD") != std::string::npos ? " GOOD" : " CHECK"));
  }
  return out;
}

struct CopyRun {
  int result = -1;
  std::vector<std::string> messages;
  std::vector<std::string> trace;
  bool file_exists = false;
  std::string bytes;
  bool tray_open = false;
};

// Copies the disc in drive 0 of the description to image, in process.
CopyRun ReadIso(const std::string& description, const std::string& image,
                LScriptedProgressWindow* window_in = nullptr) {
  // The virtual drives exist only for this call, so the trace, the image and the tray state are
  // captured before returning. A window passed in by the caller lets a test script a cancel.
  VirtualDrives drives(description);
  LScriptedProgressWindow own;
  LScriptedProgressWindow& window = window_in ? *window_in : own;
  LCDImageParams params;
  params.image_file = image;
  LCDReadISO process(std::move(params));
  process.Run(window);
  CopyRun run;
  run.result = process.Result();
  for (const LMessage& m : window.messages) run.messages.push_back(m.text);
  run.trace = drives.Trace();
  run.file_exists = std::filesystem::exists(image);
  if (run.file_exists) run.bytes = ReadFileBytes(image);
  // With no drive at all, as with an empty description, the tray stays reported closed.
  const std::vector<LDriveEntry> list = ListDrives();
  if (!list.empty()) run.tray_open = list[0].recorder->TrayOpen();
  return run;
}

TEST(ImageCopy, DiscCopiesToAnIdenticalImageThroughTheSingleSectorEnd) {
  const test::TempFolder temp;
  // 86 sectors: the last sector number reported is N = 85.
  const std::string disc = PatternBytes(86 * 2048, 7);
  WriteFileBytes(temp / "disc.iso", disc);
  const CopyRun run = ReadIso("[drive]\nimage = " + (temp / "disc.iso") + "\n", temp / "copy.iso");
  ASSERT_EQ(run.result, kProcessSuccess);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_TRUE(run.bytes == disc);
  EXPECT_FALSE(run.tray_open);  // the disc stays in the drive
  // Opcode 0x25 is READ CAPACITY, answered with 8 bytes. It must appear at least once, since it
  // supplies the last sector number.
  EXPECT_GE(
      std::count(run.trace.begin(), run.trace.end(), "25 00 00 00 00 00 00 00 00 00 | in 8 | GOOD"),
      1);
  // Blocks of 27 until the drive refuses past the end, then single sectors to the end.
  const std::vector<std::string> expected = {
      "0+27 GOOD", "27+27 GOOD", "54+27 GOOD", "81+27 CHECK", "81+1 GOOD",
      "82+1 GOOD", "83+1 GOOD",  "84+1 GOOD",  "85+1 GOOD",   "86+1 CHECK",
  };
  // Reads at 0, 27 and 54 fit. 81+27 would end at 107, past 85, so the drive answers CHECK and
  // sectors 81 to 85 are read singly. 86+1 fails and ends the copy with all 86 sectors saved.
  EXPECT_EQ(Transfers(run.trace, "28 "), expected);
}

TEST(ImageCopy, ReadErrorsSwitchToSingleSectorsAndTheSecondEndsTheCopy) {
  const test::TempFolder temp;
  const uint32_t sectors = 100;  // N = 99
  const std::string disc = PatternBytes(sectors * 2048, 8);
  WriteFileBytes(temp / "disc.iso", disc);
  struct Case {
    uint32_t bad_sector;
    int result;
    uint32_t kept_sectors;  // 0: the image is deleted
  } cases[] = {
      {40, kProcessFailed, 0},  // mid-disc
      {97, kProcessFailed, 0},  // N - 2 saved: two short of N
      {98, kProcessSuccess, 98},
      {99, kProcessSuccess, 99},
  };
  // Each case fails one sector through fail_read_at. Per the cases, a failure at 98 or 99 still
  // ends in success and keeps the sectors before it. A failure at 97 or earlier deletes the image
  // and names the sector in the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_sector);
    const CopyRun run = ReadIso("[drive]\nimage = " + (temp / "disc.iso") +
                                    "\nfail_read_at = " + std::to_string(c.bad_sector) + "\n",
                                temp / "copy.iso");
    EXPECT_EQ(run.result, c.result);
    if (c.kept_sectors > 0) {
      EXPECT_TRUE(run.messages.empty());
      EXPECT_TRUE(run.bytes == disc.substr(0, c.kept_sectors * 2048ull));
    } else {
      EXPECT_FALSE(run.file_exists);
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0], "The CD could not be read beyond sector " +
                                     std::to_string(c.bad_sector) +
                                     " of 99. The ISO image was "
                                     "not created.");
    }
    // The failing block is read again from its start one sector at a time, up to the bad one.
    const std::vector<std::string> reads = Transfers(run.trace, "28 ");
    // block_start is the first sector of the 27-sector block that holds the bad sector; for 97 it
    // is 81.
    const uint32_t block_start = c.bad_sector / 27 * 27;
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads.back(), std::to_string(c.bad_sector) + "+1 CHECK");
    const std::string first_failure = std::to_string(block_start) + "+27 CHECK";
    // The 27-sector read fails exactly once; after it the copy does not return to block reads.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), first_failure), 1);
    // For 40: 0+27 GOOD, 27+27 CHECK, 27 to 39 singly GOOD, then 40+1 CHECK, which gives 1 + 1 +
    // 13 + 1 = 16 reads, as the formula gives.
    EXPECT_EQ(reads.size(), block_start / 27 + 1 + (c.bad_sector - block_start) + 1);
  }
}

TEST(ImageCopy, NothingToCopyIsRefusedWithoutLeavingAFile) {
  const test::TempFolder temp;
  WriteFileBytes(temp / "disc.iso", PatternBytes(30 * 2048, 9));
  const std::string not_data = "The CD in the drive is not a data CD. Cannot create an ISO image.";
  struct Case {
    const char* name;
    std::string description;
    const char* message;
    bool tray_open;
  } cases[] = {
      {"no disc", "[drive]\ndisc = none\n",
       "There is no CD in the CD-ROM drive. Please insert a CD and try again.", true},
      {"blank disc", "[drive]\n", not_data.c_str(), false},
      {"first sector unreadable",
       "[drive]\nimage = " + (temp / "disc.iso") + "\nfail_read_at = 0\n", not_data.c_str(), false},
      {"no such drive", "", "The CD drive you have selected cannot be opened.", false},
  };
  // Only the no-disc case leaves the tray open. A blank disc and an unreadable first sector give
  // the same not-a-data-CD message. An empty description creates no drive at all, hence the
  // cannot-be-opened message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyRun run = ReadIso(c.description, temp / "copy.iso");
    EXPECT_EQ(run.result, kProcessFailed);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], c.message);
    EXPECT_FALSE(run.file_exists);
    EXPECT_EQ(run.tray_open, c.tray_open);
  }

  // The same through the tool: the message on standard error and exit status 2.
  VirtualDrives drives("[drive]\ndisc = none\n");
  const test::CommandResult tool =
      RunCommand(kTool + " read-iso --drive 0 " + Quote(temp / "out.iso"));
  EXPECT_EQ(tool.status, 2);
  EXPECT_NE(tool.output.find("There is no CD in the CD-ROM drive. Please insert a CD and try "
                             "again."),
            std::string::npos)
      << tool.output;
  // The failed tool run must not leave out.iso behind.
  EXPECT_FALSE(std::filesystem::exists(temp / "out.iso"));
}

TEST(ImageCopy, CancelDeletesThePartialImage) {
  const test::TempFolder temp;
  WriteFileBytes(temp / "disc.iso", PatternBytes(200 * 2048, 10));
  LScriptedProgressWindow window;
  // The int argument is ignored; the cancel is requested at the first pump where progress has
  // reached 30.
  window.cancel_when = [&window](int) { return window.progress >= 30; };
  const CopyRun run =
      ReadIso("[drive]\nimage = " + (temp / "disc.iso") + "\n", temp / "copy.iso", &window);
  EXPECT_EQ(run.result, kProcessCancelled);
  EXPECT_TRUE(run.messages.empty());
  // Unlike a failure, a cancelled copy shows no message, and it still deletes the partial file.
  EXPECT_FALSE(run.file_exists);
}

struct WriteRun {
  int result = -1;
  std::vector<std::string> messages;
  std::vector<std::string> trace;
  std::vector<std::string> saved;
  std::string saved_bytes;  // the first saved image
};

// Runs LCDWriteISOImage in the same way that ReadIso runs the copy. Only the first image saved by
// the virtual recorder is read back.
WriteRun WriteIso(const std::string& description, const std::string& image) {
  VirtualDrives drives(description);
  LScriptedProgressWindow window;
  LCDImageParams params;
  params.image_file = image;
  LCDWriteISOImage process(std::move(params));
  process.Run(window);
  WriteRun run;
  run.result = process.Result();
  for (const LMessage& m : window.messages) run.messages.push_back(m.text);
  run.trace = drives.Trace();
  const std::vector<LDriveEntry> list = ListDrives();
  if (!list.empty()) run.saved = list[0].recorder->SavedFiles();
  if (!run.saved.empty()) run.saved_bytes = ReadFileBytes(run.saved[0]);
  return run;
}

// 55297 = 27 × 2048 + 1, so there is one full 27-sector write, then one sector holding the last
// byte and 2047 zeros, and the saved disc is 28 sectors long.
TEST(ImageWrite, ImageOf55297BytesIsWrittenAs27SectorsThenOneZeroFilled) {
  const test::TempFolder temp;
  const std::string image = PatternBytes(55297, 11);
  WriteFileBytes(temp / "image.iso", image);
  const WriteRun run = WriteIso("[drive]\ndisc_name = w\n", temp / "image.iso");
  ASSERT_EQ(run.result, kProcessSuccess);
  EXPECT_TRUE(run.messages.empty());
  const std::vector<std::string> expected = {"0+27 GOOD", "27+1 GOOD"};
  EXPECT_EQ(Transfers(run.trace, "2A "), expected);
  EXPECT_EQ(run.trace.back(), "TRAY eject | GOOD");
  ASSERT_EQ(run.saved.size(), 1u);
  // The sector after the image's last byte holds zeros, not the previous block's bytes.
  EXPECT_TRUE(run.saved_bytes == image + std::string(2047, '\0'));
}

TEST(ImageWrite, RefusalsAndFailures) {
  const test::TempFolder temp;
  WriteFileBytes(temp / "image.iso", PatternBytes(100 * 2048, 12));
  WriteFileBytes(temp / "empty.iso", "");
  WriteFileBytes(temp / "large.iso", PatternBytes(1100 * 2048, 14));
  struct Case {
    const char* name;
    std::string description;
    std::string image;
    int result;
    std::string message;
    // Compared with whether the trace has any command at all: a missing or empty image is refused
    // before the drive is used, while the other cases reach the drive.
    bool drive_touched;
  } cases[] = {
      {"missing image", "[drive]\ndisc = written-cdrw\n", temp / "none.iso", kProcessFailed,
       "Cannot open the file \"" + (temp / "none.iso") + "\".", false},
      {"empty image", "[drive]\ndisc = written-cdrw\n", temp / "empty.iso", kProcessFailed,
       "The ISO image \"" + (temp / "empty.iso") +
           "\" is empty. There is nothing to write to the CD.",
       false},
      {"write fails", "[drive]\nfail_write_at = 60\n", temp / "image.iso", kProcessFailed,
       "Write to CD FAILED", true},
      {"disc too small: no capacity check, a write fails", "[drive]\ncapacity = 1000\n",
       temp / "large.iso", kProcessFailed, "Write to CD FAILED", true},
      {"drive that only reads", "[drive]\nwrites_cdr = 0\nwrites_cdrw = 0\n", temp / "image.iso",
       kProcessFailed,
       "The selected CD-ROM drive cannot write or record CDs. Please select another drive.", true},
  };
  // In the capacity case, the 1100-sector image goes to a 1000-sector disc; there is no capacity
  // check beforehand, so the write past the end is what fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteRun run = WriteIso(c.description, c.image);
    EXPECT_EQ(run.result, c.result);
    if (c.message.empty()) {
      EXPECT_TRUE(run.messages.empty());
    } else {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0], c.message);
    }
    EXPECT_EQ(!run.trace.empty(), c.drive_touched);
  }
}

TEST(ImageWrite, BurnedImageReadBackEqualsTheWrittenImage) {
  // The tree is burned to drive 0. That saved disc is then written with write-iso to drive 1, and
  // the two saved files must be byte-equal.
  VirtualDrives drives(
      "[drive]\ndisc_name = data\n"
      "[drive]\ndisc_name = copy\n");
  const test::TempFolder temp;
  WriteFileBytes(temp / "tree/a.bin", PatternBytes(123457, 13));
  WriteFileBytes(temp / "tree/sub/b.txt", "b\n");

  test::CommandResult run = RunCommand(kTool + " burn-data --drive 0 " + Quote(temp / "tree"));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string burned = drives.output(0) + "/data.iso";
  run = RunCommand(kTool + " write-iso --drive 1 " + Quote(burned));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string written = drives.output(1) + "/copy.iso";
  EXPECT_NE(run.output.find("saved " + written), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFileBytes(written) == ReadFileBytes(burned));

  // The recorded disc, loaded into a reader, copies back to the same bytes.
  VirtualDrives reader("[drive]\nwrites_cdr = 0\nwrites_cdrw = 0\nimage = " + written + "\n");
  run = RunCommand(kTool + " read-iso --drive 0 " + Quote(temp / "back.iso"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The image file has be successfully created."), std::string::npos);
  EXPECT_TRUE(ReadFileBytes(temp / "back.iso") == ReadFileBytes(written));

  // A reader refuses to record, through the tool as well.
  for (const std::string& command :
       {" burn-data --drive 0 " + Quote(temp / "tree"), " write-iso --drive 0 " + Quote(burned)}) {
    run = RunCommand(kTool + command);
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_NE(run.output.find("The selected CD-ROM drive cannot write or record CDs. Please "
                              "select another drive."),
              std::string::npos)
        << run.output;
  }
}

}  // namespace
}  // namespace kelvane
