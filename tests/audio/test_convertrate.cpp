// The rate converter: design numbers, bit-exactness of the fast inner product against a
// plain tap-by-tap converter, exact Seek, the processor's stages, and signal quality.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/lconvertrate.h"
#include "audio_test_util.h"

namespace kelvane {
namespace {

using test::LVectorSource;

TEST(RateDesign, PhasesAndSteps) {
  struct Case {
    int32_t from, to;
    bool wide;
    int32_t L, M;
  } cases[] = {
      {48000, 44100, false, 34, 37}, {32000, 44100, false, 40, 29}, {8000, 44100, false, 11, 2},
      {11025, 44100, false, 4, 1},   {22050, 44100, false, 2, 1},   {44100, 16000, true, 37, 102},
      {16000, 8000, false, 1, 2},    {44100, 48000, false, 37, 34},
  };
  for (const Case& c : cases) {
    const LRateFilterDesign d = DesignRateFilter(c.from, c.to, c.wide);
    EXPECT_EQ(d.L, c.L) << c.from << "->" << c.to;
    EXPECT_EQ(d.M, c.M) << c.from << "->" << c.to;
  }
}

TEST(RateDesign, CoefficientsAreASymmetricUnityGainLowPass) {
  // Upsampling: centre tap g x 65536 rounded, g = 0.975.
  const LRateFilterDesign up = DesignRateFilter(22050, 44100, false);
  EXPECT_EQ(up.Row(0)[31], 63898);
  for (int32_t from : {48000, 32000, 22050, 8000}) {
    const LRateFilterDesign d = DesignRateFilter(from, 44100, false);
    for (int j = 0; j < d.L; ++j) {
      int64_t sum = 0;
      for (int k = 0; k < kRateTaps; ++k) sum += d.Row(j)[k];
      EXPECT_NEAR(sum, 65536, 65536 * 0.01) << from << " phase " << j;
      EXPECT_EQ(d.Row(j)[63], 0);
      // Phase L - j is phase j mirrored about the centre.
      if (j > 0) {
        for (int k = 1; k < kRateTaps; ++k) {
          ASSERT_EQ(d.Row(d.L - j)[63 - k], d.Row(j)[k]) << from << " phase " << j;
        }
      }
    }
  }
}

// The converter written out tap by tap, as plainly as possible: the judge of the fast one.
// With exact = false the half-sums are 32-bit and wrap around; with exact = true they are
// the true sums (64 bits). Both agree wherever no half-sum reaches 2^31.
class LPlainConverter {
 public:
  LPlainConverter(LSoundSourcePtr input, int32_t to, bool wide, bool exact = false)
      : exact_(exact),
        in_(input),
        d_(DesignRateFilter(input->GetSampleRate(), to, wide)),
        ch_(input->GetChannels()),
        buf_(static_cast<size_t>(8255) * ch_, 0) {}
  void Read(int32_t* out, int count) {
    for (int i = 0; i < count; ++i) {
      p_ += phase_ / d_.L;
      phase_ %= d_.L;
      if (p_ >= 8192) Refill();
      for (int c = 0; c < ch_; ++c) {
        if (exact_) {
          int64_t a = 0, b = 0;
          for (int k = 0; k < 63; ++k) {
            (k < 32 ? a : b) += int64_t{d_.Row(phase_)[k]} * buf_[(p_ + k) * ch_ + c];
          }
          out[i * ch_ + c] = static_cast<int32_t>(((a >> 1) + (b >> 1) + r_) >> s_);
          continue;
        }
        int32_t a = 0, b = 0;
        for (int k = 0; k < 63; ++k) {
          const uint32_t prod = static_cast<uint32_t>(d_.Row(phase_)[k]) *
                                static_cast<uint32_t>(buf_[(p_ + k) * ch_ + c]);
          if (k < 32)
            a = static_cast<int32_t>(static_cast<uint32_t>(a) + prod);
          else
            b = static_cast<int32_t>(static_cast<uint32_t>(b) + prod);
        }
        out[i * ch_ + c] =
            static_cast<int32_t>(static_cast<uint32_t>(a >> 1) + static_cast<uint32_t>(b >> 1) +
                                 static_cast<uint32_t>(r_)) >>
            s_;
      }
      phase_ += d_.M;
    }
  }

