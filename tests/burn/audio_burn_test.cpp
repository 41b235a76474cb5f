// The audio burn through the own drive layer, end to end through the virtual recorder: the
// saved bin/cue cut by bchunk against the input samples, the command trace byte for byte,
// the capacity check, a failed write, cancel between tracks, and the 16-bit conversion.
#include <filesystem>
#include <numeric>

#include "burn/lcdburnaudio.h"
#include "core/settings.h"
#include "device/drive_list.h"
#include "device/lscsi.h"
#include "device/mmc_opcodes.h"
#include "tests/burn/burn_test_util.h"

namespace kelvane {
namespace {

using test::BurnRun;
using test::LinesStarting;
using test::MakeWav;
using test::TempFolder;
using test::VirtualDrives;

constexpr const char* kWriter =
    "[drive]\n"
    "name = Test Writer\n"
    "disc = blank-cdr\n"
    "disc_name = burn\n";

std::string Hex(uint32_t value, int bytes) {
  std::string text;
  char part[4];
  for (int i = bytes - 1; i >= 0; --i) {
    std::snprintf(part, sizeof part, "%02X", (value >> (8 * i)) & 0xFF);
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// The WRITE(10) lines a track of frames gives from lba on: blocks per write as the track's
// remaining frames set them (27 while 26 x 15,876 frames or more remain, then fewer, down to
// one block per write for the last 15,876 frames).
std::vector<std::string> ExpectedWrites(int64_t frames, uint32_t lba) {
  std::vector<std::string> lines;
  for (int64_t remaining = frames; remaining > 0;) {
    const int64_t blocks = std::min<int64_t>((remaining + 15875) / 15876, 27);
    lines.push_back("2A 00 " + Hex(lba, 4) + " 00 00 " + Hex(static_cast<uint32_t>(blocks), 1) +
                    " 00 | out " + std::to_string(blocks * 2352) + " | GOOD");
    lba += static_cast<uint32_t>(blocks);
    remaining -= blocks * 588;
  }
  return lines;
}

// WAV inputs at 44,100 Hz stereo (block-exact, one frame over, long enough for 27-block
// writes), a 22,050 Hz mono WAV and an MP3: the tracks bchunk cuts from the saved image are
// the input samples padded with silence to whole blocks (converted inputs: what the decode
// tool makes of them at 44,100 Hz stereo), the cue has a two-second pregap before each, and
// the trace shows the per-track commands and the finish byte for byte.
TEST(AudioBurnTest, TracksOnTheDiscAreTheInputSamples) {
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  struct Input {
    std::string path;
    int64_t frames_at_44100;
    bool converted;
  };
  const std::vector<Input> inputs = {
      {MakeWav(dir + "/exact.wav", 44100, 2, 588 * 3), 588 * 3, false},
      {MakeWav(dir + "/over.wav", 44100, 2, 588 * 3 + 1), 588 * 3 + 1, false},
      {MakeWav(dir + "/long.wav", 44100, 2, 15876 * 28 + 100), 15876 * 28 + 100, false},
      {MakeWav(dir + "/mono.wav", 22050, 1, 11025), 22050, true},
  };
  std::vector<std::string> paths;
  for (const Input& input : inputs) paths.push_back(input.path);
  const std::string mp3 = dir + "/tone.mp3";
  ASSERT_EQ(
      test::RunShell("lame --quiet -b 128 " + test::Quote(inputs[2].path) + " " + test::Quote(mp3)),
      0);
  paths.push_back(mp3);

  LScriptedProgressWindow window;
  const BurnRun run = test::RunBurn(drives, window, test::OpenTracks(paths));
  ASSERT_EQ(run.result, kProcessSuccess);
  EXPECT_TRUE(run.messages.empty());
  const std::string out = drives.output();
  ASSERT_EQ(run.saved, (std::vector<std::string>{out + "/burn.bin", out + "/burn.cue"}));
  EXPECT_TRUE(run.tray_open);

  const std::vector<std::string> tracks =
      test::SplitWithBchunk(run.saved[0], run.saved[1], dir + "/split");
  ASSERT_EQ(tracks.size(), paths.size());
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    const std::string expected = inputs[t].converted ? test::DecodeWithTool(inputs[t].path, dir)
                                                     : test::WavData(inputs[t].path);
    if (!inputs[t].converted) {
      EXPECT_EQ(expected.size(), static_cast<std::size_t>(inputs[t].frames_at_44100) * 4) << t;
    }
    EXPECT_TRUE(tracks[t] == test::PadToBlocks(expected)) << "track " << t + 1;
  }
  const std::string decoded_mp3 = test::DecodeWithTool(mp3, dir);
  EXPECT_GT(decoded_mp3.size(), 15876u * 28 * 4);
  EXPECT_TRUE(tracks[4] == test::PadToBlocks(decoded_mp3)) << "the MP3 track";
  // 588 x 3 frames take three blocks, one frame more takes four.
  EXPECT_EQ(tracks[0].size(), 3u * 2352);
  EXPECT_EQ(tracks[1].size(), 4u * 2352);

  // Every track has its pregap: INDEX 01 two seconds after INDEX 00.
  const std::string cue = test::ReadFileBytes(run.saved[1]);
  uint32_t lba = 0;
  std::vector<uint32_t> starts;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    starts.push_back(lba);
    auto msf = [](uint32_t frames) {
      char text[16];
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60,
                    frames % 75);
      return std::string(text);
    };
    char track[64];
    std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n", t + 1);
    const std::string entry =
        track + ("    INDEX 00 " + msf(lba) + "\n    INDEX 01 " + msf(lba + 150) + "\n");
    EXPECT_NE(cue.find(entry), std::string::npos) << entry << "\nin\n" << cue;
    lba += 150 + static_cast<uint32_t>(tracks[t].size() / 2352);
  }

