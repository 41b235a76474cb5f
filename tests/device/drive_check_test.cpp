// Preparing drive and disc: the order of commands, the speed cases, every refusal with its
// message and tray state, blanking and cancel.
#include "device/drive_check.h"

#include <algorithm>
#include <fstream>

#include "core/settings.h"
#include "device/drive_list.h"
#include "device/lscsi.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::RunInWindow;
using test::VirtualDrives;

// What one run of the drive check leaves behind: the check's return code, the settings and disc
// record it may have rewritten, the error texts shown, the command trace, and the tray and disc
// state read back from the first listed drive afterwards.
struct CheckRun {
  // Starts at -1 so a run that never stored a result differs from the codes 0, 1 and 2 that the
  // tests expect.
  int result = -1;
  // Handed to the check by reference, so a test sees the speed after the check has lowered it.
  LCDAudioBurnSettings settings;
  LDiscInformation disc{};
  std::vector<std::string> messages;
  std::vector<std::string> trace;
  // Left false when no drive is listed after the run, because they are only read when ListDrives
  // returns an entry.
  bool tray_open = false;
  LVirtualDiscState disc_after = LVirtualDiscState::kNone;
};

// Builds virtual drives from the description and runs ProcessCheckDriveAndDisk inside a scripted
// window. It then collects the messages, the trace and the state of drive 0 while the drives
// object still lives, since it is destroyed on return. A test passes its own window only when it
// needs the window's status lines or events.
CheckRun RunCheck(const std::string& description, LCDAudioBurnSettings settings,
                  LScriptedProgressWindow* window_in = nullptr) {
  VirtualDrives drives(description);
  LScriptedProgressWindow own;
  LScriptedProgressWindow& window = window_in ? *window_in : own;
  CheckRun run;
  run.settings = settings;
  // The lambda captures run by reference, so the settings and disc record written by the check end
  // up in run.
  run.result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    cdCap caps{};
    return ProcessCheckDriveAndDisk(process, scsi, run.settings, run.disc, caps);
  });
  // Every message the check shows must carry the caption "Error". The texts are kept in the order
  // they were shown.
  for (const LMessage& m : window.messages) {
    EXPECT_EQ(m.caption, "Error");
    run.messages.push_back(m.text);
  }
  run.trace = drives.Trace();
  // Tray and disc state always come from entry 0, even in the case that selects drive 3.
  const std::vector<LDriveEntry> list = ListDrives();
  if (!list.empty()) {
    run.tray_open = list[0].recorder->TrayOpen();
    run.disc_after = list[0].recorder->DiscState();
  }
  return run;
}

// rfind(prefix, 0) can only match at position 0, so this counts the lines that begin with prefix.
// For example, ten lines beginning "00 00 00 00 00 00" give 10.
std::size_t CountStarting(const std::vector<std::string>& trace, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      trace.begin(), trace.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(DriveCheckTest, BlankCdrPassesWithCommandsInOrder) {
  LScriptedProgressWindow window;
  const CheckRun run =
      RunCheck("[drive]\nmax_write_speed = 7056\n", LCDAudioBurnSettings{}, &window);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.messages.empty());
  const std::vector<std::string> expected = {
      "TRAY load | GOOD",
      "5A 00 2A 00 00 00 00 00 08 00 | in 8 | GOOD",
      "5A 00 2A 00 00 00 00 00 1E 00 | in 30 | GOOD",
      "BB 00 FF FF 1A F7 00 00 00 00 00 00 | none 0 | GOOD",
      "51 00 00 00 00 00 00 00 02 00 | in 2 | GOOD",
      "51 00 00 00 00 00 00 00 18 00 | in 24 | GOOD",
  };
  // The fourth line sets the write speed to 0x1AF7 = 6903 kB/s, which is 39 × 177.
  EXPECT_EQ(run.trace, expected);
  EXPECT_EQ(run.settings.speed, 39);  // [MAX] lowered to 7056 / 177
  EXPECT_EQ(run.disc.LeadOutSeconds(), 79u * 60 + 59);
  EXPECT_EQ(window.status[1], "Checking drive and CD");
}

