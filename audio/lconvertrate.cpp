#include "audio/lconvertrate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
// over taps 32..62, y = ((A >> 1) + (B >> 1) + r) >> s, with A and B the exact integer sums.
//
// The buffered samples are normalised to 16 bits, and a half-sum of a loud block can pass
// 2^31 (a loud tone near the top of the band, or any loud signal that follows a half-row's
// signs): taken in 32 bits it would wrap around and put a full-scale click into the output.
// The centre taps (31 and 32, the largest of each half, the only ones beyond 16 bits) are
// split as c = 2h + l with l = c & 1: the 16-bit table holds l, and the other taps of a half
// plus l add up to less than 2^31 at 16-bit full scale (checked when the converter is built),
// so that sum w is exact in 32 bits, in any order; then A >> 1 = (w >> 1) + h x sample exactly,
// and A never has to be held. Where no half-sum reaches 2^31 this gives exactly the values of
// a plain 32-bit tap-by-tap loop.
//
// The fast kernels multiply 16-bit samples by 16-bit coefficients, sixteen products per AVX2
// instruction, summed in pairs into 32-bit lanes.

struct LRateState {
  const int16_t* const* planes;  // per channel: the normalised block as 16-bit samples
  const int16_t* coefficients;   // per phase: 64 taps, the centre taps' low bits, the 64th 0
  const LRateKernelPhase* phases;
  int32_t p;
  int32_t phase;
  int32_t L;
  int32_t M;
  int s;
  int32_t r;
};

namespace {

// The 32-byte vectors below live only inside the kernels compiled for AVX2; the warning about
// passing them by value without AVX (an ABI note for calls between objects) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// Advances the window by the whole part of the phase. False when the window has left the
// buffered block and a refill is due.
inline __attribute__((always_inline)) bool Advance(int32_t& p, int32_t& phase, int32_t L,
                                                   int block) {
  if (phase >= L) {
    if (phase < 2 * L) {
      p += 1;
      phase -= L;
    } else {
      p += phase / L;
      phase %= L;
    }
  }
  return p < block;
}

inline __attribute__((always_inline)) int32_t FinishExact(int64_t a, int64_t b, int32_t r, int s) {
  const int64_t y = ((a >> 1) + (b >> 1) + r) >> s;
  return static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
}

// Adds the rest of the centre taps (2 x half x sample) to the two 32-bit half-sums of one
// channel and finishes the value.
inline __attribute__((always_inline)) int32_t FinishCentre(uint32_t a, uint32_t b,
                                                           const LRateKernelPhase& ph,
                                                           const int16_t* x, int32_t r, int s) {
  return FinishExact(int64_t{static_cast<int32_t>(a)} + 2 * int64_t{ph.half[0]} * x[31],
                     int64_t{static_cast<int32_t>(b)} + 2 * int64_t{ph.half[1]} * x[32], r, s);
}

// Portable kernel: the same sums, tap by tap.
template <int C>
int RunPortable(LRateState& st, int32_t* out, int count, int block) {
  int32_t p = st.p, phase = st.phase;
  int i = 0;
  for (; i < count; ++i) {
    if (!Advance(p, phase, st.L, block)) break;
    const int16_t* c = st.coefficients + phase * 64;
    for (int ch = 0; ch < C; ++ch) {
      const int16_t* x = st.planes[ch] + p;
      uint32_t a = 0, b = 0;
      for (int k = 0; k < 32; ++k) a += static_cast<uint32_t>(int32_t{c[k]} * x[k]);
      for (int k = 32; k < 64; ++k) b += static_cast<uint32_t>(int32_t{c[k]} * x[k]);
      out[i * C + ch] = FinishCentre(a, b, st.phases[phase], x, st.r, st.s);
    }
    phase += st.M;
  }
  st.p = p;
  st.phase = phase;
  return i;
}

#if defined(__x86_64__) || defined(__i386__)

// SSE2 (every x86-64 processor): eight 16-bit products per instruction, summed in pairs.
template <int C>
__attribute__((target("sse2"))) int RunSse2(LRateState& st, int32_t* out, int count, int block) {
  int32_t p = st.p, phase = st.phase;
  int i = 0;
  for (; i < count; ++i) {
    if (!Advance(p, phase, st.L, block)) break;
    const __m128i* c = reinterpret_cast<const __m128i*>(st.coefficients + phase * 64);
    for (int ch = 0; ch < C; ++ch) {
      const int16_t* x = st.planes[ch] + p;
      auto madd = [x, c](int v) {
        return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x) + v),
                              _mm_loadu_si128(c + v));
      };
      const __m128i a =
          _mm_add_epi32(_mm_add_epi32(madd(0), madd(1)), _mm_add_epi32(madd(2), madd(3)));
      const __m128i b =
          _mm_add_epi32(_mm_add_epi32(madd(4), madd(5)), _mm_add_epi32(madd(6), madd(7)));
      // [a0+a2, b0+b2, a1+a3, b1+b3], then the two halves added.
      __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
      t = _mm_add_epi32(t, _mm_unpackhi_epi64(t, t));
      const uint32_t sa = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
      const uint32_t sb = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 4)));
      out[i * C + ch] = FinishCentre(sa, sb, st.phases[phase], x, st.r, st.s);
    }
    phase += st.M;
  }
  st.p = p;
  st.phase = phase;
  return i;
}

