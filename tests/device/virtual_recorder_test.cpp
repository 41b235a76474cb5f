// The virtual recorder's MMC answers: what a real drive would refuse, it refuses; the disc
// states report what a drive reports; finished discs are saved as images that other tools
// read.
#include "core/cd_format.h"
#include "device/virtual_recorder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "device/mmc_opcodes.h"
#include "device/sense.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::TempFolder;

// Pairs a recorder's result with the buffer the command wrote from or read into, so a test checks
// the outcome and the answered bytes together.
struct Reply {
  LSCSIResult result;
  std::vector<uint8_t> data;
  // Reduces a result to one string: UNDELIVERED, BUSY, GOOD, or the sense as KEY/ASC/ASCQ in hex.
  // For example, "05/21/02" is ILLEGAL REQUEST with ASC 21h and ASCQ 02h.
  std::string Outcome() const {
    if (!result.delivered) return "UNDELIVERED";
    if (result.status == kScsiStatusBusy) return "BUSY";
    if (result.status == kScsiStatusGood) return "GOOD";
    // Any other status is read as carrying sense, decoded from only the bytes the recorder
    // reported writing.
    const LSenseInfo s = DecodeSense(result.sense.data(), result.sense_bytes);
    char text[16];
    std::snprintf(text, sizeof(text), "%02X/%02X/%02X", s.key, s.asc, s.ascq);
    return text;
  }
  // Reads a big-endian 32-bit value at a byte offset, the layout MMC uses for addresses and
  // lengths.
  uint32_t Be32(std::size_t at) const { return GetBe32(data.data() + at); }
};

// Sends one command straight to the recorder.
Reply Send(LVirtualRecorder& recorder, std::vector<uint8_t> cdb, LDataDirection direction,
           uint32_t bytes = 0, const std::vector<uint8_t>& out = {}) {
  // Never set, so no command sent through Send is aborted.
  static const std::atomic<bool> kNotAborted{false};
  Reply reply;
  // The buffer starts as the outgoing data and is cut or zero-padded to exactly the transfer
  // length. For reads it then receives the answer.
  reply.data = out;
  reply.data.resize(bytes);
  LSCSICommand command;
  std::copy(cdb.begin(), cdb.end(), command.cdb.begin());
  command.cdb_bytes = static_cast<uint8_t>(cdb.size());
  command.direction = direction;
  command.data = reply.data.data();
  command.data_bytes = bytes;
  command.timeout_ms = 1000;
  recorder.Execute(command, reply.result, kNotAborted);
  return reply;
}

