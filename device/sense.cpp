#include "device/sense.h"

#include <algorithm>
#include <cstdio>

namespace kelvane {

const char* DirectionName(LDataDirection direction) {
  switch (direction) {
    case LDataDirection::kIn:
      return "in";
    case LDataDirection::kOut:
      return "out";
    case LDataDirection::kNone:
      break;
  }
  return "none";
}

std::string CdbToHex(const LSCSICommand& command) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < command.cdb_bytes && i < kMaxCdbBytes; ++i) {
    std::snprintf(pair, sizeof(pair), "%02X", command.cdb[i]);
    if (!text.empty()) text += ' ';
    text += pair;
  }
  return text;
}

LSenseInfo DecodeSense(const uint8_t* sense, std::size_t bytes) {
  LSenseInfo info;
  if (sense == nullptr || bytes < 1) return info;
  const uint8_t code = sense[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    // Fixed format: key in byte 2; ASC/ASCQ in bytes 12/13 when the additional length
    // (byte 7) reaches them.
    if (bytes < 3) return info;
    info.valid = true;
    info.deferred = code == 0x71;
    info.key = sense[2] & 0x0F;
    const std::size_t available = bytes >= 8 ? std::min<std::size_t>(bytes, 8u + sense[7]) : 0;
    if (available > 12) info.asc = sense[12];
    if (available > 13) info.ascq = sense[13];
  } else if (code == 0x72 || code == 0x73) {
    // Descriptor format: key, ASC and ASCQ in bytes 1 to 3.
    if (bytes < 4) return info;
    info.valid = true;
    info.descriptor = true;
    info.deferred = code == 0x73;
    info.key = sense[1] & 0x0F;
    info.asc = sense[2];
    info.ascq = sense[3];
  }
  return info;
}

const char* SenseKeyName(uint8_t key) {
  static const char* const kNames[16] = {
      "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
      "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
      "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
      "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
  return kNames[key & 0x0F];
}

std::string AdditionalSenseText(uint8_t asc, uint8_t ascq) {
  struct Entry {
    uint8_t asc;
    uint8_t ascq;  // 0xFF: any qualifier
    const char* text;
  };
  static const Entry kTable[] = {
      {0x00, 0x00, "no additional sense information"},
      {0x04, 0x00, "logical unit not ready, cause not reportable"},
      {0x04, 0x01, "logical unit is in process of becoming ready"},
      {0x04, 0x04, "logical unit not ready, format in progress"},
      {0x04, 0x07, "logical unit not ready, operation in progress"},
      {0x04, 0x08, "logical unit not ready, long write in progress"},
      {0x04, 0xFF, "logical unit not ready"},
      {0x0C, 0x00, "write error"},
      {0x0C, 0x09, "write error, loss of streaming"},
      {0x0C, 0xFF, "write error"},
      {0x11, 0x00, "unrecovered read error"},
      {0x11, 0xFF, "unrecovered read error"},
      {0x1A, 0x00, "parameter list length error"},
      {0x20, 0x00, "invalid command operation code"},
      {0x21, 0x00, "logical block address out of range"},
      {0x21, 0x02, "invalid address for write"},
      {0x24, 0x00, "invalid field in CDB"},
      {0x26, 0x00, "invalid field in parameter list"},
      {0x28, 0x00, "not ready to ready change, medium may have changed"},
      {0x29, 0xFF, "power on, reset, or bus device reset occurred"},
      {0x2C, 0x00, "command sequence error"},
      {0x30, 0x00, "incompatible medium installed"},
      {0x30, 0x02, "cannot read medium, incompatible format"},
      {0x30, 0x05, "cannot write medium, incompatible format"},
      {0x30, 0xFF, "incompatible medium installed"},
      {0x39, 0x00, "saving parameters not supported"},
      {0x3A, 0x00, "medium not present"},
      {0x3A, 0x01, "medium not present, tray closed"},
      {0x3A, 0x02, "medium not present, tray open"},
      {0x3A, 0xFF, "medium not present"},
      {0x44, 0x00, "internal target failure"},
      {0x51, 0x00, "erase failure"},
      {0x53, 0x02, "medium removal prevented"},
      {0x63, 0x00, "end of user area encountered on this track"},
      {0x64, 0x00, "illegal mode for this track"},
      {0x72, 0x00, "session fixation error"},
      {0x72, 0x03, "session fixation error, incomplete track in session"},
      {0x73, 0x03, "power calibration area error"},
  };
  for (const Entry& e : kTable) {
    if (e.asc == asc && e.ascq == ascq) return e.text;
  }
  for (const Entry& e : kTable) {
    if (e.asc == asc && e.ascq == 0xFF) return e.text;
  }
  return "";
}

std::string SenseText(const LSenseInfo& info) {
  if (!info.valid) return "no sense data";
  char codes[16];
  std::snprintf(codes, sizeof(codes), "%02X/%02X/%02X", info.key, info.asc, info.ascq);
  std::string text = SenseKeyName(info.key);
  const std::string detail = AdditionalSenseText(info.asc, info.ascq);
  if (!detail.empty()) text += ": " + detail;
  text += std::string(" (") + codes + ")";
  if (info.deferred) text += " [deferred]";
  return text;
}

std::string DescribeResult(const LSCSIResult& result) {
  if (!result.delivered) {
    return result.transport_error.empty() ? "transport failure" : result.transport_error;
  }
  switch (result.status) {
    case kScsiStatusGood:
      return "GOOD";
    case kScsiStatusBusy:
      return "BUSY";
    case kScsiStatusCheckCondition:
      return "CHECK CONDITION: " + SenseText(DecodeSense(result.sense.data(), result.sense_bytes));
    default: {
      char text[32];
      std::snprintf(text, sizeof(text), "SCSI status %02Xh", result.status);
      return text;
    }
  }
}

}  // namespace kelvane
