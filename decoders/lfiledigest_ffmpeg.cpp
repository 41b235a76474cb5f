/*
 * Hashes a file with libavutil's SHA-256, reading it in 64 KiB pieces, and spells the 32-byte
 * digest as 64 hex digits.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "decoders/lfiledigest.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace kelvane {

std::string FileSha256Hex(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<AVSHA, void (*)(void*)> sha(av_sha_alloc(), &av_free);
  // A failed allocation or init leaves this false, so nothing is read and the result is empty.
  bool read_whole = sha && av_sha_init(sha.get(), 256) == 0;
  uint8_t buffer[65536];
  while (read_whole) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_whole = false;
    // Zero marks the end of the file.
    if (got <= 0) break;
    av_sha_update(sha.get(), buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!read_whole) return {};
  uint8_t digest[32];
  av_sha_final(sha.get(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // High nibble first: 0x3c gives "3c".
  for (const uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

}  // namespace kelvane
