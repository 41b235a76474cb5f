/*
 * Decodes a whole MP3 byte string into interleaved samples, and compares two 16-bit buffers.
 * DecodeBytes reads fixed-size blocks until the stream position reaches its length, keeping only
 * the frames below the length. It then rounds each pipeline sample to 16 bits with clamping.
 * Compare reduces per-sample differences to RMS, maximum and PSNR.
 */
#include "mp3_test_util.h"

#include <cmath>

namespace kelvane::test {

Decoded DecodeBytes(const std::string& bytes, int block_frames) {
  Decoded d;
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream stream(input);
  if (!stream.Open()) return d;
  d.ok = true;
  d.sample_rate = stream.SampleRate();
  d.channels = stream.Channels();
  std::vector<int32_t> block(static_cast<std::size_t>(block_frames) * d.channels);
  while (stream.GetPosition() < stream.GetLength()) {
    stream.Read(block.data(), block_frames);
    int32_t keep = block_frames;
    // When the last Read leaves the position past the length, the frames beyond it are dropped;
    // e.g. length 10000 and 4096-frame blocks: a position of 12288 after the third read keeps 4096
    // - 2288 = 1808 frames.
    if (stream.GetPosition() > stream.GetLength()) {
      keep -= stream.GetPosition() - stream.GetLength();
    }
    d.raw.insert(d.raw.end(), block.begin(), block.begin() + static_cast<long>(keep) * d.channels);
  }
  d.pcm.reserve(d.raw.size());
  for (int32_t v : d.raw) {
    // Adding 8 before the 4-bit shift rounds to the nearest 16-bit value: 24 becomes 2 and 23
    // becomes 1.
    const int32_t s = (v + 8) >> 4;
    d.pcm.push_back(static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s)));
  }
  return d;
}

Comparison Compare(const int16_t* a, const int16_t* b, std::size_t values) {
  Comparison c;
  c.values = values;
  double sum = 0.0;
  for (std::size_t i = 0; i < values; ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    sum += static_cast<double>(diff) * diff;
    if (diff > c.max_error_lsb) c.max_error_lsb = diff;
  }
  const double mse = values ? sum / static_cast<double>(values) : 0.0;
  c.rms_lsb = std::sqrt(mse);
  // Identical inputs (mse 0) report a fixed 200 dB instead of dividing by zero.
  c.psnr_db = mse > 0 ? 10.0 * std::log10(32767.0 * 32767.0 / mse) : 200.0;
  return c;
}

}  // namespace kelvane::test
