#include "audio/formats/ldecodedwave.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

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

}  // namespace kelvane
