/*
 * Writes data sectors to a drive through the SCSI layer behind the sector-output interface. Open
 * checks the drive and the disc and reads the track information whose size is the capacity.
 * BeginWrite then sets the write mode, and WriteSectors sends chunks of sectors. Finish or
 * AbandonWrite then flush the drive, and Finish also closes the track and session and ejects.
 * Every method after Open refuses to act until opened_ is set. The closing commands go through
 * RunDriveStepToEnd so that a cancel cannot cut them short.
 */
#include "disc/drive_output.h"

#include <memory>

#include "core/silent_progress_window.h"
#include "device/drive_check.h"
#include "disc/lcdfile.h"

namespace kelvane {

namespace {

// Longest wait for a command that was still running when the user cancelled: a write of 27
// sectors at single speed takes well under this.
constexpr int kOutstandingCommandWaitMs = 120000;

// Runs a single step function as the progress dialog's work and keeps the step's return code in
// result. It holds a reference to the step, so the function must outlive Run.
class LDriveStepProcess : public LProgressDialog {
 public:
  LDriveStepProcess(const std::string& title, const std::function<int(LProgressDialog&)>& step)
      : LProgressDialog(title), step_(step) {}
  // Reports success to the dialog only when the step returned kProcessSuccess.
  bool RunStep() override {
    result = step_(*this);
    return result == kProcessSuccess;
  }
  // Stays kProcessFailed if the dialog never calls RunStep.
  int result = kProcessFailed;

 private:
  const std::function<int(LProgressDialog&)>& step_;
};

}  // namespace

int RunDriveStepToEnd(LProgressDialog& process, const std::function<int(LProgressDialog&)>& step) {
  // With its window still open, the step runs in the caller's dialog and can still be cancelled
  // there.
  if (process.HasWindow()) return step(process);
  // Otherwise a fresh dialog with the same title runs the step under an LSilentProgressWindow, so
  // the step still gets a live process.
  LSilentProgressWindow window;
  LDriveStepProcess finishing(process.Title(), step);
  finishing.Run(window);
  return finishing.result;
}

int LDriveSectorOutput::Open(LProgressDialog& process) {
  // Closing first drops any previous drive object and clears opened_, so Open can be called again.
  Close();
  scsi_ = std::make_unique<LSCSI>();
  int code = ProcessCheckDriveAndDisk(process, *scsi_, settings_, disc_, caps_);
  if (code != kProcessSuccess) return code;
  opened_ = true;
  // Cleared so that a failed read does not leave the capacity of an earlier open.
  track_ = LTrackInformation{};
  return ProcessSCSIReadLastTrackInformation(process, *scsi_, track_);
}

int64_t LDriveSectorOutput::CapacitySectors() const {
  // The track size of the last track read by Open; it is 0 before Open.
  return int64_t{track_.track_size};
}

int LDriveSectorOutput::BeginWrite(LProgressDialog& process) {
  if (!opened_) return kProcessFailed;
  return ProcessSCSISetWriteMode(process, *scsi_, MakeDataWriteParameters());
}

int LDriveSectorOutput::WriteSectors(LProgressDialog& process, const uint8_t* data, uint32_t count,
                                     uint32_t first_sector) {
  // count is narrowed to uint8_t below, so it must lie in 1..kCDBlocksPerWrite.
  if (!opened_ || count == 0 || count > kCDBlocksPerWrite) return kProcessFailed;
  const int code = ProcessSCSIWriteSectors(process, *scsi_, data, static_cast<uint8_t>(count),
                                           first_sector, kCDDataBlockBytes);
  // Any code other than success or cancel collapses to kProcessFailed.
  return code == kProcessCancelled ? kProcessCancelled
                                   : (code == kProcessSuccess ? kProcessSuccess : kProcessFailed);
}

void LDriveSectorOutput::AbandonWrite(LProgressDialog& process) {
  if (!opened_) return;
  RunDriveStepToEnd(process, [this](LProgressDialog& p) {
    // A cancelled write may still be running, so the flush waits for it first.
    if (scsi_->CommandOutstanding()) scsi_->WaitCommandDone(kOutstandingCommandWaitMs);
    return ProcessSCSISynchronizeCache(p, *scsi_);
  });
}

int LDriveSectorOutput::Finish(LProgressDialog& process) {
  if (!opened_) return kProcessFailed;
  return RunDriveStepToEnd(process, [this](LProgressDialog& p) {
    // A write the user cancelled may still be running: the track is closed after it.
    if (scsi_->CommandOutstanding()) scsi_->WaitCommandDone(kOutstandingCommandWaitMs);
    int result = ProcessSCSISynchronizeCache(p, *scsi_);
    p.SetStatus("Writing Lead-in/Lead-out", 1);
    // Closing runs even after a failed flush. result keeps the first failure, and later steps
    // still run.
    const int closed = ProcessSCSICloseTrackSession(p, *scsi_);
    if (result == kProcessSuccess) result = closed;
    const int flushed = ProcessSCSISynchronizeCache(p, *scsi_);
    if (result == kProcessSuccess) result = flushed;
    // The eject is sent whatever the earlier steps returned.
    LCDEject(settings_.drive, LTrayMove::kEject);
    return result == kProcessSuccess ? kProcessSuccess : kProcessFailed;
  });
}

void LDriveSectorOutput::Close() {
  // Destroying the drive object waits for an outstanding command and releases the drive.
  scsi_.reset();
  opened_ = false;
}

}  // namespace kelvane
