#include "decoders/lreadaudiodecode.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "core/settings.h"
#include "decoders/lwaveheader.h"

namespace kelvane {

namespace {

constexpr char kLoadMessage[] =
    "Unable to load Real Audio Core DLL.\r\n\r\nThis software required that the Real Audio Player "
    "be installed on your computer to load these files. Please download and install an uptodate "
    "version of Real Player.";
constexpr char kOpenMessage[] =
    "Unable to open file with Real Player.\r\n\r\nThis might mean you do not have the codec "
    "installed.\r\n\r\nTo resolve this, attempt to load the file using Real Player manually.";

constexpr int kDispatchWaitMs = 10;
// The bar moves towards the end without knowing it: 1 - x, x shrinking by this factor a step.
constexpr double kProgressStart = 0.9;
constexpr double kProgressFactor = 0.999;

// The module, loaded once for the whole run and never unloaded: the engine's code must stay
// while anything made by it may still exist.
struct LRealAudioModule {
  void* handle = nullptr;
  LRACreateEngineFunction create = nullptr;
  LRACloseEngineFunction close = nullptr;
};

std::mutex g_module_mutex;
LRealAudioModule g_module;

// Loads the module if it is not loaded yet. False when it cannot be loaded; a later call tries
// again (the user may have installed it meanwhile).
bool LoadModule(LRealAudioModule& module) {
  std::lock_guard<std::mutex> lock(g_module_mutex);
  if (!g_module.handle) {
    const std::string path = RealAudioModulePath();
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    g_module.handle = handle;
    g_module.create = reinterpret_cast<LRACreateEngineFunction>(dlsym(handle, kRACreateEngineName));
    g_module.close = reinterpret_cast<LRACloseEngineFunction>(dlsym(handle, kRACloseEngineName));
  }
  module = g_module;
  return true;
}

}  // namespace

std::string RealAudioModulePath() {
  std::string folder;
  // The value is a folder that ends in its separator; the file name follows it directly. An
  // empty value names no folder.
  if (RegistryReadString(LRegistryRoot::kClassesRoot, kRealAudioFolderKey, "", folder, "") &&
      !folder.empty()) {
    return folder + kRAModuleFileName;
  }
  folder = GetProgramFolder();
  if (folder.empty()) return {};
  return folder + "/" + kRAModuleFileName;
}

LRAResult RMAAudioSink::QueryInterface(const LRAInterfaceId& id, void** object) {
  if (id == kRAIdUnknown || id == kRAIdAudioDevice) {
    *object = static_cast<ILRAAudioDevice*>(this);
    return kRAOk;
  }
  *object = nullptr;
  return kRANoInterface;
}

LRAResult RMAAudioSink::Open(const LRAAudioFormat* format, ILRAAudioDeviceResponse* response) {
  if (response_) response_->Release();
  response_ = response;
  if (response_) response_->AddRef();
  current_time_ms_ = 0;
  data_bytes_ = 0;
  write_failed_ = false;
  if (!file_ || !file_->IsValid() || !format || format->channels == 0) return kRAFail;
  const std::string header =
      DecodedWaveHeader(format->channels, format->samples_per_second, format->bits_per_sample,
                        kWaveSizePlaceholder, kWaveSizePlaceholder);
  // A second Open starts the file again: nothing of the first stream may trail the second.
  file_->Seek(0);
  if (!file_->Truncate() || file_->Write(header.data(), header.size()) != header.size()) {
    write_failed_ = true;
    return kRAFail;
  }
  opened_ = true;
  return kRAOk;
}

LRAResult RMAAudioSink::Close(bool flush) {
  if (response_) response_->Release();
  response_ = nullptr;
  return kRAOk;
}

LRAResult RMAAudioSink::Write(const LRAAudioData* data) {
  if (!data) return kRAFail;
  if (!opened_ || !file_ ||
      static_cast<uint64_t>(data_bytes_) + data->bytes > kDecodedWaveMaxDataBytes ||
      file_->Write(data->data, data->bytes) != data->bytes) {
    write_failed_ = true;
    return kRAFail;
  }
  data_bytes_ += data->bytes;
  current_time_ms_ = data->start_time_ms;
  if (response_) response_->OnTimeSync(current_time_ms_);
  return kRAOk;
}

LRAResult RMAAudioSink::SetVolume(uint16_t volume) {
  volume_ = volume;
  return kRAOk;
}

LRAResult RMAAudioSink::GetCurrentAudioTime(uint32_t* time_ms) {
  if (!time_ms) return kRAFail;
  *time_ms = current_time_ms_;
  return kRAOk;
}

bool RMAAudioSink::Finish() {
  if (!opened_ || !file_) return false;
  std::string riff;
  AppendLe32(riff, data_bytes_ + kDecodedWaveRiffExtraBytes);
  std::string data;
  AppendLe32(data, data_bytes_);
  file_->Seek(4);
  bool written = file_->Write(riff.data(), riff.size()) == riff.size();
  file_->Seek(kDecodedWaveHeaderBytes - 4);
  written = file_->Write(data.data(), data.size()) == data.size() && written;
  return written;
}

namespace {

// Plays the begun player to its end into the engine's device: 0 at the end, 1 cancelled.
int ProcessPlay(LReadAudioDecode& process, ILRAEngine& engine, ILRAPlayer& player) {
  int result = kProcessSuccess;
  double x = kProgressStart;
  while (!player.IsDone()) {
    // The module decodes inside the dispatch; with more ready at once there is no reason to
    // wait, but the window is still looked at.
    const bool more_ready = engine.DispatchPending();
    const bool cancelled = more_ready ? process.PumpMessages() : process.Wait(kDispatchWaitMs) == 1;
    if (cancelled) {
      result = kProcessCancelled;
      break;
    }
    x *= kProgressFactor;
    process.SetProgress(1.0 - x);
  }
  player.Stop();
  return result;
}

}  // namespace

bool LReadAudioDecode::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LReadAudioDecode& process) {
  process.SetStatus("Decoding Real Audio", 0);
  process.SetStatus(LFile::GetFileFromPath(process.InputPath), 1);

  LRealAudioModule module;
  if (!LoadModule(module)) {
    process.ShowError(kLoadMessage);
    return kProcessFailed;
  }
  if (!module.create || !module.close) return kProcessFailed;
  ILRAEngine* engine = nullptr;
  if (module.create(&engine) != kRAOk || !engine) return kProcessFailed;

  int result = kProcessFailed;
  ILRAPlayer* player = nullptr;
  void* manager_object = nullptr;
  if (engine->CreatePlayer(&player) == kRAOk && player &&
      engine->QueryInterface(kRAIdAudioDeviceManager, &manager_object) == kRAOk && manager_object) {
    auto* manager = static_cast<ILRAAudioDeviceManager*>(manager_object);
    LFile file;
    RMAAudioSink sink;
    if (file.Open(process.OutputPath, LFile::Mode::kWriteSharedRead)) {
      sink.SetFile(&file);
      if (manager->Replace(&sink) == kRAOk) {
        process.SetProgress(0.1);
        const std::string url = "file:" + process.InputPath;
        if (player->OpenURL(url.c_str()) == kRAOk) {
          if (player->Begin() == kRAOk) {
            result = ProcessPlay(process, *engine, *player);
          } else if (!sink.WriteFailed()) {
            // An output file that refuses the header is no codec problem: no message for it.
            process.ShowError(kOpenMessage);
          }
        }
        engine->ClosePlayer(player);
        player = nullptr;
        manager->Remove(&sink);
      }
      // A file that the engine could not write, or that got no audio at all, is no track.
      if (result == kProcessSuccess && (sink.WriteFailed() || sink.DataBytes() == 0)) {
        result = kProcessFailed;
      }
      if (sink.Opened() && !sink.Finish() && result == kProcessSuccess) result = kProcessFailed;
    }
    manager->Release();
  }
  if (player) engine->ClosePlayer(player);
  module.close(engine);
  return result;
}

}  // namespace kelvane
