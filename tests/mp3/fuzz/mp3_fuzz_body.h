// The body of the MP3 fuzz target, shared by the libFuzzer entry point and the regression
// test that replays the committed corpus.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/mp3/mp3_stream.h"

namespace kelvane {

// Opens the bytes as an MP3 stream, reads a bounded amount, seeks to a place chosen by the
// input and reads again. Any crash, sanitizer report or out-of-bounds read is a fault.
inline int FuzzMP3Stream(const uint8_t* data, std::size_t size) {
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

}  // namespace kelvane
