// GSM 06.10: the decoder held against the reference decoding of 220 frames, the program's own
// output stage, and the file reader's reads and seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/formats/lgsmfile.h"
#include "audio/formats/lgsmframe.h"
#include "audio/lsoundopen.h"
#include "formats_test_util.h"

namespace kelvane {
namespace {

using test::LFormatsScratch;

const std::string kGsmDir = test::TestDataPath("gsm0610");

// The standard's post-processing of sr: de-emphasis by 28180/32768, upscaling by 2 and
// truncation to 13 bits, with the standard's saturation.
class LStandardPostProcessing {
 public:
  int16_t Next(int16_t sr) {
    const int32_t tmp = (msr_ * 28180 + 16384) >> 15;
    msr_ = Saturate(sr + tmp);
    return static_cast<int16_t>(Saturate(msr_ + msr_) & 0xFFF8);
  }

 private:
  static int32_t Saturate(int32_t v) { return std::clamp(v, -32768, 32767); }
  int32_t msr_ = 0;
};

std::vector<int16_t> ReferencePcm() {
  const std::string bytes = test::ReadFileBytes(kGsmDir + "/sample-pcm-16-mono-8khz.raw");
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return pcm;
}

// Decodes every frame and returns the frames whose post-processed sr differs from the
// reference.
std::vector<int> FramesDifferingFromReference(bool saturating) {
  const std::string gsm = test::ReadFileBytes(kGsmDir + "/sample-gsm-16-mono-8khz.raw");
  const std::vector<int16_t> reference = ReferencePcm();
  EXPECT_EQ(gsm.size(), 220u * kGSMFrameBytes);
  EXPECT_EQ(reference.size(), 220u * kGSMFrameSamples);
  LGSMFrame decoder;
  decoder.SetSaturating(saturating);
  LStandardPostProcessing post;
  std::vector<int> differing;
  int32_t out[kGSMFrameSamples];
  for (int f = 0; f < 220; ++f) {
    decoder.DecodeNormal(reinterpret_cast<const uint8_t*>(gsm.data()) + f * kGSMFrameBytes, out);
    bool same = true;
    for (int k = 0; k < kGSMFrameSamples; ++k) {
      if (post.Next(decoder.Reconstructed()[k]) != reference[f * kGSMFrameSamples + k]) {
        same = false;
      }
    }
    if (!same) differing.push_back(f);
  }
  return differing;
}

TEST(GSMFrame, SynthesisMatchesTheReferenceBitForBit) {
  // With the standard's saturation the synthesis must agree on every sample: this holds the
  // implementation of every decoding step.
  EXPECT_EQ(FramesDifferingFromReference(true), std::vector<int>{});
  // The program's wrap-around arithmetic gives the same sr on this material: no step
  // overflows on it.
  EXPECT_EQ(FramesDifferingFromReference(false), std::vector<int>{});
}

TEST(GSMFrame, WrapAroundOnlyDiffersWhereTheStandardSaturates) {
  // The re-encoded material and frames of extreme parameters, decoded both ways: on the
  // speech material sr is the same; on extreme frames the 16-bit steps overflow and the
  // wrap-around result departs from the saturated one (the case the program keeps).
  auto differing_samples = [](const std::string& bytes) {
    LGSMFrame wrap, saturate;
    saturate.SetSaturating(true);
    int32_t out[kGSMFrameSamples];
    int count = 0;
    for (size_t f = 0; f + kGSMFrameBytes <= bytes.size(); f += kGSMFrameBytes) {
      wrap.DecodeNormal(reinterpret_cast<const uint8_t*>(bytes.data()) + f, out);
      saturate.DecodeNormal(reinterpret_cast<const uint8_t*>(bytes.data()) + f, out);
      for (int k = 0; k < kGSMFrameSamples; ++k) {
        count += wrap.Reconstructed()[k] != saturate.Reconstructed()[k];
      }
    }
    return count;
  };
  EXPECT_EQ(differing_samples(test::ReadFileBytes(kGsmDir + "/sample-gsm-16-mono-8khz.from_pcm")),
            0);
  // Largest pulses, strongest long-term gain, shortest lag: the excitation grows until it
  // overflows.
  std::string loud;
  for (int f = 0; f < 20; ++f) {
    loud += std::string("\xd0\x00\x00\x00\x00", 5);
    for (int s = 0; s < 4; ++s) loud += std::string("\x51\xff\xff\xff\xff\xff\xff", 7);
  }
  EXPECT_GT(differing_samples(loud), 0);
}

TEST(GSMFrame, OutputStageFollowsItsFormula) {
  const std::string gsm = test::ReadFileBytes(kGsmDir + "/sample-gsm-16-mono-8khz.raw");
  LGSMFrame decoder;
  int64_t y_prev = 0;
  int32_t out[kGSMFrameSamples];
  int32_t largest = 0;
  for (int f = 0; f < 220; ++f) {
    decoder.DecodeNormal(reinterpret_cast<const uint8_t*>(gsm.data()) + f * kGSMFrameBytes, out);
    for (int k = 0; k < kGSMFrameSamples; ++k) {
      const int64_t y = decoder.Reconstructed()[k] * 32 + ((y_prev * 880 + 512) >> 10);
      ASSERT_EQ(out[k], y) << "frame " << f << " sample " << k;
      y_prev = y;
      largest = std::max(largest, std::abs(out[k]));
    }
  }
  EXPECT_LE(largest, kGSMPeak);
}

TEST(GSMFrame, ExtremeFramesStayDefined) {
  // Frames of all ones and all zeros drive every step to its limits: the 16-bit steps wrap,
  // the output stage's product needs 64 bits. Under the sanitizers this shows no overflow.
  LGSMFrame decoder;
  int32_t out[kGSMFrameSamples];
  const std::string ones(kGSMFrameBytes, '\xff');
  for (int f = 0; f < 500; ++f)
    decoder.DecodeNormal(reinterpret_cast<const uint8_t*>(ones.data()), out);
  LGSMParameters p;
  LGSMFrame::Unpack(reinterpret_cast<const uint8_t*>(ones.data()), p);
  EXPECT_EQ(p.LARc[0], 63);
  EXPECT_EQ(p.LARc[7], 7);
  EXPECT_EQ(p.Nc[3], 127);
  EXPECT_EQ(p.xMc[3][12], 7);
}

// A .gsm file of `frames` frames of the reference material (repeated when longer).
std::string ReferenceFrames(int frames) {
  const std::string gsm = test::ReadFileBytes(kGsmDir + "/sample-gsm-16-mono-8khz.raw");
  std::string out;
  for (int f = 0; f < frames; ++f) out += gsm.substr((f % 220) * kGSMFrameBytes, kGSMFrameBytes);
  return out;
}

// The samples a fresh decoder gives for frames [first, first + count) of bytes.
std::vector<int32_t> DecodeFrom(const std::string& bytes, int first, int count) {
  LGSMFrame decoder;
  std::vector<int32_t> out(static_cast<size_t>(count) * kGSMFrameSamples);
  for (int f = 0; f < count; ++f) {
    decoder.DecodeNormal(
        reinterpret_cast<const uint8_t*>(bytes.data()) + (first + f) * kGSMFrameBytes,
        out.data() + f * kGSMFrameSamples);
  }
  return out;
}

TEST(GSMFile, LengthsReadsAndSeeks) {
  LFormatsScratch dir;
  const std::string bytes = ReferenceFrames(100);
  test::WriteFileBytes(dir.Path("a.gsm"), bytes);                            // 3300 bytes
  test::WriteFileBytes(dir.Path("b.gsm"), bytes + std::string(10, '\x55'));  // 3310 bytes
  for (const char* name : {"a.gsm", "b.gsm"}) {
    LSoundSourcePtr src = LSoundSourceOpen(dir.Path(name));
    ASSERT_FALSE(src->IsError()) << name;
    EXPECT_EQ(src->GetLength(), 16000) << name;
    EXPECT_EQ(src->GetSampleRate(), 8000);
    EXPECT_EQ(src->GetChannels(), 1);
    EXPECT_EQ(src->GetPeak(), kGSMPeak);
  }
  const std::vector<int32_t> straight = DecodeFrom(bytes, 0, 100);

  // 100 and 100 more: the second read takes 60 from the buffered frame, 40 from the next.
  LGSMFileSource src(dir.Path("a.gsm"));
  std::vector<int32_t> first = test::ReadAll(src, 100);
  std::vector<int32_t> second = test::ReadAll(src, 100);
  EXPECT_EQ(first, std::vector<int32_t>(straight.begin(), straight.begin() + 100));
  EXPECT_EQ(second, std::vector<int32_t>(straight.begin() + 100, straight.begin() + 200));
  EXPECT_EQ(src.GetPosition(), 200);

  // Seek(8000): frame 50 decoded from a reset state.
  src.Seek(8000);
  const std::vector<int32_t> fresh50 = DecodeFrom(bytes, 50, 2);
  EXPECT_EQ(test::ReadAll(src, 320), fresh50);

  // Inside a frame: frame 60 from a fresh state, delivered from sample 10 on.
  src.Seek(60 * 160 + 10);
  const std::vector<int32_t> fresh60 = DecodeFrom(bytes, 60, 1);
  EXPECT_EQ(test::ReadAll(src, 150), std::vector<int32_t>(fresh60.begin() + 10, fresh60.end()));

  // Before the start: zeros, then frame 0 from a fresh state; past the end: zeros.
  src.Seek(-31);
  std::vector<int32_t> head = test::ReadAll(src, 63);
  EXPECT_EQ(std::vector<int32_t>(head.begin(), head.begin() + 31), std::vector<int32_t>(31, 0));
  EXPECT_EQ(std::vector<int32_t>(head.begin() + 31, head.end()),
            std::vector<int32_t>(straight.begin(), straight.begin() + 32));
  src.Seek(15990);
  std::vector<int32_t> tail = test::ReadAll(src, 100);
  const std::vector<int32_t> fresh99 = DecodeFrom(bytes, 99, 1);
  EXPECT_EQ(std::vector<int32_t>(tail.begin(), tail.begin() + 10),
            std::vector<int32_t>(fresh99.begin() + 150, fresh99.end()));
  EXPECT_EQ(std::vector<int32_t>(tail.begin() + 10, tail.end()), std::vector<int32_t>(90, 0));
  EXPECT_EQ(src.GetPosition(), 16090);
  src.Seek(20000);
  EXPECT_EQ(test::ReadAll(src, 10), std::vector<int32_t>(10, 0));
}

TEST(GSMFile, SoxFixtureAgreesWithinTheOutputStageDifference) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  LFormatsScratch dir;
  const std::string path = dir.Path("tone.gsm");
  ASSERT_EQ(
      test::RunShell("sox -V1 -n -r 8000 -c 1 '" + path + "' synth 1 sine 300 sine 1100 vol 0.5"),
      0);
  const std::vector<int16_t> sox = test::SoxDecode(path);
  LSoundSourcePtr src = LSoundSourceOpen(path);
  ASSERT_FALSE(src->IsError());
  ASSERT_EQ(static_cast<size_t>(src->GetLength()), sox.size());
  const std::vector<int32_t> ours = test::ReadAll(*src, src->GetLength());
  // sox's decoder ends in the standard's output stage: de-emphasis by 28180/32768, saturation
  // and 13 bits. Ours de-emphasises by 880/1024 without either, so the two differ by the
  // 13-bit truncation (up to 7), and by the slightly different de-emphasis pole (0.8594
  // against 0.8600), which on speech-level signals stays within a small fraction of the
  // signal. Compare in 16-bit units: the error power must stay 40 dB below the signal.
  double signal = 0, error = 0;
  for (size_t i = 0; i < sox.size(); ++i) {
    const double a = sox[i];
    const double b = ours[i] / 16.0;
    signal += a * a;
    error += (a - b) * (a - b);
  }
  ASSERT_GT(signal, 0);
  const double snr_db = 10 * std::log10(signal / std::max(error, 1.0));
  RecordProperty("snr_db", std::to_string(snr_db));
  EXPECT_GT(snr_db, 40.0);
}

}  // namespace
}  // namespace kelvane
