// The media framework: decodes the first audio stream of a media file (WMA, AAC/ALAC in MP4,
// Opus, WavPack, Matroska/WebM audio, RealAudio, DSS, ...) to interleaved 16-bit PCM, on a
// streaming thread of its own (Run) or on the caller's thread (DecodeNext), and hands each
// buffer, with its media time, to a callback. FFmpeg stands behind it (lmediagraph_ffmpeg.cpp);
// nothing else sees an FFmpeg header. The decoding modules (decoders/modules) are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelvane {

class LMediaGraph {
 public:
  // Called on the streaming thread for each decoded buffer: the media time of its first frame
  // in seconds, and the 16-bit little-endian interleaved samples. False stops the stream.
  using BufferCallback =
      std::function<bool(double sample_time_s, const uint8_t* buffer, size_t bytes)>;

  LMediaGraph();
  ~LMediaGraph();  // stops the streaming thread first
  LMediaGraph(const LMediaGraph&) = delete;
  LMediaGraph& operator=(const LMediaGraph&) = delete;

  // Opens the file and its first audio stream and prepares the decoder. False when the file
  // cannot be read or has no audio stream that can be decoded. container names the only
  // container format accepted ("dss"); nullptr accepts whatever the file is.
  bool Render(const std::string& path, const char* container = nullptr);
  // The delivered PCM (valid after Render): channels and frames per second; 16 bits.
  int Channels() const;
  int SampleRate() const;
  // The file's duration in units of 100 ns; 0 when unknown.
  int64_t Duration100ns() const;

  // Starts the streaming thread. False when it cannot start.
  bool Run(BufferCallback callback);
  // Decodes on the calling thread instead of a streaming thread (never mixed with Run): reads
  // the next packet and hands what it decodes to callback before returning. False once the
  // stream has ended (Completed() then tells whether it ran to its end) or callback answered
  // false.
  bool DecodeNext(const BufferCallback& callback);

  // A descriptor that becomes readable when the stream has ended (for the process runner's
  // wait). -1 before Run.
  int CompletionFd() const;
  // True once the stream ran to its end (not stopped early).
  bool Completed() const;
  // Stops the streaming thread (at its next buffer) and waits for it.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane
