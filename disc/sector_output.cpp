#include "disc/sector_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/tplprintf.h"
#include "disc/lcdfile.h"

namespace kelvane {

int LImageFileOutput::Open(LProgressDialog& process) {
  sectors_written_ = 0;
  write_failed_ = false;
  if (!file_.Open(path_, LFile::Mode::kWrite)) {
    std::string text;
    tplprintf(text, "Cannot open the ISO file to write \"%s\".", path_);
    process.ShowError(text);
    return kProcessFailed;
  }
  return kProcessSuccess;
}

int LImageFileOutput::WriteSectors(LProgressDialog& process, const uint8_t* data, uint32_t count,
                                   uint32_t first_sector) {
  if (write_failed_ || !file_.IsValid()) return kProcessFailed;
  const std::size_t bytes = std::size_t{count} * kCDDataBlockBytes;
  errno = 0;
  if (file_.Write(data, bytes) != bytes) return WriteFailed(process, errno);
  sectors_written_ += count;
  return kProcessSuccess;
}

int LImageFileOutput::WriteFailed(LProgressDialog& process, int error) {
  // A full disk must not give an image that looks complete: stop with a message.
  write_failed_ = true;
  std::string text;
  tplprintf(text, "Cannot write the ISO file \"%s\" (%s).", path_,
            error ? std::strerror(error) : "short write");
  process.ShowError(text);
  return kProcessFailed;
}

}  // namespace kelvane
