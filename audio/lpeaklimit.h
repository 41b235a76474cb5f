// The peak limiter: scales the signal down smoothly wherever it would exceed a limit, with
// three blocks (about 86 ms) of look-ahead, so that a later conversion to 16 bits never wraps.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane {

// Gains carry 24 fractional bits; this is unity.
inline constexpr int32_t kLimitUnityGain = 16777216;
// The largest limit that keeps limit * 512 inside 32 bits.
inline constexpr int32_t kLimitMaxPeak = 4194303;

// Frames per analysis block at a rate: rate / 35, between 20 and 8192.
int32_t PeakLimitBlockFrames(int32_t sample_rate);
// Gain of a block whose largest absolute value is peak: unity when peak <= limit.
int32_t PeakLimitGain(int32_t peak, int32_t limit);

class LSRCPeakLimit : public LSoundSourceFilter {
 public:
  LSRCPeakLimit(LSoundSourcePtr input, int32_t limit);
  // Any count.
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override;
  void Seek(int32_t position) override;

  int32_t BlockFrames() const { return block_; }

 private:
  void Restart();
  void ReadBlock(std::vector<int32_t>& block);
  int32_t BlockGain(const std::vector<int32_t>& block) const;
  void ComputeRamp();

  int32_t block_;
  int32_t pos_;  // frame inside the current block; 3 x block forces a Restart
  std::vector<int32_t> a_, b_, c_;
  int32_t gain_prev_ = kLimitUnityGain;
  int32_t gain_cur_ = kLimitUnityGain;
  int32_t gain_next_ = kLimitUnityGain;
  int32_t gain_after_ = kLimitUnityGain;
  int32_t g_ = kLimitUnityGain;
  int32_t dg_ = 0;
};

// Builds a limiter when the limit is below the input's Peak; otherwise returns the input.
class LSPPeakLimit : public LSoundProcessor {
 public:
  explicit LSPPeakLimit(int32_t limit) : limit_(limit) {}
  LSoundSourcePtr OpenSource(LSoundSourcePtr input) override;

 private:
  int32_t limit_;
};

}  // namespace kelvane
