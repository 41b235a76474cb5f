#include "formats_test_util.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace kelvane::test {

LFormatsScratch::LFormatsScratch()
    : config_("KELVANE_CONFIG_DIR", folder_ / "config"),
      runtime_("XDG_RUNTIME_DIR", folder_ / "runtime") {
  mkdir(Path("config").c_str(), 0700);
  mkdir(Path("runtime").c_str(), 0700);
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
  if (RunShell("sox -V1 " + sox_options + " '" + path + "' -t raw -e signed -b 16 -L '" + out +
               "'") != 0) {
    return {};
  }
  const std::string bytes = ReadFileBytes(out);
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


}  // namespace kelvane::test
