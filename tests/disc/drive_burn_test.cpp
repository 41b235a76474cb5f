// Data CDs burned through the drive layer into virtual recorders: the saved disc read back by
// the peers and equal to the image file, the command order on the wire, and every failure and
// cancel of the burn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "device/drive_list.h"
#include "disc/iso_layout.h"
#include "disc/lcdwritedatacd.h"
#include "disc_test_util.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::AddFolderContents;
using test::PatternBytes;
using test::Quote;
using test::ReadFileBytes;
using test::RunCommand;
using test::VirtualDrives;
using test::WriteFileBytes;

const std::string kTool = KELVANE_TOOL_PATH;

// One WRITE(10) of the trace.
struct TracedWrite {
  uint32_t lba = 0;
  uint32_t blocks = 0;
  bool good = false;
};

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0;
}

std::vector<TracedWrite> Writes(const std::vector<std::string>& trace) {
  std::vector<TracedWrite> writes;
  for (const std::string& line : trace) {
    if (!StartsWith(line, "2A ")) continue;
    unsigned b[10] = {};
    std::sscanf(line.c_str(), "%x %x %x %x %x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4],
                &b[5], &b[6], &b[7], &b[8], &b[9]);
    TracedWrite w;
    w.lba = (b[2] << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
    w.blocks = (b[7] << 8) | b[8];
    w.good = line.find("| GOOD") != std::string::npos;
    writes.push_back(w);
  }
  return writes;
}

// Index of the first line starting with prefix at or after from; -1 when none.
int Find(const std::vector<std::string>& trace, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(trace.size()); ++i) {
    if (StartsWith(trace[i], prefix)) return i;
  }
  return -1;
}

// Blanks the creation and modification dates of both volume descriptors.
std::string WithoutVolumeDates(std::string image) {
  for (uint32_t sector : {16u, 17u}) {
    if (image.size() >= (sector + 1) * 2048ull) {
      std::memset(image.data() + sector * 2048 + 813, 0, 34);
    }
  }
  return image;
}

struct BurnRun {
  int result = -1;
  std::vector<std::string> messages;
  std::vector<std::string> trace;
  std::vector<std::string> saved;
  uint64_t saved_bytes = 0;  // size of the first saved image
  bool tray_open = false;
};

// Burns root into drive 0 of the description, in process, with a scripted window.
BurnRun Burn(const std::string& description, LCDFile& root, bool overburn = false,
             LScriptedProgressWindow* window_in = nullptr) {
  VirtualDrives drives(description);
  LScriptedProgressWindow own;
  LScriptedProgressWindow& window = window_in ? *window_in : own;
  LCDWriteDataCDParams params;
  params.root = &root;
  params.label = "Burned";
  params.settings.overburn = overburn ? 1 : 0;
  LCDWriteDataCD process(std::move(params));
  process.Run(window);
  BurnRun run;
  run.result = process.Result();
  for (const LMessage& m : window.messages) run.messages.push_back(m.text);
  run.trace = drives.Trace();
  const std::vector<LDriveEntry> list = ListDrives();
  if (!list.empty()) {
    run.saved = list[0].recorder->SavedFiles();
    if (!run.saved.empty()) run.saved_bytes = std::filesystem::file_size(run.saved[0]);
    run.tray_open = list[0].recorder->TrayOpen();
  }
  return run;
}

// Sectors of each area in the order they are written: the system area and descriptors one
// at a time, then the directory area, the path tables and every file in chunks of 27.
std::vector<uint32_t> ExpectedWriteSizes(LCDFile& root) {
  LIsoLayout layout;
  EXPECT_EQ(layout.Plan(root), LIsoLayout::PlanResult::kOk);
  std::vector<uint32_t> sizes(19, 1);
  auto area = [&](uint64_t sectors) {
    for (; sectors > 27; sectors -= 27) sizes.push_back(27);
    if (sectors > 0) sizes.push_back(static_cast<uint32_t>(sectors));
  };
  area(layout.DirectorySectors());
  area(layout.PathTableSectors());
  // Files in tree order: depth-first, child order.
  std::function<void(const LCDFile&)> walk = [&](const LCDFile& folder) {
    for (const LCDFile* c = folder.children.head; c; c = c->next) {
      if (c->IsFolder()) {
        walk(*c);
      } else {
        area((c->size_bytes + 2047) / 2048);
      }
    }
  };
  walk(root);
  return sizes;
}

