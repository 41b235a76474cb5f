#include "disc/sector_output.h"

#include <unistd.h>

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

bool LImageFileOutput::WriteZeros(std::size_t bytes) {
  static const uint8_t kZeros[64 * 1024] = {};
  while (bytes > 0) {
    const std::size_t part = std::min(bytes, sizeof kZeros);
    errno = 0;
    if (file_.Write(kZeros, part) != part) return false;
    bytes -= part;
  }
  return true;
}

int LImageFileOutput::CopyFileSectors(LProgressDialog& process, int source_fd,
                                      std::size_t source_bytes, uint32_t count,
                                      uint32_t first_sector, std::size_t& copied) {
  copied = 0;
  if (copy_unsupported_) return kCopyUnsupported;
  if (write_failed_ || !file_.IsValid()) return kProcessFailed;
  const std::size_t bytes = std::size_t{count} * kCDDataBlockBytes;
  source_bytes = std::min(source_bytes, bytes);
  while (copied < source_bytes) {
    const ssize_t done = ::copy_file_range(source_fd, nullptr, file_.Descriptor(), nullptr,
                                           source_bytes - copied, 0);
    if (done > 0) {
      copied += static_cast<std::size_t>(done);
      continue;
    }
    if (done == 0) break;  // the source ended early: zeros follow
    const int error = errno;
    if (error == EINTR) continue;
    if (copied == 0 && (error == ENOSYS || error == EOPNOTSUPP)) {
      copy_unsupported_ = true;  // not on this system or file system: never again
      return kCopyUnsupported;
    }
    // This pair of files cannot (a source on another file system, an output that is not a
    // regular file): the caller reads and writes this chunk itself.
    if (copied == 0 && (error == EXDEV || error == EINVAL || error == EBADF || error == EPERM)) {
      return kCopyUnsupported;
    }
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return WriteFailed(process, error);
    break;  // a read error on the source: zeros follow
  }
  if (!WriteZeros(bytes - copied)) return WriteFailed(process, errno);
  sectors_written_ += count;
  return kProcessSuccess;
}

}  // namespace kelvane