  // The commands from the first write parameters on, byte for byte.
  std::vector<std::string> expected;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    // The header of page 5 (read twice: its length, then the header itself).
    expected.push_back("5A 00 05 00 00 00 00 00 08 00 | in 8 | GOOD");
    expected.push_back("5A 00 05 00 00 00 00 00 08 00 | in 8 | GOOD");
    expected.push_back("55 10 00 00 00 00 00 00 3C 00 | out 60 | GOOD");
    expected.push_back("52 01 00 00 00 FF 00 00 02 00 | in 2 | GOOD");
    expected.push_back("52 01 00 00 00 FF 00 00 1C 00 | in 28 | GOOD");
    const int64_t frames = static_cast<int64_t>(tracks[t].size() / 4);
    for (const std::string& line : ExpectedWrites(frames, starts[t])) expected.push_back(line);
    expected.push_back("35 00 00 00 00 00 00 00 00 00 | none 0 | GOOD");
    expected.push_back("00 00 00 00 00 00 | none 0 | GOOD");
  }
  expected.push_back("5B 01 02 00 00 00 00 00 00 00 | none 0 | GOOD");
  expected.push_back("00 00 00 00 00 00 | none 0 | CHECK 02/04/07");
  expected.push_back("00 00 00 00 00 00 | none 0 | CHECK 02/04/07");
  expected.push_back("00 00 00 00 00 00 | none 0 | GOOD");
  expected.push_back("35 00 00 00 00 00 00 00 00 00 | none 0 | GOOD");
  expected.push_back("00 00 00 00 00 00 | none 0 | GOOD");
  expected.push_back("TRAY eject | GOOD");
  std::vector<std::string> actual = run.trace;
  const auto first =
      std::find(actual.begin(), actual.end(), "55 10 00 00 00 00 00 00 3C 00 | out 60 | GOOD");
  ASSERT_NE(first, actual.end());
  actual.erase(actual.begin(), first - 2);
  EXPECT_EQ(actual, expected);
  // The long track: writes of 27 blocks (63,504 bytes) while enough remains.
  EXPECT_EQ(LinesStarting(run.trace, "2A 00 00 00 01 33 00 00 1B 00 | out 63504 | GOOD").size(),
            1u);

  // The window: status lines and a bar from 5 % towards 95 %.
  EXPECT_EQ(window.EventsStartingWith("status0:").front(), "status0:Recording CD Audio");
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const std::string status = "status1:Burning Track " + std::to_string(t + 1);
    EXPECT_EQ(window.EventsStartingWith(status).size(), 1u) << status;
  }
  EXPECT_EQ(window.EventsStartingWith("status1:").back(), "status1:Writing Lead-in/Lead-out");
  const std::vector<std::string> bar = window.EventsStartingWith("progress:");
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.front(), "progress:5");
}

