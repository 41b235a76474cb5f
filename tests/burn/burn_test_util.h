// Helpers of the burn tests: audio fixtures made by sox and lame, WAV data, the bin/cue split
// by bchunk, and burns run in a scripted progress window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundopen.h"
#include "burn/lcdburnaudio.h"
#include "core/scripted_progress_window.h"
#include "tests/common/test_util.h"

namespace kelvane::test {

// A WAV file of exactly frames frames made by sox: a tone pair at 40 %, 16-bit.
inline std::string MakeWav(const std::string& path, int rate, int channels, int64_t frames) {
  const std::string command = "sox -q -r " + std::to_string(rate) + " -c " +
                              std::to_string(channels) + " -n -b 16 " + Quote(path) + " synth " +
                              std::to_string(frames) + "s sine 441 sine 1234 vol 0.4 2>/dev/null";
  EXPECT_EQ(RunShell(command), 0) << command;
  return path;
}

// The bytes of the "data" chunk of a RIFF WAVE file (empty when there is none).
std::string WavData(const std::string& path);

// The tracks of a bin/cue pair as bchunk cuts them (the sample bytes of each WAV it writes).
std::vector<std::string> SplitWithBchunk(const std::string& bin, const std::string& cue,
                                         const std::string& work_folder);

// bytes padded with zeros to whole 2352-byte blocks.
std::string PadToBlocks(std::string bytes);

// kelvane-tool decode of input at 44,100 Hz stereo 16-bit; the sample bytes.
std::string DecodeWithTool(const std::string& input, const std::string& work_folder);

// Opens every file through the opener.
std::vector<LSoundSourcePtr> OpenTracks(const std::vector<std::string>& paths);

// A burn run in a scripted window.
struct BurnRun {
  int result = -1;
  std::vector<std::string> messages;
  std::vector<std::string> trace;
  std::vector<std::string> saved;  // files the recorder saved
  bool tray_open = false;
};
BurnRun RunBurn(const VirtualDrives& drives, LScriptedProgressWindow& window,
                std::vector<LSoundSourcePtr> tracks, LCDAudioBurnSettings settings = {});

// The trace lines that start with prefix.
std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                       const std::string& prefix);

// A silent 16-bit WAV file of exactly frames frames at 44,100 Hz stereo.
inline std::string MakeSilence(const std::string& path, int64_t frames) {
  const std::string command = "sox -q -r 44100 -c 2 -n -b 16 " + Quote(path) + " trim 0 " +
                              std::to_string(frames) + "s 2>/dev/null";
  EXPECT_EQ(RunShell(command), 0) << command;
  return path;
}

}  // namespace kelvane::test