// READ DISC INFORMATION with a 34-byte allocation in bytes 7 and 8.
Reply DiscInfo(LVirtualRecorder& r) {
  return Send(r, {kOpReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, 34, 0}, LDataDirection::kIn, 34);
}
// READ TRACK INFORMATION addressed by track number (byte 1 = 1). The default FFh asks for the
// invisible track, the one the next write goes to.
Reply TrackInfo(LVirtualRecorder& r, uint8_t track = 0xFF) {
  return Send(r, {kOpReadTrackInformation, 1, 0, 0, 0, track, 0, 0, 36, 0}, LDataDirection::kIn,
              36);
}
// MODE SELECT(10) with the PF bit (byte 1 = 10h) and a 60-byte list: an 8-byte header, then the
// write parameters page with length 32h. Page bytes 2, 3 and 4 hold the write type, the track mode
// byte and the data block type. List bytes 22 and 23 are page bytes 14 and 15, the audio pause
// length, set to 150 blocks.
Reply ModeSelect(LVirtualRecorder& r, uint8_t write_type, uint8_t track_mode, uint8_t block) {
  std::vector<uint8_t> list(60, 0);
  list[8] = kModePageWriteParameters;
  list[9] = 0x32;
  list[10] = write_type;
  list[11] = track_mode;
  list[12] = block;
  list[23] = 150;
  return Send(r, {kOpModeSelect10, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, LDataDirection::kOut, 60, list);
}
// WRITE(10) with the LBA big-endian in bytes 2 to 5 and the count in byte 8 alone, so at most 255
// blocks. The data is count × block_bytes copies of fill.
Reply Write(LVirtualRecorder& r, uint32_t lba, uint8_t count, uint32_t block_bytes,
            uint8_t fill = 0) {
  return Send(r,
              {kOpWrite10, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
               static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0, count, 0},
              LDataDirection::kOut, count * block_bytes,
              std::vector<uint8_t>(count * block_bytes, fill));
}
// READ(10), always expecting 2048-byte blocks.
Reply Read(LVirtualRecorder& r, uint32_t lba, uint8_t count) {
  return Send(r,
              {kOpRead10, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
               static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0, count, 0},
              LDataDirection::kIn, count * 2048u);
}
Reply Sync(LVirtualRecorder& r) {
  return Send(r, {kOpSynchronizeCache, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kNone);
}
// CLOSE TRACK/SESSION with function 2 in byte 2, closing the session. immediate sets the IMMED bit
// in byte 1.
Reply CloseSession(LVirtualRecorder& r, bool immediate = false) {
  return Send(
      r, {kOpCloseTrackSession, static_cast<uint8_t>(immediate ? 1 : 0), 2, 0, 0, 0, 0, 0, 0, 0},
      LDataDirection::kNone);
}
// READ TOC/PMA/ATIP: byte 1 bit 1 asks for MSF addresses, byte 2 is the format, byte 6 the
// starting track or session, and bytes 7 and 8 the allocation length.
Reply Toc(LVirtualRecorder& r, uint8_t format, bool msf, uint16_t bytes, uint8_t number = 0) {
  return Send(r,
              {kOpReadTocPmaAtip, static_cast<uint8_t>(msf ? 0x02 : 0), format, 0, 0, 0, number,
               static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes), 0},
              LDataDirection::kIn, bytes);
}
Reply Tur(LVirtualRecorder& r) {
  return Send(r, {kOpTestUnitReady, 0, 0, 0, 0, 0}, LDataDirection::kNone);
}

// Every recorder here names its saved images after "burn": burn.iso, burn.bin, burn.cue.
LVirtualDriveConfig Config(LVirtualDiscState disc, const std::string& output) {
  LVirtualDriveConfig config;
  config.disc = disc;
  config.output_folder = output;
  config.disc_name = "burn";
  return config;
}

// READ DISC INFORMATION byte 2 combines the erasable bit (10h), the last session state (bits 2 and
// 3) and the disc status (bits 0 and 1). Bytes 20 to 23 hold the last possible lead-out start. For
// 2000 sectors that is 00:28:50, 28 × 75 + 50 = 2150, the capacity plus the 150-block offset. The
// appendable disc holds one 1000-block session, and its next writable address skips 11250 lead-out
// and lead-in blocks plus a 150-block pregap: 12400. Complete discs report no writable track.
TEST(VirtualRecorderTest, DiscStatesReportWhatADriveReports) {
  TempFolder folder;
  struct Case {
    LVirtualDiscState disc;
    uint32_t capacity;
    const char* disc_info;   // outcome of READ DISC INFORMATION
    uint8_t byte2;           // erasable, last session state, disc status
    uint32_t lead_out;       // last possible lead-out start, 00 M S F
    const char* track_info;  // outcome of READ TRACK INFORMATION FFh
    uint32_t nwa, free_blocks;
  } cases[] = {
      {LVirtualDiscState::kBlankCDR, kSectors80Minutes, "GOOD", 0x00, 0x004F3B4A, "GOOD", 0,
       kSectors80Minutes},
      {LVirtualDiscState::kBlankCDR, kSectors74Minutes, "GOOD", 0x00, 0x00493B4A, "GOOD", 0,
       kSectors74Minutes},
      {LVirtualDiscState::kBlankCDR, 2000, "GOOD", 0x00, 0x00001C32, "GOOD", 0, 2000},
      {LVirtualDiscState::kAppendableCDR, kSectors80Minutes, "GOOD", 0x01, 0x004F3B4A, "GOOD",
       1000 + 11250 + 150, kSectors80Minutes - 12400},
      {LVirtualDiscState::kCompleteCDR, kSectors80Minutes, "GOOD", 0x0E, 0xFFFFFFFF, "05/24/00", 0,
       0},
      {LVirtualDiscState::kBlankCDRW, kSectors80Minutes, "GOOD", 0x10, 0x004F3B4A, "GOOD", 0,
       kSectors80Minutes},
      {LVirtualDiscState::kWrittenCDRW, kSectors80Minutes, "GOOD", 0x1E, 0xFFFFFFFF, "05/24/00", 0,
       0},
      {LVirtualDiscState::kNone, kSectors80Minutes, "02/3A/01", 0, 0, "02/3A/01", 0, 0},
  };
  for (const Case& c : cases) {
    LVirtualDriveConfig config = Config(c.disc, folder.path());
    config.capacity_sectors = c.capacity;
    LVirtualRecorder recorder(config);
    const std::string name = VirtualDiscStateName(c.disc);
    EXPECT_EQ(recorder.DiscState(), c.disc) << name;
    const Reply disc = DiscInfo(recorder);
    ASSERT_EQ(disc.Outcome(), c.disc_info) << name;
    if (disc.Outcome() == "GOOD") {
      // The first two bytes count the bytes after them: 34 − 2 = 32.
      EXPECT_EQ(disc.data[0] << 8 | disc.data[1], 32) << name;
      EXPECT_EQ(disc.data[2], c.byte2) << name;
      EXPECT_EQ(disc.Be32(20), c.lead_out) << name;
    }
    const Reply track = TrackInfo(recorder);
    ASSERT_EQ(track.Outcome(), c.track_info) << name;
    if (track.Outcome() == "GOOD") {
      // Byte 7 bit 0 is NWA_V and byte 6 bit 6 the blank bit. Bytes 12 and 16 hold the next
      // writable address and the free blocks.
      EXPECT_EQ(track.data[7] & 1, 1) << name << ": next writable address valid";
      EXPECT_EQ(track.data[6] & 0x40, 0x40) << name << ": blank";
      EXPECT_EQ(track.Be32(12), c.nwa) << name;
      EXPECT_EQ(track.Be32(16), c.free_blocks) << name;
    }
  }
}

// Each case starts a fresh 2000-sector recorder and runs commands a real drive would reject,
// expecting the same sense. The one undelivered case sends READ DISC INFORMATION with
// host-to-device data. That direction mismatch fails at the transport, not with sense.
TEST(VirtualRecorderTest, RefusesWhatARealDriveRefuses) {
  TempFolder folder;
  struct Case {
    const char* name;
    LVirtualDiscState disc;
    std::function<Reply(LVirtualRecorder&)> run;
    const char* outcome;
  } cases[] = {
      {"write on no disc", LVirtualDiscState::kNone,
       [](LVirtualRecorder& r) { return Write(r, 0, 1, 2048); }, "02/3A/01"},
      {"write away from the next writable address", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return Write(r, 5, 1, 2048); }, "05/21/02"},
      {"audio blocks under data parameters", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return Write(r, 0, 1, 2352); }, "05/64/00"},
      {"data blocks under audio parameters", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         // Audio parameters: track-at-once, track mode byte 40h, raw 2352-byte blocks. A 2048-byte
         // write no longer matches them.
         ModeSelect(r, 0x01, 0x40, 0x00);
         return Write(r, 0, 1, 2048);
       },
       "05/64/00"},
      {"beyond the capacity", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         // 199 writes of 10 fill LBAs 0 to 1989, putting the next writable address at 1990. Twenty
         // more blocks would end at 2009, past the 2000 sectors.
         for (uint32_t lba = 0; lba < 1990; lba += 10) Write(r, lba, 10, 2048);
         return Write(r, 1990, 20, 2048);
       },
       "05/21/00"},
      {"write on a complete disc", LVirtualDiscState::kCompleteCDR,
       [](LVirtualRecorder& r) { return Write(r, 0, 1, 2048); }, "05/21/02"},
      {"unsupported command", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         return Send(r, {0x3C, 0, 0, 0, 0, 0, 0, 0, 4, 0}, LDataDirection::kIn, 4);
       },
       "05/20/00"},
      {"the TOC of a blank disc", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return Toc(r, 0, false, 12); }, "05/24/00"},
      {"the PMA", LVirtualDiscState::kCompleteCDR,
       [](LVirtualRecorder& r) { return Toc(r, 3, false, 12); }, "05/24/00"},
      {"the ATIP without a disc", LVirtualDiscState::kNone,
       [](LVirtualRecorder& r) { return Toc(r, 4, false, 28); }, "02/3A/01"},
      {"asynchronous event notification", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         // Byte 1 bit 0, the polled bit, is clear, and only polled event status is answered.
         return Send(r, {0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 8, 0}, LDataDirection::kIn, 8);
       },
       "05/24/00"},
      {"power calibration on a complete disc", LVirtualDiscState::kCompleteCDR,
       [](LVirtualRecorder& r) {
         return Send(r, {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kNone);
       },
       "05/30/05"},
      {"a block length other than 2048", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         // A block descriptor alone, whose block length in bytes 14 and 15 is 0200h, 512.
         return Send(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}, LDataDirection::kOut, 16,
                     {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00});
       },
       "05/26/00"},
      {"blanking a CD-R", LVirtualDiscState::kCompleteCDR,
       [](LVirtualRecorder& r) {
         return Send(r, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kNone);
       },
       "05/30/05"},
      {"session at once write type", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return ModeSelect(r, 0x02, 0x06, 0x08); }, "05/26/00"},
      {"audio track mode with Mode 1 blocks", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return ModeSelect(r, 0x01, 0x40, 0x08); }, "05/26/00"},
      {"mode select without page format", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         // Byte 1 lacks the PF bit.
         return Send(r, {0x55, 0x00, 0, 0, 0, 0, 0, 0, 60, 0}, LDataDirection::kOut, 60);
       },
       "05/24/00"},
      {"unknown mode page", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         return Send(r, {0x5A, 0, 0x0E, 0, 0, 0, 0, 0, 8, 0}, LDataDirection::kIn, 8);
       },
       "05/24/00"},
      {"reading a blank disc", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return Read(r, 0, 1); }, "05/21/00"},
      {"reading past the last track", LVirtualDiscState::kCompleteCDR,
       [](LVirtualRecorder& r) { return Read(r, 999, 2); }, "05/21/00"},
      {"closing an empty session", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) { return CloseSession(r); }, "05/2C/00"},
      {"a short CDB", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         // Three CDB bytes are fewer than READ DISC INFORMATION needs.
         return Send(r, {0x51, 0, 0}, LDataDirection::kNone);
       },
       "05/24/00"},
      {"the wrong data direction", LVirtualDiscState::kBlankCDR,
       [](LVirtualRecorder& r) {
         return Send(r, {0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}, LDataDirection::kOut, 2);
       },
       "UNDELIVERED"},
  };
  for (const Case& c : cases) {
    LVirtualDriveConfig config = Config(c.disc, folder.path());
    config.capacity_sectors = 2000;
    LVirtualRecorder recorder(config);
    EXPECT_EQ(c.run(recorder).Outcome(), c.outcome) << c.name;
  }
}

