// The MMC procedures and the command execution, run against virtual drives; the command
// trace is checked byte for byte.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/settings.h"
#include "device/drive_list.h"
#include "device/lscsi.h"
#include "device/mmc_procedures.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::RunInWindow;
using test::TempFolder;
using test::VirtualDrives;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so wall-clock changes cannot skew the timing assertions.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A mode page is read with an 8-byte header request first, then a second request sized from the
// header but never more than the caller's limit.
TEST(ProceduresTest, ModePageIsReadInTwoStepsCappedAtTheLimit) {
  VirtualDrives drives("[drive]\ncaps_page_length = 92\nmax_write_speed = 1416\n");
  LScriptedProgressWindow window;
  cdCap caps{};
  uint8_t page[64];
  uint32_t bytes = 0;
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    // A limit of 30 makes the second request 0x1E bytes.
    bytes = ProcessSCSIReadModePage(process, scsi, page, 0x2A, 30);
    return ProcessSCSIGetDeviceCapabilities(process, scsi, caps);
  });
  // A mode data length of 100 read with a limit of 30: exactly 30 bytes the second time.
  EXPECT_EQ(bytes, 30u);
  // The first two bytes hold the big-endian mode data length.
  EXPECT_EQ(page[0] << 8 | page[1], 100);
  // The capabilities read repeats the same pair of requests, so it too asks for no more than 30
  // bytes here.
  const std::vector<std::string> expected = {
      "5A 00 2A 00 00 00 00 00 08 00 | in 8 | GOOD",
      "5A 00 2A 00 00 00 00 00 1E 00 | in 30 | GOOD",
      "5A 00 2A 00 00 00 00 00 08 00 | in 8 | GOOD",
      "5A 00 2A 00 00 00 00 00 1E 00 | in 30 | GOOD",
  };
  EXPECT_EQ(drives.Trace(), expected);
  EXPECT_EQ(caps.page_code, 0x2A);
  EXPECT_TRUE(caps.CDRWrite());
  EXPECT_TRUE(caps.CDRWWrite());
  EXPECT_EQ(caps.max_write_speed_kBps, 1416);
  // Read speed and buffer size are not in the description, so they come from the virtual drive's
  // own values.
  EXPECT_EQ(caps.max_read_speed_kBps, 7056);
  EXPECT_EQ(caps.buffer_size_KB, 2048);
}

// A drive that sends a block descriptor between the mode header and the page: the
// capabilities page is found after it, and the write parameters page still takes effect.
TEST(ProceduresTest, ModePagesAreFoundAfterABlockDescriptor) {
  // With a block descriptor, the second capabilities request grows from 30 to 38 bytes (0x26). The
  // extra 8 bytes are the descriptor that sits before the page.
  VirtualDrives drives("[drive]\nblock_descriptor = 1\nmax_write_speed = 1416\n");
  LScriptedProgressWindow window;
  cdCap caps{};
  std::vector<uint8_t> block(2352, 0x11);
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    EXPECT_EQ(ProcessSCSIGetDeviceCapabilities(process, scsi, caps), 0) << scsi.LastErrorText();
    // Audio parameters: a 2352-byte block is accepted only when they were applied.
    EXPECT_EQ(ProcessSCSISetWriteMode(process, scsi, MakeAudioWriteParameters()), 0);
    EXPECT_EQ(ProcessSCSIWriteSectors(process, scsi, block.data(), 1, 0, 2352), 0);
    return 0;
  });
  const std::vector<std::string> trace = drives.Trace();
  const std::vector<std::string> expected = {
      "5A 00 2A 00 00 00 00 00 08 00 | in 8 | GOOD",
      "5A 00 2A 00 00 00 00 00 1E 00 | in 30 | GOOD",
      "5A 00 2A 00 00 00 00 00 08 00 | in 8 | GOOD",
      "5A 00 2A 00 00 00 00 00 26 00 | in 38 | GOOD",
  };
  ASSERT_GE(trace.size(), expected.size());
  // Only the first four lines are compared. The lines after them belong to the write mode and the
  // write.
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 4), expected);
  EXPECT_EQ(caps.page_code, 0x2A);
  EXPECT_TRUE(caps.CDRWrite());
  EXPECT_TRUE(caps.CDRWWrite());
  EXPECT_EQ(caps.max_write_speed_kBps, 1416);
  EXPECT_EQ(caps.max_read_speed_kBps, 7056);
  EXPECT_EQ(caps.buffer_size_KB, 2048);
}

