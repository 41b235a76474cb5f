// Helpers of the file-format tests: a scratch folder, bytes in and out, sox as the judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane::test {

// A fresh folder under the build tree, removed with its files at the end of the test. It also
// points KELVANE_CONFIG_DIR (settings) and XDG_RUNTIME_DIR (the private temporary folder) at
// folders of its own, so tests never touch the user's files.
class LFormatsScratch {
 public:
  LFormatsScratch();
  ~LFormatsScratch();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // The program's private temporary folder for this test.
  std::string TempFolder() const { return path_ + "/runtime/kelvane"; }

 private:
  std::string path_;
};

// Runs a shell command; its exit status (-1 when it did not exit normally).
int Shell(const std::string& command);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// Names in a folder (without "." and "..").
std::vector<std::string> FolderEntries(const std::string& folder);

// Decodes a file with sox into 16-bit signed values (sox_options go before the input, e.g.
// "-t raw -r 8000 -e u-law -b 8 -c 1"); an empty vector when sox fails.
std::vector<int16_t> SoxDecode(const std::string& path, const std::string& sox_options = "");

// Reads count frames from the source (count x channels values), in reads of at most 8192.
std::vector<int32_t> ReadAll(LSoundSourceBase& source, int count);

std::string Be16(uint32_t v);
std::string Be32(uint32_t v);
std::string Le16(uint32_t v);
std::string Le32(uint32_t v);

}  // namespace kelvane::test