 private:
  void Refill() {
    for (int i = 0; i < 63 * ch_; ++i) buf_[i] = buf_[8192 * ch_ + i] << n_;
    in_->Read(buf_.data() + 63 * ch_, 8192);
    int32_t peak = 0;
    for (int32_t v : buf_) peak = std::max(peak, std::abs(v));
    n_ = 0;
    while ((peak >> n_) > 32767 && n_ < 15) ++n_;  // the shift stops at 15
    if (n_ > 0) {
      for (int32_t& v : buf_) v = (v + (1 << (n_ - 1))) >> n_;
    }
    s_ = 15 - n_;
    r_ = (1 << s_) >> 1;
    p_ -= 8192;
  }
  bool exact_;
  LSoundSourcePtr in_;
  LRateFilterDesign d_;
  int ch_;
  std::vector<int32_t> buf_;
  int32_t p_ = 8224, phase_ = 0, n_ = 0, s_ = 15, r_ = 0;
};

// Loud noise plus a sine, so that the sums are large and the block shifts vary.
std::vector<int32_t> TestSignal(int frames, int channels, int rate, uint32_t seed) {
  std::vector<int32_t> v = test::Sine(frames, channels, rate, 997, 400000);
  for (size_t i = 0; i < v.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t noise = static_cast<int32_t>(seed >> 8) % 300000;
    // Quiet, full-scale and beyond-16-bit stretches.
    const int64_t stretch = (static_cast<int64_t>(i) / channels / 5000) % 3;
    v[i] = stretch == 0 ? v[i] / 300 : stretch == 1 ? v[i] + noise / 3 : (v[i] + noise) * 2;
  }
  return v;
}

// Runs body once with each inner-product kernel this processor has (then the best again).
template <typename Body>
void ForEachKernel(Body body) {
  for (const std::string& kernel : RateKernelNames()) {
    SCOPED_TRACE("kernel " + kernel);
    ASSERT_TRUE(SelectRateKernel(kernel));
    EXPECT_EQ(LSRCConvertRate(MakeSoundSource<LVectorSource>(std::vector<int32_t>(10), 1, 22050),
                              44100, false)
                  .KernelName(),
              kernel);
    body();
  }
  SelectRateKernel("");
}

TEST(RateConverter, KernelsOnOffer) {
  const std::vector<std::string> names = RateKernelNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
  EXPECT_FALSE(SelectRateKernel("no such kernel"));
}

TEST(RateConverter, FastInnerProductEqualsPlainOne) {
  ForEachKernel([] {
    struct Case {
      int32_t from, to;
      int channels;
      bool wide;
    } cases[] = {
        {48000, 44100, 2, false}, {22050, 44100, 2, false}, {32000, 44100, 1, false},
        {44100, 16000, 2, true},  {8000, 44100, 1, false},  {44100, 22050, 3, false},
        {11025, 22050, 1, false},
    };
    for (const Case& c : cases) {
      const int in_frames = 40000;
      const std::vector<int32_t> signal = TestSignal(in_frames, c.channels, c.from, 7);
      LSoundSourcePtr a = MakeSoundSource<LVectorSource>(signal, c.channels, c.from);
      LSoundSourcePtr b = MakeSoundSource<LVectorSource>(signal, c.channels, c.from);
      LSRCConvertRate fast(a, c.to, c.wide);
      LPlainConverter plain(b, c.to, c.wide);
      const int out_frames = fast.GetLength() + 100;
      std::vector<int32_t> want(static_cast<size_t>(out_frames) * c.channels);
      plain.Read(want.data(), out_frames);
      // Odd read sizes cross the refill points at different places of a call.
      std::vector<int32_t> got(want.size());
      int done = 0, step = 1;
      while (done < out_frames) {
        const int n = std::min(step, out_frames - done);
        fast.Read(got.data() + static_cast<size_t>(done) * c.channels, n);
        done += n;
        step = step * 3 % 9973 + 1;
      }
      ASSERT_EQ(got, want) << c.from << "->" << c.to << " channels " << c.channels;
    }
  });
}

TEST(RateConverter, LoudTonesNearTheBandEdgeDoNotWrapAround) {
  // Block normalisation brings a loud tone to 16-bit full scale, and near the top of the band
  // a half-sum then passes 2^31. Wrapped in 32 bits it would jump by 2^31 >> s and turn a
  // crest of the tone into the opposite one; the converter keeps the true sums.
  struct Case {
    int32_t from, to;
    int channels;
    double frequency;
  } cases[] = {
      {32000, 44100, 1, 12800},
      {32000, 44100, 2, 15200},
      {22050, 44100, 2, 10474},
      {48000, 44100, 1, 20400},
  };
  const double amplitude = 262000;  // just below 2^18: normalised to just below 2^15
  ForEachKernel([&] {
    for (const Case& c : cases) {
      const std::vector<int32_t> signal =
          test::Sine(c.from, c.channels, c.from, c.frequency, amplitude);
      auto source = [&] { return MakeSoundSource<LVectorSource>(signal, c.channels, c.from); };
      LSRCConvertRate fast(source(), c.to, false);
      const int frames = fast.GetLength();
      const std::vector<int32_t> got = test::ReadFrames(fast, frames);
      std::vector<int32_t> exact(got.size()), wrapped(got.size());
      LPlainConverter(source(), c.to, false, true).Read(exact.data(), frames);
      LPlainConverter(source(), c.to, false).Read(wrapped.data(), frames);
      ASSERT_EQ(got, exact) << c.from << "->" << c.to << " at " << c.frequency << " Hz";
      int32_t peak = 0, wrapped_error = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        peak = std::max(peak, std::abs(got[i]));
        wrapped_error = std::max(wrapped_error, std::abs(wrapped[i] - got[i]));
      }
      // The filter's gain there is within a dB of unity (images and overshoot aside).
      EXPECT_LT(peak, amplitude * 1.2) << c.from << "->" << c.to << " at " << c.frequency;
      // The case does reach the wrap-around of 32-bit half-sums.
      EXPECT_GT(wrapped_error, amplitude) << c.from << "->" << c.to << " at " << c.frequency;
    }
  });
}

TEST(RateConverter, BlocksBeyondSixteenBitsTakeTheExactPath) {
  // A peak of 65535 normalises to +32768 (rounded), which 16 bits cannot hold; values from
  // 2^29 on cap the input shift at 15 (output shift 0). Both run the 64-bit loop, then the
  // next ordinary block the fast kernel again.
  for (int32_t loud : {65535, 1 << 30}) {
    std::vector<int32_t> signal = test::Sine(30000, 2, 22050, 3000, 20000);
    for (int i = 0; i < 9000; ++i) signal[i] = (i / 2) % 7 == 0 ? loud : loud / 3;
    auto source = [&] { return MakeSoundSource<LVectorSource>(signal, 2, 22050, loud); };
    LSRCConvertRate fast(source(), 44100, false);
    const int frames = fast.GetLength();
    const std::vector<int32_t> got = test::ReadFrames(fast, frames);
    std::vector<int32_t> want(got.size());
    LPlainConverter(source(), 44100, false, true).Read(want.data(), frames);
    ASSERT_EQ(got, want) << loud;
  }
}

TEST(RateConverter, NormalisationShifts) {
  struct Case {
    int32_t value;
    int n;
  } cases[] = {{524272, 4}, {0, 0}, {32767, 0}, {32768, 1}, {2097152, 7}};
  for (const Case& c : cases) {
    LSoundSourcePtr src =
        MakeSoundSource<LVectorSource>(std::vector<int32_t>(100, c.value), 1, 22050);
    LSRCConvertRate conv(src, 44100, false);
    int32_t out[4];
    conv.Read(out, 4);
    EXPECT_EQ(conv.InputShift(), c.n) << c.value;
  }
}

TEST(RateConverter, PositionLengthPeakAndFirstFrame) {
  std::vector<int32_t> ramp(10000);
  for (int i = 0; i < 10000; ++i) ramp[i] = 16 * (i % 2000);
  LSoundSourcePtr src = MakeSoundSource<LVectorSource>(ramp, 1, 48000);
  LSRCConvertRate conv(src, 44100, false);
  EXPECT_EQ(conv.GetSampleRate(), 44100);
  EXPECT_EQ(conv.GetPeak(), 2 * 524272);
  EXPECT_EQ(conv.GetLength(), (10000 / 37) * 34 + ((10000 % 37) * 34) / 37);
  EXPECT_EQ(conv.GetPosition(), 0);
  int32_t out[3700];
  conv.Read(out, 3700);
  EXPECT_NEAR(conv.GetPosition(), 3700, 2);
  // No delay: the output follows the input ramp at the same time.
  EXPECT_NEAR(out[1000], 16.0 * 1000 * 48000 / 44100, 200);

  LSoundSourcePtr loud =
      MakeSoundSource<LVectorSource>(std::vector<int32_t>(10, 1), 1, 48000, 4000000);
  EXPECT_EQ(LSRCConvertRate(loud, 44100, false).GetPeak(), 4000000);
  LSRCConvertRate bad(src, 0, false);
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.GetSampleRate(), 44100);
}