// AVX2: sixteen 16-bit products per instruction; both channels reduced and finished together
// in one vector [A left, B left, A right, B right] (mono: the channel twice).

#define KELVANE_AVX2 inline __attribute__((always_inline, target("avx2")))

// The 64 samples of each channel under the window, and those under the centre taps as
// 16-bit pairs [left 31, 0, left 32, 0, right 31, 0, right 32, 0].
template <int C>
struct LAvx2Window {
  __m256i x[C][4];
  __m128i centre;
};

template <int C>
KELVANE_AVX2 void LoadWindow(const int16_t* const* planes, int32_t p, LAvx2Window<C>& w) {
  for (int ch = 0; ch < C; ++ch) {
    const __m256i* x = reinterpret_cast<const __m256i*>(planes[ch] + p);
    for (int v = 0; v < 4; ++v) w.x[ch][v] = _mm256_loadu_si256(x + v);
  }
  int32_t pl, pr;
  std::memcpy(&pl, planes[0] + p + 31, sizeof pl);
  std::memcpy(&pr, planes[C - 1] + p + 31, sizeof pr);
  w.centre = _mm_unpacklo_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(pl), _mm_cvtsi32_si128(pr)),
                                _mm_setzero_si128());
}

// The four 32-bit half-sums [A left, B left, A right, B right] of one row (centre taps: their
// low bits only).
template <int C>
KELVANE_AVX2 __m128i HalfSums(const LAvx2Window<C>& w, const int16_t* row) {
  const __m256i* cp = reinterpret_cast<const __m256i*>(row);
  const __m256i c0 = _mm256_load_si256(cp), c1 = _mm256_load_si256(cp + 1);
  const __m256i c2 = _mm256_load_si256(cp + 2), c3 = _mm256_load_si256(cp + 3);
  __m256i t = _mm256_hadd_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(w.x[0][0], c0), _mm256_madd_epi16(w.x[0][1], c1)),
      _mm256_add_epi32(_mm256_madd_epi16(w.x[0][2], c2), _mm256_madd_epi16(w.x[0][3], c3)));
  if (C == 2) {
    const __m256i r = _mm256_hadd_epi32(_mm256_add_epi32(_mm256_madd_epi16(w.x[C - 1][0], c0),
                                                         _mm256_madd_epi16(w.x[C - 1][1], c1)),
                                        _mm256_add_epi32(_mm256_madd_epi16(w.x[C - 1][2], c2),
                                                         _mm256_madd_epi16(w.x[C - 1][3], c3)));
    t = _mm256_hadd_epi32(t, r);
  } else {
    t = _mm256_hadd_epi32(t, t);
  }
  return _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

struct LAvx2Finish {
  __m128i rounding;  // [r, 0, r, 0]
  __m128i shift;     // s - 1
};

// Finishes the output frame in 32-bit lanes: A >> 1 = (w >> 1) + h x sample (below 2^31 - r in
// size), then y = (A' + B') >> s with A' = (A >> 1) + r and B' = B >> 1, taken as
// ((A' >> 1) + (B' >> 1) + (A' & B' & 1)) >> (s - 1) so that nothing passes 32 bits (s >= 1).
template <int C>
KELVANE_AVX2 void FinishFrame(__m128i sums, const LAvx2Window<C>& w, const LRateKernelPhase& ph,
                              const LAvx2Finish& f, int32_t* out) {
  const __m128i centre =
      _mm_madd_epi16(w.centre, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ph.half_lanes)));
  const __m128i z = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(sums, 1), centre), f.rounding);
  const __m128i zs = _mm_shuffle_epi32(z, _MM_SHUFFLE(2, 3, 0, 1));
  __m128i t = _mm_add_epi32(_mm_srai_epi32(z, 1), _mm_srai_epi32(zs, 1));
  t = _mm_add_epi32(t, _mm_and_si128(_mm_and_si128(z, zs), _mm_set1_epi32(1)));
  // Lanes 0 and 2 are the left and right outputs.
  const __m128i y = _mm_shuffle_epi32(_mm_sra_epi32(t, f.shift), _MM_SHUFFLE(2, 0, 2, 0));
  if (C == 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), y);
  } else {
    *out = _mm_cvtsi128_si32(y);
  }
}