// The capacity check against what the disc holds: blocks up to the last possible lead-out
// start, which counts the two-second pause before track 1, plus a pause before every later
// track. The disc here has its lead-out start at 00:20:74 (1,424 writable blocks).
TEST(AudioBurnTest, CapacityCheckCountsTheBlocksThePausesAndTheLeadOut) {
  struct Case {
    const char* name;
    std::vector<int64_t> frames;
    bool overburn;
    int result;
    const char* message;  // trying-to-write time, or null when the check passes
    int saved_blocks;     // blocks of the saved image after the first pregap, -1 none
  } cases[] = {
      {"exactly the writable blocks", {1424 * 588}, false, 0, nullptr, 1424},
      {"one frame more", {1424 * 588 + 1}, false, 2, "00:21", -1},
      // 20 seconds of music: the lead-out's minutes and seconds alone would let it pass,
      // and the drive refuses it near the end.
      {"twenty seconds", {882000}, false, 2, "00:22", -1},
      // The write that would cross the lead-out is refused whole: 1,422 blocks stay.
      {"twenty seconds, overburn", {882000}, true, 2, nullptr, 1422},
      // Two tracks of 712 blocks: the pause before the second one does not fit.
      {"pause of the second track", {712 * 588, 712 * 588}, false, 2, "00:23", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDrives drives(std::string(kWriter) + "capacity = 1424\n");
    const std::string dir = drives.folder().path();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      paths.push_back(test::MakeSilence(dir + "/t" + std::to_string(i) + ".wav", c.frames[i]));
    }
    LCDAudioBurnSettings settings;
    settings.overburn = c.overburn ? 1 : 0;
    LScriptedProgressWindow window;
    const BurnRun run = test::RunBurn(drives, window, test::OpenTracks(paths), settings);
    EXPECT_EQ(run.result, c.result);
    if (c.message) {
      EXPECT_EQ(
          run.messages,
          (std::vector<std::string>{std::string("The CD has a capacity of 00:20 minutes and you "
                                                "are trying to write ") +
                                    c.message +
                                    " minutes. Please insert a larger capacity CD or try fewer "
                                    "tracks."}));
      EXPECT_TRUE(LinesStarting(run.trace, "55 10").empty()) << "nothing is written";
      EXPECT_TRUE(run.saved.empty());
    } else {
      EXPECT_TRUE(run.messages.empty());
    }
    if (c.saved_blocks >= 0) {
      ASSERT_EQ(run.saved.size(), 2u);
      EXPECT_EQ(std::filesystem::file_size(run.saved[0]), (150u + c.saved_blocks) * 2352u);
      EXPECT_TRUE(run.tray_open);
    }
  }
}

// A write failing in track 3 of 5: tracks 1 and 2 and the blocks of track 3 before the fault
// are on the closed disc, the tray is open, the result is 2 and no further track is begun.
TEST(AudioBurnTest, FailedWriteStillClosesTheSessionAndEjects) {
  // Tracks of 30 blocks: track 3 starts at LBA 2 x (30 + 150) = 360.
  VirtualDrives drives(std::string(kWriter) + "fail_write_at = 370\n");
  const std::string dir = drives.folder().path();
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(MakeWav(dir + "/t" + std::to_string(i) + ".wav", 44100, 2, 30 * 588));
  }
  LScriptedProgressWindow window;
  const BurnRun run = test::RunBurn(drives, window, test::OpenTracks(paths));
  EXPECT_EQ(run.result, kProcessFailed);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_TRUE(run.tray_open);
  EXPECT_EQ(LinesStarting(run.trace, "55 10").size(), 3u);
  // The failing write, then the track's SYNCHRONIZE CACHE and the finish.
  ASSERT_GE(run.trace.size(), 10u);
  const std::vector<std::string> tail(run.trace.end() - 10, run.trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "2A 00 00 00 01 72 00 00 01 00 | out 2352 | CHECK 03/0C/00",
                      "35 00 00 00 00 00 00 00 00 00 | none 0 | GOOD",
                      "00 00 00 00 00 00 | none 0 | GOOD",
                      "5B 01 02 00 00 00 00 00 00 00 | none 0 | GOOD",
                      "00 00 00 00 00 00 | none 0 | CHECK 02/04/07",
                      "00 00 00 00 00 00 | none 0 | CHECK 02/04/07",
                      "00 00 00 00 00 00 | none 0 | GOOD",
                      "35 00 00 00 00 00 00 00 00 00 | none 0 | GOOD",
                      "00 00 00 00 00 00 | none 0 | GOOD",
                      "TRAY eject | GOOD",
                  }));
  ASSERT_EQ(run.saved.size(), 2u);
  const std::vector<std::string> tracks =
      test::SplitWithBchunk(run.saved[0], run.saved[1], dir + "/split");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_TRUE(tracks[0] == test::WavData(paths[0]));
  EXPECT_TRUE(tracks[1] == test::WavData(paths[1]));
  EXPECT_TRUE(tracks[2] == test::WavData(paths[2]).substr(0, 10 * 2352));
}

