// Dialogic VOX ADPCM: the decoder step, nibble order across reads, exact seeks, and sox's
// decoding of the same file as a judge within the difference of the two predictors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/formats/lrawfile.h"
#include "audio/formats/lvoxfile.h"
#include "audio/lsoundopen.h"
#include "core/settings.h"
#include "formats_test_util.h"

namespace kelvane {
namespace {

using test::LFormatsScratch;

TEST(VoxDecoder, LeakyPredictorAndStepIndex) {
  LVoxADPCM d;
  d.predictor = 6400;
  EXPECT_EQ(d.Decode(0), 6400 + 256 - 100);  // 16 x 16 up, 6400 >> 6 leaks away
  EXPECT_EQ(d.step_index, -1);               // stored as adjusted, clamped when used
  EXPECT_EQ(d.Decode(8), 6556 - 256 - (6556 >> 6));

  // Nibble 7 moves the index by +8 each time: it is used at 48 at most.
  LVoxADPCM up;
  for (int i = 0; i < 20; ++i) up.Decode(7);
  const int32_t before = up.predictor;
  EXPECT_EQ(up.Decode(7) - before, 1552 * 240 - (before >> 6));
  EXPECT_LE(up.step_index, 48 + 8);

  // And a long run of small nibbles keeps it at 0.
  LVoxADPCM down;
  for (int i = 0; i < 20; ++i) down.Decode(3);
  const int32_t p = down.predictor;
  EXPECT_EQ(down.Decode(1) - p, 16 * 48 - (p >> 6));
}

std::vector<int32_t> DecodeNibbles(const std::string& bytes) {
  LVoxADPCM d;
  std::vector<int32_t> out;
  for (unsigned char b : bytes) {
    out.push_back(d.Decode(b >> 4));
    out.push_back(d.Decode(b & 15));
  }
  return out;
}

TEST(VoxFile, NibbleOrderLengthAndExactSeeks) {
  LFormatsScratch dir;
  std::mt19937 rng(3);
  std::string bytes(1000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 255);
  test::WriteFileBytes(dir.Path("a.vox"), bytes);
  const std::vector<int32_t> straight = DecodeNibbles(bytes);

  LSoundSourcePtr src = LSoundSourceOpen(dir.Path("a.vox"));  // defaults: 8000 Hz, VOX
  ASSERT_FALSE(src->IsError());
  EXPECT_EQ(src->GetLength(), 2000);
  EXPECT_EQ(src->GetSampleRate(), 8000);
  EXPECT_EQ(src->GetChannels(), 1);
  EXPECT_EQ(src->GetPeak(), kSoundDefaultPeak);

  // 3 then 3: high, low, high | low, high, low.
  EXPECT_EQ(test::ReadAll(*src, 3), std::vector<int32_t>(straight.begin(), straight.begin() + 3));
  EXPECT_EQ(test::ReadAll(*src, 3),
            std::vector<int32_t>(straight.begin() + 3, straight.begin() + 6));

  // Any seek gives what reading straight on gives, zeros outside the data.
  auto expect = [&](int first, int count) {
    std::vector<int32_t> v;
    for (int i = first; i < first + count; ++i) v.push_back(i >= 0 && i < 2000 ? straight[i] : 0);
    return v;
  };
  const int seeks[][2] = {{-31, 63}, {1001, 7},     {7, 100},  {1999, 5}, {3000, 4},
                          {0, 2000}, {-5000, 9000}, {1500, 3}, {1503, 9}, {77, 1}};
  for (const auto& s : seeks) {
    src->Seek(s[0]);
    EXPECT_EQ(test::ReadAll(*src, s[1]), expect(s[0], s[1])) << s[0] << " " << s[1];
    EXPECT_EQ(src->GetPosition(), s[0] + s[1]);
  }

  // Raw files with coding 0 are VOX, always mono, at the "RawAudio" rate.
  SettingsWriteInt("RawAudio", "Codec", kRawDialogicADPCM);
  SettingsWriteInt("RawAudio", "Channels", 2);
  SettingsWriteInt("RawAudio", "SampleRate", 6000);
  test::WriteFileBytes(dir.Path("b.raw"), bytes);
  src = LSoundSourceOpen(dir.Path("b.raw"));
  EXPECT_EQ(src->GetChannels(), 1);
  EXPECT_EQ(src->GetSampleRate(), 6000);
  EXPECT_EQ(test::ReadAll(*src, 2000), straight);

  EXPECT_TRUE(LSoundSourceOpen(dir.Path("missing.vox"))->IsError());
}

TEST(VoxFile, CloseToSoxDecoding) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  LFormatsScratch dir;
  const std::string path = dir.Path("tone.vox");
  ASSERT_EQ(test::RunShell("sox -V1 -n -r 8000 -c 1 '" + path + "' synth 1 sine 440 vol 0.5"), 0);
  const std::vector<int16_t> sox = test::SoxDecode(path, "-r 8000");
  LSoundSourcePtr src = LSoundSourceOpen(path);
  ASSERT_EQ(static_cast<size_t>(src->GetLength()), sox.size());
  const std::vector<int32_t> ours = test::ReadAll(*src, src->GetLength());
  // sox decodes the same nibbles with the classic predictor: 12-bit samples, steps of
  // step x (2k + 1) / 8, no leak. Ours takes step x (2k + 1) x 16 in pipeline units, half of
  // sox's 12-bit scale (x 256), and leaks 1/64 per sample, a high-pass near 20 Hz that leaves
  // a 440 Hz tone alone. So ours / 8 follows sox's 16-bit values; the differences are the
  // leak's small phase shift and sox's 12-bit clamping: the error stays 20 dB below the
  // signal.
  double signal = 0, error = 0;
  for (size_t i = 400; i < sox.size(); ++i) {  // past the start, where the leak settles
    const double a = sox[i];
    const double b = ours[i] / 8.0;
    signal += a * a;
    error += (a - b) * (a - b);
  }
  ASSERT_GT(signal, 0);
  const double snr_db = 10 * std::log10(signal / std::max(error, 1.0));
  RecordProperty("snr_db", std::to_string(snr_db));
  EXPECT_GT(snr_db, 20.0);
}

}  // namespace
}  // namespace kelvane
