// The MP3 stream and Layer III decoder must survive any bytes: open, read a bounded amount in
// blocks of an input-chosen size, seek to an input-chosen place (possibly negative or past the
// end) and read again. Any crash, sanitizer report or read outside a buffer is a fault.
// fuzz-libs: kelvane_core kelvane_audio
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/mp3/mp3_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  MP3MemoryInput input(data, size);
  MP3Stream stream(input);
  if (!stream.Open()) return 0;
  const int channels = stream.Channels();
  std::vector<int32_t> block(static_cast<std::size_t>(1500) * channels);
  const int block_frames = 1 + static_cast<int>(size % 1499);
  // At most about 20 frames of output per input keeps each run short.
  for (int total = 0; total < 25000 && stream.GetPosition() < stream.GetLength();
       total += block_frames) {
    stream.Read(block.data(), block_frames);
  }
  const int32_t length = stream.GetLength();
  const int32_t target =
      size > 8 ? static_cast<int32_t>((data[size / 2] * 257u) % 20000) - 100 : length / 2;
  stream.Seek(target);
  stream.Read(block.data(), std::min(block_frames, 1500));
  stream.Seek(length + 5);
  stream.Read(block.data(), 10);
  return 0;
}