// Configured faults: MODE SENSE of page 05h is refused, the write reaching LBA 12 fails there, a
// read touching LBA 5 fails, and the first two READ CAPACITY (25h) commands answer BUSY.
TEST(VirtualRecorderTest, InjectedFaults) {
  TempFolder folder;
  LVirtualDriveConfig config = Config(LVirtualDiscState::kBlankCDR, folder.path());
  config.faults.fail_write_lba = 12;
  config.faults.fail_read_lba = 5;
  config.faults.busy_count = 2;
  config.faults.busy_opcode = 0x25;
  config.faults.refuse_page = 0x05;
  LVirtualRecorder recorder(config);
  EXPECT_EQ(Send(recorder, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 8, 0}, LDataDirection::kIn, 8).Outcome(),
            "05/24/00");
  EXPECT_EQ(Write(recorder, 0, 10, 2048).Outcome(), "GOOD");
  // The blocks before the bad one are written; the track ends there.
  EXPECT_EQ(Write(recorder, 10, 10, 2048).Outcome(), "03/0C/00");
  // Blocks 10 and 11 went in before LBA 12 failed, so the next writable address is 12.
  EXPECT_EQ(TrackInfo(recorder).Be32(12), 12u);
  EXPECT_EQ(Read(recorder, 0, 5).Outcome(), "GOOD");
  // LBAs 0 to 4 read back, but a read covering 4 and 5 fails as a whole.
  EXPECT_EQ(Read(recorder, 4, 2).Outcome(), "03/11/00");
  const std::vector<uint8_t> capacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Send(recorder, capacity, LDataDirection::kIn, 8).Outcome(), "BUSY");
  EXPECT_EQ(Send(recorder, capacity, LDataDirection::kIn, 8).Outcome(), "BUSY");
  const Reply last = Send(recorder, capacity, LDataDirection::kIn, 8);
  EXPECT_EQ(last.Outcome(), "GOOD");
  // The third READ CAPACITY succeeds and gives the last written LBA: 12 blocks written, so 11.
  EXPECT_EQ(last.Be32(0), 11u);
}

// BLANK with byte 1 = 11h (IMMED plus blank type 1) returns at once. The next three commands of
// any kind, DiscInfo included, answer NOT READY 04/07. The fourth finds a blank CD-RW.
TEST(VirtualRecorderTest, NotReadyForAWhileAfterAnImmediateBlank) {
  TempFolder folder;
  LVirtualDriveConfig config = Config(LVirtualDiscState::kWrittenCDRW, folder.path());
  config.not_ready_polls = 3;
  LVirtualRecorder recorder(config);
  EXPECT_EQ(
      Send(recorder, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kNone).Outcome(),
      "GOOD");
  EXPECT_EQ(Tur(recorder).Outcome(), "02/04/07");
  EXPECT_EQ(DiscInfo(recorder).Outcome(), "02/04/07");
  EXPECT_EQ(Tur(recorder).Outcome(), "02/04/07");
  EXPECT_EQ(Tur(recorder).Outcome(), "GOOD");
  EXPECT_EQ(recorder.DiscState(), LVirtualDiscState::kBlankCDRW);
  EXPECT_EQ(DiscInfo(recorder).data[2], 0x10);
}

// bchunk splits a bin/cue image into WAV files: the judge of the audio image.
TEST(VirtualRecorderTest, AudioDiscIsSavedAsBinAndCueThatBchunkReads) {
  // Writes two audio tracks track-at-once, closes the session, and checks the bin size, the cue
  // text, and the WAV files bchunk cuts from them.
  TempFolder folder;
  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder / "out"));
  ASSERT_EQ(ModeSelect(recorder, 0x01, 0x40, 0x00).Outcome(), "GOOD");
  ASSERT_EQ(TrackInfo(recorder).Be32(12), 0u);
  ASSERT_EQ(Write(recorder, 0, 27, 2352, 0x11).Outcome(), "GOOD");
  ASSERT_EQ(Write(recorder, 27, 3, 2352, 0x12).Outcome(), "GOOD");
  // SYNCHRONIZE CACHE ends the open track at 30 blocks (LBAs 0 to 29), so the invisible track
  // becomes track 2.
  ASSERT_EQ(Sync(recorder).Outcome(), "GOOD");
  // The next track starts after its two-second pregap.
  const Reply second = TrackInfo(recorder);
  // Track 2 starts at 30, its start including the pregap, and takes writes at 30 + 150 = 180.
  EXPECT_EQ(second.data[2], 2);
  EXPECT_EQ(second.Be32(8), 30u);
  EXPECT_EQ(second.Be32(12), 180u);
  ASSERT_EQ(Write(recorder, 180, 2, 2352, 0x22).Outcome(), "GOOD");
  ASSERT_EQ(Sync(recorder).Outcome(), "GOOD");
  EXPECT_EQ(recorder.DiscState(), LVirtualDiscState::kAppendableCDR);
  EXPECT_EQ(DiscInfo(recorder).data[2], 0x05);  // incomplete session, incomplete disc
  ASSERT_EQ(ModeSelect(recorder, 0x01, 0x40, 0x00).Outcome(), "GOOD");
  ASSERT_EQ(CloseSession(recorder).Outcome(), "GOOD");
  EXPECT_EQ(recorder.DiscState(), LVirtualDiscState::kCompleteCDR);

  const std::string bin = folder / "out/burn.bin";
  const std::string cue = folder / "out/burn.cue";
  EXPECT_EQ(recorder.SavedFiles(), (std::vector<std::string>{bin, cue}));
  // The bin holds the 150-block pregap before track 1 plus every block from LBA 0 to 181, the gap
  // between the tracks included: (150 + 182) × 2352 bytes.
  EXPECT_EQ(std::filesystem::file_size(bin), (150u + 182u) * 2352u);
  std::string cue_text;
  {
    std::ifstream in(cue);
    cue_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Cue times are M:S:F at 75 frames a second from the start of the bin. Track 2's pregap begins
  // at 150 + 30 = 180 frames, 00:02:30, and its INDEX 01 at 180 + 150 = 330, 00:04:30.
  EXPECT_EQ(cue_text,
            "FILE \"burn.bin\" BINARY\n"
            "  TRACK 01 AUDIO\n"
            "    INDEX 00 00:00:00\n"
            "    INDEX 01 00:02:00\n"
            "  TRACK 02 AUDIO\n"
            "    INDEX 00 00:02:30\n"
            "    INDEX 01 00:04:30\n");
  // Runs bchunk from the temporary folder with -w, so split01.wav and split02.wav land there.
  const std::string command = "cd '" + folder.path() + "' && bchunk -w out/burn.bin " +
                              "out/burn.cue split >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Each track runs from its INDEX 01 to the next track's pregap: exactly the blocks written.
  EXPECT_EQ(std::filesystem::file_size(folder / "split01.wav"), 44u + 30u * 2352u);
  EXPECT_EQ(std::filesystem::file_size(folder / "split02.wav"), 44u + 2u * 2352u);
  std::ifstream wav(folder / "split02.wav", std::ios::binary);
  wav.seekg(44);
  // The first sample byte after the 44-byte WAV header is the fill of track 2's writes.
  EXPECT_EQ(wav.get(), 0x22);

  // Eject and load: the written disc goes, a fresh blank comes.
  EXPECT_TRUE(recorder.LoadOrEject(false));
  EXPECT_EQ(recorder.DiscState(), LVirtualDiscState::kNone);
  // With the tray open, TEST UNIT READY reports medium not present, tray open.
  EXPECT_EQ(Tur(recorder).Outcome(), "02/3A/02");
  EXPECT_TRUE(recorder.LoadOrEject(true));
  EXPECT_EQ(recorder.DiscState(), LVirtualDiscState::kBlankCDR);
  // Ejecting takes the disc out of the drive but leaves its saved image.
  EXPECT_TRUE(std::filesystem::exists(bin));
}

