// Runs kelvane-tool as a script would, with a time limit, inside a temporary folder that
// holds its own settings store and virtual drives.
#pragma once

#include <string>

#include "tests/common/test_util.h"

namespace kelvane::test {

// A 16-bit stereo 44100 Hz PCM WAV file of frames frames (a quiet ramp).
void WriteWav(const std::string& path, int frames);

struct ToolRun {
  int status = -1;  // exit status; kTimedOut when the time limit ended the run
  std::string out;  // standard output
  std::string err;  // standard error
};
constexpr int kTimedOut = 124;

// A folder for a test's runs: settings in <folder>/config, one virtual drive described by
// drive_section (the body after "[drive]"; empty: a drive with a blank CD-R) saving into
// <folder>/drive-out.
class ToolFolder {
 public:
  explicit ToolFolder(const std::string& drive_section = "");
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  // Describes the one virtual drive anew (the body after "[drive]").
  void SetDrive(const std::string& drive_section) const;

  std::string operator/(const std::string& name) const { return temp_ / name; }
  const std::string& path() const { return temp_.path(); }

  // Runs "kelvane-tool arguments" in the folder (arguments are shell text). stdout_to, when
  // given, is where standard output goes instead of being captured.
  ToolRun Run(const std::string& arguments, const std::string& stdout_to = "") const;

 private:
  TempFolder temp_;
  ScopedEnv config_{"KELVANE_CONFIG_DIR", temp_ / "config"};
  ScopedEnv drives_{"KELVANE_VIRTUAL_DRIVES", temp_ / "drives.txt"};
};

}  // namespace kelvane::test
