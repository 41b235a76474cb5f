// MP3Stream: the stream side of MP3 decoding on top of a random-access byte input: finding
// frames, the "Xing"/"VBRI" information frame, the length estimate, reading and seeking.
// It produces the samples that LMP3Source hands to the audio pipeline.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/mp3/mp3_header.h"
#include "audio/mp3/mp3_layer3.h"

namespace kelvane {

// Random-access input. A short read means the end of the data.
class MP3StreamInput : public MP3ByteInput {
 public:
  // Total size in bytes.
  virtual uint64_t SizeBytes() const = 0;
  // Moves to an absolute byte offset; false when that fails.
  virtual bool SeekTo(uint64_t offset) = 0;
};

// An input over bytes in memory (tests, fuzzing).
class MP3MemoryInput : public MP3StreamInput {
 public:
  MP3MemoryInput(const uint8_t* data, std::size_t bytes) : data_(data), size_(bytes) {}
  std::size_t ReadBytes(uint8_t* dst, std::size_t bytes) override;
  uint64_t SizeBytes() const override { return size_; }
  bool SeekTo(uint64_t offset) override;

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class MP3Stream {
 public:
  // Trailing bytes that may hold a tag and are not read as audio when they do.
  static constexpr int kTrailingTagBytes = 128;
  // Frames decoded and discarded before the wanted one after a seek (refills the reservoir).
  static constexpr int kSeekRunInFrames = 4;

  explicit MP3Stream(MP3StreamInput& input);

  // Finds the first frames, reads a VBR information frame, estimates the length and prepares
  // decoding. False when no acceptable header is found.
  bool Open();

  int SampleRate() const { return first_.SampleRate(); }
  int Channels() const { return first_.Channels(); }
  int SamplesPerFrame() const { return samples_per_frame_; }
  const MP3Header& FirstHeader() const { return first_; }
  int32_t GetLength() const { return length_; }
  int32_t GetPosition() const { return position_; }
  uint32_t VbrFrameCount() const { return vbr_frames_; }
  double AverageFrameBytes() const { return average_frame_bytes_; }

  // Fills exactly count frames (count x Channels() values) and advances the position; zeros
  // before position 0, at or after the length, and after the data ends.
  void Read(int32_t* frames, int count);
  // Moves to any position (negative and past-the-end positions read as zeros).
  void Seek(int32_t position);

 private:
  class LimitedReader : public MP3ByteInput {
   public:
    explicit LimitedReader(MP3Stream& s) : s_(s) {}
    std::size_t ReadBytes(uint8_t* dst, std::size_t bytes) override;

   private:
    MP3Stream& s_;
  };

  // Steps over the ID3v2 tags at the start of the input (one or more in a row, each by its
  // declared size), so that the frame search begins after them however large they are. False
  // when a tag's size runs past the end of the input.
  bool SkipLeadingTags();
  bool DecodeInitialHeader();
  // Sliding search for the first header, which must be followed by a header of the same kind
  // exactly where its frame ends (or by the end of the data).
  bool FindFirstHeader(MP3Header& h);
  bool DecodeHeader(MP3Header& h);
  // Decodes the next decodable frame into out; false at the end of the data.
  bool DecodeFrame(int32_t* out);
  void Skip(uint64_t bytes);
  void SeekToOffset(uint64_t offset);
  void Reestimate();
  static int32_t ClampFrames(int64_t frames);

  MP3StreamInput& input_;
  LimitedReader reader_;
  uint64_t total_bytes_ = 0;     // audio bytes of the whole input (trailing tag excluded)
  uint64_t bytes_expected_ = 0;  // audio bytes still expected from the current offset
  uint64_t offset_ = 0;          // current byte offset in the input
  uint64_t audio_start_ = 0;     // where decoding begins: the first frame after any VBR frame
  MP3Header first_;
  uint32_t vbr_frames_ = 0;
  double average_bitrate_ = 0.0;
  double average_frame_bytes_ = 0.0;
  int samples_per_frame_ = 1152;
  int32_t position_ = 0;
  int32_t length_ = 0;
  int64_t decoded_end_ = 0;  // sample position after the last decoded frame
  std::unique_ptr<MP3Layer3Decoder> decoder_;
  // One decoded frame and how many of its frames were delivered (== samples per frame: empty).
  std::unique_ptr<int32_t[]> buffer_;
  int buffer_index_ = 0;
  // Side information and main data of the frame being decoded.
  uint8_t side_[MP3Layer3Decoder::kMaxSideInfoBytes] = {};
  uint8_t main_[MP3Layer3Decoder::kReservoirBytes] = {};
};

}  // namespace kelvane
