// Helpers of the file-format tests: a scratch folder with its own settings and private
// temporary folder, sox as the judge, big- and little-endian byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "tests/common/test_util.h"

namespace kelvane::test {

// A fresh temporary folder (tests/common) that also points KELVANE_CONFIG_DIR (settings) and
// XDG_RUNTIME_DIR (the private temporary folder) at folders of its own, so tests never touch
// the user's files.
class LFormatsScratch {
 public:
  LFormatsScratch();
  std::string Path(const std::string& name) const { return folder_ / name; }
  // The program's private temporary folder for this test.
  std::string TempFolder() const { return folder_ / "runtime/kelvane"; }

 private:
  kelvane::test::TempFolder folder_;
  ScopedEnv config_;
  ScopedEnv runtime_;
};

// Names in a folder (without "." and ".."), sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// Decodes a file with sox into 16-bit signed values (sox_options go before the input, e.g.
// "-t raw -r 8000 -e u-law -b 8 -c 1"); an empty vector when sox fails.
std::vector<int16_t> SoxDecode(const std::string& path, const std::string& sox_options = "");

// Reads count frames from the source (count x channels values), in reads of at most 8192.
std::vector<int32_t> ReadAll(LSoundSourceBase& source, int count);


}  // namespace kelvane::test
