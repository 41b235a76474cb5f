/*
 * Implements the burn-test helpers. WavData walks the RIFF chunks to pull out the sample bytes.
 * The bchunk and decode-tool helpers run an external program through the shell and read back the
 * WAV files it writes. RunBurn drives an audio burn in a scripted window and gathers its result,
 * window messages, the drive trace and the first drive's recorder state.
 */
#include "tests/burn/burn_test_util.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "device/drive_list.h"

namespace kelvane::test {

std::string WavData(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  auto le32 = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  // The chunk walk starts after the 12-byte RIFF header, so shorter or non-RIFF input yields no
  // data.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {};
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = le32(at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // A size of all ones (a file still being written) runs to the end.
      const std::size_t available = bytes.size() - at - 8;
      // The size is clamped to the bytes present: a declared 0xFFFFFFFF with 1000 bytes following
      // returns those 1000.
      return bytes.substr(at + 8, std::min<std::size_t>(size, available));
    }
    // Chunks are padded to even length: a 5-byte chunk advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return {};
}

std::vector<std::string> SplitWithBchunk(const std::string& bin, const std::string& cue,
                                         const std::string& work_folder) {
  std::filesystem::create_directories(work_folder);
  const std::string command = "cd " + Quote(work_folder) + " && bchunk -w " + Quote(bin) + " " +
                              Quote(cue) + " track >/dev/null 2>&1";
  EXPECT_EQ(RunShell(command), 0) << command;
  std::vector<std::string> tracks;
  // Tracks are collected as track01.wav upward until the first missing number, so a gap ends the
  // list.
  for (int n = 1; n <= 99; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "track%02d.wav", n);
    const std::string path = work_folder + "/" + name;
    if (!std::filesystem::exists(path)) break;
    tracks.push_back(WavData(path));
  }
  return tracks;
}

std::string PadToBlocks(std::string bytes) {
  const std::size_t block = kCDAudioBlockBytes;
  // Rounds up to a whole block: 2353 bytes become 4704, and an empty string stays empty.
  bytes.resize((bytes.size() + block - 1) / block * block, '\0');
  return bytes;
}

std::string DecodeWithTool(const std::string& input, const std::string& work_folder) {
  const std::string output =
      work_folder + "/" + std::filesystem::path(input).stem().string() + "-decoded.wav";
  const std::string command = std::string(KELVANE_TOOL_PATH) + " decode --rate 44100 " +
                              "--channels 2 --bits 16 " + Quote(input) + " " + Quote(output) +
                              " >/dev/null 2>&1";
  EXPECT_EQ(RunShell(command), 0) << command;
  return WavData(output);
}

std::vector<LSoundSourcePtr> OpenTracks(const std::vector<std::string>& paths) {
  std::vector<LSoundSourcePtr> tracks;
  for (const std::string& path : paths) {
    tracks.push_back(LSoundSourceOpen(path));
    EXPECT_FALSE(tracks.back()->IsError()) << path;
  }
  return tracks;
}

BurnRun RunBurn(const VirtualDrives& drives, LScriptedProgressWindow& window,
                std::vector<LSoundSourcePtr> tracks, LCDAudioBurnSettings settings) {
  BurnRun run;
  LCDBurnAudioSCSI burn(std::move(tracks), settings);
  // A false return from Run is accepted only when the result is not success.
  EXPECT_TRUE(burn.Run(window) || burn.Result() != kProcessSuccess);
  run.result = burn.Result();
  for (const LMessage& message : window.messages) {
    // Every message the window received is expected to be an error.
    EXPECT_EQ(message.caption, "Error");
    run.messages.push_back(message.text);
  }
  run.trace = drives.Trace();
  const std::vector<LDriveEntry> list = ListDrives();
  // Saved files and tray state come only from the first listed drive with a recorder; otherwise
  // the defaults remain.
  if (!list.empty() && list[0].recorder) {
    run.saved = list[0].recorder->SavedFiles();
    run.tray_open = list[0].recorder->TrayOpen();
  }
  return run;
}

std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // rfind from position 0 only tests the start, so an empty prefix matches every line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace kelvane::test
