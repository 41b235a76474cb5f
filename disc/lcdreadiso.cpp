#include "disc/lcdreadiso.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/cd_format.h"
#include "core/lfile.h"
#include "core/tplprintf.h"
#include "device/lscsi.h"
#include "device/mmc_procedures.h"
#include "disc/drive_output.h"

namespace kelvane {

namespace {

constexpr double kProgressStart = 0.05;
constexpr double kProgressShare = 0.9;
// A drive that has just closed its tray may need a few seconds before it reads the disc.
constexpr uint32_t kDiscReadyWaitMs = 5000;

// The image file being written: deleted unless the copy is kept.
class LImageFileGuard {
 public:
  explicit LImageFileGuard(std::string path) : path_(std::move(path)) {}
  ~LImageFileGuard() {
    file.Close();
    if (!keep_) ::unlink(path_.c_str());
  }
  LImageFileGuard(const LImageFileGuard&) = delete;
  LImageFileGuard& operator=(const LImageFileGuard&) = delete;
  void Keep() { keep_ = true; }

  LFile file;

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace

bool LCDReadISO::RunStep() {
  sectors_saved_ = 0;
  last_sector_ = 0;
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LCDReadISO& process) {
  const LCDImageParams& params = process.Params();
  const uint8_t drive = params.settings.drive;
  process.SetStatus("Saving ISO Image", 0);
  LCDEject(drive, LTrayMove::kLoad);

  LSCSI scsi;
  if (!scsi.OpenCDROMDrive(drive)) {
    process.ShowError("The CD drive you have selected cannot be opened.");
    return kProcessFailed;
  }

  LDiscInformation disc{};
  int code = ProcessSCSIGetDiskInformation(process, scsi, disc);
  if (code == kProcessFailed) {
    // The tray may just have closed: give the drive the time to spin the disc up.
    ProcessSCSIWaitUnitReady(process, scsi, kDiscReadyWaitMs);
    code = ProcessSCSIGetDiskInformation(process, scsi, disc);
  }
  if (code == kProcessCancelled) return kProcessCancelled;
  if (code == kProcessFailed) {
    LCDEject(drive, LTrayMove::kEject);
    process.ShowError("There is no CD in the CD-ROM drive. Please insert a CD and try again.");
    return kProcessFailed;
  }

  uint32_t last_sector = 0;
  code = ProcessSCSIReadUsedCapacity(process, scsi, last_sector);
  if (code == kProcessCancelled) return kProcessCancelled;
  if (code != kProcessSuccess) {
    // A blank disc has no capacity to read: there is nothing to copy.
    process.ShowError("The CD in the drive is not a data CD. Cannot create an ISO image.");
    return code;
  }

  LImageFileGuard image(params.image_file);
  if (!image.file.Open(params.image_file, LFile::Mode::kWrite)) {
    std::string text;
    tplprintf(text, "Unable to open the write file \"%s\".", params.image_file);
    process.ShowError(text);
    return kProcessFailed;
  }

  LAlignedBuffer buffer = AllocateAlignedBuffer(std::size_t{kCDBlocksPerWrite} * kCDDataBlockBytes);
  if (!buffer) {
    process.ShowError("Cannot create the ISO image: there is not enough memory.");
    return kProcessFailed;
  }

  double progress = kProgressStart;
  const uint32_t blocks = last_sector / kCDBlocksPerWrite;
  const double step = blocks > 0 ? kProgressShare / blocks : 0.0;
  process.SetProgress(progress);

  // The loop reads past the last sector until the drive refuses, then finishes sector by
  // sector, so every readable sector from 0 is saved.
  uint64_t saved = 0;
  uint32_t block = kCDBlocksPerWrite;
  int read_failures = 0;
  bool cancelled = false;
  for (;;) {
    if (process.PumpMessages()) {
      cancelled = true;
      break;
    }
    if (saved + block > uint64_t{UINT32_MAX} + 1) break;  // past the largest address
    code = ProcessSCSIReadSectors(process, scsi, buffer.get(), static_cast<uint8_t>(block),
                                  static_cast<uint32_t>(saved));
    if (code == kProcessCancelled) {
      cancelled = true;
      break;
    }
    if (code != kProcessSuccess) {
      if (++read_failures >= 2) break;
      block = 1;
      continue;
    }
    const std::size_t bytes = std::size_t{block} * kCDDataBlockBytes;
    errno = 0;
    if (image.file.Write(buffer.get(), bytes) != bytes) {
      // A full disk must not leave an image that looks complete.
      const int error = errno;
      std::string text;
      tplprintf(text, "Cannot write the ISO file \"%s\" (%s).", params.image_file,
                error ? std::strerror(error) : "short write");
      process.ShowError(text);
      process.NoteCopy(saved, last_sector);
      return kProcessFailed;
    }
    saved += block;
    if (process.PumpMessages()) {
      cancelled = true;
      break;
    }
    process.SetProgress(std::min(progress, 1.0));
    progress += step;
  }
  process.NoteCopy(saved, last_sector);

  // A cancelled copy is incomplete: its image is deleted like a failed one.
  if (cancelled) return kProcessCancelled;
  if (saved == 0 || saved + 1 < last_sector) {
    if (saved == 0) {
      process.ShowError("The CD in the drive is not a data CD. Cannot create an ISO image.");
    } else {
      std::string text;
      tplprintf(text,
                "The CD could not be read beyond sector %d of %d. The ISO image was not created.",
                static_cast<int>(saved), static_cast<int>(last_sector));
      process.ShowError(text);
    }
    return StepOutcome(process, kProcessFailed);
  }
  image.file.Close();
  image.Keep();
  process.SetProgress(1.0);
  return kProcessSuccess;
}

}  // namespace kelvane
