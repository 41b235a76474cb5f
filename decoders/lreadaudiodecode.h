// Decoding a RealAudio file (".ra", ".rm", and the file a ".ram" list names) into a PCM WAV
// file through the RealAudio decoding module (decoders/lrealaudio_api.h), which the opener
// then reads as an ordinary WAV file.
#pragma once

#include <cstdint>
#include <string>

#include "core/lfile.h"
#include "core/lprogress.h"
#include "decoders/lrealaudio_api.h"

namespace kelvane {

// The program's audio device for the engine: it writes what the engine plays into a WAV file.
// It lives on the process's stack; its reference counts do nothing.
class RMAAudioSink final : public ILRAAudioDevice {
 public:
  // The file the sink writes into (open for writing); nullptr leaves the sink without one.
  void SetFile(LFile* file) { file_ = file; }

  LRAResult QueryInterface(const LRAInterfaceId& id, void** object) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Remembers response (releasing an earlier one), rewinds and empties the file, writes the
  // 46-byte WAV header (decoders/lwaveheader.h) for the format, both sizes FFFFFFFFh until
  // Finish; the audio time becomes 0.
  LRAResult Open(const LRAAudioFormat* format, ILRAAudioDeviceResponse* response) override;
  // Releases the response object.
  LRAResult Close(bool flush) override;
  LRAResult Resume() override { return kRAOk; }
  LRAResult Pause() override { return kRAOk; }
  // Appends the buffer, counts its bytes, takes its time and reports that time to the response
  // object. A failure (the file refuses the bytes, or the data would pass the 4 GB a WAV file
  // can describe) stops the engine's player; WriteFailed() then says so.
  LRAResult Write(const LRAAudioData* data) override;
  bool InitVolume(uint16_t min, uint16_t max) override { return true; }
  LRAResult SetVolume(uint16_t volume) override;
  uint16_t GetVolume() override { return volume_; }
  LRAResult Reset() override { return kRAOk; }
  LRAResult Drain() override { return kRAOk; }
  LRAResult CheckFormat(const LRAAudioFormat* format) override { return kRAOk; }
  LRAResult GetCurrentAudioTime(uint32_t* time_ms) override;

  // Patches the RIFF size (data + 38) and the data size into the header written by Open.
  // False when the file refuses the patch.
  bool Finish();

  uint32_t DataBytes() const { return data_bytes_; }
  bool WriteFailed() const { return write_failed_; }
  bool Opened() const { return opened_; }

 private:
  ILRAAudioDeviceResponse* response_ = nullptr;  // referenced while open
  uint32_t current_time_ms_ = 0;
  uint32_t data_bytes_ = 0;
  LFile* file_ = nullptr;
  uint16_t volume_ = 0;
  bool opened_ = false;
  bool write_failed_ = false;
};

class LReadAudioDecode : public LProgressDialog {
 public:
  LReadAudioDecode(std::string caption, std::string input, std::string output)
      : LProgressDialog(std::move(caption)),
        InputPath(std::move(input)),
        OutputPath(std::move(output)) {}
  bool RunStep() override;
  int Result() const { return result_; }

  std::string InputPath;
  std::string OutputPath;

 private:
  int result_ = kProcessFailed;
};

// Where the module is looked for: the default value of this key of the classes root names a
// folder, and the module's file name is appended to it as it is; without the value (or with an
// empty one), the folder of the running program.
inline constexpr const char* kRealAudioFolderKey = "Software\\RealNetworks\\Preferences\\DT_Common";
std::string RealAudioModulePath();

// 0: the whole stream is in the output WAV file; 1: cancelled (the file holds what was
// decoded, its header patched); 2: failed. The module that cannot be loaded, and a file the
// module cannot play, are reported with their messages; other failures (no entry points, a
// file without any audio, an output file that refuses the data) silently, for the caller to
// report the file as corrupt. The module is loaded once and stays loaded.
int Process(LReadAudioDecode& process);

}  // namespace kelvane
