// Sample-rate conversion: a polyphase windowed-sinc FIR filter (63 taps) in integer
// arithmetic, and the processor that decides how many converters a source needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane {

inline constexpr int kRateTaps = 63;
inline constexpr int kRateMaxPhases = 255;

// The filter of one converter: L phases of 63 taps each, scaled by 65536.
struct LRateFilterDesign {
  int32_t L = 1;  // phases (interpolation factor), 1 to 255
  int32_t M = 1;  // input frames advanced per L output frames
  // Row j (phase j) holds the 63 taps; rows are padded to kRateRowStride values (zeros).
  std::vector<int32_t> coefficients;
  const int32_t* Row(int phase) const { return coefficients.data() + phase * kRateRowStride; }
  static constexpr int kRateRowStride = 64;
};

// Builds the design for input rate R, target rate T. wide_transition lowers the cutoff of a
// downsampling filter (first stage of a two-stage conversion).
LRateFilterDesign DesignRateFilter(int32_t input_rate, int32_t target_rate, bool wide_transition);

// What the fast inner-product kernels need per phase (see lconvertrate.cpp): each centre
// coefficient (taps 31 and 32) is 2 x half + its low bit, the bit kept in the 16-bit table;
// the halves also as 16-bit lanes [31, 0, 32, 0, 31, 0, 32, 0].
struct LRateKernelPhase {
  int32_t half[2];
  int16_t half_lanes[8];
};
struct LRateState;
using LRateKernel = int (*)(LRateState& state, int32_t* out, int count, int block);

// The inner-product kernels this processor can run, best first ("avx2", "sse2", "portable"); all
// give the same values. SelectRateKernel makes converters built afterwards use the named one ("" =
// the best again), for tests and benchmarks; false when it cannot run here.
std::vector<std::string> RateKernelNames();
bool SelectRateKernel(const std::string& name);

// The converter filter: SampleRate is the target, the channel count is the input's (output
// for 1 or 2 channels only), Peak is doubled when the input's is at most 2^20.
class LSRCConvertRate : public LSoundSourceFilter {
 public:
  LSRCConvertRate(LSoundSourcePtr input, int32_t target_rate, bool wide_transition);
  void Read(int32_t* frames, int count) override;
  // Input frame under the window centre, mapped to the output rate (the phase is ignored).
  int32_t GetPosition() override;
  int32_t GetLength() override;
  // Exact: the frames read after Seek(a) are those an unbroken run gives from frame a, up to
  // the rounding of the per-block normalisation.
  void Seek(int32_t position) override;

  const LRateFilterDesign& Design() const { return design_; }
  // The inner-product kernel in use ("exact": 64-bit sums throughout, for more than two
  // channels or a design the 16-bit kernels cannot take).
  const char* KernelName() const { return kernel_name_; }
  // The current input shift n (0 to 15); the output shift is 15 - n.
  int InputShift() const { return shift_in_; }

 private:
  static constexpr int kHistoryFrames = kSoundBlockFrames + kRateTaps;  // 8255
  void Refill();
  int32_t* Frame(int index) { return history_.data() + index * nChans; }

  LRateFilterDesign design_;
  int32_t p_ = 0;      // frame of the history buffer where the 63-tap window starts
  int32_t phase_ = 0;  // accumulated phase, reduced modulo L before each output frame
  std::vector<int32_t> history_;
  // The fast path: the rows as 16-bit taps (64 per phase), repair data per phase, and the
  // normalised block as 16-bit planes, one per channel (1 or 2 channels).
  bool fast_ = false;
  bool block_fits_16_ = false;
  LRateKernel kernel_ = nullptr;
  const char* kernel_name_ = "exact";
  std::vector<int16_t> coefficients16_;
  size_t table16_offset_ = 0;  // the first row, on a 64-byte boundary
  std::vector<LRateKernelPhase> phases_;
  std::vector<int16_t> planes_[2];
  int shift_in_ = 0;      // n: right shift that brings the buffered input into 16 bits
  int shift_out_ = 15;    // s = 15 - n
  int32_t rounding_ = 0;  // (1 << s) >> 1
};

// Builds the converters a source needs to reach target_rate: none (the input itself) when
// the rates agree or the input is in error; two stages when the target is below a quarter of
// the input rate (to twice the target with a wide transition first).
class LSPConvertRate : public LSoundProcessor {
 public:
  explicit LSPConvertRate(int32_t target_rate) : target_rate_(target_rate) {}
  LSoundSourcePtr OpenSource(LSoundSourcePtr input) override;

 private:
  int32_t target_rate_;
};

}  // namespace kelvane
