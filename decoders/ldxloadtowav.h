// Decoding a media file (".wma", and the formats of today's Linux desktop: ".m4a", ".opus",
// ".wv", ".mka", ".webm") through the media framework (decoders/lmediagraph.h) into a PCM WAV
// file that the opener then reads as an ordinary WAV file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/lfile.h"
#include "core/lprogress.h"

namespace kelvane {

// The media framework's buffers written into the output file. BufferCB runs on the streaming
// thread; the process thread reads only the media time until the stream has stopped.
class LDxSampleCallback {
 public:
  explicit LDxSampleCallback(LFile& file) : file_(file) {}
  // Stores the media time (whole seconds), adds the bytes to the data count and appends them
  // to the file. False (the stream stops) when the file refuses them.
  bool BufferCB(double sample_time_s, const uint8_t* buffer, long bytes);

  uint32_t DataBytes() const { return data_bytes_; }
  int32_t MediaSeconds() const { return media_seconds_; }
  bool WriteFailed() const { return write_failed_; }

 private:
  LFile& file_;
  uint32_t data_bytes_ = 0;
  std::atomic<int32_t> media_seconds_{0};
  bool write_failed_ = false;
};

class LDxLoadToWav : public LProgressDialog {
 public:
  LDxLoadToWav(std::string caption, std::string input, std::string output)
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

// 0: the whole stream is in the output WAV file; 1: cancelled; 2: the file could not be
// decoded (no message; the caller reports the file as corrupt). A stream that delivers no
// audio at all, or an output file that cannot take it, is a failure.
int Process(LDxLoadToWav& process);

}  // namespace kelvane
