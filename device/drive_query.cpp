#include "device/drive_query.h"

#include <cstring>
#include <vector>

#include "core/cd_format.h"
#include "device/drive_list.h"
#include "device/lscsi.h"
#include "device/mmc_opcodes.h"
#include "device/sense.h"

namespace kelvane {

namespace {

constexpr uint32_t kQueryTimeoutMs = 5000;

std::string Trimmed(const uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
  }
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) return "";
  return text.substr(text.find_first_not_of(' '), end + 1 - text.find_first_not_of(' '));
}

}  // namespace

LDriveSummary QueryDrive(uint8_t drive_index) {
  LDriveSummary summary;
  const std::vector<LDriveEntry> drives = ListDrives(&summary.error);
  if (drive_index >= drives.size()) return summary;
  summary.label = drives[drive_index].label;
  summary.is_virtual = drives[drive_index].IsVirtual();
  LSCSI scsi;
  if (!scsi.OpenCDROMDrive(drive_index)) {
    summary.error =
        scsi.OpenErrorText().empty() ? "cannot open " + summary.label : scsi.OpenErrorText();
    return summary;
  }
  summary.opened = true;

  uint8_t inquiry[36] = {};
  const uint8_t inquiry_cdb[6] = {kOpInquiry, 0, 0, 0, sizeof(inquiry), 0};
  if (ExecuteSCSICommandPlain(scsi, inquiry_cdb, false, kQueryTimeoutMs, sizeof(inquiry), inquiry,
                              sizeof(inquiry_cdb)) == 0) {
    summary.vendor = Trimmed(inquiry + 8, 8);
    summary.model = Trimmed(inquiry + 16, 16);
  } else {
    summary.error = scsi.LastErrorText();
  }

  uint8_t page[64] = {};
  const uint8_t sense_cdb[10] = {kOpModeSense10, 0, kModePageCapabilities, 0, 0, 0, 0, 0,
                                 sizeof(page),   0};
  if (ExecuteSCSICommandPlain(scsi, sense_cdb, false, kQueryTimeoutMs, sizeof(page), page,
                              sizeof(sense_cdb)) == 0) {
    const std::size_t at = 8u + GetBe16(page + 6);  // after any block descriptors
    const uint8_t* caps = page + (at + 22 <= sizeof(page) ? at : 0);
    if (at + 22 <= sizeof(page) && (caps[0] & 0x3F) == kModePageCapabilities) {
      summary.capabilities_read = true;
      summary.writes_cdr = (caps[3] & 0x01) != 0;
      summary.writes_cdrw = (caps[3] & 0x02) != 0;
      summary.max_write_speed_kBps = GetBe16(caps + 18);
    }
  } else {
    summary.error = scsi.LastErrorText();
  }

  uint8_t info[34] = {};
  const uint8_t disc_cdb[10] = {kOpReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, sizeof(info), 0};
  if (ExecuteSCSICommandPlain(scsi, disc_cdb, false, kQueryTimeoutMs, sizeof(info), info,
                              sizeof(disc_cdb)) == 0) {
    const bool erasable = (info[2] & 0x10) != 0;
    static const char* const kCdr[] = {"blank CD-R", "appendable CD-R", "complete CD-R", "CD-R"};
    static const char* const kCdrw[] = {"blank CD-RW", "written CD-RW", "written CD-RW", "CD-RW"};
    summary.disc = (erasable ? kCdrw : kCdr)[info[2] & 0x03];
  } else {
    const LSenseInfo sense =
        DecodeSense(scsi.LastResult().sense.data(), scsi.LastResult().sense_bytes);
    summary.disc = sense.valid && sense.key == 0x02 && sense.asc == 0x3A ? "none" : "unknown";
    if (summary.disc == "unknown") summary.error = scsi.LastErrorText();
  }
  return summary;
}

}  // namespace kelvane
