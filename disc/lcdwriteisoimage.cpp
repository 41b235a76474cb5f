#include "disc/lcdwriteisoimage.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "core/cd_format.h"
#include "core/lfile.h"
#include "core/tplprintf.h"
#include "device/drive_check.h"
#include "device/lscsi.h"
#include "device/mmc_procedures.h"
#include "disc/drive_output.h"

namespace kelvane {

namespace {

constexpr double kProgressStart = 0.05;
constexpr double kProgressShare = 0.9;
constexpr std::size_t kChunkBytes = std::size_t{kCDBlocksPerWrite} * kCDDataBlockBytes;

}  // namespace

bool LCDWriteISOImage::RunStep() {
  sectors_written_ = 0;
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LCDWriteISOImage& process) {
  const LCDImageParams& params = process.Params();
  LCDAudioBurnSettings settings = params.settings;
  process.SetStatus("Writing an ISO Image", 0);

  // The image is opened before the drive check, which may blank a CD-RW: a disc is never
  // erased for an image that cannot be written.
  LFile image;
  if (!image.Open(params.image_file, LFile::Mode::kRead)) {
    std::string text;
    tplprintf(text, "Cannot open the file \"%s\".", params.image_file);
    process.ShowError(text);
    return kProcessFailed;
  }
  const uint64_t image_bytes = image.GetFileSizeBytes();
  if (image_bytes == 0) {
    std::string text;
    tplprintf(text, "The ISO image \"%s\" is empty. There is nothing to write to the CD.",
              params.image_file);
    process.ShowError(text);
    return kProcessFailed;
  }
  ::posix_fadvise(image.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

  LSCSI scsi;
  LDiscInformation disc{};
  cdCap caps{};
  int code = ProcessCheckDriveAndDisk(process, scsi, settings, disc, caps);
  if (code != kProcessSuccess) return code;
  code = ProcessSCSISetWriteMode(process, scsi, MakeDataWriteParameters());
  if (code != kProcessSuccess) return code;

  LAlignedBuffer buffer = AllocateAlignedBuffer(kChunkBytes);
  if (!buffer) {
    process.ShowError("Write to CD FAILED");
    return kProcessFailed;
  }

  double progress = kProgressStart;
  const uint64_t blocks = image_bytes / kChunkBytes;
  const double step = blocks > 0 ? kProgressShare / static_cast<double>(blocks) : 0.0;
  process.SetProgress(progress);
  process.SetStatus("Writing data", 1);

  uint64_t sector = 0;
  uint64_t bytes_read = 0;
  for (;;) {
    if (process.PumpMessages()) return kProcessCancelled;
    const std::size_t got = image.Read(buffer.get(), kChunkBytes);
    if (got == 0) break;
    bytes_read += got;
    // The last sector of an image that does not end on a sector boundary is filled with
    // zeros, never with the previous block's bytes.
    const uint32_t count = static_cast<uint32_t>((got + kCDDataBlockBytes - 1) / kCDDataBlockBytes);
    std::memset(buffer.get() + got, 0, std::size_t{count} * kCDDataBlockBytes - got);
    if (sector + count > UINT32_MAX) {
      process.ShowError("Write to CD FAILED");
      return kProcessFailed;
    }
    code = ProcessSCSIWriteSectors(process, scsi, buffer.get(), static_cast<uint8_t>(count),
                                   static_cast<uint32_t>(sector), kCDDataBlockBytes);
    if (code != kProcessSuccess) {
      if (code == kProcessFailed) process.ShowError("Write to CD FAILED");
      return code;
    }
    sector += count;
    process.NoteWritten(sector);
    process.SetProgress(std::min(progress, 1.0));
    progress += step;
  }
  // A read error ends the reads early: the disc would hold a cut image.
  if (bytes_read != image_bytes) {
    std::string text;
    tplprintf(text, "Cannot read the file \"%s\".", params.image_file);
    process.ShowError(text);
    return kProcessFailed;
  }

  code = ProcessSCSISynchronizeCache(process, scsi);
  if (code != kProcessSuccess) return code;
  process.SetStatus("Writing Lead-in/Lead-out", 1);
  code = ProcessSCSICloseTrackSession(process, scsi);
  if (code != kProcessSuccess) return code;
  ProcessSCSISynchronizeCache(process, scsi);
  process.SetProgress(1.0);
  LCDEject(settings.drive, LTrayMove::kEject);
  return kProcessSuccess;
}

}  // namespace kelvane
