#include "device/drive_check.h"

#include "core/cd_format.h"
#include "core/lprogress.h"
#include "device/lscsi.h"

namespace kelvane {

namespace {

constexpr uint32_t kNoDiscWaitMs = 5000;

}  // namespace

uint16_t CapSpeedFactor(uint16_t speed_factor, uint16_t max_write_speed_kBps) {
  if (uint32_t{speed_factor} * kCDSingleSpeedKBps > max_write_speed_kBps) {
    return static_cast<uint16_t>(max_write_speed_kBps / kCDSingleSpeedKBps);
  }
  return speed_factor;
}

int ProcessCheckDriveAndDisk(LProgressDialog& process, LSCSI& scsi, LCDAudioBurnSettings& settings,
                             LDiscInformation& disc_info, cdCap& caps) {
  process.SetStatus("Checking drive and CD", 1);
  if (!scsi.OpenCDROMDrive(settings.drive)) {
    process.ShowError("The CD drive you have selected cannot be opened.");
    return kProcessFailed;
  }
  LCDEject(settings.drive, LTrayMove::kLoad);
  if (ProcessSCSIGetDeviceCapabilities(process, scsi, caps) != kProcessSuccess) {
    process.ShowError("The CD drive you have selected is not a burner.");
    return kProcessFailed;
  }
  if (!caps.CDRWrite()) {
    process.ShowError(
        "The selected CD-ROM drive cannot write or record CDs. Please select another drive.");
    return kProcessFailed;
  }
  settings.speed = CapSpeedFactor(settings.speed, caps.max_write_speed_kBps);
  ProcessSCSISetCDWriteSpeed(process, scsi,
                             settings.speed);  // a refused speed is no reason to stop

  int result = ProcessSCSIGetDiskInformation(process, scsi, disc_info);
  if (result == kProcessCancelled) return kProcessCancelled;
  if (result != kProcessSuccess) {
    ProcessSCSIWaitUnitReady(process, scsi, kNoDiscWaitMs);
    result = ProcessSCSIGetDiskInformation(process, scsi, disc_info);
    if (result != kProcessSuccess) {
      LCDEject(settings.drive, LTrayMove::kEject);
      process.ShowError(
          "There is no CD in the CD-ROM drive. Please insert a blank CDR and try again.");
      return result;
    }
  }

  if (disc_info.Erasable()) {
    if (!caps.CDRWWrite()) {
      LCDEject(settings.drive, LTrayMove::kEject);
      process.ShowError(
          "The drive you have selected does not support CD-RWs. Please insert a blank CD-R and "
          "try again.");
      return kProcessFailed;
    }
    if (disc_info.DiscStatus() == 0) return kProcessSuccess;
    if (settings.erase_cdrw) {
      result = ProcessSCSIBlankCDRW(process, scsi);
      // The record read before blanking describes the old disc (a complete disc has no
      // lead-out limit); the caller needs the blank disc's capacity.
      if (result == kProcessSuccess)
        result = ProcessSCSIGetDiskInformation(process, scsi, disc_info);
      if (result == kProcessFailed) {
        process.ShowError(
            "There was an error erasing the CD-RW. Please try another disk or try using a lower "
            "speed.");
      }
      return result;
    }
    process.ShowError(
        "The CD-RW is not blank. To erase it, select the option \"Erase CD-RWs if they are not "
        "blank\" and try again.");
    return kProcessFailed;
  }
  if (disc_info.DiscStatus() != 0) {
    LCDEject(settings.drive, LTrayMove::kEject);
    process.ShowError(
        "The CD-R you are attempting to use has already been written to and you cannot "
        "overwrite it. Please insert another blank CD-R.");
    return kProcessFailed;
  }
  return kProcessSuccess;
}

}  // namespace kelvane
