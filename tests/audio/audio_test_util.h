// Helpers of the audio tests: an in-memory source, reading frames and making sines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "tests/common/test_util.h"

namespace kelvane::test {

// A source over interleaved values in memory, following the read contract exactly.
class LVectorSource : public LSoundSourceBase {
 public:
  LVectorSource(std::vector<int32_t> values, int channels, int sample_rate,
                int32_t peak = kSoundFullScale16)
      : LSoundSourceBase(sample_rate, channels, peak), values_(std::move(values)) {}
  void Read(int32_t* frames, int count) override {
    for (int i = 0; i < count; ++i, ++position_) {
      for (int ch = 0; ch < nChans; ++ch) {
        frames[i * nChans + ch] =
            position_ >= 0 && position_ < GetLength() ? values_[position_ * nChans + ch] : 0;
      }
    }
  }
  int32_t GetPosition() override { return static_cast<int32_t>(position_); }
  int32_t GetLength() override { return static_cast<int32_t>(values_.size() / nChans); }
  void Seek(int32_t position) override { position_ = position; }
  int reads = 0;

 private:
  std::vector<int32_t> values_;
  int64_t position_ = 0;
};

// Reads count frames from the source.
std::vector<int32_t> ReadFrames(LSoundSourceBase& source, int count);

// A sine of amplitude (pipeline units) and frequency, channels identical or with the second
// channel at half the amplitude.
std::vector<int32_t> Sine(int frames, int channels, double rate, double frequency, double amplitude,
                          double phase = 0);

}  // namespace kelvane::test