TEST(DriveBurn, BurnedDiscIsReadByEveryPeerAndEqualsTheImageFile) {
  VirtualDrives drives("[drive]\ndisc_name = burned\n");
  const test::TempFolder temp;
  const std::string tree = temp / "tree";
  const std::string src = tree + "/Data Folder";
  WriteFileBytes(src + "/big.bin", PatternBytes(27 * 2048 * 3 + 777, 1));
  WriteFileBytes(src + "/exact.bin", PatternBytes(55296, 2));
  WriteFileBytes(src + "/empty.txt", "");
  WriteFileBytes(src + "/deep/er/Grüße.txt", PatternBytes(5000, 3));
  WriteFileBytes(src + "/deep/notes.md", "notes\n");

  const test::CommandResult burn =
      RunCommand(kTool + " burn-data --drive 0 --label 'My Files' " + Quote(src));
  ASSERT_EQ(burn.status, 0) << burn.output;
  const std::string saved = drives.output(0) + "/burned.iso";
  EXPECT_NE(burn.output.find("Burn has Successfully Completed. The disk has been ejected"),
            std::string::npos);
  EXPECT_NE(burn.output.find("saved " + saved), std::string::npos) << burn.output;
  ASSERT_TRUE(std::filesystem::exists(saved)) << burn.output;

  test::ExpectPeersRead(saved, tree, "My Files");

  const std::string image = temp / "same.iso";
  const test::CommandResult iso =
      RunCommand(kTool + " iso --label 'My Files' " + Quote(image) + " " + Quote(src));
  ASSERT_EQ(iso.status, 0) << iso.output;
  const std::string burned_bytes = ReadFileBytes(saved);
  const std::string image_bytes = ReadFileBytes(image);
  ASSERT_EQ(burned_bytes.size(), image_bytes.size());
  EXPECT_TRUE(WithoutVolumeDates(burned_bytes) == WithoutVolumeDates(image_bytes));
}

TEST(DriveBurn, CommandsFollowTheWriteOrder) {
  const test::TempFolder temp;
  WriteFileBytes(temp / "src/a.bin", PatternBytes(27 * 2048 * 2 + 100, 4));
  WriteFileBytes(temp / "src/b.txt", "b");
  WriteFileBytes(temp / "src/c/d.bin", PatternBytes(27 * 2048, 5));
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, temp / "src");
  const std::vector<uint32_t> sizes = ExpectedWriteSizes(root);

  const BurnRun run = Burn("[drive]\n", root);
  ASSERT_EQ(run.result, kProcessSuccess);
  EXPECT_TRUE(run.messages.empty());
  const std::vector<std::string>& t = run.trace;

  // The drive check, then the track information, the data write parameters, the writes.
  const int check = Find(t, "51 ");
  const int track_info = Find(t, "52 01 00 00 00 FF", check);
  const int mode_select = Find(t, "55 10", track_info);
  const int first_write = Find(t, "2A ");
  ASSERT_GE(check, 0);
  ASSERT_GT(track_info, check);
  ASSERT_GT(mode_select, track_info);
  EXPECT_NE(t[mode_select].find("| out 60 | GOOD"), std::string::npos) << t[mode_select];
  EXPECT_GT(first_write, mode_select);

  const std::vector<TracedWrite> writes = Writes(t);
  ASSERT_EQ(writes.size(), sizes.size());
  uint32_t next = 0;  // the blank disc's next writable address
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].lba, next) << i;
    EXPECT_EQ(writes[i].blocks, sizes[i]) << i;
    EXPECT_TRUE(writes[i].good) << i;
    next += writes[i].blocks;
  }

  // After the last write: flush, close track and session, flush, eject.
  int last_write = -1;
  for (int i = 0; i < static_cast<int>(t.size()); ++i) {
    if (StartsWith(t[i], "2A ")) last_write = i;
  }
  const int sync1 = Find(t, "35 ", last_write);
  const int close = Find(t, "5B 01 02", sync1);
  const int sync2 = Find(t, "35 ", close);
  ASSERT_GT(sync1, last_write);
  ASSERT_GT(close, sync1);
  ASSERT_GT(sync2, close);
  EXPECT_EQ(t.back(), "TRAY eject | GOOD");
  EXPECT_TRUE(run.tray_open);
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved_bytes, uint64_t{next} * 2048);
}

