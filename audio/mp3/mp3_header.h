// MP3Header: one MPEG audio Layer III frame header, and the sliding search that finds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// Where the header search reads its bytes from. A short read means the end of the data.
class MP3ByteInput {
 public:
  virtual ~MP3ByteInput() = default;
  // Reads up to bytes bytes; returns how many were read.
  virtual std::size_t ReadBytes(uint8_t* dst, std::size_t bytes) = 0;
};

struct MP3Header {
  static constexpr int kHeaderBytes = 4;
  static constexpr int kCrcBytes = 2;
  // A header must begin within this many byte positions from where the search starts.
  static constexpr int kSearchPositions = 65536;

  int version = 0;         // 0 = MPEG-1, 1 = MPEG-2, 2 = MPEG 2.5
  int protection = 1;      // 1 = no CRC follows, 0 = a 2-byte CRC follows
  int bitrate = 0;         // bits per second
  int sampling_index = 0;  // 0 to 2
  int padding = 0;
  int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int mode_extension = 0;

  // Checks a 4-byte window (sync, version, layer III, bitrate, sampling index) and decodes it.
  // Free format, the forbidden bitrate, sampling index 3, the reserved version and layers I
  // and II are refused.
  bool Parse(const uint8_t bytes[4]);

  // Sliding search from the input's current position: a window that passes Parse within the
  // first kSearchPositions positions; its CRC bytes (not checked) are read as well. False at
  // the end of the data or when no header starts in time. max_positions narrows the search
  // when it continues an earlier one.
  bool ReadHeader(MP3ByteInput& input, int max_positions = kSearchPositions);

  bool IsMono() const { return mode == 3; }
  int Channels() const { return IsMono() ? 1 : 2; }
  int SampleRate() const;
  // Whole frame in bytes, header included.
  int FrameBytes() const;
  // Header plus CRC bytes.
  int HeaderBytes() const { return kHeaderBytes + (protection == 0 ? kCrcBytes : 0); }
  int SideInfoBytes() const;
  int SamplesPerFrame() const { return version == 0 ? 1152 : 576; }
  // Bytes per frame per bit/s divided by the rate: 144 for MPEG-1, 72 otherwise.
  int FrameSizeFactor() const { return version == 0 ? 144 : 72; }
};

}  // namespace kelvane
