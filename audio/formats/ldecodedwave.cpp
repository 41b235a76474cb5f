#include "audio/formats/ldecodedwave.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "audio/formats/ldctdecode.h"
#include "audio/lwavefile.h"
#include "core/lfile.h"

namespace kelvane {

namespace {

// Temporary WAV files whose sources are open: deleted when the program ends, so that a run
// that exits with sources still open (or a source held until exit) leaves nothing behind.
class LTemporaryWaves {
 public:
  static LTemporaryWaves& Get() {
    static LTemporaryWaves* waves = [] {
      auto* w = new LTemporaryWaves;  // lives until exit, so the exit handler can use it
      std::atexit([] { Get().DeleteAll(); });
      return w;
    }();
    return *waves;
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.insert(path);
  }
  void Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ::unlink(path.c_str());
    paths_.erase(path);
  }
  void DeleteAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// The WAV source of a decoded file, owning its temporary file. The reader keeps its
// descriptor, so deleting the name first is safe on this platform.
class LDecodedWaveSource : public LSoundSourceFilter {
 public:
  LDecodedWaveSource(LSoundSourcePtr wave, std::string path)
      : LSoundSourceFilter(std::move(wave)), path_(std::move(path)) {
    LTemporaryWaves::Get().Add(path_);
  }
  ~LDecodedWaveSource() override { LTemporaryWaves::Get().Remove(path_); }
  void Read(int32_t* frames, int count) override { input_->Read(frames, count); }
  std::string TemporaryFile() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

LSoundSourcePtr OpenDecodedWave(const std::function<bool(const std::string& wave)>& decode) {
  const std::string wave = LDCTDecode::CreateTemporaryWave(GetPrivateTempFolder());
  if (wave.empty()) return LSoundSourcePtr();
  if (!decode(wave)) {
    ::unlink(wave.c_str());
    return LSoundSourcePtr();
  }
  LSoundSourcePtr result = LWaveFile::OpenSource(wave);
  if (result->IsError()) {
    ::unlink(wave.c_str());
    return LSoundSourcePtr();
  }
  return MakeSoundSource<LDecodedWaveSource>(std::move(result), wave);
}

int DeleteTemporaryWaves(const std::string& folder, const std::vector<std::string>& keep) {
  if (folder.empty()) return 0;
  std::vector<std::pair<dev_t, ino_t>> kept;
  for (const std::string& path : keep) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) kept.emplace_back(info.st_dev, info.st_ino);
  }
  // The folder itself is opened without following a link, and every entry is looked at
  // relative to it, so nothing outside the folder is ever touched.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return 0;
  DIR* dir = ::fdopendir(folder_fd);
  if (!dir) {
    ::close(folder_fd);
    return 0;
  }
  // The names first: deleting while the folder is being read may skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() >= 4 && ::strcasecmp(name.data() + name.size() - 4, ".wav") == 0) {
      names.emplace_back(name);
    }
  }
  int deleted = 0;
  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (std::find(kept.begin(), kept.end(), std::make_pair(info.st_dev, info.st_ino)) !=
        kept.end()) {
      continue;
    }
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++deleted;
  }
  ::closedir(dir);
  return deleted;
}

}  // namespace kelvane
