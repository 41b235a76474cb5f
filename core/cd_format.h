// The units of a CD and the byte-level helpers every layer that talks to drives, discs or
// big-endian files shares: block sizes, the CD clock, the write size, big-endian fields and
// the aligned buffer used for drive transfers. Each is named here once; the rest of the
// engine uses these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvane {

// User bytes of a Mode 1 data block (an ISO 9660 logical block, a sector of an image file).
inline constexpr uint32_t kCDDataBlockBytes = 2048;
// Bytes of one CD-DA block: 588 frames of 16-bit stereo.
inline constexpr uint32_t kCDAudioBlockBytes = 2352;
// Frames (one stereo pair of 16-bit samples) in one CD-DA block.
inline constexpr int32_t kCDFramesPerBlock = 588;
// Blocks a second: the frames of MSF addresses.
inline constexpr int32_t kCDBlocksPerSecond = 75;
// The two-second pregap: LBA 0 is MSF 00:02:00, and the pause before every audio track.
inline constexpr int32_t kCDPregapBlocks = 2 * kCDBlocksPerSecond;
// Audio bytes a second at single speed (176,400).
inline constexpr uint32_t kCDBytesPerSecond = kCDAudioBlockBytes * kCDBlocksPerSecond;
// Single speed in the kB/s (1000 bytes) unit of MMC speed fields, rounded up as drives do.
inline constexpr uint16_t kCDSingleSpeedKBps = (kCDBytesPerSecond + 999) / 1000;
// Blocks sent with one WRITE(10) and read with one READ(10): 27 data blocks are 55,296 bytes,
// 27 audio blocks 63,504, both below the 64 KiB a transfer may carry.
inline constexpr uint32_t kCDBlocksPerWrite = 27;

// Big-endian fields: command blocks, drive answers, AIFF and AU headers.
inline uint16_t GetBe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t GetBe24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
inline uint32_t GetBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A page-aligned buffer for drive transfers and image files (drives and O_DIRECT files want
// aligned memory), freed by its owner.
struct LFreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using LAlignedBuffer = std::unique_ptr<uint8_t[], LFreeDeleter>;

// bytes zeroed bytes aligned to 4096; null when memory is short.
inline LAlignedBuffer AllocateAlignedBuffer(std::size_t bytes) {
  constexpr std::size_t kAlignment = 4096;
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  auto* p =
      static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded));
  if (p) std::memset(p, 0, bytes);
  return LAlignedBuffer(p);
}

}  // namespace kelvane