// Builds an ISO with xorriso and writes it to a blank CD-R as Mode 1 blocks, at most 27 per
// WRITE(10). After the session closes, burn.iso must equal the source byte for byte and list the
// file under isoinfo.
TEST(VirtualRecorderTest, DataDiscIsSavedAsIsoAndReadsBackFromAnImage) {
  TempFolder folder;
  std::ofstream(folder / "hello.txt") << "hello from the virtual recorder\n";
  const std::string make = "xorriso -outdev '" + (folder / "source.iso") + "' -map '" +
                           (folder / "hello.txt") + "' /hello.txt >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<uint8_t> image;
  {
    std::ifstream in(folder / "source.iso", std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(image.size() % 2048, 0u);
  const uint32_t blocks = static_cast<uint32_t>(image.size() / 2048);

  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder / "out"));
  ASSERT_EQ(ModeSelect(recorder, 0x01, 0x06, 0x08).Outcome(), "GOOD");
  for (uint32_t lba = 0; lba < blocks;) {
    // The last chunk takes what is left, fewer than 27 blocks unless the image divides evenly.
    const uint8_t count = static_cast<uint8_t>(std::min<uint32_t>(27, blocks - lba));
    std::vector<uint8_t> chunk(image.begin() + lba * 2048, image.begin() + (lba + count) * 2048);
    // The LBA goes only into CDB bytes 4 and 5, which holds for images under 65536 blocks.
    ASSERT_EQ(Send(recorder,
                   {0x2A, 0, 0, 0, static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0,
                    count, 0},
                   LDataDirection::kOut, count * 2048u, chunk)
                  .Outcome(),
              "GOOD");
    lba += count;
  }
  ASSERT_EQ(Sync(recorder).Outcome(), "GOOD");
  ASSERT_EQ(CloseSession(recorder).Outcome(), "GOOD");
  const std::string iso = folder / "out/burn.iso";
  ASSERT_EQ(recorder.SavedFiles(), std::vector<std::string>{iso});
  const std::string cmp = "cmp -s '" + iso + "' '" + (folder / "source.iso") + "'";
  EXPECT_EQ(std::system(cmp.c_str()), 0);
  const std::string list = "isoinfo -i '" + iso + "' -f | grep -qi hello";
  EXPECT_EQ(std::system(list.c_str()), 0);

  // The saved image loaded as the disc of another recorder reads back block for block.
  LVirtualDriveConfig loaded = Config(LVirtualDiscState::kCompleteCDR, folder / "out");
  loaded.image_path = iso;
  LVirtualRecorder reader(loaded);
  const Reply capacity = Send(reader, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kIn, 8);
  // READ CAPACITY gives the last LBA, one less than the block count, and a 2048-byte block length.
  EXPECT_EQ(capacity.Be32(0), blocks - 1);
  EXPECT_EQ(capacity.Be32(4), 2048u);
  // Block 16 holds the ISO 9660 primary volume descriptor.
  const Reply pvd = Read(reader, 16, 1);
  ASSERT_EQ(pvd.Outcome(), "GOOD");
  EXPECT_EQ(0, std::memcmp(pvd.data.data(), image.data() + 16 * 2048, 2048));
  // The loaded disc ends at blocks − 1 and, being complete, takes no writes.
  EXPECT_EQ(Read(reader, blocks, 1).Outcome(), "05/21/00");
  EXPECT_EQ(Write(reader, 0, 1, 2048).Outcome(), "05/21/02");
}

TEST(VirtualRecorderTest, AnUnfinishedDiscIsKeptWhenEjected) {
  TempFolder folder;
  // Ejecting a disc with written blocks and an open session still saves them: one file of 4 × 2048
  // bytes.
  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder / "out"));
  ASSERT_EQ(Write(recorder, 0, 4, 2048, 0x33).Outcome(), "GOOD");
  EXPECT_TRUE(recorder.LoadOrEject(false));
  ASSERT_EQ(recorder.SavedFiles().size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(recorder.SavedFiles()[0]), 4u * 2048u);
  // No working file is left behind.
  int entries = 0;
  // Hidden entries count too, so the saved image must be the only file left.
  for (const auto& e : std::filesystem::directory_iterator(folder / "out")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(VirtualRecorderTest, SavedNamesNeverReplaceAnExistingImage) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "out");
  // The existing file is 19 bytes, the length of this text, and must keep that size while the save
  // goes to burn-2.iso.
  std::ofstream(folder / "out/burn.iso") << "the user's own file";
  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder / "out"));
  ASSERT_EQ(Write(recorder, 0, 1, 2048).Outcome(), "GOOD");
  ASSERT_EQ(CloseSession(recorder).Outcome(), "GOOD");
  EXPECT_EQ(recorder.SavedFiles(), std::vector<std::string>{folder / "out/burn-2.iso"});
  EXPECT_EQ(std::filesystem::file_size(folder / "out/burn.iso"), 19u);
}

