// Rate-converter quality: passband ripple, stopband attenuation and the SNR of a 1 kHz sine,
// measured with test tones for our converter, libsamplerate (SRC_SINC_FASTEST) and soxr (HQ),
// next to the figures our filter design predicts from its coefficient table, and a tone-by-tone
// comparison of our converter's output with that prediction.
//
// Definitions (the same for all three converters; tones at half full scale, mono, 1 s):
//  - passband: 41 tones from 5 % to 80 % of the lower Nyquist frequency (80 % is the band
//    SRC_SINC_FASTEST is built for); ripple = the spread (max - min) of their gains in dB;
//  - stopband, downsampling: 31 tones from 105 % of the output Nyquist frequency to 99 % of the
//    input's; attenuation = tone level / everything the converter lets out (RMS);
//  - stopband, upsampling: the passband tones; attenuation = tone level / everything in the
//    output but the tone itself (its images, at input rate - f and, for L > 2, every
//    f + m x input rate folded into the output band). The figure is the worst tone;
//  - SNR: a 1 kHz sine against the exact sine of the same amplitude at the converter's true
//    ratio (ours runs at M/L, 0.02 % off for 48000 Hz), phase fitted, over the middle half.
//
// The prediction: the L phases interleaved are one prototype filter at L x the input rate. A
// tone at f leaves a stage as components at f + m x rate (m = 0 .. L-1), each with the
// prototype's gain there (divided by L); the next stage takes each of them the same way. The
// component with every m = 0 is the tone, all others are its images or aliases. The
// prediction leaves out the integer path (16-bit normalisation and output rounding, about
// -90 dB), so the measured SNR may lie slightly below it.
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/lconvertrate.h"

namespace kelvane {
namespace {

class LMonoSource : public LSoundSourceBase {
 public:
  LMonoSource(const std::vector<double>& v, int rate)
      : LSoundSourceBase(rate, 1, kSoundFullScale16) {
    for (double x : v) values_.push_back(static_cast<int32_t>(std::lround(x * 524288)));
  }
  void Read(int32_t* frames, int count) override {
    for (int i = 0; i < count; ++i, ++pos_) {
      frames[i] = pos_ >= 0 && pos_ < GetLength() ? values_[pos_] : 0;
    }
  }
  int32_t GetPosition() override { return pos_; }
  int32_t GetLength() override { return static_cast<int32_t>(values_.size()); }
  void Seek(int32_t p) override { pos_ = p; }

