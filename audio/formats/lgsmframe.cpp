#include "audio/formats/lgsmframe.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

namespace {

// Decoding tables of the standard.
constexpr int16_t kQLB[4] = {3277, 11469, 21299, 32767};
constexpr int16_t kFAC[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
constexpr int16_t kMIC[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kINVA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
constexpr int kLARBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

// 16-bit arithmetic that wraps around (the program's decoder).
struct LWrapArith {
  static int16_t Add(int32_t a, int32_t b) { return static_cast<int16_t>(a + b); }
  static int16_t Sub(int32_t a, int32_t b) { return static_cast<int16_t>(a - b); }
  static int16_t MultR(int16_t a, int16_t b) {
    return static_cast<int16_t>((static_cast<int32_t>(a) * b + 16384) >> 15);
  }
  static int16_t Abs(int16_t a) { return static_cast<int16_t>(a < 0 ? -a : a); }
};

// 16-bit arithmetic that saturates, as the standard specifies.
struct LSaturatingArith {
  static int16_t Clamp(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
  static int16_t Add(int32_t a, int32_t b) { return Clamp(a + b); }
  static int16_t Sub(int32_t a, int32_t b) { return Clamp(a - b); }
  static int16_t MultR(int16_t a, int16_t b) {
    return Clamp((static_cast<int32_t>(a) * b + 16384) >> 15);
  }
  static int16_t Abs(int16_t a) {
    return a == -32768 ? 32767 : static_cast<int16_t>(a < 0 ? -a : a);
  }
};

// Reads bit fields most significant bit first.
class LBitReader {
 public:
  explicit LBitReader(const uint8_t* data) : data_(data) {}
  void Skip(int bits) { bit_ += bits; }
  int16_t Take(int bits) {
    int value = 0;
    for (int i = 0; i < bits; ++i, ++bit_) {
      value = (value << 1) | ((data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1);
    }
    return static_cast<int16_t>(value);
  }

 private:
  const uint8_t* data_;
  int bit_ = 0;
};

// Arithmetic shift right by n (0 <= n <= 15).
int16_t Sasr(int16_t a, int n) {
  return static_cast<int16_t>(a >> n);
}

}  // namespace

void LGSMFrame::Reset() {
  std::memset(drp_, 0, sizeof drp_);
  nrp_ = 40;
  std::memset(LARpp_, 0, sizeof LARpp_);
  j_ = 0;
  std::memset(v_, 0, sizeof v_);
  y_prev_ = 0;
  std::memset(sr_, 0, sizeof sr_);
}

void LGSMFrame::Unpack(const uint8_t* frame, LGSMParameters& p) {
  LBitReader bits(frame);
  bits.Skip(4);  // signature nibble
  for (int i = 0; i < 8; ++i) p.LARc[i] = bits.Take(kLARBits[i]);
  for (int s = 0; s < 4; ++s) {
    p.Nc[s] = bits.Take(7);
    p.bc[s] = bits.Take(2);
    p.Mc[s] = bits.Take(2);
    p.xmaxc[s] = bits.Take(6);
    for (int i = 0; i < 13; ++i) p.xMc[s][i] = bits.Take(3);
  }
}

void LGSMFrame::Synthesize(const LGSMParameters& params, int16_t* sr) {
  if (saturating_) {
    SynthesizeWith<LSaturatingArith>(params, sr);
  } else {
    SynthesizeWith<LWrapArith>(params, sr);
  }
}

template <class A>
void LGSMFrame::SynthesizeWith(const LGSMParameters& p, int16_t* sr) {
  int16_t wt[kGSMFrameSamples];
  int16_t* drp = drp_ + 120;  // drp[-120..39]

  for (int s = 0; s < 4; ++s) {
    // APCM inverse quantisation: exponent and mantissa of the block maximum xmaxc.
    int exp = 0;
    const int xmaxc = p.xmaxc[s];
    if (xmaxc > 15) exp = (xmaxc >> 3) - 1;
    int mant = xmaxc - (exp << 3);
    if (mant == 0) {
      exp = -4;
      mant = 7;
    } else {
      while (mant <= 7) {
        mant = (mant << 1) | 1;
        --exp;
      }
      mant -= 8;
    }
    const int16_t temp1 = kFAC[mant];
    const int temp2 = 6 - exp;  // 0 to 10
    const int16_t temp3 = temp2 > 0 ? static_cast<int16_t>(1 << (temp2 - 1)) : 0;
    int16_t xMp[13];
    for (int i = 0; i < 13; ++i) {
      int16_t temp = static_cast<int16_t>(((p.xMc[s][i] << 1) - 7) << 12);
      temp = A::MultR(temp1, temp);
      temp = A::Add(temp, temp3);
      xMp[i] = Sasr(temp, temp2);
    }
    // RPE grid positioning.
    int16_t erp[40] = {};
    for (int i = 0; i < 13; ++i) erp[p.Mc[s] + 3 * i] = xMp[i];

    // Long-term synthesis: a lag outside 40-120 keeps the previous one.
    int16_t Nr = p.Nc[s];
    if (Nr < 40 || Nr > 120) Nr = nrp_;
    nrp_ = Nr;
    const int16_t brp = kQLB[p.bc[s]];
    for (int k = 0; k < 40; ++k) {
      drp[k] = A::Add(erp[k], A::MultR(brp, drp[k - Nr]));
    }
    std::memcpy(wt + 40 * s, drp, 40 * sizeof(int16_t));
    std::memmove(drp_, drp_ + 40, 120 * sizeof(int16_t));
  }

  // Decoding of the coded log-area ratios.
  int16_t* LARpp_j = LARpp_[j_];
  int16_t* LARpp_j_1 = LARpp_[j_ ^ 1];
  j_ ^= 1;
  for (int i = 0; i < 8; ++i) {
    int16_t temp1 = static_cast<int16_t>(A::Add(p.LARc[i], kMIC[i]) << 10);
    const int16_t temp2 = static_cast<int16_t>(kB[i] << 1);
    temp1 = A::Sub(temp1, temp2);
    temp1 = A::MultR(kINVA[i], temp1);
    LARpp_j[i] = A::Add(temp1, temp1);
  }

  // Interpolation of the LARs over four stretches of the frame, conversion to reflection
  // coefficients and the lattice synthesis filter.
  struct Stretch {
    int start, count;
  };
  const Stretch stretches[4] = {{0, 13}, {13, 14}, {27, 13}, {40, 120}};
  for (int part = 0; part < 4; ++part) {
    int16_t rrp[8];
    for (int i = 0; i < 8; ++i) {
      const int16_t prev = LARpp_j_1[i];
      const int16_t cur = LARpp_j[i];
      int16_t LARp;
      switch (part) {
        case 0:
          LARp = A::Add(A::Add(Sasr(prev, 2), Sasr(cur, 2)), Sasr(prev, 1));
          break;
        case 1:
          LARp = A::Add(Sasr(prev, 1), Sasr(cur, 1));
          break;
        case 2:
          LARp = A::Add(A::Add(Sasr(prev, 2), Sasr(cur, 2)), Sasr(cur, 1));
          break;
        default:
          LARp = cur;
          break;
      }
      int16_t temp = A::Abs(LARp);
      if (temp < 11059) {
        temp = static_cast<int16_t>(temp << 1);
      } else if (temp < 20070) {
        temp = A::Add(temp, 11059);
      } else {
        temp = A::Add(Sasr(temp, 2), 26112);
      }
      rrp[i] = LARp < 0 ? static_cast<int16_t>(-temp) : temp;
    }
    for (int k = stretches[part].start; k < stretches[part].start + stretches[part].count; ++k) {
      int16_t sri = wt[k];
      for (int i = 7; i >= 0; --i) {
        sri = A::Sub(sri, A::MultR(rrp[i], v_[i]));
        v_[i + 1] = A::Add(v_[i], A::MultR(rrp[i], sri));
      }
      v_[0] = sri;
      sr[k] = sri;
    }
  }
}

void LGSMFrame::OutputStage(const int16_t* sr, int32_t* out) {
  for (int k = 0; k < kGSMFrameSamples; ++k) {
    // The product needs 64 bits: y stays below about 7.5 million, 880 times that does not
    // fit 32 bits.
    const int64_t y =
        static_cast<int64_t>(sr[k]) * 32 + ((static_cast<int64_t>(y_prev_) * 880 + 512) >> 10);
    y_prev_ = static_cast<int32_t>(y);
    out[k] = y_prev_;
  }
}

void LGSMFrame::DecodeNormal(const uint8_t* frame, int32_t* out) {
  LGSMParameters params;
  Unpack(frame, params);
  Synthesize(params, sr_);
  OutputStage(sr_, out);
}

}  // namespace kelvane