TEST(RateConverter, SeekEqualsUnbrokenRun) {
  struct Case {
    int32_t from, to;
    int channels;
  } cases[] = {{48000, 44100, 2}, {22050, 44100, 1}, {44100, 16000, 2}, {32000, 44100, 2}};
  for (const Case& c : cases) {
    const std::vector<int32_t> signal = test::Sine(60000, c.channels, c.from, 1234, 500000);
    LSRCConvertRate run(MakeSoundSource<LVectorSource>(signal, c.channels, c.from), c.to, false);
    const int total = run.GetLength();
    const std::vector<int32_t> whole = test::ReadFrames(run, total);
    LSRCConvertRate seeker(MakeSoundSource<LVectorSource>(signal, c.channels, c.from), c.to, false);
    for (int32_t a = 0; a < total - 600; a += 997) {
      seeker.Seek(a);
      // The position formula ignores the phase: it may lag by up to L/M frames.
      EXPECT_NEAR(seeker.GetPosition(), a, 2);
      const std::vector<int32_t> part = test::ReadFrames(seeker, 500);
      for (int i = 0; i < 500 * c.channels; ++i) {
        // Blocks start at other input frames, so the per-block normalisation rounds
        // differently: a few units of the 16-bit step (16) at most.
        ASSERT_NEAR(part[i], whole[static_cast<size_t>(a) * c.channels + i], 48)
            << c.from << "->" << c.to << " at " << a << " value " << i;
      }
    }
    // Negative positions are silence leading into the signal, without reading out of range.
    seeker.Seek(-100);
    const std::vector<int32_t> lead = test::ReadFrames(seeker, 200);
    for (int i = 0; i < 60 * c.channels; ++i) EXPECT_NEAR(lead[i], 0, 2000);
  }
}

