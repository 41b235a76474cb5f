// The SHA-256 digest of a file, as 64 lower-case hexadecimal digits. libavutil stands behind
// it (lfiledigest_ffmpeg.cpp).
#pragma once

#include <string>

namespace kelvane {

// The digest of the whole file; empty when it cannot be read to its end.
std::string FileSha256Hex(const std::string& path);

}  // namespace kelvane
