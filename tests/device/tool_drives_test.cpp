// kelvane-tool drives and a data burn, against virtual drives.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/test_util.h"

namespace kelvane {
namespace {

std::string RunTool(const std::string& arguments, int& status) {
  std::string output;
  FILE* pipe = popen((std::string(KELVANE_TOOL_PATH) + " " + arguments + " 2>&1").c_str(), "r");
  char buffer[512];
  while (pipe && fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  status = pipe ? pclose(pipe) : -1;
  return output;
}

TEST(ToolDrivesTest, OneLinePerDriveWithItsDisc) {
  test::VirtualDrives drives(
      "[drive]\nname = Writer\nmax_write_speed = 8467\n"
      "[drive]\nname = Reader\nvendor = ACME\nmodel = CD-ROM 52X\nwrites_cdr = 0\n"
      "writes_cdrw = 0\ndisc = none\n"
      "[drive]\nname = Old\nwrites_cdrw = 0\nmax_write_speed = 1416\ndisc = complete-cdr\n");
  int status = -1;
  const std::string output = RunTool("drives", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output,
            "0: CD-ROM 1  Writer (virtual)  [KELVANE Image Recorder]  writes CD-R, CD-RW; max "
            "write 8467 kB/s (48x)  disc: blank CD-R\n"
            "1: CD-ROM 2  Reader (virtual)  [ACME CD-ROM 52X]  reads only  disc: none\n"
            "2: CD-ROM 3  Old (virtual)  [KELVANE Image Recorder]  writes CD-R; max write 1416 "
            "kB/s (8x)  disc: complete CD-R\n");
}

TEST(ToolDrivesTest, BadDescriptionIsReported) {
  test::VirtualDrives drives("[drive]\ndisc = floppy\n");
  int status = -1;
  const std::string output = RunTool("drives", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("line 4: disc: unknown disc state"), std::string::npos) << output;
}

// A drive answering the 28-byte track information block of older writers: the blank disc's
// whole capacity is seen (not the 1280 blocks its track size's high half alone would give),
// and a 4 MB data disc burns.
TEST(ToolDrivesTest, DataDiscBurnsOnADriveWithTheShortTrackBlock) {
  test::VirtualDrives drives("[drive]\ntrack_info_bytes = 28\ndisc_name = short\n");
  std::filesystem::create_directories(drives.folder() / "files");
  std::ofstream(drives.folder() / "files/data.bin") << std::string(4 << 20, 'k');
  int status = -1;
  const std::string output =
      RunTool("burn-data --drive 0 '" + (drives.folder() / "files") + "'", status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::filesystem::exists(drives.output() + "/short.iso")) << output;
}

}  // namespace
}  // namespace kelvane
