// LMP3Source: MPEG audio Layer III files (MPEG-1, MPEG-2 and MPEG 2.5) as a sound source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/lsoundsource.h"
#include "audio/mp3/mp3_stream.h"
#include "core/lfile.h"

namespace kelvane {

class LMP3Source : public LSoundSourceBase {
 public:
  // Opens the file and reads its first frames. Any failure (the file cannot be opened, no
  // acceptable header) sets the error bit; the source then reads zeros with length 0.
  explicit LMP3Source(const std::string& path);

  // Never empty: an LSoundSourceNull (error bit set) when the file cannot be decoded.
  static LSoundSourcePtr OpenSource(const std::string& path);

  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override;
  int32_t GetLength() override;
  void Seek(int32_t position) override;

  // The stream state (for tests and diagnostics); null when the source is in error.
  const MP3Stream* Stream() const { return ok_ ? stream_.get() : nullptr; }

 private:
  // LFile behind the stream's random-access input.
  class FileInput : public MP3StreamInput {
   public:
    explicit FileInput(LFile& file) : file_(file) {}
    std::size_t ReadBytes(uint8_t* dst, std::size_t bytes) override;
    uint64_t SizeBytes() const override { return file_.GetFileSizeBytes(); }
    bool SeekTo(uint64_t offset) override;

   private:
    LFile& file_;
  };

  LFile file_;
  FileInput input_;
  std::unique_ptr<MP3Stream> stream_;
  bool ok_ = false;
};

}  // namespace kelvane
