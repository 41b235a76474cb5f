#include "formats_test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelvane::test {

LFormatsScratch::LFormatsScratch() {
  std::string templ = std::string(KELVANE_BINARY_DIR) + "/formats-test-XXXXXX";
  path_ = mkdtemp(templ.data());
  mkdir((path_ + "/config").c_str(), 0700);
  mkdir((path_ + "/runtime").c_str(), 0700);
  setenv("KELVANE_CONFIG_DIR", (path_ + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (path_ + "/runtime").c_str(), 1);
}

LFormatsScratch::~LFormatsScratch() {
  Shell("rm -rf '" + path_ + "'");
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int16_t> SoxDecode(const std::string& path, const std::string& sox_options) {
  const std::string out = path + ".sox.raw";
  if (Shell("sox -V1 " + sox_options + " '" + path + "' -t raw -e signed -b 16 -L '" + out + "'") !=
      0) {
    return {};
  }
  const std::string bytes = ReadBytes(out);
  std::vector<int16_t> values(bytes.size() / 2);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return values;
}

std::vector<int32_t> ReadAll(LSoundSourceBase& source, int count) {
  std::vector<int32_t> values(static_cast<size_t>(count) * source.GetChannels());
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, kSoundBlockFrames);
    source.Read(values.data() + static_cast<size_t>(done) * source.GetChannels(), n);
    done += n;
  }
  return values;
}

std::string Be16(uint32_t v) {
  return std::string{char((v >> 8) & 255), char(v & 255)};
}
std::string Be32(uint32_t v) {
  return Be16(v >> 16) + Be16(v & 0xFFFF);
}
std::string Le16(uint32_t v) {
  return std::string{char(v & 255), char((v >> 8) & 255)};
}
std::string Le32(uint32_t v) {
  return Le16(v & 0xFFFF) + Le16(v >> 16);
}

}  // namespace kelvane::test
