#include "audio/lpeaklimit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvane {

namespace {

// 32-bit product with wrap-around.
inline int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// x * G / 2^24 in 32-bit arithmetic, without the low-by-low term.
inline int32_t ApplyGain(int32_t x, int32_t g) {
  const int32_t xh = x >> 12, xl = x & 4095, gh = g >> 12, gl = g & 4095;
  return static_cast<int32_t>(static_cast<uint32_t>(Mul32(xh, gh)) +
                              static_cast<uint32_t>(Mul32(gh, xl) >> 12) +
                              static_cast<uint32_t>(Mul32(xh, gl) >> 12));
}

}  // namespace

int32_t PeakLimitBlockFrames(int32_t sample_rate) {
  return std::clamp(sample_rate / 35, 20, kSoundBlockFrames);
}

int32_t PeakLimitGain(int32_t peak, int32_t limit) {
  if (peak <= limit) return kLimitUnityGain;
  const int64_t divisor = (int64_t{peak} + 64) >> 6;
  return static_cast<int32_t>(((int64_t{limit} * 512) / divisor) << 9);
}

LSRCPeakLimit::LSRCPeakLimit(LSoundSourcePtr input, int32_t limit)
    : LSoundSourceFilter(std::move(input)) {
  // A negative limit would give negative gains (an inverted signal); 0 is the lowest.
  Peak = std::clamp(limit, 0, kLimitMaxPeak);
  block_ = PeakLimitBlockFrames(SampleRate);
  pos_ = 3 * block_;
  const size_t values = static_cast<size_t>(block_) * nChans;
  a_.assign(values, 0);
  b_.assign(values, 0);
  c_.assign(values, 0);
}

void LSRCPeakLimit::ReadBlock(std::vector<int32_t>& block) {
  input_->Read(block.data(), block_);
}

int32_t LSRCPeakLimit::BlockGain(const std::vector<int32_t>& block) const {
  int64_t peak = 0;
  for (const int32_t v : block) peak = std::max<int64_t>(peak, std::abs(int64_t{v}));
  return PeakLimitGain(static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX)), Peak);
}

void LSRCPeakLimit::ComputeRamp() {
  const int32_t t1 = std::min(gain_cur_, gain_next_) - g_;
  const int32_t t2 = ((gain_prev_ + gain_cur_ + gain_next_ + gain_after_) >> 2) - g_;
  const int32_t t = std::min(t1, t2);
  dg_ = t / block_;
  g_ += t % block_;  // after block steps of dg_, G has moved by exactly t
  pos_ = 0;
}

void LSRCPeakLimit::Restart() {
  ReadBlock(a_);
  gain_prev_ = gain_cur_ = BlockGain(a_);
  ReadBlock(b_);
  gain_next_ = BlockGain(b_);
  ReadBlock(c_);
  gain_after_ = BlockGain(c_);
  g_ = gain_cur_;
  ComputeRamp();
}

void LSRCPeakLimit::Read(int32_t* frames, int count) {
  while (count > 0) {
    if (pos_ >= block_) {
      if (pos_ < 3 * block_) {
        std::swap(a_, b_);  // A <- B, B <- C, C <- the old A's storage
        std::swap(b_, c_);
        gain_prev_ = gain_cur_;
        gain_cur_ = gain_next_;
        gain_next_ = gain_after_;
        ReadBlock(c_);
        gain_after_ = BlockGain(c_);
        ComputeRamp();
      } else {
        Restart();
      }
    }
    const int run = std::min(block_ - pos_, count);
    const int32_t* in = a_.data() + static_cast<size_t>(pos_) * nChans;
    if (g_ >= kLimitUnityGain && dg_ == 0) {
      std::memcpy(frames, in, sizeof(int32_t) * static_cast<size_t>(run) * nChans);
    } else {
      for (int i = 0; i < run; ++i) {
        for (int ch = 0; ch < nChans; ++ch) {
          frames[i * nChans + ch] = ApplyGain(in[i * nChans + ch], g_);
        }
        g_ += dg_;
      }
    }
    pos_ += run;
    frames += static_cast<size_t>(run) * nChans;
    count -= run;
  }
}

int32_t LSRCPeakLimit::GetPosition() {
  return input_->GetPosition() + pos_ - 3 * block_;
}

void LSRCPeakLimit::Seek(int32_t position) {
  input_->Seek(position);
  Restart();
}

LSoundSourcePtr LSPPeakLimit::OpenSource(LSoundSourcePtr input) {
  if (limit_ < input->GetPeak()) return MakeSoundSource<LSRCPeakLimit>(input, limit_);
  return input;
}

}  // namespace kelvane
