// One SCSI command as a value, and what came back from it.
//
// Every command the program sends to a drive is an LSCSICommand: the CDB bytes with their
// length, the direction of the data, the data buffer and its length in bytes, and the
// time-out. Both transports (SG_IO and the virtual recorder) take the same value and fill
// the same LSCSIResult, so the code above them cannot tell which drive it talks to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

// Longest CDB the program builds (MMC uses 6, 10 and 12 bytes; 16 leaves room).
inline constexpr std::size_t kMaxCdbBytes = 16;
// Sense bytes kept per command: room for fixed format (18) and a few descriptors.
inline constexpr std::size_t kSenseBufferBytes = 32;

// SCSI status bytes the layer tells apart.
inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr uint8_t kScsiStatusBusy = 0x08;

enum class LDataDirection : uint8_t {
  kNone,  // no data phase (TEST UNIT READY, SYNCHRONIZE CACHE, ...)
  kIn,    // drive to host (READ, MODE SENSE, READ DISC INFORMATION, ...)
  kOut,   // host to drive (WRITE, MODE SELECT)
};

struct LSCSICommand {
  std::array<uint8_t, kMaxCdbBytes> cdb{};
  uint8_t cdb_bytes = 0;
  LDataDirection direction = LDataDirection::kNone;
  // The data buffer: data_bytes long; read for kOut, filled for kIn; null when data_bytes is 0.
  uint8_t* data = nullptr;
  uint32_t data_bytes = 0;
  uint32_t timeout_ms = 0;

  // The direction of the classic "write flag": true is host to drive; false with a length is
  // drive to host; no length means no data phase.
  static LDataDirection DirectionFromWriteFlag(bool write, uint32_t data_bytes) {
    if (data_bytes == 0) return LDataDirection::kNone;
    return write ? LDataDirection::kOut : LDataDirection::kIn;
  }
  uint8_t Opcode() const { return cdb[0]; }
};

struct LSCSIResult {
  // The command reached the drive and the drive answered with a status byte. False when the
  // transport could not deliver it or it did not come back (time-out, device gone).
  bool delivered = false;
  uint8_t status = kScsiStatusGood;  // SCSI status byte (valid when delivered)
  std::array<uint8_t, kSenseBufferBytes> sense{};
  uint8_t sense_bytes = 0;  // sense bytes the drive returned
  uint32_t residual_bytes = 0;
  std::string transport_error;  // why the transport failed (empty when delivered)

  bool Succeeded() const { return delivered && status == kScsiStatusGood; }
  bool IsBusy() const { return delivered && status == kScsiStatusBusy; }
};

// "none", "in" or "out".
const char* DirectionName(LDataDirection direction);
// CDB bytes as upper-case hexadecimal pairs separated by one space: "5A 00 2A 00 ...".
std::string CdbToHex(const LSCSICommand& command);

}  // namespace kelvane