// The blocks of each WRITE(10) a track of frames gives, in order (the rule of ExpectedWrites).
std::vector<int64_t> WriteBlocks(int64_t frames) {
  std::vector<int64_t> blocks;
  for (int64_t remaining = frames; remaining > 0;) {
    blocks.push_back(std::min<int64_t>((remaining + 15875) / 15876, 27));
    remaining -= blocks.back() * 588;
  }
  return blocks;
}

// Closing the progress window while the tracks are written: the finish still runs, so the
// disc holds the whole tracks written before the cancel (a track cut mid-way closed where it
// stopped) in a closed session, the tray is ejected as after a finished burn, and the result
// is 1 with no message. A cancel before anything was written sends no further command.
TEST(AudioBurnTest, CancelWhileWritingClosesTheTracksWrittenSoFar) {
  // Tracks of 30 blocks: two writes of 2 blocks, then 26 of one block.
  constexpr int64_t kFrames = 30 * 588;
  const std::size_t writes_per_track = WriteBlocks(kFrames).size();
  ASSERT_EQ(writes_per_track, 28u);
  struct Case {
    const char* name;
    std::size_t writes;  // cancel once this many WRITE(10) have been answered, or ...
    int syncs;           // ... once this many SYNCHRONIZE CACHE have been
    std::size_t whole_tracks;
    std::size_t cut_writes;  // writes of the track cut by the cancel
  } cases[] = {
      {"after the first write of track 2", writes_per_track + 1, 0, 1, 1},
      {"after a middle write of track 2", writes_per_track + 14, 0, 1, 14},
      {"after the last write of track 2", 2 * writes_per_track, 0, 2, 0},
      {"between tracks 2 and 3", 0, 2, 2, 0},
      {"after the first write of track 1", 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDrives drives(kWriter);
    const std::string dir = drives.folder().path();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
      paths.push_back(MakeWav(dir + "/t" + std::to_string(i) + ".wav", 44100, 2, kFrames));
    }
    LScriptedProgressWindow window;
    window.cancel_when = [&](int) {
      const std::vector<std::string> trace = drives.Trace();
      if (c.writes > 0) return LinesStarting(trace, "2A ").size() >= c.writes;
      return LinesStarting(trace, "35 ").size() >= static_cast<std::size_t>(c.syncs);
    };
    const BurnRun run = test::RunBurn(drives, window, test::OpenTracks(paths));
    EXPECT_EQ(run.result, kProcessCancelled);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_TRUE(run.tray_open);
    const std::vector<std::string> closes = LinesStarting(run.trace, "5B ");
    EXPECT_EQ(closes, (std::vector<std::string>{"5B 01 02 00 00 00 00 00 00 00 | none 0 | GOOD"}));
    EXPECT_TRUE(LinesStarting(run.trace, "2A 00 00 00 02").empty()) << "track 3 is not begun";
    ASSERT_EQ(run.saved.size(), 2u);
    const std::vector<std::string> tracks =
        test::SplitWithBchunk(run.saved[0], run.saved[1], dir + "/split");
    ASSERT_EQ(tracks.size(), c.whole_tracks + (c.cut_writes > 0 ? 1 : 0));
    for (std::size_t t = 0; t < c.whole_tracks; ++t) {
      EXPECT_TRUE(tracks[t] == test::WavData(paths[t])) << "track " << t + 1;
    }
    if (c.cut_writes > 0) {
      const std::vector<int64_t> blocks = WriteBlocks(kFrames);
      const int64_t written =
          std::accumulate(blocks.begin(), blocks.begin() + static_cast<long>(c.cut_writes), 0);
      EXPECT_TRUE(tracks.back() == test::WavData(paths[c.whole_tracks]).substr(0, written * 2352))
          << "the cut track holds its " << written << " written blocks";
    }
  }

  // Before the first write: nothing is sent after the cancel, the blank disc stays in.
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  LScriptedProgressWindow window;
  window.cancel_when = [&](int) {
    return !window.EventsStartingWith("status1:Burning Track 1").empty();
  };
  const BurnRun run =
      test::RunBurn(drives, window, test::OpenTracks({MakeWav(dir + "/a.wav", 44100, 2, kFrames)}));
  EXPECT_EQ(run.result, kProcessCancelled);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_FALSE(run.tray_open);
  EXPECT_TRUE(run.saved.empty());
  EXPECT_TRUE(LinesStarting(run.trace, "2A").empty());
  EXPECT_TRUE(LinesStarting(run.trace, "5B").empty());
  EXPECT_EQ(ListDrives()[0].recorder->DiscState(), LVirtualDiscState::kBlankCDR);
}

