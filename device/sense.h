// Decoding SCSI sense data for messages and logs.
//
// The drive layer never takes decisions on sense data (a command succeeds or fails as a
// whole); the decoded key, ASC and ASCQ serve only to explain a failure to a person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/scsi_command.h"

namespace kelvane {

struct LSenseInfo {
  bool valid = false;       // a known response code (70h to 73h) with enough bytes
  bool descriptor = false;  // descriptor format (72h, 73h) rather than fixed (70h, 71h)
  bool deferred = false;    // 71h or 73h: about an earlier command
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// Reads key/ASC/ASCQ from fixed or descriptor format sense bytes; valid is false for too
// few bytes or an unknown response code.
LSenseInfo DecodeSense(const uint8_t* sense, std::size_t bytes);

// "NOT READY", "ILLEGAL REQUEST", ... for a sense key.
const char* SenseKeyName(uint8_t key);
// A readable text for an ASC/ASCQ pair, or empty when the pair is not in the table.
std::string AdditionalSenseText(uint8_t asc, uint8_t ascq);
// "NOT READY: medium not present (02/3A/00)"; "no sense data" when not valid.
std::string SenseText(const LSenseInfo& info);

// One line for a finished command: "GOOD", "BUSY", "CHECK CONDITION: ILLEGAL REQUEST:
// invalid field in CDB (05/24/00)", or the transport's own error.
std::string DescribeResult(const LSCSIResult& result);

}  // namespace kelvane