// The files in folder, by name.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  // The error_code overload turns a missing folder into an empty set instead of throwing.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Recorders burning into one folder at the same time: every session closes, every disc gets
// a name of its own (NAME.iso and NAME.bin never share a NAME), and no working file remains.
TEST(VirtualRecorderTest, RecordersSavingIntoOneFolderAtOnceAllSucceed) {
  // Two audio recorders and one data recorder each burn 40 one-block discs into one folder from
  // their own threads. An audio disc saves a bin and a cue, a data disc one iso, so 80, 80 and 40
  // files. The 120 non-cue stems must all differ, and the folder must hold exactly the saved
  // files.
  TempFolder folder;
  const std::string out = folder / "out";
  constexpr int kRounds = 40;
  struct Burner {
    bool audio;
    std::unique_ptr<LVirtualRecorder> recorder;
    int failures = 0;
  } burners[] = {{true, nullptr}, {true, nullptr}, {false, nullptr}};
  for (Burner& b : burners) {
    b.recorder = std::make_unique<LVirtualRecorder>(Config(LVirtualDiscState::kBlankCDR, out));
  }
  std::vector<std::thread> threads;
  for (Burner& b : burners) {
    // Each thread touches only its own Burner, and the array outlives the threads, which are
    // joined below.
    threads.emplace_back([&b] {
      LVirtualRecorder& r = *b.recorder;
      for (int round = 0; round < kRounds; ++round) {
        // The first failing step skips the rest, and the round counts as one failure.
        const bool written =
            (b.audio ? ModeSelect(r, 0x01, 0x40, 0x00) : ModeSelect(r, 0x01, 0x06, 0x08))
                    .Outcome() == "GOOD" &&
            Write(r, 0, 1, b.audio ? 2352 : 2048).Outcome() == "GOOD" &&
            Sync(r).Outcome() == "GOOD";
        if (!written || CloseSession(r).Outcome() != "GOOD") ++b.failures;
        // Eject then load gives a fresh blank disc for the next round.
        r.LoadOrEject(false);
        r.LoadOrEject(true);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> stems;
  std::size_t files = 0;
  for (const Burner& b : burners) {
    EXPECT_EQ(b.failures, 0) << b.recorder->LastError();
    const std::vector<std::string> saved = b.recorder->SavedFiles();
    EXPECT_EQ(saved.size(), kRounds * (b.audio ? 2u : 1u));
    files += saved.size();
    for (const std::string& path : saved) {
      const std::filesystem::path p(path);
      // A cue shares its bin's stem, so only bins and isos are counted.
      if (p.extension() != ".cue") stems.insert(p.stem().string());
    }
  }
  EXPECT_EQ(stems.size(), 3u * kRounds);
  EXPECT_EQ(FolderEntries(out).size(), files);
}

// A save that fails (a full disk at any step) fails the CLOSE SESSION and leaves no image
// file; once the disc is gone, its working file is gone too.
TEST(VirtualRecorderTest, AFailedSaveLeavesNothingBehind) {
  // fail_save_step picks the save step that hits a simulated full disk: 1 the cue sheet, 2 sizing,
  // 3 and 4 the renames. While the recorder lives, only .kelvane- working files may remain. Once
  // it is destroyed, the folder must be empty.
  TempFolder folder;
  struct Case {
    const char* name;
    bool audio;
    int step;
  } cases[] = {
      {"audio, writing the cue sheet", true, 1}, {"audio, sizing the image", true, 2},
      {"audio, renaming the bin", true, 3},      {"audio, renaming the cue sheet", true, 4},
      {"data, sizing the image", false, 2},      {"data, renaming the image", false, 3},
  };
  for (const Case& c : cases) {
    // A separate folder per case, numbered by the case's position in the array.
    const std::string out = folder / ("out" + std::to_string(&c - cases));
    LVirtualDriveConfig config = Config(LVirtualDiscState::kBlankCDR, out);
    config.faults.fail_save_step = c.step;
    {
      LVirtualRecorder recorder(config);
      ASSERT_EQ((c.audio ? ModeSelect(recorder, 0x01, 0x40, 0x00)
                         : ModeSelect(recorder, 0x01, 0x06, 0x08))
                    .Outcome(),
                "GOOD");
      ASSERT_EQ(Write(recorder, 0, 2, c.audio ? 2352 : 2048).Outcome(), "GOOD") << c.name;
      // A failed save turns CLOSE SESSION into a MEDIUM ERROR with ASC 72h.
      EXPECT_EQ(CloseSession(recorder).Outcome(), "03/72/00") << c.name;
      EXPECT_NE(recorder.LastError().find("No space left on device"), std::string::npos)
          << c.name << ": " << recorder.LastError();
      EXPECT_TRUE(recorder.SavedFiles().empty()) << c.name;
      for (const std::string& name : FolderEntries(out)) {
        EXPECT_EQ(name.rfind(".kelvane-", 0), 0u) << c.name << ": " << name;
      }
    }
    EXPECT_TRUE(FolderEntries(out).empty()) << c.name;
  }
}

// Working files a killed run left are removed when a recorder starts; a working file another
// recorder is using, saved discs and other files stay.
TEST(VirtualRecorderTest, StaleWorkingFilesAreSweptAtStart) {
  // One recorder holds an unsaved block, so it owns a working file. Decoys are then added: saved
  // image names, a plain file, names that only resemble working files, and a symlink with a
  // working-file name. A second recorder starting up must remove just the two stale files.
  TempFolder folder;
  const std::string out = folder / "out";
  LVirtualRecorder busy(Config(LVirtualDiscState::kBlankCDR, out));
  ASSERT_EQ(Write(busy, 0, 1, 2048).Outcome(), "GOOD");
  const std::set<std::string> busy_files = FolderEntries(out);
  ASSERT_EQ(busy_files.size(), 1u);
  const std::set<std::string> kept = {"burn.iso", "burn.cue", ".kelvane-disc-notours",
                                      ".kelvane-cue", "notes.txt"};
  for (const std::string& name : kept) std::ofstream(out + "/" + name) << "x";
  for (const char* stale : {".kelvane-disc-a1B2c3", ".kelvane-cue-Zz9yY8"}) {
    std::ofstream(out + "/" + stale) << std::string(4096, 's');
  }
  std::filesystem::create_symlink(out + "/notes.txt", out + "/.kelvane-disc-link00");

  LVirtualRecorder starting(Config(LVirtualDiscState::kBlankCDR, out));
  std::set<std::string> expected = kept;
  expected.insert(busy_files.begin(), busy_files.end());
  expected.insert(".kelvane-disc-link00");
  EXPECT_EQ(FolderEntries(out), expected);
  // The busy recorder still saves afterwards, and because burn.iso exists its image becomes
  // burn-2.iso.
  ASSERT_EQ(Sync(busy).Outcome(), "GOOD");
  ASSERT_EQ(CloseSession(busy).Outcome(), "GOOD");
  EXPECT_EQ(busy.SavedFiles(), std::vector<std::string>{out + "/burn-2.iso"});
}

// A [drive] line starts each drive. Lines starting with '#' and text after ';' are ignored.
// Numbers may be decimal, 0x hex, or carry an h suffix (51h is 0x51), and capacity accepts a
// minutes form such as 74min.
TEST(VirtualRecorderTest, DescriptionFileParsing) {
  std::vector<LVirtualDriveConfig> drives;
  std::string error;
  ASSERT_TRUE(ParseVirtualDriveDescription(
      "# two drives\n[drive]\nname = A\nwrites_cdrw = 0\nmax_write_speed = 1416\n"
      "disc = written-cdrw\ncapacity = 74min\nfail_write_at = 0x10 ; comment\nhang = 51h\n"
      "[drive]\ncapacity = 5000\nbusy = 3\nbusy_opcode = 0x00\n",
      drives, error))
      << error;
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].name, "A");
  EXPECT_FALSE(drives[0].writes_cdrw);
  EXPECT_EQ(drives[0].max_write_speed_kBps, 1416);
  EXPECT_EQ(drives[0].disc, LVirtualDiscState::kWrittenCDRW);
  EXPECT_EQ(drives[0].capacity_sectors, kSectors74Minutes);
  EXPECT_EQ(drives[0].faults.fail_write_lba, 16);
  EXPECT_EQ(drives[0].faults.hang_opcode, 0x51);
  EXPECT_EQ(drives[1].capacity_sectors, 5000u);
  EXPECT_EQ(drives[1].faults.busy_count, 3);
  EXPECT_EQ(drives[1].faults.busy_opcode, 0);

  // Each malformed text must fail with an error naming the line, then the key where there is one.
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"name = x\n", "line 1: expected [drive] first"},
      {"[drive]\ncolour = red\n", "line 2: colour: unknown key"},
      {"[drive]\ndisc = dvd\n", "line 2: disc: unknown disc state"},
      {"[drive]\nmax_write_speed = 70000\n", "line 2: max_write_speed: bad number"},
      {"[drive]\nwrites_cdr\n", "line 2: expected key = value"},
      {"[drive]\ndisc_name = ../x\n", "line 2: disc_name: disc_name must be a plain file name"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ParseVirtualDriveDescription(b.text, drives, error)) << b.text;
    EXPECT_EQ(error, b.error);
  }
}