// After the session is closed the disc information reports one complete session holding the
// tracks written: a data disc of one track, an audio disc of three.
TEST(ProceduresTest, ClosedDiscReportsOneSessionWithItsTracks) {
  // For each track, the write mode is set, the last track's next writable address is read, 10
  // blocks are written there and the cache is synchronized. The disc is read once before the close
  // and once after it.
  struct Case {
    const char* name;
    bool audio;
    int tracks;
  } cases[] = {{"data", false, 1}, {"audio", true, 3}};
  for (const Case& c : cases) {
    VirtualDrives drives("[drive]\ndisc_name = session\n");
    LScriptedProgressWindow window;
    const uint32_t block_bytes = c.audio ? 2352 : 2048;
    // Audio blocks are 2352 bytes and data blocks are 2048, matching the write parameters page
    // chosen below.
    std::vector<uint8_t> blocks(10 * block_bytes, 0x5A);
    LDiscInformation before{};
    LDiscInformation after{};
    const int result = RunInWindow(window, [&](LProgressDialog& process) {
      LSCSI scsi;
      EXPECT_TRUE(scsi.OpenCDROMDrive(0));
      const LWriteParametersPage page =
          c.audio ? MakeAudioWriteParameters() : MakeDataWriteParameters();
      for (int t = 0; t < c.tracks; ++t) {
        LTrackInformation track{};
        EXPECT_EQ(ProcessSCSISetWriteMode(process, scsi, page), 0);
        EXPECT_EQ(ProcessSCSIReadLastTrackInformation(process, scsi, track), 0);
        EXPECT_EQ(ProcessSCSIWriteSectors(process, scsi, blocks.data(), 10,
                                          track.next_writable_address, block_bytes),
                  0);
        EXPECT_EQ(ProcessSCSISynchronizeCache(process, scsi), 0);
      }
      EXPECT_EQ(ProcessSCSIGetDiskInformation(process, scsi, before), 0);
      EXPECT_EQ(ProcessSCSICloseTrackSession(process, scsi), 0);
      return ProcessSCSIGetDiskInformation(process, scsi, after);
    });
    ASSERT_EQ(result, 0) << c.name;
    // Before the close: an incomplete disc whose open session holds the tracks.
    EXPECT_EQ(before.DiscStatus(), 1) << c.name;
    EXPECT_EQ(before.sessions_low, 1) << c.name;
    EXPECT_EQ(after.DiscStatus(), 2) << c.name;
    // Bits 2 and 3 of the status byte hold the state of the last session.
    EXPECT_EQ((after.status >> 2) & 0x03, 3) << c.name << ": last session complete";
    EXPECT_EQ(after.first_track, 1) << c.name;
    EXPECT_EQ(after.sessions_low, 1) << c.name;
    EXPECT_EQ(after.first_track_last_session_low, 1) << c.name;
    EXPECT_EQ(after.last_track_last_session_low, c.tracks) << c.name;
    // All high bytes are zero, so the low bytes alone give the session and track numbers.
    EXPECT_EQ(after.high_bytes[0] | after.high_bytes[1] | after.high_bytes[2], 0) << c.name;
  }
}

