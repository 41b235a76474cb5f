#include "audio/lconvertrate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace kelvane {

namespace {

constexpr int kBlock = kSoundBlockFrames;             // frames read per refill
constexpr int kHistory = kBlock + kRateTaps;          // frames held: 8192 new + 63 carried over
constexpr int32_t kInitialWindowStart = kBlock + 32;  // 8224: the first read refills at once

// Modified Bessel function of order 0: its power series cut after seven terms.
long double BesselI0(long double x) {
  const long double q = x * x / 4;
  long double term = 1, sum = 1;
  for (int k = 1; k <= 6; ++k) {
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
  }
  return sum;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Input frame a mapped to the output rate: (a / M) * L + ((a mod M) * L) / M.
int32_t InputToOutputFrame(int64_t a, int32_t L, int32_t M) {
  return ClampToInt32((a / M) * L + ((a % M) * L) / M);
}

}  // namespace

LRateFilterDesign DesignRateFilter(int32_t input_rate, int32_t target_rate, bool wide_transition) {
  LRateFilterDesign design;
  if (input_rate <= 0) input_rate = 44100;
  if (target_rate <= 0) target_rate = 44100;
  const long double ratio = static_cast<long double>(input_rate) / target_rate;

  // The smallest phase count whose fraction is within 0.001 of the ratio, else the closest.
  long double best = ratio;
  for (int i = 1; i <= kRateMaxPhases; ++i) {
    const auto rounded = static_cast<uint16_t>(static_cast<uint64_t>(ratio * i + 0.5L));
    const long double error = std::fabs(ratio - static_cast<long double>(rounded) / i);
    if (error < best) {
      design.L = i;
      if (error < 0.001L) break;
      best = error;
    }
  }
  design.M = static_cast<int32_t>(ratio * design.L + 0.5L);
  if (design.M < 1) design.M = 1;

  // Cutoff relative to the input's Nyquist frequency, and the Kaiser window's beta.
  long double cutoff, beta;
  if (input_rate < target_rate) {
    cutoff = 0.975L;
    beta = 2.12L;
  } else {
    const long double fraction = static_cast<long double>(target_rate) / input_rate;
    cutoff = fraction - (wide_transition ? 0.09375L : 0.046875L);
    // Below about a twentieth of the input rate the fixed transition would push the cutoff
    // to zero or below (a filter that passes nothing or inverts); keep half the band then.
    if (cutoff < fraction / 2) cutoff = fraction / 2;
    beta = 4.538L;
  }

  const long double pi = 3.141592653589793238462643383279502884L;
  const long double scale = cutoff * 65536 / BesselI0(beta);
  constexpr long double kRadius = kRateTaps / 2 + 1;  // 32
  design.coefficients.assign(static_cast<size_t>(design.L) * LRateFilterDesign::kRateRowStride, 0);
  for (int j = 0; j < design.L; ++j) {
    int32_t* row = design.coefficients.data() + j * LRateFilterDesign::kRateRowStride;
    for (int k = 0; k < kRateTaps; ++k) {
      const long double x = k - 31 - static_cast<long double>(j) / design.L;
      if (x == 0) {
        row[k] = static_cast<int32_t>(cutoff * 65536 + 0.5L);
        continue;
      }
      const long double gx = cutoff * pi * x;
      const long double c =
          scale * std::sin(gx) / gx * BesselI0(beta * std::sqrt(1 - x * x / (kRadius * kRadius)));
      row[k] = static_cast<int32_t>(c >= 0 ? c + 0.5L : c - 0.5L);
    }
  }
  return design;
}

// ---- the inner product ----
//
// For each output frame and channel: A = sum over taps 0..31 of coef x sample, B = the same
// over taps 32..62, both 32-bit with wrap-around, y = ((A >> 1) + (B >> 1) + r) >> s. The sums
// are taken in unsigned 32-bit arithmetic, whose wrap-around is the same in any order of
// addition, so the vector code below gives exactly the values of a plain tap-by-tap loop.
// Rows are padded with a zero 64th tap so that A and B are each 32 taps (one extra history
// frame is read and multiplied by 0).

namespace {

// The 32-byte vectors below live only inside the always-inlined kernels; the warning about
// passing them by value without AVX (an ABI note for calls between objects) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef uint32_t u32x8 __attribute__((vector_size(32)));

struct LRateState {
  const int32_t* history;
  const uint32_t* coefficients;  // per phase: 64 taps (mono) or 128 (stereo, each tap twice)
  int32_t p;
  int32_t phase;
  int32_t L;
  int32_t M;
  int s;
  uint32_t r;
};

inline __attribute__((always_inline)) u32x8 Load8(const void* p) {
  u32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline __attribute__((always_inline)) int32_t Finish(uint32_t a, uint32_t b, uint32_t r, int s) {
  const uint32_t sum = static_cast<uint32_t>(static_cast<int32_t>(a) >> 1) +
                       static_cast<uint32_t>(static_cast<int32_t>(b) >> 1) + r;
  return static_cast<int32_t>(sum) >> s;
}

// Advances the window by the whole part of the phase. False when the window has left the
// buffered block and a refill is due.
inline __attribute__((always_inline)) bool Advance(LRateState& st) {
  if (st.phase >= st.L) {
    if (st.phase < 2 * st.L) {
      st.p += 1;
      st.phase -= st.L;
    } else {
      st.p += st.phase / st.L;
      st.phase %= st.L;
    }
  }
  return st.p < kBlock;
}

// Produces up to count mono frames; returns how many were made before a refill is due.
__attribute__((target_clones("avx2", "default"))) int RunMono(LRateState& st, int32_t* out,
                                                              int count) {
  int i = 0;
  for (; i < count; ++i) {
    if (!Advance(st)) break;
    const uint32_t* c = st.coefficients + st.phase * 64;
    const int32_t* x = st.history + st.p;
    u32x8 a = Load8(c) * Load8(x);
    u32x8 b = Load8(c + 32) * Load8(x + 32);
    for (int v = 8; v < 32; v += 8) {
      a += Load8(c + v) * Load8(x + v);
      b += Load8(c + 32 + v) * Load8(x + 32 + v);
    }
    const uint32_t sa = a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7];
    const uint32_t sb = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + b[7];
    out[i] = Finish(sa, sb, st.r, st.s);
    st.phase += st.M;
  }
  return i;
}

// Produces up to count stereo frames (interleaved history and output).
__attribute__((target_clones("avx2", "default"))) int RunStereo(LRateState& st, int32_t* out,
                                                                int count) {
  int i = 0;
  for (; i < count; ++i) {
    if (!Advance(st)) break;
    const uint32_t* c = st.coefficients + st.phase * 128;
    const int32_t* x = st.history + 2 * st.p;
    u32x8 a = Load8(c) * Load8(x);
    u32x8 b = Load8(c + 64) * Load8(x + 64);
    for (int v = 8; v < 64; v += 8) {
      a += Load8(c + v) * Load8(x + v);
      b += Load8(c + 64 + v) * Load8(x + 64 + v);
    }
    // Even lanes carry the left channel, odd lanes the right.
    out[2 * i] = Finish(a[0] + a[2] + a[4] + a[6], b[0] + b[2] + b[4] + b[6], st.r, st.s);
    out[2 * i + 1] = Finish(a[1] + a[3] + a[5] + a[7], b[1] + b[3] + b[5] + b[7], st.r, st.s);
    st.phase += st.M;
  }
  return i;
}

// Any channel count, tap by tap.
int RunGeneric(LRateState& st, const int32_t* rows, int channels, int32_t* out, int count) {
  int i = 0;
  for (; i < count; ++i) {
    if (!Advance(st)) break;
    const int32_t* c = rows + st.phase * LRateFilterDesign::kRateRowStride;
    for (int ch = 0; ch < channels; ++ch) {
      const int32_t* x = st.history + st.p * channels + ch;
      uint32_t a = 0, b = 0;
      for (int k = 0; k < 32; ++k) {
        a += static_cast<uint32_t>(c[k]) * static_cast<uint32_t>(x[k * channels]);
      }
      for (int k = 32; k < kRateTaps; ++k) {
        b += static_cast<uint32_t>(c[k]) * static_cast<uint32_t>(x[k * channels]);
      }
      out[i * channels + ch] = Finish(a, b, st.r, st.s);
    }
    st.phase += st.M;
  }
  return i;
}

}  // namespace

LSRCConvertRate::LSRCConvertRate(LSoundSourcePtr input, int32_t target_rate, bool wide_transition)
    : LSoundSourceFilter(std::move(input)),
      design_(DesignRateFilter(input_->GetSampleRate(), target_rate, wide_transition)) {
  SetSampleRate(target_rate);
  if (input_->GetPeak() <= 1048576) Peak = input_->GetPeak() * 2;
  p_ = kInitialWindowStart;
  phase_ = 0;
  shift_in_ = 0;
  shift_out_ = 15;
  rounding_ = (1 << shift_out_) >> 1;
  // The zeros at the end become the silent lead-in before the first input frame.
  history_.assign(static_cast<size_t>(kHistory) * nChans, 0);
  const int width = nChans <= 2 ? nChans : 1;
  kernel_coefficients_.resize(static_cast<size_t>(design_.L) * 64 * width);
  for (int j = 0; j < design_.L; ++j) {
    for (int k = 0; k < 64; ++k) {
      for (int w = 0; w < width; ++w) {
        kernel_coefficients_[(static_cast<size_t>(j) * 64 + k) * width + w] =
            static_cast<uint32_t>(design_.Row(j)[k]);
      }
    }
  }
}

void LSRCConvertRate::Refill() {
  const int values_kept = kRateTaps * nChans;
  int32_t* h = history_.data();
  // The last 63 frames go to the front, back at input scale.
  for (int i = 0; i < values_kept; ++i) {
    h[i] = static_cast<int32_t>(static_cast<uint32_t>(h[kBlock * nChans + i]) << shift_in_);
  }
  input_->Read(h + values_kept, kBlock);

  // Normalise the whole buffer to 16 bits; the output shift restores the input scale.
  const size_t values = history_.size();
  int64_t peak = 0;
  for (size_t i = 0; i < values; ++i) peak = std::max<int64_t>(peak, std::abs(int64_t{h[i]}));
  int n = 0;
  while ((peak >> n) > 32767 && n < 15) ++n;
  if (n > 0) {
    const int64_t half = int64_t{1} << (n - 1);
    for (size_t i = 0; i < values; ++i) h[i] = static_cast<int32_t>((h[i] + half) >> n);
  }
  shift_in_ = n;
  shift_out_ = 15 - n;
  rounding_ = (1 << shift_out_) >> 1;
  p_ -= kBlock;
}

void LSRCConvertRate::Read(int32_t* frames, int count) {
  LRateState st{history_.data(), kernel_coefficients_.data(),     p_, phase_, design_.L, design_.M,
                shift_out_,      static_cast<uint32_t>(rounding_)};
  while (count > 0) {
    int done;
    if (nChans == 1) {
      done = RunMono(st, frames, count);
    } else if (nChans == 2) {
      done = RunStereo(st, frames, count);
    } else {
      done = RunGeneric(st, design_.coefficients.data(), nChans, frames, count);
    }
    frames += static_cast<size_t>(done) * nChans;
    count -= done;
    if (count > 0) {
      // The window left the block: refill (more than once only for extreme ratios).
      p_ = st.p;
      phase_ = st.phase;
      while (p_ >= kBlock) Refill();
      st.p = p_;
      st.s = shift_out_;
      st.r = static_cast<uint32_t>(rounding_);
    }
  }
  p_ = st.p;
  phase_ = st.phase;
}

int32_t LSRCConvertRate::GetPosition() {
  const int64_t a = int64_t{input_->GetPosition()} + p_ - kInitialWindowStart;
  return InputToOutputFrame(a, design_.L, design_.M);
}

int32_t LSRCConvertRate::GetLength() {
  return InputToOutputFrame(input_->GetLength(), design_.L, design_.M);
}

void LSRCConvertRate::Seek(int32_t position) {
  const int64_t L = design_.L, M = design_.M;
  // Floor division, so that a negative position also gives a phase in 0..L-1.
  int64_t q = position / L, rem = position % L;
  if (rem < 0) {
    q -= 1;
    rem += L;
  }
  input_->Seek(ClampToInt32(q * M + (rem * M) / L - 31));
  phase_ = static_cast<int32_t>((rem * M) % L);
  p_ = kBlock;
  input_->Read(history_.data() + static_cast<size_t>(kBlock) * nChans, kRateTaps);
  shift_in_ = 0;
}

LSoundSourcePtr LSPConvertRate::OpenSource(LSoundSourcePtr input) {
  if (input->IsError() || input->GetSampleRate() == target_rate_) return input;
  if (target_rate_ > 0 && target_rate_ < input->GetSampleRate() / 4) {
    input = MakeSoundSource<LSRCConvertRate>(input, 2 * target_rate_, true);
  }
  return MakeSoundSource<LSRCConvertRate>(input, target_rate_, false);
}

}  // namespace kelvane