// The capped factor is the drive's maximum divided by 177, and a smaller request is kept as it is.
// 1416 / 177 = 8, so 16 and 0xFFFF both become 8 while 4 stays 4. 176 / 177 = 0, and factor 0 puts
// FF FF in the speed field.
TEST(DriveCheckTest, SpeedIsCappedAtTheDrivesMaximum) {
  struct Case {
    uint16_t max_kBps;
    uint16_t speed;
    uint16_t capped;
    const char* speed_line;
  } cases[] = {
      {1416, 16, 8, "BB 00 FF FF 05 88 00 00 00 00 00 00 | none 0 | GOOD"},
      {1416, 0xFFFF, 8, "BB 00 FF FF 05 88 00 00 00 00 00 00 | none 0 | GOOD"},
      {1416, 4, 4, "BB 00 FF FF 02 C4 00 00 00 00 00 00 | none 0 | GOOD"},
      {176, 4, 0, "BB 00 FF FF FF FF 00 00 00 00 00 00 | none 0 | GOOD"},
      {176, 0xFFFF, 0, "BB 00 FF FF FF FF 00 00 00 00 00 00 | none 0 | GOOD"},
      {7056, 48, 39, "BB 00 FF FF 1A F7 00 00 00 00 00 00 | none 0 | GOOD"},
  };
  for (const Case& c : cases) {
    LCDAudioBurnSettings settings;
    settings.speed = c.speed;
    const CheckRun run =
        RunCheck("[drive]\nmax_write_speed = " + std::to_string(c.max_kBps) + "\n", settings);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.settings.speed, c.capped) << c.max_kBps << " " << c.speed;
    // trace[3] is the SET CD SPEED line: it comes after the tray load and the two mode sense
    // reads.
    ASSERT_GE(run.trace.size(), 4u);
    EXPECT_EQ(run.trace[3], c.speed_line);
  }
}

// Every refusal returns 2 with exactly one message. The tray is left open only when the disc is
// the wrong kind, meaning a CD-RW in a CD-R-only writer or a CD-R already written. With one drive
// described, drive 3 cannot be opened.
TEST(DriveCheckTest, RefusalsShowTheirMessageAndLeaveTheTrayAsExpected) {
  struct Case {
    const char* name;
    std::string description;
    uint8_t drive;
    bool erase;
    const char* message;
    bool tray_open;
  } cases[] = {
      {"no such drive", "[drive]\n", 3, true, "The CD drive you have selected cannot be opened.",
       false},
      {"capabilities unreadable", "[drive]\nrefuse_page = 0x2A\n", 0, true,
       "The CD drive you have selected is not a burner.", false},
      {"reader only", "[drive]\nwrites_cdr = 0\nwrites_cdrw = 0\n", 0, true,
       "The selected CD-ROM drive cannot write or record CDs. Please select another drive.", false},
      {"CD-RW in a CD-R writer", "[drive]\nwrites_cdrw = 0\ndisc = blank-cdrw\n", 0, true,
       "The drive you have selected does not support CD-RWs. Please insert a blank CD-R and try "
       "again.",
       true},
      {"written CD-RW, erasing off", "[drive]\ndisc = written-cdrw\n", 0, false,
       "The CD-RW is not blank. To erase it, select the option \"Erase CD-RWs if they are not "
       "blank\" and try again.",
       false},
      {"erase fails", "[drive]\ndisc = written-cdrw\nfail = 0xA1\n", 0, true,
       "There was an error erasing the CD-RW. Please try another disk or try using a lower "
       "speed.",
       false},
      {"complete CD-R", "[drive]\ndisc = complete-cdr\n", 0, true,
       "The CD-R you are attempting to use has already been written to and you cannot "
       "overwrite it. Please insert another blank CD-R.",
       true},
      {"appendable CD-R", "[drive]\ndisc = appendable-cdr\n", 0, true,
       "The CD-R you are attempting to use has already been written to and you cannot "
       "overwrite it. Please insert another blank CD-R.",
       true},
  };
  // Each case runs against fresh virtual drives built by RunCheck.
  for (const Case& c : cases) {
    LCDAudioBurnSettings settings;
    settings.drive = c.drive;
    settings.erase_cdrw = c.erase;
    const CheckRun run = RunCheck(c.description, settings);
    EXPECT_EQ(run.result, 2) << c.name;
    EXPECT_EQ(run.messages, std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(run.tray_open, c.tray_open) << c.name;
  }
}

TEST(DriveCheckTest, NoDiscWaitsForTheDriveReadsTwiceThenEjects) {
  const CheckRun run = RunCheck("[drive]\ndisc = none\n", LCDAudioBurnSettings{});
  EXPECT_EQ(run.result, 2);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{
                "There is no CD in the CD-ROM drive. Please insert a blank CDR and try again."});
  EXPECT_TRUE(run.tray_open);
  // Ten TEST UNIT READY commands in all, each waiting on a drive with no medium.
  EXPECT_EQ(CountStarting(run.trace, "00 00 00 00 00 00"), 10u);
  // Both header reads of READ DISC INFORMATION fail with sense 02/3A/01 before the check gives up
  // and ejects.
  EXPECT_EQ(CountStarting(run.trace, "51 00 00 00 00 00 00 00 02 00 | in 2 | CHECK 02/3A/01"), 2u);
  EXPECT_EQ(run.trace.back(), "TRAY eject | GOOD");
}