// When the capabilities page is refused, only the 8-byte header request is sent and the result is
// 2. The error text names the command with the start of its CDB and the sense 05/24/00.
TEST(ProceduresTest, UnreadableCapabilitiesPageIsAFailure) {
  VirtualDrives drives("[drive]\nrefuse_page = 0x2A\n");
  LScriptedProgressWindow window;
  const int result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    cdCap caps{};
    const int r = ProcessSCSIGetDeviceCapabilities(process, scsi, caps);
    EXPECT_NE(scsi.LastErrorText().find("MODE SENSE(10) (5A 00 2A"), std::string::npos);
    EXPECT_NE(scsi.LastErrorText().find("invalid field in CDB (05/24/00)"), std::string::npos);
    return r;
  });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(drives.Trace(),
            std::vector<std::string>{"5A 00 2A 00 00 00 00 00 08 00 | in 8 | CHECK 05/24/00"});
}

// Speed in kB/s is the factor times 177. Factor 8 gives 0x0588 = 1416 and 48 gives 0x2130 = 8496.
// Factor 0 sends FF FF, and 400 × 177 = 70800 does not fit in 16 bits, so it also sends FF FF.
TEST(ProceduresTest, WriteSpeedIsFactorTimesSingleSpeed) {
  VirtualDrives drives("[drive]\n");
  struct Case {
    uint16_t factor;
    const char* line;
  } cases[] = {
      {0, "BB 00 FF FF FF FF 00 00 00 00 00 00 | none 0 | GOOD"},
      {8, "BB 00 FF FF 05 88 00 00 00 00 00 00 | none 0 | GOOD"},
      {48, "BB 00 FF FF 21 30 00 00 00 00 00 00 | none 0 | GOOD"},
      // Too large for the field: the maximum, not a wrapped-round speed.
      {400, "BB 00 FF FF FF FF 00 00 00 00 00 00 | none 0 | GOOD"},
  };
  LScriptedProgressWindow window;
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    // One open drive serves all four cases, so trace line i belongs to case i.
    for (const Case& c : cases) EXPECT_EQ(ProcessSCSISetCDWriteSpeed(process, scsi, c.factor), 0);
    return 0;
  });
  const std::vector<std::string> trace = drives.Trace();
  ASSERT_EQ(trace.size(), std::size(cases));
  for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i], cases[i].line);
}

// With no disc, each TEST UNIT READY fails with 02/3A/01. A 5000 ms wait gives at most ten tries,
// about half a second apart. The upper bound on elapsed time leaves room for scheduling delay.
TEST(ProceduresTest, WaitUnitReadyTriesAtMostTenTimesInFiveSeconds) {
  VirtualDrives drives("[drive]\ndisc = none\n");
  LScriptedProgressWindow window;
  const Clock::time_point start = Clock::now();
  const int result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    return ProcessSCSIWaitUnitReady(process, scsi, 5000);
  });
  const int64_t elapsed = MsSince(start);
  EXPECT_EQ(result, 2);
  const std::vector<std::string> trace = drives.Trace();
  EXPECT_EQ(trace.size(), 10u);
  for (const std::string& line : trace)
    EXPECT_EQ(line, "00 00 00 00 00 00 | none 0 | CHECK 02/3A/01");
  EXPECT_GE(elapsed, 4900);
  EXPECT_LT(elapsed, 6500);
}

