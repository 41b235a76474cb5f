// LCDReadISO: copies the data disc in a drive, sector by sector from sector 0, into an ISO
// image file ("Create ISO Image"), without looking at its file system.
#pragma once

#include <cstdint>
#include <string>

#include "core/lprogress.h"
#include "device/lcdaudioburnsettings.h"

namespace kelvane {

// The parameters of both image processes: the burn settings record (the copy uses only its
// drive index; writing an image uses the drive check's fields too) and the image file.
struct LCDImageParams {
  LCDAudioBurnSettings settings;
  std::string image_file;
};

class LCDReadISO : public LProgressDialog {
 public:
  explicit LCDReadISO(LCDImageParams params, std::string title = "Create ISO Image")
      : LProgressDialog(std::move(title)), params_(std::move(params)) {}

  bool RunStep() override;
  int Result() const { return result_; }
  const LCDImageParams& Params() const { return params_; }
  // Sectors saved in the last run (also when the copy failed and the file was deleted).
  uint64_t SectorsSaved() const { return sectors_saved_; }
  // The last sector number the drive reported in the last run (READ CAPACITY).
  uint32_t LastSectorReported() const { return last_sector_; }
  void NoteCopy(uint64_t saved, uint32_t last) {
    sectors_saved_ = saved;
    last_sector_ = last;
  }

 private:
  LCDImageParams params_;
  int result_ = kProcessFailed;
  uint64_t sectors_saved_ = 0;
  uint32_t last_sector_ = 0;
};

// Saves the disc to the image file. Reads 27 sectors at a time; the first read error switches
// to single sectors at the same place, the second ends the copy, so the image holds every
// sector readable from 0. A copy that ends short of the reported last sector N by two or more
// sectors (fewer than N - 1 saved), or saves nothing, failed: the image is deleted.
// 0 success, 1 cancelled (the image deleted), 2 or a drive step's code failed (a message shown).
int Process(LCDReadISO& process);

}  // namespace kelvane