TEST(DriveBurn, FailuresAndCancelsEndAsTheTableSays) {
  const test::TempFolder temp;
  WriteFileBytes(temp / "src/big.bin", PatternBytes(1100 * 2048, 6));  // beyond a 1000-block disc
  WriteFileBytes(temp / "src/small.txt", "small");
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, temp / "src");
  LIsoLayout layout;
  ASSERT_EQ(layout.Plan(root), LIsoLayout::PlanResult::kOk);
  const uint32_t volume = layout.VolumeSectors();
  const uint32_t file_start = layout.FirstFileSector();
  char too_small[300];
  std::snprintf(too_small, sizeof too_small,
                "The CD has a capacity of %4.2fMb and you are trying to write %4.2fMb. Please "
                "insert a larger capacity CD or try fewer tfiles.",
                1000 / 512.0, (volume - 1) / 512.0);

  struct Case {
    const char* name;
    std::string description;
    bool overburn;
    // Cancels at the first pump where this holds (null: never).
    std::function<bool(const LScriptedProgressWindow&)> cancel;
    int result;
    const char* message;  // null: none
    bool writes_any;
    bool closed;
    bool ejected;
  } cases[] = {
      {"disc too small", "[drive]\ncapacity = 1000\n", false, nullptr, kProcessFailed, too_small,
       false, false, false},
      {"overburn: no capacity check, the write past the end fails", "[drive]\ncapacity = 1000\n",
       true, nullptr, kProcessFailed, nullptr, true, true, true},
      {"a write failing in the file data",
       "[drive]\nfail_write_at = " + std::to_string(file_start + 40) + "\n", false, nullptr,
       kProcessFailed, nullptr, true, true, true},
      {"cancel before the file data", "[drive]\n", false,
       [](const LScriptedProgressWindow& w) { return w.status[1] == "Starting the Write"; },
       kProcessCancelled, nullptr, false, false, false},
      // A cancel is a cancel: the disc is still closed and ejected.
      {"cancel during the file data", "[drive]\n", false,
       [](const LScriptedProgressWindow& w) { return w.progress >= 30; }, kProcessCancelled,
       nullptr, true, true, true},
      {"no disc", "[drive]\ndisc = none\n", false, nullptr, kProcessFailed,
       "There is no CD in the CD-ROM drive. Please insert a blank CDR and try again.", false, false,
       true},
      {"a drive that only reads", "[drive]\nwrites_cdr = 0\nwrites_cdrw = 0\n", false, nullptr,
       kProcessFailed,
       "The selected CD-ROM drive cannot write or record CDs. Please select another drive.", false,
       false, false},
      {"write parameters refused", "[drive]\nrefuse_page = 5\n", false, nullptr, kProcessFailed,
       nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LScriptedProgressWindow window;
    if (c.cancel) {
      window.cancel_when = [&window, &c](int) { return c.cancel(window); };
    }
    const BurnRun run = Burn(c.description, root, c.overburn, &window);
    EXPECT_EQ(run.result, c.result);
    if (c.message) {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0], c.message);
    } else {
      EXPECT_TRUE(run.messages.empty()) << run.messages[0];
    }
    const std::vector<TracedWrite> writes = Writes(run.trace);
    EXPECT_EQ(!writes.empty(), c.writes_any);
    const int close = Find(run.trace, "5B 01 02");
    EXPECT_EQ(close >= 0, c.closed);
    if (c.closed) {
      // The close comes after the last write, and the tray opens last.
      EXPECT_TRUE(StartsWith(run.trace[close - 1], "35 ") ||
                  StartsWith(run.trace[close - 1], "00 "));
      EXPECT_EQ(run.trace.back(), "TRAY eject | GOOD");
      EXPECT_TRUE(run.tray_open);
      EXPECT_LT(writes.back().lba + writes.back().blocks, volume);
      ASSERT_EQ(run.saved.size(), 1u);  // what was written is kept as the disc
    }
    EXPECT_EQ(Find(run.trace, "TRAY eject") >= 0, c.ejected);
  }
}

