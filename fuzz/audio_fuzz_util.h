// Shared by the audio reader fuzz targets: the input as a file, and the read contract checked
// on whatever source a reader makes of it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane::fuzz {

// The bytes as an anonymous in-memory file, reachable by a path while the object lives.
class LMemoryFile {
 public:
  LMemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd_ < 0) __builtin_trap();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) __builtin_trap();
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~LMemoryFile() { close(fd_); }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Reads count frames at position and checks the contract: the position advances by count,
// frames before 0 and from the length on are zeros, and (when check_peak) no value lies
// beyond the source's Peak.
inline void CheckRead(LSoundSourceBase& source, int32_t position, int count, bool check_peak) {
  const int channels = source.GetChannels();
  std::vector<int32_t> frames(static_cast<size_t>(count) * channels, 0x5A5A5A5A);
  source.Seek(position);
  source.Read(frames.data(), count);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(position) + count, INT32_MAX);
  // (The null source of a failed open stays at position 0.)
  if (!source.IsError() && source.GetPosition() != end) __builtin_trap();
  const int64_t length = source.IsError() ? 0 : source.GetLength();
  for (int i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(position) + i;
    for (int ch = 0; ch < channels; ++ch) {
      const int32_t v = frames[static_cast<size_t>(i) * channels + ch];
      if ((at < 0 || at >= length) && v != 0) __builtin_trap();
      // Peak is the positive full scale: PCM's most negative value lies one 16-bit step below.
      if (check_peak && (v > source.GetPeak() || v < -source.GetPeak() - 16)) __builtin_trap();
    }
  }
}

// A run of reads and seeks over the whole range a caller may use.
inline void ExerciseSource(LSoundSourceBase& source, bool check_peak) {
  if (source.GetChannels() < 1) __builtin_trap();
  const int32_t length = source.IsError() ? 0 : source.GetLength();
  if (length < 0) __builtin_trap();
  if (source.IsError() && source.GetLength() != 0) __builtin_trap();
  // Straight from the start, as the burn process reads.
  CheckRead(source, 0, 1000, check_peak);
  CheckRead(source, -31, 63, check_peak);  // as the rate converter seeks
  CheckRead(source, length / 2, 777, check_peak);
  CheckRead(source, length > 5 ? length - 5 : 0, 20, check_peak);
  CheckRead(source, static_cast<int32_t>(std::min<int64_t>(int64_t{length} + 10, INT32_MAX)), 5,
            check_peak);
  CheckRead(source, INT32_MAX - 3, 8, check_peak);
  CheckRead(source, INT32_MIN, 2, check_peak);
}

}  // namespace kelvane::fuzz
