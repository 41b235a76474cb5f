// The sound model: the read contract, the null source, counted handles, sound time.
#include <gtest/gtest.h>

#include "audio/lsoundsource.h"
#include "audio/lsoundtime.h"
#include "audio_test_util.h"

namespace kelvane {
namespace {

using test::LVectorSource;

std::vector<int32_t> Ramp(int frames, int channels) {
  std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i + 1);
  return v;
}

TEST(SoundModel, ReadPastTheEndGivesZerosAndAdvances) {
  LSoundSourcePtr src = MakeSoundSource<LVectorSource>(Ramp(10, 1), 1, 44100);
  std::vector<int32_t> out = test::ReadFrames(*src, 100);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], i + 1);
  for (int i = 10; i < 100; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(src->GetPosition(), 100);
  EXPECT_EQ(src->GetLength(), 10);
}

TEST(SoundModel, NegativeSeekGivesLeadingZeros) {
  LSoundSourcePtr src = MakeSoundSource<LVectorSource>(Ramp(100, 1), 1, 44100);
  src->Seek(-31);
  std::vector<int32_t> out = test::ReadFrames(*src, 63);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(out[i], 0);
  for (int i = 31; i < 63; ++i) EXPECT_EQ(out[i], i - 30);
}

TEST(SoundModel, BadRateOrChannelsSetTheErrorBitAndSafeValues) {
  LVectorSource rate0({}, 1, 0);
  EXPECT_TRUE(rate0.IsError());
  EXPECT_EQ(rate0.GetSampleRate(), 44100);
  LVectorSource chans0({}, 0, 22050);
  EXPECT_TRUE(chans0.IsError());
  EXPECT_EQ(chans0.GetChannels(), 1);
  LVectorSource fine({}, 2, 22050);
  EXPECT_FALSE(fine.IsError());
  fine.SetSampleRate(-5);
  EXPECT_TRUE(fine.IsError());
  EXPECT_EQ(fine.GetSampleRate(), 44100);
}

TEST(SoundModel, NullSourceIsSilentErrorSource) {
  LSoundSourcePtr null;
  EXPECT_TRUE(null->IsError());
  EXPECT_EQ(null->GetSampleRate(), 11025);
  EXPECT_EQ(null->GetChannels(), 1);
  EXPECT_EQ(null->GetPeak(), kSoundDefaultPeak);
  std::vector<int32_t> out(50, 7);
  null->Read(out.data(), 50);
  for (int32_t v : out) EXPECT_EQ(v, 0);
  null->Seek(1000);
  EXPECT_EQ(null->GetPosition(), 0);
  EXPECT_EQ(null->GetLength(), 0);
}

// Counts destructions, to see when handles free their objects.
struct LCountedSource : LVectorSource {
  explicit LCountedSource(int* destroyed) : LVectorSource({1, 2, 3}, 1, 8000), d(destroyed) {}
  ~LCountedSource() override { ++*d; }
  int* d;
};

struct LPassFilter : LSoundSourceFilter {
  using LSoundSourceFilter::LSoundSourceFilter;
  void Read(int32_t* frames, int count) override { input_->Read(frames, count); }
};

TEST(SoundModel, HandlesAndFiltersShareOwnership) {
  int destroyed = 0;
  {
    LSoundSourcePtr a(new LCountedSource(&destroyed));
    EXPECT_EQ(a.UseCount(), 1);
    LSoundSourcePtr filter = MakeSoundSource<LPassFilter>(a);
    EXPECT_EQ(a.UseCount(), 2);  // the filter holds its input
    EXPECT_EQ(filter->GetSampleRate(), 8000);
    EXPECT_EQ(filter->GetLength(), 3);
    a.Reset();
    EXPECT_TRUE(a->IsError());  // a reset handle holds a fresh null source
    EXPECT_EQ(destroyed, 0);
    LSoundSourcePtr copy = filter;
    copy = copy;  // self-assignment keeps the source alive
    EXPECT_EQ(copy->GetLength(), 3);
    filter = LSoundSourcePtr();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(SoundModel, FilterCopiesTheInputsErrorBit) {
  LSoundSourcePtr filter = MakeSoundSource<LPassFilter>(LSoundSourcePtr());
  EXPECT_TRUE(filter->IsError());
}

TEST(SoundTime, SetSamplesAndFormats) {
  struct Case {
    int32_t samples, rate, ms;
  } cases[] = {
      {441000, 44100, 10000},
      {1, 44100, 0},
      {2147483647, 44100, 48695774},  // no overflow of samples x 1000
      {-66150, 44100, -1500},
  };
  for (const Case& c : cases) {
    LSoundTime t;
    t.SetSamples(c.samples, c.rate);
    EXPECT_EQ(t.GetMilliseconds(), c.ms) << c.samples;
  }
  LSoundTime unchanged(1234);
  unchanged.SetSamples(100, 0);
  EXPECT_EQ(unchanged.GetMilliseconds(), 1234);

  struct Format {
    int32_t ms;
    const char* min_sec;
    const char* hour_min_sec;
  } formats[] = {
      {-61500, "-01:01", "-0:01:02"},
      {(65 * 60 + 3) * 1000, "05:03", "1:05:03"},
      {0, "00:00", "0:00:00"},
      {59999, "00:59", "0:01:00"},
      {INT32_MIN, "-31:23", "-596:31:24"},
  };
  for (const Format& f : formats) {
    LSoundTime t(f.ms);
    EXPECT_EQ(t.FormatMinSec(), f.min_sec) << f.ms;
    EXPECT_EQ(t.FormatHourMinSec(), f.hour_min_sec) << f.ms;
  }
}

}  // namespace
}  // namespace kelvane