// The length field counts the bytes after itself: the second request asks for the record's
// share of length + 2 bytes, so the 28-byte track block of older drives keeps its track size.
TEST(ProceduresTest, DiscAndTrackInformationAreReadLengthFirstIntoHostOrder) {
  struct Case {
    const char* name;
    const char* description;
    uint16_t disc_length, track_length;
  } cases[] = {
      {"usual blocks", "", 32, 34},
      {"28-byte track block", "track_info_bytes = 28\n", 32, 26},
      {"48-byte track block", "track_info_bytes = 48\n", 32, 46},
  };
  // The second request is 24 bytes for the disc and 28 for the track in every case. The track
  // length still reports the drive's own block size minus 2: 34, 26 or 46.
  for (const Case& c : cases) {
    VirtualDrives drives(std::string("[drive]\ncapacity = 80min\n") + c.description);
    LScriptedProgressWindow window;
    LDiscInformation disc;
    // Filling the record with 0xAB makes any field the read left unwritten show up in the checks
    // below.
    std::memset(&disc, 0xAB, sizeof(disc));
    LTrackInformation track{};
    RunInWindow(window, [&](LProgressDialog& process) {
      LSCSI scsi;
      EXPECT_TRUE(scsi.OpenCDROMDrive(0));
      EXPECT_EQ(ProcessSCSIGetDiskInformation(process, scsi, disc), 0) << c.name;
      EXPECT_EQ(ProcessSCSIReadLastTrackInformation(process, scsi, track), 0) << c.name;
      return 0;
    });
    const std::vector<std::string> expected = {
        "51 00 00 00 00 00 00 00 02 00 | in 2 | GOOD",
        "51 00 00 00 00 00 00 00 18 00 | in 24 | GOOD",
        "52 01 00 00 00 FF 00 00 02 00 | in 2 | GOOD",
        "52 01 00 00 00 FF 00 00 1C 00 | in 28 | GOOD",
    };
    EXPECT_EQ(drives.Trace(), expected) << c.name;
    EXPECT_EQ(disc.length, c.disc_length) << c.name;
    EXPECT_FALSE(disc.Erasable()) << c.name;
    EXPECT_EQ(disc.DiscStatus(), 0) << c.name;
    EXPECT_EQ(disc.last_lead_out_msf, 0x004F3B4Au) << c.name;  // 79:59:74
    EXPECT_EQ(disc.LeadOutSeconds(), 79u * 60 + 59) << c.name;
    EXPECT_EQ(track.length, c.track_length) << c.name;
    EXPECT_EQ(track.track_number_low, 1) << c.name;
    EXPECT_EQ(track.next_writable_address, 0u) << c.name;
    // Free blocks and track size hold the full 80-minute count even when the drive answers with 28
    // bytes.
    EXPECT_EQ(track.free_blocks, kSectors80Minutes) << c.name;
    EXPECT_EQ(track.track_size, kSectors80Minutes) << c.name;
  }
}

// An answer that ends before the last field of the record is a failure that says why, and the
// caller's record is left alone.
TEST(ProceduresTest, TruncatedDiscAndTrackInformationAreFailures) {
  // The drive answers with 16 bytes of disc information and 20 of track information, while the
  // records need 24 and 28.
  VirtualDrives drives("[drive]\ndisc_info_bytes = 16\ntrack_info_bytes = 20\n");
  LScriptedProgressWindow window;
  LDiscInformation disc;
  std::memset(&disc, 0xAB, sizeof(disc));
  LTrackInformation track;
  std::memset(&track, 0xCD, sizeof(track));
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    EXPECT_EQ(ProcessSCSIGetDiskInformation(process, scsi, disc), 2);
    EXPECT_EQ(scsi.LastErrorText(),
              "READ DISC INFORMATION (51 00 00 00 00 00 00 00 02 00) on virtual:Image Recorder: "
              "the answer holds 16 bytes, 24 needed");
    EXPECT_EQ(ProcessSCSIReadLastTrackInformation(process, scsi, track), 2);
    EXPECT_NE(scsi.LastErrorText().find("the answer holds 20 bytes, 28 needed"), std::string::npos)
        << scsi.LastErrorText();
    return 0;
  });
  // Only the 2-byte header reads appear, so the short length is caught from the header and the
  // second request is never sent.
  const std::vector<std::string> expected = {
      "51 00 00 00 00 00 00 00 02 00 | in 2 | GOOD",
      "52 01 00 00 00 FF 00 00 02 00 | in 2 | GOOD",
  };
  EXPECT_EQ(drives.Trace(), expected);
  // The fill patterns survive, showing that a failed read writes nothing into the caller's record.
  EXPECT_EQ(disc.status, 0xAB);
  EXPECT_EQ(disc.last_lead_out_msf, 0xABABABABu);
  EXPECT_EQ(track.track_size, 0xCDCDCDCDu);
}