// What the drive holds while the finish runs, asked through a drive object of the test's
// own: the disc status byte of READ DISC INFORMATION and the write parameters page as MODE
// SENSE(10) returns it (the page the burn last selected).
struct DriveState {
  bool read = false;
  uint8_t disc_byte = 0;  // erasable, session state, disc status
  std::vector<uint8_t> write_page;
};

bool ReadDriveState(DriveState& state) {
  LSCSI scsi;
  if (!scsi.OpenCDROMDrive(0)) return false;
  alignas(16) uint8_t disc[34] = {};
  const uint8_t read_disc[10] = {kOpReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, sizeof disc, 0};
  if (ExecuteSCSICommandPlain(scsi, read_disc, false, 5000, sizeof disc, disc, 10) != 0) {
    return false;
  }
  alignas(16) uint8_t mode[8 + 52] = {};
  const uint8_t sense[10] = {kOpModeSense10, 0, kModePageWriteParameters, 0, 0, 0, 0, 0,
                             sizeof mode,    0};
  if (ExecuteSCSICommandPlain(scsi, sense, false, 5000, sizeof mode, mode, 10) != 0) return false;
  state.read = true;
  state.disc_byte = disc[2];
  state.write_page.assign(mode + 8, mode + sizeof mode);
  return true;
}

// After a finished audio burn the session is closed and the disc complete, not appendable
// (READ DISC INFORMATION), and the write parameters page that was selected is track at once
// without test write, multi-session 01b (no further session), two-channel audio, raw
// 2352-byte blocks, a 150-block pause.
TEST(AudioBurnTest, FinishedBurnLeavesACompleteDiscWrittenAsAudio) {
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  LScriptedProgressWindow window;
  DriveState state;
  window.cancel_when = [&](int) {
    if (!state.read && window.status[1] == "Writing Lead-in/Lead-out" &&
        !LinesStarting(drives.Trace(), "5B").empty()) {
      ReadDriveState(state);  // the drive may still answer "not ready": asked again later
    }
    return false;
  };
  const BurnRun run = test::RunBurn(drives, window,
                                    test::OpenTracks({MakeWav(dir + "/a.wav", 44100, 2, 5000),
                                                      MakeWav(dir + "/b.wav", 44100, 2, 5000)}));
  ASSERT_EQ(run.result, kProcessSuccess);
  ASSERT_TRUE(state.read) << "the drive was not asked during the finish";
  EXPECT_EQ(state.disc_byte & 0x03, 2) << "disc status: complete";
  EXPECT_EQ((state.disc_byte >> 2) & 0x03, 3) << "state of the last session: complete";
  ASSERT_EQ(state.write_page.size(), 52u);
  const std::vector<uint8_t>& page = state.write_page;
  EXPECT_EQ(page[0] & 0x3F, 0x05);
  EXPECT_EQ(page[2] & 0x0F, 0x01) << "write type: track at once";
  EXPECT_EQ(page[2] & 0x10, 0) << "no test write";
  EXPECT_EQ(page[3] >> 6, 0x01) << "multi-session: no further session";
  EXPECT_EQ(page[3] & 0x0F, 0x00) << "track mode: two-channel audio";
  EXPECT_EQ(page[4] & 0x0F, 0x00) << "data block type: raw 2352 bytes";
  EXPECT_EQ(page[14] << 8 | page[15], 150) << "audio pause length";
}