// GET CONFIGURATION: code -> (version/persistent/current byte, data) of every feature.
std::map<uint16_t, std::pair<uint8_t, std::vector<uint8_t>>> Features(const Reply& reply) {
  std::map<uint16_t, std::pair<uint8_t, std::vector<uint8_t>>> features;
  // The length in bytes 0 to 3 counts the bytes after itself, so the answer ends at 4 plus it.
  // That end is cut to what was received, so a truncated answer is parsed only as far as it goes.
  const std::size_t end = std::min<std::size_t>(reply.data.size(), 4u + reply.Be32(0));
  // Descriptors follow the 8-byte header. Each has a 4-byte header (code,
  // version/persistent/current byte, additional length) followed by that many bytes. A header that
  // does not fit ends the loop.
  for (std::size_t at = 8; at + 4 <= end; at += 4u + reply.data[at + 3]) {
    const auto first = reply.data.begin() + static_cast<long>(at) + 4;
    // A repeated code overwrites the earlier entry.
    features[static_cast<uint16_t>(reply.data[at] << 8 | reply.data[at + 1])] = {
        reply.data[at + 2], std::vector<uint8_t>(first, first + reply.data[at + 3])};
  }
  return features;
}
// GET CONFIGURATION: requested is the RT field (0 all, 1 current only, 2 the single feature at
// start), start is the starting feature, and bytes is the allocation length.
Reply Configuration(LVirtualRecorder& r, uint8_t requested, uint16_t start = 0,
                    uint16_t bytes = 512) {
  return Send(r,
              {kOpGetConfiguration, requested, static_cast<uint8_t>(start >> 8),
               static_cast<uint8_t>(start), 0, 0, 0, static_cast<uint8_t>(bytes >> 8),
               static_cast<uint8_t>(bytes), 0},
              LDataDirection::kIn, bytes);
}
// GET EVENT STATUS NOTIFICATION, polled, with classes as the request mask (10h asks for media
// events). Only byte 8 carries the allocation length, so at most 255.
Reply Events(LVirtualRecorder& r, uint8_t classes = 0x10, uint16_t bytes = 8) {
  return Send(
      r,
      {kOpGetEventStatusNotification, 0x01, 0, 0, classes, 0, 0, 0, static_cast<uint8_t>(bytes), 0},
      LDataDirection::kIn, bytes);
}

// The current profile in header bytes 6 and 7 follows the disc and what the drive may write: CD-RW
// 000Ah, CD-R 0009h, otherwise CD-ROM 0008h, or 0 with no disc. The profile list (0000h) keeps the
// order 000Ah, 0009h, 0008h, dropping what the drive cannot write, and CurrentP marks the current
// one. Track At Once (002Dh) appears only on writers and is current only with a writable disc.
// Random Readable (0010h) is current only with a data track.
TEST(VirtualRecorderTest, ConfigurationNamesTheDiscsProfileAndWhatTheDriveWrites) {
  TempFolder folder;
  using S = LVirtualDiscState;
  struct Case {
    const char* name;
    S disc;
    bool writes_cdr, writes_cdrw;
    uint16_t profile;                // current profile
    std::vector<uint16_t> profiles;  // the profile list, in order
    int track_at_once;               // -1 not listed, else its current bit
    bool readable;                   // random readable feature current: a data track
  } cases[] = {
      {"blank CD-R", S::kBlankCDR, true, true, 0x0009, {0x000A, 0x0009, 0x0008}, 1, false},
      {"appendable CD-R", S::kAppendableCDR, true, true, 0x0009, {0x000A, 0x0009, 0x0008}, 1, true},
      {"complete CD-R", S::kCompleteCDR, true, true, 0x0009, {0x000A, 0x0009, 0x0008}, 0, true},
      {"blank CD-RW", S::kBlankCDRW, true, true, 0x000A, {0x000A, 0x0009, 0x0008}, 1, false},
      {"no disc", S::kNone, true, true, 0x0000, {0x000A, 0x0009, 0x0008}, 0, false},
      {"a reader with a CD-R", S::kBlankCDR, false, false, 0x0008, {0x0008}, -1, false},
      {"a CD-R writer with a CD-RW",
       S::kBlankCDRW,
       true,
       false,
       0x0008,
       {0x0009, 0x0008},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LVirtualDriveConfig config = Config(c.disc, folder.path());
    config.writes_cdr = c.writes_cdr;
    config.writes_cdrw = c.writes_cdrw;
    LVirtualRecorder recorder(config);
    const Reply reply = Configuration(recorder, 0);
    ASSERT_EQ(reply.Outcome(), "GOOD");
    EXPECT_EQ(reply.data[6] << 8 | reply.data[7], c.profile);
    auto features = Features(reply);
    const std::vector<uint8_t>& list = features[0x0000].second;
    std::vector<uint16_t> profiles;
    for (std::size_t at = 0; at + 4 <= list.size(); at += 4) {
      const uint16_t p = static_cast<uint16_t>(list[at] << 8 | list[at + 1]);
      profiles.push_back(p);
      EXPECT_EQ(list[at + 2] & 1, p == c.profile ? 1 : 0) << "CurrentP of " << p;
    }
    EXPECT_EQ(profiles, c.profiles);
    ASSERT_EQ(features.count(0x002D), c.track_at_once < 0 ? 0u : 1u);
    if (c.track_at_once >= 0) {
      EXPECT_EQ(features[0x002D].first & 1, c.track_at_once);
      EXPECT_EQ(features[0x002D].second, (std::vector<uint8_t>{0, 0, 0x01, 0x01}))
          << "raw audio and Mode 1 blocks, no test write";
    }
    EXPECT_EQ(features.count(0x002E), 0u) << "session at once is not offered";
    EXPECT_EQ(features[0x0010].first & 1, c.readable ? 1 : 0);
  }

  LVirtualRecorder recorder(Config(S::kCompleteCDR, folder.path()));
  // RT 1 returns only current features, so every flags byte has bit 0 set. Track At Once, not
  // current on a complete disc, is left out.
  for (const auto& [code, feature] : Features(Configuration(recorder, 1))) {
    EXPECT_EQ(feature.first & 1, 1) << "feature " << code << " is not current";
  }
  EXPECT_EQ(Features(Configuration(recorder, 1)).count(0x002D), 0u);
  // RT 2 returns just the feature named by the start number, or nothing when the drive lacks it.
  const auto one = Features(Configuration(recorder, 2, 0x002D));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.begin()->first, 0x002D);
  EXPECT_TRUE(Features(Configuration(recorder, 2, 0x0028)).empty()) << "no such feature";
  const Reply all = Configuration(recorder, 0);
  const Reply header = Configuration(recorder, 0, 0, 8);
  // An 8-byte allocation still gets the full length in the header, so a caller can ask again with
  // the right size.
  EXPECT_EQ(header.Be32(0), all.Be32(0)) << "the length of the whole answer, whatever was asked";
  EXPECT_EQ(Configuration(recorder, 3).Outcome(), "05/24/00");
}