template <int C>
__attribute__((target("avx2"))) int RunAvx2(LRateState& st, int32_t* out, int count, int block) {
  int32_t p = st.p, phase = st.phase;
  const int32_t L = st.L, M = st.M;
  const int16_t* const planes[2] = {st.planes[0], st.planes[C - 1]};
  const int16_t* const table = st.coefficients;
  const LRateKernelPhase* const phases = st.phases;
  const LAvx2Finish f{_mm_setr_epi32(st.r, 0, st.r, 0), _mm_cvtsi32_si128(st.s - 1)};
  // Upsampling by two (L = 2, M = 1): frames come in pairs at one window position (phase 0,
  // then 1) and share the loaded samples.
  const bool pairs = L == 2 && M == 1;
  int i = 0;
  while (i < count) {
    if (!Advance(p, phase, L, block)) break;
    LAvx2Window<C> w;
    LoadWindow<C>(planes, p, w);
    FinishFrame<C>(HalfSums<C>(w, table + phase * 64), w, phases[phase], f, out + i * C);
    ++i;
    if (pairs && phase == 0 && i < count) {
      FinishFrame<C>(HalfSums<C>(w, table + 64), w, phases[1], f, out + i * C);
      ++i;
      phase = 1;
    }
    phase += M;
  }
  st.p = p;
  st.phase = phase;
  return i;
}

#undef KELVANE_AVX2

#endif

struct LRateKernelEntry {
  const char* name;
  bool (*available)();
  LRateKernel mono, stereo;
};

#if defined(__x86_64__) || defined(__i386__)
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool HasSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
#endif
bool Always() {
  return true;
}

// Best first.
const LRateKernelEntry kKernels[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", HasAvx2, RunAvx2<1>, RunAvx2<2>},
    {"sse2", HasSse2, RunSse2<1>, RunSse2<2>},
#endif
    {"portable", Always, RunPortable<1>, RunPortable<2>},
};

std::string g_forced_kernel;  // empty: the best the processor runs

const LRateKernelEntry& PickKernel() {
  for (const LRateKernelEntry& k : kKernels) {
    if (!k.available()) continue;
    if (!g_forced_kernel.empty() && g_forced_kernel != k.name) continue;
    return k;
  }
  return kKernels[std::size(kKernels) - 1];
}

// Exact sums in 64 bits on the 32-bit buffer: any channel count, and blocks whose samples do
// not fit 16 bits or need the output shift 0 (input values from 2^29 on, where n reaches 15).
int RunExact(LRateState& st, const int32_t* history, const int32_t* rows, int channels,
             int32_t* out, int count, int block) {
  int i = 0;
  for (; i < count; ++i) {
    if (!Advance(st.p, st.phase, st.L, block)) break;
    const int32_t* c = rows + st.phase * LRateFilterDesign::kRateRowStride;
    for (int ch = 0; ch < channels; ++ch) {
      const int32_t* x = history + st.p * channels + ch;
      int64_t a = 0, b = 0;
      for (int k = 0; k < 32; ++k) a += int64_t{c[k]} * x[k * channels];
      for (int k = 32; k < kRateTaps; ++k) b += int64_t{c[k]} * x[k * channels];
      out[i * channels + ch] = FinishExact(a, b, st.r, st.s);
    }
    st.phase += st.M;
  }
  return i;
}

// ---- block preparation (once per 8192 input frames) ----

