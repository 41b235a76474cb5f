// What the virtual recorder answers to one command, and the units of its answers; shared by
// the files that implement its commands (virtual_recorder.cpp: the drive, writing and saving;
// virtual_recorder_media.cpp: what it tells burning programs about itself and its disc).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/cd_format.h"
#include "device/virtual_recorder.h"

namespace kelvane {

// Sense keys.
inline constexpr uint8_t kNotReady = 0x02;
inline constexpr uint8_t kMediumError = 0x03;
inline constexpr uint8_t kIllegalRequest = 0x05;

// Media events (GET EVENT STATUS NOTIFICATION): a disc was put in, or taken out.
inline constexpr uint8_t kMediaEventNew = 2;
inline constexpr uint8_t kMediaEventRemoved = 3;

// ATIP start of the lead-in reported for a blank disc (97:26:66).
inline constexpr uint32_t kBlankLeadInMsf = 0x00611A42;

// 00h M S F of an LBA.
inline uint32_t LbaToMsf(int64_t lba) {
  const int64_t frames = std::max<int64_t>(lba + kCDPregapBlocks, 0);
  const uint32_t m = static_cast<uint32_t>(frames / (60 * kCDBlocksPerSecond));
  const uint32_t s = static_cast<uint32_t>(frames / kCDBlocksPerSecond % 60);
  const uint32_t f = static_cast<uint32_t>(frames % kCDBlocksPerSecond);
  return (m & 0xFF) << 16 | s << 8 | f;
}

struct LVirtualRecorder::Answer {
  const LSCSICommand* command = nullptr;
  uint8_t status = kScsiStatusGood;
  uint8_t key = 0, asc = 0, ascq = 0;
  uint32_t transferred = 0;

  void Check(uint8_t k, uint8_t a, uint8_t q) {
    status = kScsiStatusCheckCondition;
    key = k;
    asc = a;
    ascq = q;
  }
  bool Failed() const { return status != kScsiStatusGood; }
  // Data in: copies at most allocation bytes of reply to the host's buffer.
  void Reply(const uint8_t* reply, std::size_t bytes, std::size_t allocation) {
    std::size_t n = std::min<std::size_t>(bytes, allocation);
    n = std::min<std::size_t>(n, command->data_bytes);
    if (n > 0) std::memcpy(command->data, reply, n);
    transferred = static_cast<uint32_t>(n);
  }
};

}  // namespace kelvane