TEST(DriveCheckTest, BlankCdrwPassesWithoutBlankingWhateverTheEraseSetting) {
  for (const bool erase : {true, false}) {
    LCDAudioBurnSettings settings;
    settings.erase_cdrw = erase;
    const CheckRun run = RunCheck("[drive]\ndisc = blank-cdrw\n", settings);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.messages.empty());
    // A1 is the BLANK command, so a blank CD-RW is never blanked, whatever the erase setting.
    EXPECT_EQ(CountStarting(run.trace, "A1"), 0u);
  }
}

// Default settings are enough here for a written CD-RW to be blanked and the check to pass.
TEST(DriveCheckTest, WrittenCdrwIsBlankedWithProgressWhenAllowed) {
  LScriptedProgressWindow window;
  const CheckRun run = RunCheck("[drive]\ndisc = written-cdrw\n", LCDAudioBurnSettings{}, &window);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_EQ(run.disc_after, LVirtualDiscState::kBlankCDRW);
  // After BLANK, the next TEST UNIT READY reports 02/04/07 and the third one after it reports
  // GOOD, so the check polls until the drive finishes.
  const auto blank = std::find(run.trace.begin(), run.trace.end(),
                               "A1 11 00 00 00 00 00 00 00 00 00 00 | none 0 | GOOD");
  ASSERT_NE(blank, run.trace.end());
  EXPECT_EQ(*(blank + 1), "00 00 00 00 00 00 | none 0 | CHECK 02/04/07");
  EXPECT_EQ(*(blank + 3), "00 00 00 00 00 00 | none 0 | GOOD");
  // Progress events show that the bar was fed during the blanking wait.
  EXPECT_FALSE(window.EventsStartingWith("progress:").empty());
  EXPECT_EQ(window.status[1], "Erasing CD-RW Disk");
  // The record handed back describes the blanked disc, not the old one.
  EXPECT_EQ(run.disc.DiscStatus(), 0);
  EXPECT_EQ(run.disc.LeadOutSeconds(), 79u * 60 + 59);
}

// Cancel during the blanking wait makes the check return 1 and show no message.
TEST(DriveCheckTest, CancelDuringTheBlankingWaitReturnsOneWithoutAMessage) {
  LScriptedProgressWindow window;
  std::string trace_path;
  // Reads the trace file as the run goes and cancels once both the BLANK command and a not-ready
  // poll have been written. trace_path is read through the reference, so it is set before the run
  // starts.
  window.cancel_when = [&](int) {
    std::ifstream in(trace_path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("A1 11") != std::string::npos &&
           text.find("CHECK 02/04/07") != std::string::npos;
  };
  // With 100 not-ready polls the drive stays busy, so only the cancel can end the wait.
  VirtualDrives drives("[drive]\ndisc = written-cdrw\nnot_ready_polls = 100\n");
  trace_path = drives.trace();
  LCDAudioBurnSettings settings;
  LDiscInformation disc{};
  const int result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    cdCap caps{};
    return ProcessCheckDriveAndDisk(process, scsi, settings, disc, caps);
  });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(window.messages.empty());
  // Fewer than five polls shows that the wait stopped soon after the cancel.
  EXPECT_LT(CountStarting(drives.Trace(), "00 00 00 00 00 00"), 5u);
}

// The requested factor is capped at the drive's maximum kB/s divided by 177. For 1416, requests of
// 16 and 0xFFFF give 8 and a request of 8 stays 8. For 176 the cap is 0 whatever is requested.
TEST(DriveCheckTest, CapSpeedFactor) {
  EXPECT_EQ(CapSpeedFactor(16, 1416), 8);
  EXPECT_EQ(CapSpeedFactor(0xFFFF, 1416), 8);
  EXPECT_EQ(CapSpeedFactor(8, 1416), 8);
  EXPECT_EQ(CapSpeedFactor(1, 176), 0);
  EXPECT_EQ(CapSpeedFactor(0, 176), 0);
}

}  // namespace
}  // namespace kelvane