// The smallest and largest of the values (low <= 0 <= high).
__attribute__((target_clones("avx2", "default"))) void BlockRange(const int32_t* v, size_t count,
                                                                  int32_t& low, int32_t& high) {
  int32_t lo = 0, hi = 0;
  for (size_t i = 0; i < count; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  low = lo;
  high = hi;
}

// v = (v + 2^(n-1)) >> n for n >= 1, written so that it cannot overflow 32 bits; gives the
// range of the results.
__attribute__((target_clones("avx2", "default"))) void ShiftRounded(int32_t* v, size_t count, int n,
                                                                    int32_t& low, int32_t& high) {
  int32_t lo = 0, hi = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t x = (v[i] >> n) + ((v[i] >> (n - 1)) & 1);
    v[i] = x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  low = lo;
  high = hi;
}

__attribute__((target_clones("avx2", "default"))) void Narrow(const int32_t* v, int16_t* out,
                                                              int frames) {
  for (int i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(v[i]);
}

__attribute__((target_clones("avx2", "default"))) void Deinterleave(const int32_t* v, int16_t* left,
                                                                    int16_t* right, int frames) {
  for (int i = 0; i < frames; ++i) {
    left[i] = static_cast<int16_t>(v[2 * i]);
    right[i] = static_cast<int16_t>(v[2 * i + 1]);
  }
}

}  // namespace

std::vector<std::string> RateKernelNames() {
  std::vector<std::string> names;
  for (const LRateKernelEntry& k : kKernels) {
    if (k.available()) names.push_back(k.name);
  }
  return names;
}

bool SelectRateKernel(const std::string& name) {
  if (name.empty()) {
    g_forced_kernel.clear();
    return true;
  }
  for (const LRateKernelEntry& k : kKernels) {
    if (k.available() && name == k.name) {
      g_forced_kernel = name;
      return true;
    }
  }
  return false;
}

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

  // The 16-bit table of the fast kernels, with only the low bits of the centre taps (31 and
  // 32): see the inner product above. It serves when every other tap fits 16 bits, the halves
  // of the centre taps fit 16 bits less one (so that h x sample stays below 2^30 - 2^15), and in
  // each half of every row the table's taps stay below 2^31 at 16-bit full scale (always so for
  // these low-pass rows, whose largest taps are the centre ones).
  fast_ = nChans == 1 || nChans == 2;
  // Rows start on 64-byte boundaries, so that no row load straddles a cache line.
  coefficients16_.assign(static_cast<size_t>(design_.L) * 64 + 32, 0);
  table16_offset_ =
      (64 - reinterpret_cast<uintptr_t>(coefficients16_.data()) % 64) % 64 / sizeof(int16_t);
  int16_t* const table = coefficients16_.data() + table16_offset_;
  phases_.resize(static_cast<size_t>(design_.L));
  for (int j = 0; j < design_.L; ++j) {
    const int32_t* row = design_.Row(j);
    LRateKernelPhase& ph = phases_[j];
    int64_t rest[2] = {0, 0};
    for (int k = 0; k < kRateTaps; ++k) {
      int32_t entry = row[k];
      if (k == 31 || k == 32) {
        const int32_t half = row[k] >> 1;  // floor: row[k] = 2 x half + (row[k] & 1)
        if (half < -32767 || half > 32767) fast_ = false;
        ph.half[k - 31] = half;
        ph.half_lanes[2 * (k - 31)] = ph.half_lanes[2 * (k - 31) + 4] = static_cast<int16_t>(half);
        entry = row[k] & 1;
      }
      rest[k < 32 ? 0 : 1] += std::abs(entry);
      if (entry < INT16_MIN || entry > INT16_MAX) fast_ = false;
      table[static_cast<size_t>(j) * 64 + k] = static_cast<int16_t>(entry);
    }
    if (std::max(rest[0], rest[1]) * 32768 >= (int64_t{1} << 31)) fast_ = false;
  }
  if (fast_) {
    const LRateKernelEntry& k = PickKernel();
    kernel_ = nChans == 1 ? k.mono : k.stereo;
    kernel_name_ = k.name;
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
  int32_t low = 0, high = 0;
  BlockRange(h, values, low, high);
  const int64_t peak = std::max<int64_t>(high, -int64_t{low});
  int n = 0;
  while ((peak >> n) > 32767 && n < 15) ++n;
  if (n > 0) ShiftRounded(h, values, n, low, high);
  shift_in_ = n;
  shift_out_ = 15 - n;
  rounding_ = (1 << shift_out_) >> 1;
  p_ -= kBlock;

  // The 16-bit copy, one plane per channel, for the fast kernels. Rounding can give +32768,
  // and the capped shift (n = 15, s = 0) larger values and outputs: such a block takes the
  // exact 64-bit path.
  block_fits_16_ = fast_ && low >= INT16_MIN && high <= INT16_MAX && shift_out_ >= 1;
  if (block_fits_16_) {
    planes_[0].resize(kHistory);
    if (nChans == 1) {
      Narrow(h, planes_[0].data(), kHistory);
    } else {
      planes_[1].resize(kHistory);
      Deinterleave(h, planes_[0].data(), planes_[1].data(), kHistory);
    }
  }
}

void LSRCConvertRate::Read(int32_t* frames, int count) {
  const int16_t* planes[2] = {planes_[0].data(), planes_[1].data()};
  LRateState st{planes,         coefficients16_.data() + table16_offset_,
                phases_.data(), p_,
                phase_,         design_.L,
                design_.M,      shift_out_,
                rounding_};
  while (count > 0) {
    const int done = block_fits_16_ ? kernel_(st, frames, count, kBlock)
                                    : RunExact(st, history_.data(), design_.coefficients.data(),
                                               nChans, frames, count, kBlock);
    frames += static_cast<size_t>(done) * nChans;
    count -= done;
    if (count > 0) {
      // The window left the block: refill (more than once only for extreme ratios).
      p_ = st.p;
      phase_ = st.phase;
      while (p_ >= kBlock) Refill();
      planes[0] = planes_[0].data();
      planes[1] = planes_[1].data();
      st.p = p_;
      st.s = shift_out_;
      st.r = rounding_;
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