// A whole audio disc through the procedures, the way the audio burn drives them.
TEST(ProceduresTest, AudioTracksWrittenTrackAtOnceAndTheSessionClosed) {
  // Two tracks of 27 audio blocks are written the way the audio burn does it, and then the session
  // is closed.
  VirtualDrives drives("[drive]\ndisc_name = music\n");
  LScriptedProgressWindow window;
  std::vector<uint8_t> blocks(27 * 2352, 0x5A);
  uint32_t second_nwa = 0;
  const int result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    const LWriteParametersPage page = MakeAudioWriteParameters();
    for (int t = 0; t < 2; ++t) {
      LTrackInformation track{};
      EXPECT_EQ(ProcessSCSISetWriteMode(process, scsi, page), 0);
      EXPECT_EQ(ProcessSCSIReadLastTrackInformation(process, scsi, track), 0);
      if (t == 1) second_nwa = track.next_writable_address;
      EXPECT_EQ(ProcessSCSIWriteSectors(process, scsi, blocks.data(), 27,
                                        track.next_writable_address, 2352),
                0);
      EXPECT_EQ(ProcessSCSISynchronizeCache(process, scsi), 0);
    }
    return ProcessSCSICloseTrackSession(process, scsi);
  });
  EXPECT_EQ(result, 0);
  // The second track's next writable address lies 150 blocks past the end of the first track's 27
  // blocks.
  EXPECT_EQ(second_nwa, 27u + 150u);
  const std::vector<std::string> trace = drives.Trace();
  // Two 8-byte reads of page 05 come before the 60-byte MODE SELECT. The WRITE sends 0x1B = 27
  // blocks, 63504 bytes = 27 × 2352. SYNCHRONIZE CACHE and a TEST UNIT READY end the track.
  const std::vector<std::string> first_track = {
      "5A 00 05 00 00 00 00 00 08 00 | in 8 | GOOD",
      "5A 00 05 00 00 00 00 00 08 00 | in 8 | GOOD",
      "55 10 00 00 00 00 00 00 3C 00 | out 60 | GOOD",
      "52 01 00 00 00 FF 00 00 02 00 | in 2 | GOOD",
      "52 01 00 00 00 FF 00 00 1C 00 | in 28 | GOOD",
      "2A 00 00 00 00 00 00 00 1B 00 | out 63504 | GOOD",
      "35 00 00 00 00 00 00 00 00 00 | none 0 | GOOD",
      "00 00 00 00 00 00 | none 0 | GOOD",
  };
  ASSERT_GE(trace.size(), 2 * first_track.size());
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 8), first_track);
  // The second track's lines start at index 8, so index 13 is its WRITE, at address 0xB1 = 177.
  EXPECT_EQ(trace[13], "2A 00 00 00 00 B1 00 00 1B 00 | out 63504 | GOOD");
  // The close command is followed by TEST UNIT READY polls, which get 02/04/07 until the drive
  // reports GOOD.
  const std::vector<std::string> close = {
      "5B 01 02 00 00 00 00 00 00 00 | none 0 | GOOD",
      "00 00 00 00 00 00 | none 0 | CHECK 02/04/07",
      "00 00 00 00 00 00 | none 0 | CHECK 02/04/07",
      "00 00 00 00 00 00 | none 0 | GOOD",
  };
  EXPECT_EQ(std::vector<std::string>(trace.end() - 4, trace.end()), close);
  // The progress bar moved while the drive closed the session.
  EXPECT_FALSE(window.EventsStartingWith("progress:").empty());
  // The output files take their names from disc_name.
  EXPECT_TRUE(std::filesystem::exists(drives.output() + "/music.bin"));
  EXPECT_TRUE(std::filesystem::exists(drives.output() + "/music.cue"));
}