 private:
  std::vector<int32_t> values_;
  int32_t pos_ = 0;
};

enum class Kind { kOurs, kLibsamplerate, kSoxr };
const char* Name(Kind k) {
  return k == Kind::kOurs            ? "Kelvane"
         : k == Kind::kLibsamplerate ? "libsamplerate SINC_FASTEST"
                                     : "soxr HQ";
}

// The designs a conversion uses, as LSPConvertRate builds them.
std::vector<std::pair<LRateFilterDesign, int>> Stages(int from, int to) {
  std::vector<std::pair<LRateFilterDesign, int>> stages;
  if (to < from / 4) {
    stages.push_back({DesignRateFilter(from, 2 * to, true), from});
    stages.push_back({DesignRateFilter(2 * to, to, false), 2 * to});
  } else {
    stages.push_back({DesignRateFilter(from, to, false), from});
  }
  return stages;
}

// Input frames per output frame.
double Step(Kind k, int from, int to) {
  if (k != Kind::kOurs) return static_cast<double>(from) / to;
  double step = 1;
  for (const auto& [d, rate] : Stages(from, to)) step *= static_cast<double>(d.M) / d.L;
  return step;
}

std::vector<double> Convert(Kind k, int from, int to, const std::vector<double>& in) {
  std::vector<double> out;
  if (k == Kind::kOurs) {
    LSoundSourcePtr conv = LSPConvertRate(to).OpenSource(MakeSoundSource<LMonoSource>(in, from));
    std::vector<int32_t> buf(conv->GetLength());
    for (size_t done = 0; done < buf.size(); done += 8192) {
      conv->Read(buf.data() + done, static_cast<int>(std::min<size_t>(8192, buf.size() - done)));
    }
    for (int32_t v : buf) out.push_back(v / 524288.0);
    return out;
  }
  std::vector<float> fin(in.begin(), in.end());
  std::vector<float> fout(static_cast<size_t>(in.size() * static_cast<double>(to) / from) + 64);
  size_t made = 0;
  if (k == Kind::kLibsamplerate) {
    SRC_DATA d{};
    d.data_in = fin.data();
    d.input_frames = static_cast<long>(fin.size());
    d.data_out = fout.data();
    d.output_frames = static_cast<long>(fout.size());
    d.src_ratio = static_cast<double>(to) / from;
    src_simple(&d, SRC_SINC_FASTEST, 1);
    made = static_cast<size_t>(d.output_frames_gen);
  } else {
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(from, to, 1, fin.data(), fin.size(), nullptr, fout.data(), fout.size(), &made,
                 nullptr, &q, nullptr);
  }
  out.assign(fout.begin(), fout.begin() + static_cast<long>(made));
  return out;
}

struct LToneResult {
  double gain;      // fitted amplitude / input amplitude
  double phase;     // fitted phase
  double residual;  // RMS of the output minus the fitted sine
  double rms;       // RMS of the output
};

// Fits a sine at omega (radians per output frame) to the middle half of y.
LToneResult Fit(const std::vector<double>& y, double omega, double amplitude) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, yy = 0;
  const size_t a = y.size() / 4, b = y.size() * 3 / 4;
  for (size_t i = a; i < b; ++i) {
    const double s = std::sin(omega * i), c = std::cos(omega * i);
    ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c, yy += y[i] * y[i];
  }
  const double det = ss * cc - sc * sc;
  const double p = (ys * cc - yc * sc) / det, q = (yc * ss - ys * sc) / det;
  double res = 0;
  for (size_t i = a; i < b; ++i) {
    const double e = y[i] - p * std::sin(omega * i) - q * std::cos(omega * i);
    res += e * e;
  }
  const double n = static_cast<double>(b - a);
  return {std::hypot(p, q) / amplitude, std::atan2(q, p), std::sqrt(res / n), std::sqrt(yy / n)};
}

constexpr double kAmplitude = 0.5;

LToneResult Tone(Kind k, int from, int to, double f, double omega_out) {
  std::vector<double> in(static_cast<size_t>(from));
  for (size_t i = 0; i < in.size(); ++i) in[i] = kAmplitude * std::sin(2 * M_PI * f * i / from);
  return Fit(Convert(k, from, to, in), omega_out, kAmplitude);
}

// Gain of one stage's prototype at nu cycles per input frame of that stage.
double StageGain(const LRateFilterDesign& d, double nu) {
  std::complex<double> h = 0;
  for (int j = 0; j < d.L; ++j) {
    for (int t = 0; t < kRateTaps; ++t) {
      const double x = t - 31 - static_cast<double>(j) / d.L;
      h += d.Row(j)[t] / 65536.0 * std::polar(1.0, -2 * M_PI * nu * x);
    }
  }
  return std::abs(h) / d.L;
}

struct LPrediction {
  double gain;     // of the tone itself
  double leakage;  // RMS sum of every other component, relative to the input amplitude
};

// What the design makes of a tone at f Hz (all stages, all images).
LPrediction Predict(int from, int to, double f) {
  // Components as (cycles per input frame of the current stage, amplitude, is the tone).
  struct LComponent {
    double nu, amplitude;
    bool tone;
  };
  std::vector<LComponent> parts = {{f / from, 1.0, true}};
  for (const auto& [d, rate] : Stages(from, to)) {
    std::vector<LComponent> next;
    for (const LComponent& c : parts) {
      for (int m = 0; m < d.L; ++m) {
        const double a = c.amplitude * StageGain(d, c.nu + m);
        // The stage's output advances M / L input frames per frame.
        if (a > 1e-9) next.push_back({(c.nu + m) * d.M / d.L, a, c.tone && m == 0});
      }
    }
    parts = std::move(next);
  }
  LPrediction p{0, 0};
  for (const LComponent& c : parts) {
    if (c.tone) {
      p.gain = c.amplitude;
    } else {
      p.leakage += c.amplitude * c.amplitude;
    }
  }
  p.leakage = std::sqrt(p.leakage);
  return p;
}

double Db(double v) {
  return 20 * std::log10(v);
}

std::vector<double> PassbandTones(int from, int to, int count) {
  std::vector<double> f;
  for (int i = 0; i <= count; ++i)
    f.push_back(std::min(from, to) / 2.0 * (0.05 + 0.75 * i / count));
  return f;
}

std::vector<double> StopbandTones(int from, int to, int count) {
  std::vector<double> f;
  for (int i = 0; i <= count; ++i) {
    f.push_back(to / 2.0 * 1.05 + (from / 2.0 * 0.99 - to / 2.0 * 1.05) * i / count);
  }
  return f;
}

struct LFigures {
  double ripple, stopband, snr;
};

struct LToneCheck {
  double f;
  double gain_db, predicted_gain_db;  // passband tones
  double leak_db, predicted_leak_db;  // images (upsampling) or all output (stopband tones)
};

// Measured figures of one converter; for ours also the tone-by-tone comparison.
LFigures MeasureConverter(Kind k, int from, int to, std::vector<LToneCheck>* checks) {
  const double step = Step(k, from, to);
  double gmin = 1e9, gmax = -1e9, stop = 1e9;
  for (double f : PassbandTones(from, to, 40)) {
    const LToneResult r = Tone(k, from, to, f, 2 * M_PI * f * step / from);
    const double leak = r.residual * std::sqrt(2) / kAmplitude;
    gmin = std::min(gmin, Db(r.gain));
    gmax = std::max(gmax, Db(r.gain));
    if (from < to) stop = std::min(stop, -Db(leak));
    if (checks != nullptr) {
      const LPrediction p = Predict(from, to, f);
      checks->push_back({f, Db(r.gain), Db(p.gain), Db(leak), Db(p.leakage)});
    }
  }
  if (from > to) {
    for (double f : StopbandTones(from, to, 30)) {
      const LToneResult r = Tone(k, from, to, f, 1.0);
      const double all = r.rms * std::sqrt(2) / kAmplitude;
      stop = std::min(stop, -Db(all));
      if (checks != nullptr) {
        const LPrediction p = Predict(from, to, f);
        const double total = std::hypot(p.gain, p.leakage);
        checks->push_back({f, NAN, NAN, Db(all), Db(total)});
      }
    }
  }
  // SNR of 1 kHz against the exact sine: amplitude exact, phase as fitted.
  const LToneResult one = Tone(k, from, to, 1000, 2 * M_PI * 1000 * step / from);
  const double gain_error = kAmplitude * (one.gain - 1);
  const double noise = std::sqrt(one.residual * one.residual + gain_error * gain_error / 2);
  return {gmax - gmin, stop, Db(kAmplitude / std::sqrt(2) / noise)};
}

// The design's figures on a grid of pass_steps + 1 passband and stop_steps + 1 stopband tones.
LFigures PredictFigures(int from, int to, int pass_steps, int stop_steps) {
  double gmin = 1e9, gmax = -1e9, stop = 1e9;
  for (double f : PassbandTones(from, to, pass_steps)) {
    const LPrediction p = Predict(from, to, f);
    gmin = std::min(gmin, Db(p.gain));
    gmax = std::max(gmax, Db(p.gain));
    if (from < to) stop = std::min(stop, -Db(p.leakage));
  }
  if (from > to) {
    for (double f : StopbandTones(from, to, stop_steps)) {
      const LPrediction p = Predict(from, to, f);
      stop = std::min(stop, -Db(std::hypot(p.gain, p.leakage)));
    }
  }
  const LPrediction one = Predict(from, to, 1000);
  const double snr = -10 * std::log10((one.gain - 1) * (one.gain - 1) + one.leakage * one.leakage);
  return {gmax - gmin, stop, snr};
}

void Measure(int from, int to, bool list_tones) {
  const std::vector<double> pass = PassbandTones(from, to, 40);
  std::printf("\n%d -> %d Hz\n", from, to);
  std::printf("  passband tones %.0f-%.0f Hz; ", pass.front(), pass.back());
  if (from > to) {
    const std::vector<double> stopf = StopbandTones(from, to, 30);
    std::printf("stopband tones %.0f-%.0f Hz\n", stopf.front(), stopf.back());
  } else {
    std::printf("stopband = their images, the first at %.0f-%.0f Hz\n", from - pass.back(),
                from - pass.front());
  }
  std::printf("  %-28s %14s %16s %10s\n", "", "ripple (dB)", "stopband (dB)", "SNR (dB)");
  std::vector<LToneCheck> checks;
  for (Kind k : {Kind::kOurs, Kind::kLibsamplerate, Kind::kSoxr}) {
    const LFigures m = MeasureConverter(k, from, to, k == Kind::kOurs ? &checks : nullptr);
    std::printf("  %-28s %14.3f %16.1f %10.1f\n", Name(k), m.ripple, m.stopband, m.snr);
  }
  // On the measured tones, then on a grid ten times finer (peaks between the tones).
  const LFigures p = PredictFigures(from, to, 40, 30);
  std::printf("  %-28s %14.3f %16.1f %10.1f\n", "Kelvane design (predicted)", p.ripple, p.stopband,
              p.snr);
  const LFigures fine = PredictFigures(from, to, 400, 300);
  std::printf("  %-28s %14.3f %16.1f %10.1f\n", "  same, 10x finer tone grid", fine.ripple,
              fine.stopband, fine.snr);

  // Tone by tone: our converter's output against the design's prediction.
  double worst_gain = 0, worst_leak = 0, worst_gain_f = 0, worst_leak_f = 0;
  for (const LToneCheck& c : checks) {
    if (!std::isnan(c.gain_db) && std::fabs(c.gain_db - c.predicted_gain_db) > worst_gain) {
      worst_gain = std::fabs(c.gain_db - c.predicted_gain_db);
      worst_gain_f = c.f;
    }
    if (std::fabs(c.leak_db - c.predicted_leak_db) > worst_leak) {
      worst_leak = std::fabs(c.leak_db - c.predicted_leak_db);
      worst_leak_f = c.f;
    }
    if (list_tones) {
      std::printf(
          "    %8.1f Hz  gain %+8.4f dB (predicted %+8.4f)  %s %7.1f dB (predicted %7.1f)\n", c.f,
          c.gain_db, c.predicted_gain_db, std::isnan(c.gain_db) ? "output" : "others", c.leak_db,
          c.predicted_leak_db);
    }
  }
  // "others": everything in the output but the tone (images, aliases); for stopband tones the
  // whole output.
  std::printf(
      "  tone by tone, %zu tones: gain within %.4f dB of the prediction (worst %.0f Hz), "
      "the rest within %.1f dB (worst %.0f Hz)\n",
      checks.size(), worst_gain, worst_gain_f, worst_leak, worst_leak_f);
}

}  // namespace
}  // namespace kelvane

// --tones lists every tone of the comparison.
int main(int argc, char** argv) {
  const bool list_tones = argc > 1 && std::string(argv[1]) == "--tones";
  std::printf("Rate converter quality (tones at half full scale, mono)\n");
  kelvane::Measure(48000, 44100, list_tones);
  kelvane::Measure(32000, 44100, list_tones);
  kelvane::Measure(22050, 44100, list_tones);
  kelvane::Measure(44100, 8000, list_tones);
  return 0;
}
