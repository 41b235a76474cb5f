// LCDWriteISOImage: records an ISO image file onto a blank disc as one track-at-once Mode 1
// data track ("Write ISO Image"), closes the session and ejects the disc.
#pragma once

#include <cstdint>
#include <string>

#include "core/lprogress.h"
#include "disc/lcdreadiso.h"

namespace kelvane {

class LCDWriteISOImage : public LProgressDialog {
 public:
  explicit LCDWriteISOImage(LCDImageParams params, std::string title = "Write ISO Image")
      : LProgressDialog(std::move(title)), params_(std::move(params)) {}

  bool RunStep() override;
  int Result() const { return result_; }
  const LCDImageParams& Params() const { return params_; }
  // Sectors sent to the drive in the last run.
  uint64_t SectorsWritten() const { return sectors_written_; }
  void NoteWritten(uint64_t sectors) { sectors_written_ = sectors; }

 private:
  LCDImageParams params_;
  int result_ = kProcessFailed;
  uint64_t sectors_written_ = 0;
};

// Writes the image file from LBA 0 in writes of 27 sectors; the last, partial sector of an
// image whose size is not a multiple of 2048 is filled with zeros. The file is opened (and
// refused when missing or empty) before the drive is touched, so no disc is blanked for an
// image that cannot be written. No capacity check: a disc too small fails in a write.
// 0 success, 1 cancelled, 2 or a drive step's code failed (a message shown where the drive
// check or the write step gives one).
int Process(LCDWriteISOImage& process);

}  // namespace kelvane
