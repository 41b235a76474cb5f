// Rate-converter quality: passband ripple, stopband attenuation and the SNR of a 1 kHz sine,
// measured with test tones for our converter, libsamplerate (SRC_SINC_FASTEST) and soxr (HQ),
// next to the figures our filter design predicts from its coefficient table.
//
// Definitions (the same for all three converters; tones at half full scale, mono):
//  - passband: tones from 5 % to 80 % of the lower Nyquist frequency (80 % is the band
//    SRC_SINC_FASTEST is built for); ripple = the spread
//    (max - min) of their gains in dB;
//  - stopband: downsampling: tones from 105 % of the output Nyquist frequency to 99 % of the
//    input's, attenuation = tone level / everything the converter lets out; upsampling: the
//    passband tones' images (at input rate - f), attenuation = tone level / image level. The
//    figure is the worst tone;
//  - the prediction takes the prototype response of all phases of the table (every stage):
//    gain spread over the passband, the worst stopband (or image) gain, and for the SNR the
//    gain error at 1 kHz plus its first image; it leaves out the 16-bit integer path and the
//    small gain differences between phases, so the measured SNR may lie below it;
//  - SNR: a 1 kHz sine against the exact sine of the same amplitude (the phase is fitted, so
//    a constant delay does not count), over the middle half of one second of output.
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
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

// Response of our design at f Hz (the continuous prototype of all phases of every stage).
double DesignGain(int from, int to, double f) {
  double gain = 1;
  bool first = true;
  for (const auto& [d, rate] : Stages(from, to)) {
    double g = f;
    if (!first) {
      g = std::fmod(f, rate);  // the first stage's output carries f aliased at this rate
      if (g > rate / 2.0) g = rate - g;
    }
    first = false;
    std::complex<double> h = 0;
    for (int j = 0; j < d.L; ++j) {
      for (int t = 0; t < kRateTaps; ++t) {
        const double x = t - 31 - static_cast<double>(j) / d.L;
        h += d.Row(j)[t] / 65536.0 * std::polar(1.0, -2 * M_PI * g * x / rate);
      }
    }
    gain *= std::abs(h) / d.L;
  }
  return gain;
}

double Db(double v) {
  return 20 * std::log10(v);
}

void Measure(int from, int to) {
  const double low_nyquist = std::min(from, to) / 2.0;
  std::printf("\n%d -> %d Hz\n", from, to);
  std::printf("  %-28s %14s %16s %10s\n", "", "ripple (dB)", "stopband (dB)", "SNR (dB)");
  for (Kind k : {Kind::kOurs, Kind::kLibsamplerate, Kind::kSoxr}) {
    const double step = Step(k, from, to);
    double gmin = 1e9, gmax = -1e9, stop = 1e9;
    for (int i = 0; i <= 40; ++i) {
      const double f = low_nyquist * (0.05 + 0.75 * i / 40);
      const LToneResult r = Tone(k, from, to, f, 2 * M_PI * f * step / from);
      gmin = std::min(gmin, Db(r.gain));
      gmax = std::max(gmax, Db(r.gain));
      if (from < to) {
        // The image of f lies at from - f.
        const double image = from - f;
        const LToneResult im = Tone(k, from, to, f, 2 * M_PI * image * step / from);
        stop = std::min(stop, -Db(im.gain));
      }
    }
    if (from > to) {
      for (int i = 0; i <= 30; ++i) {
        const double f = to / 2.0 * 1.05 + (from / 2.0 * 0.99 - to / 2.0 * 1.05) * i / 30;
        const LToneResult r = Tone(k, from, to, f, 1.0);
        stop = std::min(stop, -Db(r.rms * std::sqrt(2) / kAmplitude));
      }
    }
    // SNR of 1 kHz against the exact sine: amplitude exact, phase as fitted.
    const LToneResult one = Tone(k, from, to, 1000, 2 * M_PI * 1000 * step / from);
    const double gain_error = kAmplitude * (one.gain - 1);
    const double noise = std::sqrt(one.residual * one.residual + gain_error * gain_error / 2);
    const double snr = Db(kAmplitude / std::sqrt(2) / noise);
    std::printf("  %-28s %14.3f %16.1f %10.1f\n", Name(k), gmax - gmin, stop, snr);
  }
  // What the design predicts, from the coefficient table alone.
  double gmin = 1e9, gmax = -1e9, stop = 1e9;
  for (int i = 0; i <= 400; ++i) {
    const double f = low_nyquist * (0.05 + 0.75 * i / 400);
    gmin = std::min(gmin, Db(DesignGain(from, to, f)));
    gmax = std::max(gmax, Db(DesignGain(from, to, f)));
    if (from < to) stop = std::min(stop, -Db(DesignGain(from, to, from - f)));
  }
  if (from > to) {
    for (int i = 0; i <= 300; ++i) {
      const double f = to / 2.0 * 1.05 + (from / 2.0 * 0.99 - to / 2.0 * 1.05) * i / 300;
      stop = std::min(stop, -Db(DesignGain(from, to, f)));
    }
  }
  const double g1k = DesignGain(from, to, 1000);
  double err = (g1k - 1) * (g1k - 1);
  if (from < to) err += std::pow(DesignGain(from, to, from - 1000), 2);
  std::printf("  %-28s %14.3f %16.1f %10.1f\n", "Kelvane design (predicted)", gmax - gmin, stop,
              -10 * std::log10(err));
}

}  // namespace
}  // namespace kelvane

int main() {
  std::printf("Rate converter quality (tones at half full scale, mono)\n");
  kelvane::Measure(48000, 44100);
  kelvane::Measure(32000, 44100);
  kelvane::Measure(22050, 44100);
  kelvane::Measure(44100, 8000);
  return 0;
}