TEST(DriveBurn, ToolOptionsReplaceTheStoredSettingsForOneRun) {
  VirtualDrives drives("[drive]\nmax_write_speed = 7056\ndisc = written-cdrw\n");
  SettingsWriteInt("CDRecorderAudio", "Speed", 16);
  SettingsWriteBool("CDRecorderAudio", "EraseCDRW", true);
  const test::TempFolder temp;
  WriteFileBytes(temp / "f.txt", "data");

  // --no-erase: the written CD-RW is refused instead of blanked.
  test::CommandResult run = RunCommand(kTool + " burn-data --no-erase " + Quote(temp / "f.txt"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("The CD-RW is not blank."), std::string::npos) << run.output;
  EXPECT_EQ(Find(drives.Trace(), "A1 "), -1);  // no BLANK

  // --speed 4 is sent as 4 x 177 kB/s; the stored settings blank the disc and keep 16x.
  drives.ClearTrace();
  run = RunCommand(kTool + " burn-data --speed 4 " + Quote(temp / "f.txt"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_GE(Find(drives.Trace(), "BB 00 FF FF 02 C4"), 0);
  EXPECT_GE(Find(drives.Trace(), "A1 "), 0);
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 0), 16);
  EXPECT_TRUE(SettingsReadBool("CDRecorderAudio", "EraseCDRW", false));

  run = RunCommand(kTool + " burn-data --speed fast " + Quote(temp / "f.txt"));
  EXPECT_EQ(run.status, 2);
  run = RunCommand(kTool + " burn-data");
  EXPECT_EQ(run.status, 2);
}

TEST(DriveBurn, OwnWriterOffHandsTheFilesToTheBurningApplication) {
  VirtualDrives drives("[drive]\n");
  const test::TempFolder temp;
  WriteFileBytes(temp / "src/a.bin", PatternBytes(70000, 15));
  WriteFileBytes(temp / "src/sub/b.txt", "b\n");
  // The burning application lists the folder it is given (its command line is quoted with
  // double quotes, as the program splits it).
  WriteFileBytes(temp / "burner.sh",
                 "#!/bin/sh\necho \"$1\" > \"$3\"; cd \"$2\" && find . -type f | sort >> \"$3\"\n");
  std::filesystem::permissions(temp / "burner.sh", std::filesystem::perms::owner_all);
  SettingsWriteBool("CDRecorderAudio", "Internal", false);
  SettingsWriteString("CDRecorderAudio", "BurnApplication",
                      "\"" + (temp / "burner.sh") + "\" %k %d \"" + (temp / "listing") + "\"");

  const test::CommandResult run = RunCommand("XDG_CACHE_HOME=" + Quote(temp / "cache") + " " +
                                             kTool + " burn-data " + Quote(temp / "src"));
  EXPECT_EQ(run.status, 0) << run.output;
  // Every file, in its folders; nothing was written through the own drive layer.
  EXPECT_EQ(ReadFileBytes(temp / "listing"), "data\n./src/a.bin\n./src/sub/b.txt\n");
  EXPECT_TRUE(Writes(drives.Trace()).empty());
}

}  // namespace
}  // namespace kelvane