// Each of the 40 sectors is filled with its own index, so a byte read back shows which sector it
// came from.
TEST(ProceduresTest, ReadsAndCapacityOfALoadedImage) {
  TempFolder folder;
  std::vector<uint8_t> image(40 * 2048);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / 2048);
  {
    std::ofstream out(folder / "disc.iso", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
  }
  VirtualDrives drives("[drive]\nimage = " + (folder / "disc.iso") + "\nfail_read_at = 30\n");
  LScriptedProgressWindow window;
  std::vector<uint8_t> buffer(27 * 2048);
  uint32_t last = 0;
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    // READ CAPACITY reports the last block address, 39 for 40 sectors.
    EXPECT_EQ(ProcessSCSIReadUsedCapacity(process, scsi, last), 0);
    EXPECT_EQ(ProcessSCSIReadSectors(process, scsi, buffer.data(), 27, 0), 0);
    // Reading 10 sectors from 27 covers sectors 27 to 36, which includes the failing sector 30.
    // The drive answers CHECK 03/11/00 and the result is 2.
    EXPECT_EQ(ProcessSCSIReadSectors(process, scsi, buffer.data(), 10, 27), 2);
    return 0;
  });
  EXPECT_EQ(last, 39u);
  EXPECT_EQ(buffer[26 * 2048], 26);
  // Byte counts are the block count times 2048: 27 gives 55296 and 10 gives 20480.
  const std::vector<std::string> expected = {
      "25 00 00 00 00 00 00 00 00 00 | in 8 | GOOD",
      "28 00 00 00 00 00 00 00 1B 00 | in 55296 | GOOD",
      "28 00 00 00 00 1B 00 00 0A 00 | in 20480 | CHECK 03/11/00",
  };
  EXPECT_EQ(drives.Trace(), expected);
}

TEST(ProceduresTest, BusyIsRetriedEveryHalfSecondWhileTheTimeOutLasts) {
  // Drive 0 is busy three times, and only for opcode 0x51. Drive 1 stays busy for 1000 answers.
  VirtualDrives drives("[drive]\nbusy = 3\nbusy_opcode = 0x51\n[drive]\nbusy = 1000\n");
  LScriptedProgressWindow window;
  const Clock::time_point start = Clock::now();
  LDiscInformation disc{};
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    EXPECT_EQ(ProcessSCSIGetDiskInformation(process, scsi, disc), 0);
    return 0;
  });
  // Three BUSY answers retried half a second apart take at least about 1.5 s.
  EXPECT_GE(MsSince(start), 1450);
  std::vector<std::string> trace = drives.Trace(0);
  // Three BUSY lines, then the GOOD header read, then the second read of disc information.
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_EQ(trace[0], "51 00 00 00 00 00 00 00 02 00 | in 2 | BUSY");
  EXPECT_EQ(trace[2], "51 00 00 00 00 00 00 00 02 00 | in 2 | BUSY");
  EXPECT_EQ(trace[3], "51 00 00 00 00 00 00 00 02 00 | in 2 | GOOD");
  EXPECT_EQ(disc.length, 32);

  // A drive that stays busy: a 500 ms command is asked three times (budget 500, 0, below 0).
  const int result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(1));
    const uint8_t tur[6] = {};
    return ProcessSCSIExecuteCommand(process, scsi, tur, false, 500, 0, nullptr, 6);
  });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(drives.Trace(1).size(), 3u);
}

