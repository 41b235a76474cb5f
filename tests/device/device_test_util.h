// Helpers shared by the drive layer tests: temporary folders, settings and virtual drives
// described per test, the command trace, and a process run in a scripted progress window.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/lprogress.h"
#include "core/scripted_progress_window.h"
#include "tests/common/test_util.h"

namespace kelvane::testing {

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh settings folder and a description of virtual drives for one test. Every drive
// gets "output" and "trace" in the test's folder unless the description names its own.
class VirtualDrives {
 public:
  // description: the body of one or more "[drive]" sections. An empty string describes no
  // drive at all.
  explicit VirtualDrives(const std::string& description) {
    setenv("KELVANE_CONFIG_DIR", (folder_ / "config").c_str(), 1);
    std::filesystem::create_directories(folder_ / "config");
    std::string text;
    std::istringstream in(description);
    int index = 0;
    for (std::string line; std::getline(in, line);) {
      text += line + "\n";
      if (line == "[drive]") {
        text += "output = " + (folder_ / ("out" + std::to_string(index))) + "\n";
        text += "trace = " + trace(index) + "\n";
        ++index;
      }
    }
    std::ofstream(folder_ / "drives.txt") << text;
    setenv("KELVANE_VIRTUAL_DRIVES", (folder_ / "drives.txt").c_str(), 1);
  }
  ~VirtualDrives() {
    unsetenv("KELVANE_VIRTUAL_DRIVES");
    unsetenv("KELVANE_CONFIG_DIR");
  }
  std::string trace(int drive = 0) const { return folder_ / ("trace" + std::to_string(drive)); }
  std::string output(int drive = 0) const { return folder_ / ("out" + std::to_string(drive)); }
  std::vector<std::string> Trace(int drive = 0) const { return ReadLines(trace(drive)); }
  void ClearTrace(int drive = 0) const { std::ofstream(trace(drive), std::ios::trunc); }
  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
};

// Runs step inside a scripted progress window and returns its result.
inline int RunInWindow(LScriptedProgressWindow& window, std::function<int(LProgressDialog&)> step) {
  LambdaProcess process(std::move(step));
  EXPECT_TRUE(process.Run(window) || process.result != 0);
  return process.result;
}

}  // namespace kelvane::testing
