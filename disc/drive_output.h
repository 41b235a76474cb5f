// The drive road of the data-disc process: sectors written to a blank CD-R or CD-RW in a
// drive through the program's own MMC layer, as one track-at-once Mode 1 data track that is
// closed with its session and then ejected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "device/lcdaudioburnsettings.h"
#include "device/lscsi.h"
#include "device/mmc_procedures.h"
#include "disc/sector_output.h"

namespace kelvane {

// Runs step to its end even when the progress window of process has been closed (the user
// cancelled): the drive commands that leave a disc in order (flush, close, eject) must not be
// cut short by the cancel. With the window still open the step runs in it, cancellable.
int RunDriveStepToEnd(LProgressDialog& process, const std::function<int(LProgressDialog&)>& step);

class LDriveSectorOutput : public LSectorOutput {
 public:
  // settings: the burn settings of this run (drive index, erase flag, speed); the drive check
  // may lower the speed in this copy.
  explicit LDriveSectorOutput(const LCDAudioBurnSettings& settings) : settings_(settings) {}
  ~LDriveSectorOutput() override { Close(); }

  // Opens the drive and checks it (ProcessCheckDriveAndDisk: its own messages), then reads the
  // track information of the track to be written, whose track size is the free capacity.
  // 0, or the failing step's code.
  int Open(LProgressDialog& process) override;
  int64_t CapacitySectors() const override;
  // Sends the data write parameters page: track at once, Mode 1.
  int BeginWrite(LProgressDialog& process) override;
  uint32_t MaxSectorsPerWrite() const override { return kCDBlocksPerWrite; }
  // WRITE(10) of count 2048-byte blocks at LBA first_sector (the volume starts at the blank
  // disc's first writable address, 0). 0, 1 when cancelled, or 2.
  int WriteSectors(LProgressDialog& process, const uint8_t* data, uint32_t count,
                   uint32_t first_sector) override;
  // SYNCHRONIZE CACHE (run to its end after a cancel).
  void AbandonWrite(LProgressDialog& process) override;
  // SYNCHRONIZE CACHE, "Writing Lead-in/Lead-out", CLOSE TRACK/SESSION, SYNCHRONIZE CACHE,
  // then the eject in every case. Run to its end after a cancel. 0, or the first failure's code.
  int Finish(LProgressDialog& process) override;
  void Close() override;

  const LCDAudioBurnSettings& Settings() const { return settings_; }
  const LTrackInformation& TrackInformation() const { return track_; }
  // The open drive object; null before Open and after Close.
  LSCSI* Drive() { return scsi_.get(); }

 private:
  LCDAudioBurnSettings settings_;
  std::unique_ptr<LSCSI> scsi_;
  LDiscInformation disc_{};
  cdCap caps_{};
  LTrackInformation track_{};
  bool opened_ = false;
};

}  // namespace kelvane