// hang = 0x00 leaves TEST UNIT READY unanswered. A 700 ms timeout returns 2 with an error text
// naming the limit.
TEST(ProceduresTest, UnansweredCommandTimesOutAndCancelEndsTheWaitAtOnce) {
  VirtualDrives drives("[drive]\nhang = 0x00\n");
  LScriptedProgressWindow window;
  const uint8_t tur[6] = {};
  Clock::time_point start = Clock::now();
  int result = RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    const int r = ProcessSCSIExecuteCommand(process, scsi, tur, false, 700, 0, nullptr, 6);
    EXPECT_NE(scsi.LastErrorText().find("no answer within 700 ms"), std::string::npos);
    return r;
  });
  EXPECT_EQ(result, 2);
  EXPECT_GE(MsSince(start), 690);
  EXPECT_LT(MsSince(start), 1500);  // the drive object closed without waiting for the drive

  LScriptedProgressWindow cancelling;
  // Cancelling at the second pump ends a 60000 ms wait in under a second with result 1.
  cancelling.cancel_at_pump = 2;
  start = Clock::now();
  result = RunInWindow(cancelling, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    return ProcessSCSIExecuteCommand(process, scsi, tur, false, 60000, 0, nullptr, 6);
  });
  EXPECT_EQ(result, 1);
  EXPECT_LT(MsSince(start), 1000);
  // Each run sends the command once and it is logged as HANG: one line for the timed-out run and
  // one for the cancelled run.
  EXPECT_EQ(drives.Trace(), (std::vector<std::string>{"00 00 00 00 00 00 | none 0 | HANG",
                                                      "00 00 00 00 00 00 | none 0 | HANG"}));
}

TEST(ProceduresTest, WriteRefusedByTheDriveIsAFailureWithItsSenseKept) {
  VirtualDrives drives("[drive]\n");
  LScriptedProgressWindow window;
  std::vector<uint8_t> blocks(2048);
  RunInWindow(window, [&](LProgressDialog& process) {
    LSCSI scsi;
    EXPECT_TRUE(scsi.OpenCDROMDrive(0));
    // Writing at address 100 (0x64) on this disc is refused. The error text holds the command
    // name, the CDB, the drive, the status and the decoded sense.
    EXPECT_EQ(ProcessSCSIWriteSectors(process, scsi, blocks.data(), 1, 100, 2048), 2);
    EXPECT_EQ(scsi.LastErrorText(),
              "WRITE(10) (2A 00 00 00 00 64 00 00 01 00) on virtual:Image Recorder: CHECK "
              "CONDITION: ILLEGAL REQUEST: invalid address for write (05/21/02)");
    return 0;
  });
}

// SetDeviceRootForTests points drive discovery at a temporary folder, and ScopedConfig scopes the
// settings that are written below. The root is set back to "/" at the end.
TEST(DriveListTest, VirtualRecorderFollowsThePhysicalDrives) {
  TempFolder root;
  test::ScopedConfig config;
  SetDeviceRootForTests(root.path());
  // No physical drive: the user's virtual recorder is drive 0.
  EXPECT_EQ(LSCSI::GetCDROMDriveCount(), 1);
  std::vector<LDriveEntry> drives = ListDrives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_TRUE(drives[0].IsVirtual());
  EXPECT_EQ(drives[0].label, "Image Recorder");

  // A block entry sr0 under sys makes a physical drive that is listed first, at dev/sr0, and the
  // virtual recorder moves to index 1.
  std::filesystem::create_directories(root / "sys/class/block/sr0");
  std::filesystem::create_directories(root / "dev");
  drives = ListDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].device_path, root / "dev/sr0");
  EXPECT_TRUE(drives[1].IsVirtual());
  LSCSI scsi;
  EXPECT_FALSE(scsi.OpenCDROMDrive(0));  // the fake node does not exist
  EXPECT_TRUE(scsi.OpenCDROMDrive(1));

  // Switched off and without drives: nothing to open.
  std::filesystem::remove_all(root / "sys");
  SettingsWriteBool(kVirtualRecorderSection, "Enabled", false);
  EXPECT_EQ(LSCSI::GetCDROMDriveCount(), 0);
  EXPECT_FALSE(scsi.OpenCDROMDrive(0));
  SetDeviceRootForTests("/");
}

}  // namespace
}  // namespace kelvane
