// The RealAudio decoding module (libkelvane_realaudio.so): the engine, players and audio
// device manager of decoders/lrealaudio_api.h on the media framework (decoders/lmediagraph.h).
// A player decodes its file only inside the engine's DispatchPending, on the caller's thread,
// and writes the PCM into whatever device the engine has at that moment.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decoders/lmediagraph.h"
#include "decoders/lrealaudio_api.h"

#define KELVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace kelvane {
namespace {

constexpr char kFileScheme[] = "file:";
// Each dispatch decodes at least this share of a second of audio (or to the end), so that the
// caller looks at its window often and a long file still needs few calls.
constexpr int kSliceDivisor = 10;

class LRAEngine;

// The engine's answer to a device's time reports: the last time the device has played.
class LRAResponse final : public ILRAAudioDeviceResponse {
 public:
  LRAResult QueryInterface(const LRAInterfaceId& id, void** object) override {
    *object = id == kRAIdUnknown ? this : nullptr;
    return *object ? kRAOk : kRANoInterface;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override { return references_ > 0 ? --references_ : 0; }
  LRAResult OnTimeSync(uint32_t time_ms) override {
    played_ms_ = time_ms;
    return kRAOk;
  }
  uint32_t PlayedMs() const { return played_ms_; }

 private:
  uint32_t references_ = 0;
  uint32_t played_ms_ = 0;
};

class LRAPlayer final : public ILRAPlayer {
 public:
  explicit LRAPlayer(LRAEngine& engine) : engine_(engine) {}
  ~LRAPlayer() { CloseDevice(); }

  LRAResult QueryInterface(const LRAInterfaceId& id, void** object) override {
    *object = id == kRAIdUnknown ? this : nullptr;
    return *object ? kRAOk : kRANoInterface;
  }
  // The engine owns its players: ClosePlayer ends them.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  LRAResult OpenURL(const char* url) override {
    const std::string address = url ? url : "";
    if (address.compare(0, sizeof kFileScheme - 1, kFileScheme) != 0) return kRAFail;
    path_ = address.substr(sizeof kFileScheme - 1);
    return path_.empty() ? kRAFail : kRAOk;
  }

  LRAResult Begin() override;

  bool IsDone() override { return done_; }

  LRAResult Stop() override {
    CloseDevice();
    done_ = true;
    return kRAOk;
  }

  // Decodes at least a slice of audio into the device. True when more is ready.
  bool Dispatch();

 private:
  void CloseDevice();

  LRAEngine& engine_;
  std::string path_;
  std::unique_ptr<LMediaGraph> graph_;
  ILRAAudioDevice* device_ = nullptr;  // the device opened by Begin, until it is closed
  LRAResponse response_;
  bool playing_ = false;
  bool done_ = false;
};

class LRAEngine final : public ILRAEngine, public ILRAAudioDeviceManager {
 public:
  LRAResult QueryInterface(const LRAInterfaceId& id, void** object) override {
    if (id == kRAIdUnknown) {
      *object = static_cast<ILRAEngine*>(this);
    } else if (id == kRAIdAudioDeviceManager) {
      *object = static_cast<ILRAAudioDeviceManager*>(this);
    } else {
      *object = nullptr;
      return kRANoInterface;
    }
    return kRAOk;
  }
  // CloseEngine ends the engine; counting references would add nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  LRAResult CreatePlayer(ILRAPlayer** player) override {
    if (!player) return kRAFail;
    players_.push_back(std::make_unique<LRAPlayer>(*this));
    *player = players_.back().get();
    return kRAOk;
  }

  LRAResult ClosePlayer(ILRAPlayer* player) override {
    const auto it = std::find_if(players_.begin(), players_.end(),
                                 [player](const auto& own) { return own.get() == player; });
    if (it == players_.end()) return kRAFail;
    (*it)->Stop();
    players_.erase(it);
    return kRAOk;
  }

  bool DispatchPending() override {
    bool more = false;
    for (const auto& player : players_) more = player->Dispatch() || more;
    return more;
  }

  LRAResult Replace(ILRAAudioDevice* device) override {
    if (!device) return kRAFail;
    device_ = device;
    return kRAOk;
  }

  LRAResult Remove(ILRAAudioDevice* device) override {
    if (device != device_) return kRAFail;
    device_ = nullptr;
    return kRAOk;
  }

  // The device players write into: the caller's, once it has replaced the engine's own. The
  // engine has no sound output of its own; without a replacement nothing can be played.
  ILRAAudioDevice* Device() const { return device_; }

 private:
  std::vector<std::unique_ptr<LRAPlayer>> players_;
  ILRAAudioDevice* device_ = nullptr;
};

LRAResult LRAPlayer::Begin() {
  if (path_.empty() || graph_ || done_) return kRAFail;
  // Only a regular file: a FIFO or a device would block or never end.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kRAFail;
  ILRAAudioDevice* device = engine_.Device();
  if (!device) return kRAFail;
  auto graph = std::make_unique<LMediaGraph>();
  if (!graph->Render(path_)) return kRAFail;
  const int rate = graph->SampleRate();
  const int channels = graph->Channels();
  LRAAudioFormat format{};
  format.channels = static_cast<uint16_t>(channels);
  format.bits_per_sample = 16;
  format.samples_per_second = static_cast<uint32_t>(rate);
  format.max_block_bytes = static_cast<uint32_t>(rate / kSliceDivisor + 8192) * 2 * channels;
  if (device->CheckFormat(&format) != kRAOk || device->Open(&format, &response_) != kRAOk) {
    return kRAFail;
  }
  device_ = device;
  device_->AddRef();
  graph_ = std::move(graph);
  playing_ = true;
  device_->Resume();
  return kRAOk;
}

bool LRAPlayer::Dispatch() {
  if (!playing_ || done_) return false;
  const int64_t slice_frames = std::max(1, graph_->SampleRate() / kSliceDivisor);
  const int frame_bytes = graph_->Channels() * 2;
  int64_t frames = 0;
  bool device_failed = false;
  const LMediaGraph::BufferCallback write = [&](double time_s, const uint8_t* buffer,
                                                size_t bytes) {
    LRAAudioData data{};
    data.data = buffer;
    data.bytes = static_cast<uint32_t>(bytes);
    data.start_time_ms = static_cast<uint32_t>(
        std::clamp(std::lround(time_s * 1000.0), 0L, static_cast<long>(UINT32_MAX)));
    if (device_->Write(&data) != kRAOk) {
      device_failed = true;
      return false;
    }
    frames += static_cast<int64_t>(bytes) / frame_bytes;
    return true;
  };
  bool more = true;
  while (frames < slice_frames && more) more = graph_->DecodeNext(write);
  if (!more || device_failed) {
    if (!device_failed) device_->Drain();
    CloseDevice();
    done_ = true;
    return false;
  }
  return true;
}

void LRAPlayer::CloseDevice() {
  playing_ = false;
  graph_.reset();
  if (device_) {
    device_->Close(false);
    device_->Release();
    device_ = nullptr;
  }
}

}  // namespace
}  // namespace kelvane

// The entry points, looked up by name.
KELVANE_MODULE_EXPORT kelvane::LRAResult CreateEngine(kelvane::ILRAEngine** engine) {
  if (!engine) return kelvane::kRAFail;
  *engine = new kelvane::LRAEngine;
  return kelvane::kRAOk;
}

KELVANE_MODULE_EXPORT kelvane::LRAResult CloseEngine(kelvane::ILRAEngine* engine) {
  delete static_cast<kelvane::LRAEngine*>(engine);
  return kelvane::kRAOk;
}
