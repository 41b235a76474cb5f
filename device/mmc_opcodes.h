// Operation codes of the SCSI and MMC commands this program sends, and that the virtual
// recorder answers, and the mode pages it reads and writes.
#pragma once

#include <cstdint>

namespace kelvane {

enum LMmcOpcode : uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRequestSense = 0x03,
  kOpInquiry = 0x12,
  kOpStartStopUnit = 0x1B,
  kOpPreventAllowRemoval = 0x1E,
  kOpReadCapacity = 0x25,
  kOpRead10 = 0x28,
  kOpWrite10 = 0x2A,
  kOpSynchronizeCache = 0x35,
  kOpReadTocPmaAtip = 0x43,
  kOpGetConfiguration = 0x46,
  kOpGetEventStatusNotification = 0x4A,
  kOpReadDiscInformation = 0x51,
  kOpReadTrackInformation = 0x52,
  kOpSendOpcInformation = 0x54,
  kOpModeSelect10 = 0x55,
  kOpModeSense10 = 0x5A,
  kOpCloseTrackSession = 0x5B,
  kOpReadBufferCapacity = 0x5C,
  kOpBlank = 0xA1,
  kOpSetCDSpeed = 0xBB,
};

// Mode pages.
inline constexpr uint8_t kModePageWriteParameters = 0x05;
inline constexpr uint8_t kModePageCapabilities = 0x2A;
inline constexpr uint8_t kModePageAll = 0x3F;

}  // namespace kelvane