TEST(RateProcessor, StagesAndPassThrough) {
  auto make = [](int rate, bool error = false) {
    LSoundSourcePtr s = MakeSoundSource<LVectorSource>(std::vector<int32_t>(100), 1, rate);
    if (error) s->SetError();
    return s;
  };
  LSoundSourcePtr same = make(44100);
  EXPECT_EQ(LSPConvertRate(44100).OpenSource(same).get(), same.get());
  LSoundSourcePtr broken = make(22050, true);
  EXPECT_EQ(LSPConvertRate(44100).OpenSource(broken).get(), broken.get());

  LSoundSourcePtr two = LSPConvertRate(8000).OpenSource(make(44100));
  auto* second = dynamic_cast<LSRCConvertRate*>(two.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetSampleRate(), 8000);
  EXPECT_EQ(second->Design().L, 1);
  EXPECT_EQ(second->Design().M, 2);

  LSoundSourcePtr one = LSPConvertRate(11025).OpenSource(make(44100));  // exactly a quarter
  ASSERT_NE(dynamic_cast<LSRCConvertRate*>(one.get()), nullptr);
  EXPECT_EQ(dynamic_cast<LSRCConvertRate*>(one.get())->Design().M, 4);
}

// Signal-to-noise of a 1 kHz sine against the exact sine at the output rate.
double SineSnrDb(int32_t from, int32_t to) {
  const double amplitude = 0.5 * 524272;
  const int frames = from;  // one second
  LSoundSourcePtr src =
      MakeSoundSource<LVectorSource>(test::Sine(frames, 1, from, 1000, amplitude), 1, from);
  LSoundSourcePtr conv = LSPConvertRate(to).OpenSource(src);
  const int out_frames = conv->GetLength();
  const std::vector<int32_t> out = test::ReadFrames(*conv, out_frames);
  // The converter's true step is M/L input frames per output frame (per stage), so the exact
  // sine is taken at that input time.
  double step = 1;
  if (to < from / 4) {
    const LRateFilterDesign first = DesignRateFilter(from, 2 * to, true);
    const LRateFilterDesign second = DesignRateFilter(2 * to, to, false);
    step = static_cast<double>(first.M) / first.L * second.M / second.L;
  } else {
    const LRateFilterDesign d = DesignRateFilter(from, to, false);
    step = static_cast<double>(d.M) / d.L;
  }
  double signal = 0, noise = 0;
  for (int i = out_frames / 4; i < out_frames * 3 / 4; ++i) {
    const double t = i * step / from;
    const double want = amplitude * std::sin(2 * M_PI * 1000 * t);
    signal += want * want;
    noise += (out[i] - want) * (out[i] - want);
  }
  return 10 * std::log10(signal / noise);
}

TEST(RateConverter, SineQualityIsWhatTheFilterPromises) {
  // The figures of the filter as designed (docs/PERFORMANCE.md): about 54 dB when
  // upsampling (the light window), 62 to 68 dB when downsampling. A bug shows far lower.
  EXPECT_GT(SineSnrDb(22050, 44100), 50);
  EXPECT_GT(SineSnrDb(32000, 44100), 50);
  EXPECT_GT(SineSnrDb(48000, 44100), 62);
  EXPECT_GT(SineSnrDb(44100, 8000), 58);
}

}  // namespace
}  // namespace kelvane
