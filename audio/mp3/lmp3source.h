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
  // The file is read in blocks of this size, held only while the source is being read.
  static constexpr std::size_t kInputBlockBytes = 128 * 1024;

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
  // LFile behind the stream's random-access input, read in blocks of kBufferBytes: the stream
  // asks for a header, then a frame, a few bytes at a time, and each of those would otherwise
  // be a read() of its own. A seek inside the block held costs no system call. Release gives
  // the block's memory back between uses.
  class FileInput : public MP3StreamInput {
   public:
    static constexpr std::size_t kBufferBytes = kInputBlockBytes;

    explicit FileInput(LFile& file) : file_(file) {}
    std::size_t ReadBytes(uint8_t* dst, std::size_t bytes) override;
    // Read once: the stream takes its extent from it when it opens.
    uint64_t SizeBytes() const override {
      if (!size_known_) {
        size_bytes_ = file_.GetFileSizeBytes();
        size_known_ = true;
      }
      return size_bytes_;
    }
    bool SeekTo(uint64_t offset) override;
    // Frees the block, keeping the position; the next read allocates it again.
    void Release();

   private:
    LFile& file_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::size_t held_ = 0;        // bytes in the buffer
    std::size_t next_ = 0;        // the next byte to hand out
    bool at_end_ = false;         // the last read came short: nothing follows the buffer
    bool reposition_ = false;     // released: the file position is not buffer_offset_
    mutable uint64_t size_bytes_ = 0;
    mutable bool size_known_ = false;
  };

  LFile file_;
  FileInput input_;
  std::unique_ptr<MP3Stream> stream_;
  bool ok_ = false;
};

}  // namespace kelvane
