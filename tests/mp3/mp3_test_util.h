// Helpers shared by the MP3 tests: whole-stream decoding and PCM comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/mp3/mp3_stream.h"
#include "tests/common/test_util.h"

namespace kelvane::test {

struct Decoded {
  bool ok = false;
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> pcm;  // interleaved, (x + 8) >> 4 of the pipeline samples
  std::vector<int32_t> raw;  // pipeline samples
};

// Decodes every frame of the bytes through MP3Stream, reading until the position reaches the
// length (which may change while reading).
Decoded DecodeBytes(const std::string& bytes, int block_frames = 4096);

struct Comparison {
  std::size_t values = 0;
  double rms_lsb = 0.0;
  int max_error_lsb = 0;
  double psnr_db = 0.0;
};

// Compares the first values of a and b (from their start offsets).
Comparison Compare(const int16_t* a, const int16_t* b, std::size_t values);

}  // namespace kelvane::test