// Track mode 0 with raw blocks gives two 300-block audio tracks, the second after the 150-block
// pause. Track 1 covers 0–299, track 2 covers 450–749, and the lead-out starts at 750.
TEST(VirtualRecorderTest, TocOfATrackAtOnceAudioDisc) {
  TempFolder folder;
  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder.path()));
  ASSERT_EQ(ModeSelect(recorder, 0x01, 0x00, 0x00).Outcome(), "GOOD");
  // Track 1 at 0 for 300 blocks; track 2 after the 150-block pause, at 450.
  for (uint32_t first : {0u, 450u}) {
    for (uint32_t lba = first; lba < first + 300; lba += 20) {
      ASSERT_EQ(Write(recorder, lba, 20, 2352).Outcome(), "GOOD") << lba;
    }
    ASSERT_EQ(Sync(recorder).Outcome(), "GOOD");
  }
  EXPECT_EQ(Toc(recorder, 0, false, 100).Outcome(), "05/24/00")
      << "no TOC before the session closes";
  ASSERT_EQ(CloseSession(recorder).Outcome(), "GOOD");

  struct Case {
    const char* name;
    bool msf;
    uint8_t number;
    std::vector<std::pair<uint8_t, uint32_t>> entries;  // track, address
  } cases[] = {
      {"LBA", false, 0, {{1, 0}, {2, 450}, {0xAA, 750}}},
      {"MSF", true, 1, {{1, 0x000200}, {2, 0x000800}, {0xAA, 0x000C00}}},
      {"from track 2", false, 2, {{2, 450}, {0xAA, 750}}},
      {"the lead-out", false, 0xAA, {{0xAA, 750}}},
  };
  // Format 0 has a 4-byte header (length, first track 1, last track 2) and 8-byte entries from the
  // requested track on, ending with the lead-out AAh, so the length is 2 + 8 per entry. MSF adds
  // the 150-block offset: 0 → 00:02:00, 450 → 600 = 00:08:00, 750 → 900 = 00:12:00.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply toc = Toc(recorder, 0, c.msf, 100, c.number);
    ASSERT_EQ(toc.Outcome(), "GOOD");
    EXPECT_EQ(toc.data[0] << 8 | toc.data[1], 2 + 8 * static_cast<int>(c.entries.size()));
    EXPECT_EQ(toc.data[2], 1);
    EXPECT_EQ(toc.data[3], 2);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(toc.data[4 + 8 * i + 1], 0x10) << "ADR 1, audio";
      EXPECT_EQ(toc.data[4 + 8 * i + 2], c.entries[i].first);
      EXPECT_EQ(toc.Be32(8 + 8 * i), c.entries[i].second);
    }
  }
  // There is no track 3, so starting from it is refused.
  EXPECT_EQ(Toc(recorder, 0, false, 100, 3).Outcome(), "05/24/00");

  const Reply sessions = Toc(recorder, 1, false, 12);
  ASSERT_EQ(sessions.Outcome(), "GOOD");
  // Format 1: length 10, first and last complete session 1, then track 1 as ADR 1 audio at LBA 0.
  EXPECT_EQ(std::vector<uint8_t>(sessions.data.begin(), sessions.data.end()),
            (std::vector<uint8_t>{0, 10, 1, 1, 0, 0x10, 1, 0, 0, 0, 0, 0}));

  // The full TOC: A0 first track, A1 last track, A2 lead-out, then the tracks, all in M S F.
  const Reply full = Toc(recorder, 2, false, 100);
  ASSERT_EQ(full.Outcome(), "GOOD");
  // Format 2 uses 11-byte descriptors. Five here: A0 and A1 give the first and last track in PMIN,
  // A2 the lead-out at 00:12:00, then tracks 1 and 2 at 00:02:00 and 00:08:00.
  ASSERT_EQ(full.data[0] << 8 | full.data[1], 2 + 11 * 5);
  std::vector<std::vector<uint8_t>> points;
  // Keeps bytes 0, 1, 3, 8, 9 and 10 of each descriptor: session, ADR/control, point, PMIN, PSEC,
  // PFRAME.
  for (std::size_t at = 4; at + 11 <= 4u + 11 * 5; at += 11) {
    points.push_back({full.data[at], full.data[at + 1], full.data[at + 3], full.data[at + 8],
                      full.data[at + 9], full.data[at + 10]});
  }
  EXPECT_EQ(points, (std::vector<std::vector<uint8_t>>{{1, 0x10, 0xA0, 1, 0, 0},
                                                       {1, 0x10, 0xA1, 2, 0, 0},
                                                       {1, 0x10, 0xA2, 0, 12, 0},
                                                       {1, 0x10, 1, 0, 2, 0},
                                                       {1, 0x10, 2, 0, 8, 0}}));
  const Reply short_answer = Toc(recorder, 2, false, 4);
  // Even with a 4-byte allocation, the length field reports the whole TOC.
  EXPECT_EQ(short_answer.data[0] << 8 | short_answer.data[1], 2 + 11 * 5);
}

