// A quick look at one drive without a progress window (for drive lists and the tool):
// identification, writer capabilities and the disc in it. Uses the plain execute.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

struct LDriveSummary {
  bool opened = false;
  bool is_virtual = false;
  std::string label;  // device path or virtual recorder name
  std::string vendor;
  std::string model;
  bool capabilities_read = false;
  bool writes_cdr = false;
  bool writes_cdrw = false;
  uint16_t max_write_speed_kBps = 0;
  // "none", "blank CD-R", "appendable CD-R", "complete CD-R", "blank CD-RW", "written CD-RW",
  // "CD-RW" (other status), or "unknown" when the disc information cannot be read for
  // another reason than a missing disc.
  std::string disc;
  std::string error;  // the last failed command, for a diagnostic line
};

// Opens drive_index and asks it INQUIRY, the capabilities page and READ DISC INFORMATION.
LDriveSummary QueryDrive(uint8_t drive_index);

}  // namespace kelvane
