// GSM 06.10 full-rate (RPE-LTP) speech decoding: one 33-byte frame into 160 samples.
//
// The decoding steps follow the standard's fixed-point procedure up to the reconstructed
// signal sr, in 16-bit integers that wrap around where the standard saturates. The output
// stage is the program's own: de-emphasis by 880/1024 in 32-bit arithmetic, without the
// standard's saturation and without its truncation to 13 bits.
#pragma once

#include <cstdint>

namespace kelvane {

inline constexpr int kGSMFrameBytes = 33;
inline constexpr int kGSMFrameSamples = 160;
// 16-bit full scale x 32 (sr x 2 upscaling, x 16 pipeline units), less one step of 32.
inline constexpr int32_t kGSMPeak = 1048544;

// The decoded parameters of one frame, in the standard's order.
struct LGSMParameters {
  int16_t LARc[8];
  int16_t Nc[4];
  int16_t bc[4];
  int16_t Mc[4];
  int16_t xmaxc[4];
  int16_t xMc[4][13];
};

class LGSMFrame {
 public:
  LGSMFrame() { Reset(); }
  // Back to the state of a decoder that has seen no frame.
  void Reset();

  // Unpacks frame (33 bytes) and decodes it into 160 samples in pipeline units.
  void DecodeNormal(const uint8_t* frame, int32_t* out);

  // The fields of a 33-byte frame: a 4-bit signature (ignored), then the parameters most
  // significant bit first.
  static void Unpack(const uint8_t* frame, LGSMParameters& params);
  // The standard's synthesis of one frame up to the reconstructed signal sr (160 values).
  void Synthesize(const LGSMParameters& params, int16_t* sr);
  // The program's output stage: y = sr x 32 + ((y_prev x 880 + 512) >> 10).
  void OutputStage(const int16_t* sr, int32_t* out);

  // sr of the last frame decoded.
  const int16_t* Reconstructed() const { return sr_; }
  // With true, the synthesis saturates as the standard does instead of wrapping around (used
  // to hold the synthesis against reference decodings).
  void SetSaturating(bool saturating) { saturating_ = saturating; }

 private:
  template <class Arith>
  void SynthesizeWith(const LGSMParameters& params, int16_t* sr);

  int16_t drp_[160];     // [0, 120): past drp (lags up to 120), [120, 160): current sub-frame
  int16_t nrp_;          // last valid lag
  int16_t LARpp_[2][8];  // decoded LARs of the previous and the current frame
  int j_;                // which row of LARpp_ holds the current frame
  int16_t v_[9];         // lattice filter state
  int32_t y_prev_;       // last output sample
  int16_t sr_[kGSMFrameSamples];
  bool saturating_ = false;
};

}  // namespace kelvane