TEST(VirtualRecorderTest, AtipAndTheNextSessionOfAnOpenDisc) {
  TempFolder folder;
  struct Case {
    LVirtualDiscState disc;
    uint8_t type;  // byte 6: CD-R 80h, CD-RW C0h
  } cases[] = {{LVirtualDiscState::kBlankCDR, 0x80},
               {LVirtualDiscState::kAppendableCDR, 0x80},
               {LVirtualDiscState::kBlankCDRW, 0xC0}};
  // ATIP (format 4) has length 26. Byte 6 tells CD-R from CD-RW, bytes 8 to 10 hold the lead-in
  // start and bytes 12 to 14 the last possible lead-out, read here as the top three bytes of Be32.
  for (const Case& c : cases) {
    SCOPED_TRACE(VirtualDiscStateName(c.disc));
    LVirtualRecorder recorder(Config(c.disc, folder.path()));
    const Reply atip = Toc(recorder, 4, false, 28);
    ASSERT_EQ(atip.Outcome(), "GOOD");
    EXPECT_EQ(atip.data[0] << 8 | atip.data[1], 26);
    EXPECT_EQ(atip.data[6], c.type);
    EXPECT_EQ(atip.Be32(8) >> 8, 0x611A42u) << "lead-in 97:26:66";
    EXPECT_EQ(atip.Be32(12) >> 8, 0x4F3B4Au) << "lead-out 79:59:74";
  }
  // One closed data session of 1000 blocks; the next may start after its lead-out and the next
  // lead-in (11250 blocks).
  LVirtualRecorder recorder(Config(LVirtualDiscState::kAppendableCDR, folder.path()));
  const Reply full = Toc(recorder, 2, false, 100);
  ASSERT_EQ(full.Outcome(), "GOOD");
  ASSERT_EQ(full.data[0] << 8 | full.data[1], 2 + 11 * 5);
  // The fifth descriptor, after A0, A1, A2 and track 1, is B0. The next session start 02:45:25 is
  // 2 × 4500 + 45 × 75 + 25 = 12400: LBA 12250 plus the 150 offset, and 12250 is the session's
  // 1000 blocks plus 11250. Bytes 8 to 10 hold the maximum lead-out.
  const uint8_t* b0 = &full.data[4 + 11 * 4];
  EXPECT_EQ(b0[1], 0x54) << "ADR 5, data";
  EXPECT_EQ(b0[3], 0xB0);
  EXPECT_EQ(GetBe24(b0 + 4), 0x022D19u) << "LBA 12250 is 02:45:25";
  EXPECT_EQ(GetBe24(b0 + 8), 0x4F3B4Au);
  // In MSF, format 1 puts the last complete session's first track at 00:02:00, LBA 0.
  const Reply sessions = Toc(recorder, 1, true, 12);
  EXPECT_EQ(sessions.data[3], 1);
  EXPECT_EQ(sessions.data[5], 0x14) << "ADR 1, data";
  EXPECT_EQ(sessions.Be32(8), 0x000200u);
}

TEST(VirtualRecorderTest, MediaEventsAreReportedOnce) {
  TempFolder folder;
  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder.path()));
  // Byte 2 is the class (4, media), byte 3 the supported classes, byte 4 the event code (0 none, 2
  // new media, 3 removal), and byte 5 the media status (bit 1 present, bit 0 tray open). Each
  // event is reported on one poll only.
  auto event = [&] {
    const Reply reply = Events(recorder);
    EXPECT_EQ(reply.Outcome(), "GOOD");
    EXPECT_EQ(reply.data[2], 0x04) << "media class";
    EXPECT_EQ(reply.data[3], 0x10) << "supports media events";
    return std::make_pair(reply.data[4], static_cast<int>(reply.data[5]));
  };
  // START STOP UNIT byte 4: 02h ejects (LoEj without Start), 03h loads.
  auto tray = [&](uint8_t start_load) {
    return Send(recorder, {kOpStartStopUnit, 0, 0, 0, start_load, 0}, LDataDirection::kNone)
        .Outcome();
  };
  EXPECT_EQ(event(), std::make_pair(uint8_t{0}, 0x02)) << "no event, a disc in";
  ASSERT_EQ(tray(0x02), "GOOD");
  // Four bytes hold only the header, so the event is not consumed and the next full poll still
  // sees it.
  EXPECT_EQ(Events(recorder, 0x10, 4).Outcome(), "GOOD");  // too short for the event
  EXPECT_EQ(event(), std::make_pair(uint8_t{3}, 0x01)) << "disc taken out, tray open";
  EXPECT_EQ(event(), std::make_pair(uint8_t{0}, 0x01));
  ASSERT_EQ(tray(0x03), "GOOD");
  EXPECT_EQ(event(), std::make_pair(uint8_t{2}, 0x02)) << "a new disc";
  EXPECT_EQ(event(), std::make_pair(uint8_t{0}, 0x02));
  ASSERT_TRUE(recorder.LoadOrEject(false));
  EXPECT_EQ(event().first, 3) << "the system's eject request too";

  // Only the operational change class (02h) is asked for, so the answer is a bare header with NEA
  // (80h) set and length 2.
  const Reply other = Events(recorder, 0x02);
  ASSERT_EQ(other.Outcome(), "GOOD");
  EXPECT_EQ(std::vector<uint8_t>(other.data.begin(), other.data.begin() + 4),
            (std::vector<uint8_t>{0, 2, 0x80, 0x10}))
      << "no event of the classes asked for";
}

// READ BUFFER CAPACITY in byte mode reports a 2 MiB buffer, all of it free. In block mode (byte 1
// bit 0), byte 3 carries the block bit and the free space is 2 MiB / 2048 = 1024 blocks.
TEST(VirtualRecorderTest, AnswersWhatBurningProgramsSendAroundAWrite) {
  TempFolder folder;
  LVirtualRecorder recorder(Config(LVirtualDiscState::kBlankCDR, folder.path()));
  const Reply bytes =
      Send(recorder, {kOpReadBufferCapacity, 0, 0, 0, 0, 0, 0, 0, 12, 0}, LDataDirection::kIn, 12);
  ASSERT_EQ(bytes.Outcome(), "GOOD");
  EXPECT_EQ(bytes.data[1], 10);
  EXPECT_EQ(bytes.Be32(4), 2u << 20) << "buffer";
  EXPECT_EQ(bytes.Be32(8), 2u << 20) << "all of it free: writes are done at once";
  const Reply blocks =
      Send(recorder, {kOpReadBufferCapacity, 1, 0, 0, 0, 0, 0, 0, 12, 0}, LDataDirection::kIn, 12);
  ASSERT_EQ(blocks.Outcome(), "GOOD");
  EXPECT_EQ(blocks.data[3], 1);
  EXPECT_EQ(blocks.Be32(8), 1024u);

  // SEND OPC INFORMATION is accepted both with DoOPC and no data and with an 8-byte parameter
  // list.
  EXPECT_EQ(
      Send(recorder, {kOpSendOpcInformation, 1, 0, 0, 0, 0, 0, 0, 0, 0}, LDataDirection::kNone)
          .Outcome(),
      "GOOD");
  EXPECT_EQ(
      Send(recorder, {kOpSendOpcInformation, 0, 0, 0, 0, 0, 0, 0, 8, 0}, LDataDirection::kOut, 8)
          .Outcome(),
      "GOOD");

  // A block descriptor alone sets the block length, as some burners do after writing; the
  // write parameters stay as they were.
  ASSERT_EQ(ModeSelect(recorder, 0x01, 0x00, 0x00).Outcome(), "GOOD");
  // Block descriptor only, with block length 0800h, 2048.
  EXPECT_EQ(Send(recorder, {kOpModeSelect10, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}, LDataDirection::kOut,
                 16, {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00})
                .Outcome(),
            "GOOD");
  const Reply page =
      Send(recorder, {kOpModeSense10, 0, kModePageWriteParameters, 0, 0, 0, 0, 0, 60, 0},
           LDataDirection::kIn, 60);
  // The low nibble of page byte 3 is the track mode, still 0 after the block descriptor.
  EXPECT_EQ(page.data[8 + 3] & 0x0F, 0x00) << "still the audio track mode";
  EXPECT_EQ(Write(recorder, 0, 1, 2352).Outcome(), "GOOD");
}

}  // namespace
}  // namespace kelvane
