// A source that repeats one second of prepared audio for as long as it is read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane::bench {

class LLoopSource : public LSoundSourceBase {
 public:
  LLoopSource(int rate, int channels) : LSoundSourceBase(rate, channels, kSoundFullScale16) {
    values_.resize(static_cast<size_t>(rate) * channels);
    uint32_t seed = 1;
    for (int i = 0; i < rate; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        seed = seed * 1664525u + 1013904223u;
        const double s =
            0.6 * std::sin(2 * M_PI * 997 * i / rate + ch) + 0.3 * ((seed >> 16) / 65536.0 - 0.5);
        values_[static_cast<size_t>(i) * channels + ch] = static_cast<int32_t>(s * 32767) * 16;
      }
    }
  }
  void Read(int32_t* frames, int count) override {
    // Whole runs at a time, wrapping at the end of the second.
    size_t left = static_cast<size_t>(count) * nChans;
    while (left > 0) {
      const size_t run = std::min(left, values_.size() - offset_);
      std::memcpy(frames, values_.data() + offset_, run * sizeof(int32_t));
      frames += run;
      left -= run;
      offset_ = (offset_ + run) % values_.size();
    }
    position_ += count;
  }
  int32_t GetPosition() override { return position_; }
  int32_t GetLength() override { return 2000000000; }
  // The same values as floats in -1..1, for the reference resamplers.
  std::vector<float> Floats() const {
    std::vector<float> f(values_.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = values_[i] / 524288.0f;
    return f;
  }

 private:
  std::vector<int32_t> values_;
  size_t offset_ = 0;
  int32_t position_ = 0;
};

}  // namespace kelvane::bench