// Compressed WAV tracks whose record understates the byte rate (ffmpeg writes 16000 for IMA
// ADPCM at 22050 Hz, about 11062 really) are burned whole: every frame ffmpeg decodes, at
// 44,100 Hz, is on the disc, the same samples as kelvane-tool decode gives.
TEST(AudioBurnTest, CompressedWaveTracksAreBurnedWhole) {
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  struct Input {
    const char* name;
    int rate;
    const char* codec;
  } const inputs[] = {
      {"ima", 22050, "adpcm_ima_wav"},
      {"ms", 22050, "adpcm_ms"},
  };
  std::vector<std::string> paths;
  for (const Input& input : inputs) {
    const std::string path = dir + "/" + input.name + ".wav";
    ASSERT_EQ(
        test::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                       std::to_string(input.rate) + ":duration=3.3 -c:a " + input.codec + " " +
                       test::Quote(path)),
        0);
    paths.push_back(path);
  }
  LScriptedProgressWindow window;
  const BurnRun run = test::RunBurn(drives, window, test::OpenTracks(paths));
  ASSERT_EQ(run.result, kProcessSuccess);
  ASSERT_EQ(run.saved.size(), 2u);
  const std::vector<std::string> tracks =
      test::SplitWithBchunk(run.saved[0], run.saved[1], dir + "/split");
  ASSERT_EQ(tracks.size(), paths.size());
  for (std::size_t t = 0; t < paths.size(); ++t) {
    SCOPED_TRACE(paths[t]);
    std::string samples;
    ASSERT_EQ(test::RunShell(
                  "ffmpeg -nostdin -v error -i " + test::Quote(paths[t]) + " -f s16le - | wc -c",
                  &samples),
              0);
    const int64_t ffmpeg_frames = std::stoll(samples) / 2;
    const int64_t at_44100 = ffmpeg_frames * 44100 / inputs[t].rate;
    EXPECT_GE(static_cast<int64_t>(tracks[t].size()) / 4, at_44100);
    const std::string decoded = test::DecodeWithTool(paths[t], dir);
    EXPECT_GE(static_cast<int64_t>(decoded.size()) / 4, at_44100);
    EXPECT_TRUE(tracks[t] == test::PadToBlocks(decoded));
  }
}

// A CLOSE TRACK/SESSION the drive refuses fails the burn: result 2, and kelvane-tool shows
// the failure text and exits with 2, never reporting the burn as done.
TEST(AudioBurnTest, FailedCloseFailsTheBurn) {
  VirtualDrives drives(std::string(kWriter) + "fail = 0x5B\n");
  const std::string dir = drives.folder().path();
  const std::string a = MakeWav(dir + "/a.wav", 44100, 2, 5000);
  LScriptedProgressWindow window;
  const BurnRun run = test::RunBurn(drives, window, test::OpenTracks({a}));
  EXPECT_EQ(run.result, kProcessFailed);
  EXPECT_EQ(LinesStarting(run.trace, "5B "),
            (std::vector<std::string>{"5B 01 02 00 00 00 00 00 00 00 | none 0 | CHECK 04/44/00"}));

  const std::string out = dir + "/out.txt";
  const std::string err = dir + "/err.txt";
  const int status = std::system((std::string(KELVANE_TOOL_PATH) + " burn-audio " + test::Quote(a) +
                                  " >" + test::Quote(out) + " 2>" + test::Quote(err))
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(test::ReadFileBytes(err).find(
                "Burn has failed. Please try another disk or try a lower speed."),
            std::string::npos)
      << test::ReadFileBytes(err);
  EXPECT_EQ(test::ReadFileBytes(out).find("Successfully"), std::string::npos);
}

// A track with no frames would leave the disc without it: the burn refuses before writing.
TEST(AudioBurnTest, EmptyTrackIsRefusedBeforeWriting) {
  VirtualDrives drives(kWriter);
  const std::string dir = drives.folder().path();
  const std::string empty = test::MakeSilence(dir + "/empty.wav", 0);
  LScriptedProgressWindow window;
  const BurnRun run = test::RunBurn(
      drives, window,
      {LSoundSourceOpen(MakeWav(dir + "/a.wav", 44100, 2, 5000)), LSoundSourceOpen(empty)});
  EXPECT_EQ(run.result, kProcessFailed);
  EXPECT_EQ(run.messages, (std::vector<std::string>{
                              "Track 2 is empty or cannot be read, so it cannot be written. "
                              "Remove it from the list and try again."}));
  EXPECT_TRUE(LinesStarting(run.trace, "2A").empty());
  EXPECT_FALSE(run.tray_open);
}

// (x + 8) >> 4 to 16-bit little-endian: rounding at the half step, both signs, and samples
// beyond full scale held at the limits instead of wrapping to the opposite sign.
TEST(AudioBurnTest, SamplesBecomeSixteenBitsWithoutWrapping) {
  struct Case {
    int32_t sample;
    int16_t expected;
  } cases[] = {
      {0, 0},
      {7, 0},
      {8, 1},
      {-8, 0},
      {-9, -1},
      {16, 1},
      {-16, -1},
      {524272, 32767},
      {-524288, -32768},
      {524280, 32767},
      {600000, 32767},
      {-600000, -32768},
      {INT32_MAX, 32767},
      {INT32_MIN, -32768},
  };
  for (const Case& c : cases) {
    uint8_t bytes[2];
    ConvertSamplesToCDAudio(&c.sample, bytes, 1);
    EXPECT_EQ(static_cast<int16_t>(bytes[0] | bytes[1] << 8), c.expected) << c.sample;
  }
}

// kelvane-tool burn-audio burns files to the chosen drive and names the saved image; a file
// that cannot be opened stops it before the drive is touched.
TEST(AudioBurnTest, ToolBurnsFilesAndRefusesUnreadableOnes) {
  VirtualDrives drives(std::string(kWriter) +
                       "[drive]\nname = Second\ndisc = blank-cdr\n"
                       "disc_name = second\n");
  const std::string dir = drives.folder().path();
  const std::string a = MakeWav(dir + "/a.wav", 44100, 2, 3000);
  const std::string b = MakeWav(dir + "/b.wav", 32000, 1, 3000);
  const std::string log = dir + "/log.txt";
  const std::string tool = std::string(KELVANE_TOOL_PATH) + " burn-audio ";
  EXPECT_EQ(std::system((tool + "--drive 1 --speed 8 " + test::Quote(a) + " " + test::Quote(b) +
                         " >" + test::Quote(log) + " 2>/dev/null")
                            .c_str()),
            0);
  const std::string printed = test::ReadFileBytes(log);
  EXPECT_NE(printed.find("Burn has Successfully Completed."), std::string::npos) << printed;
  EXPECT_NE(printed.find(drives.output(1) + "/second.bin"), std::string::npos) << printed;
  EXPECT_TRUE(std::filesystem::exists(drives.output(1) + "/second.cue"));
  // SET CD SPEED with 8 x 177 kB/s.
  EXPECT_EQ(LinesStarting(drives.Trace(1), "BB 00 FF FF 05 88").size(), 1u);

  drives.ClearTrace(0);
  const int status = std::system((tool + test::Quote(a) + " " + test::Quote(dir + "/missing.wav") +
                                  " >/dev/null 2>" + test::Quote(log))
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(test::ReadFileBytes(log).find("missing.wav is corrupt and cannot be opened"),
            std::string::npos);
  EXPECT_TRUE(drives.Trace(0).empty());
}

}  // namespace
}  // namespace kelvane
