// Channel converters, the peak limiter and the source-to-sink pump.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/lconvchannels.h"
#include "audio/lconvertrate.h"
#include "audio/lpeaklimit.h"
#include "audio/lprsourcetosink.h"
#include "audio/lwavefile.h"
#include "audio_test_util.h"
#include "core/scripted_progress_window.h"

namespace kelvane {
namespace {

using test::LVectorSource;

TEST(ConvChannels, StereoToMonoIsTheLeftChannelAndMonoToStereoDoubles) {
  LSoundSourcePtr stereo =
      MakeSoundSource<LVectorSource>(std::vector<int32_t>{1, 2, 3, 4, 5, 6}, 2, 8000);
  LSoundSourcePtr mono = LSPConvChannels(1).OpenSource(stereo);
  EXPECT_EQ(mono->GetChannels(), 1);
  EXPECT_EQ(test::ReadFrames(*mono, 4), (std::vector<int32_t>{1, 3, 5, 0}));
  LSoundSourcePtr back = LSPConvChannels(2).OpenSource(mono);
  back->Seek(1);
  EXPECT_EQ(test::ReadFrames(*back, 2), (std::vector<int32_t>{3, 3, 5, 5}));
  EXPECT_EQ(back->GetLength(), 3);
  // Nothing to do, other counts, or an input in error: the input itself.
  EXPECT_EQ(LSPConvChannels(2).OpenSource(stereo).get(), stereo.get());
  EXPECT_EQ(LSPConvChannels(0).OpenSource(stereo).get(), stereo.get());
  LSoundSourcePtr six = MakeSoundSource<LVectorSource>(std::vector<int32_t>(12), 6, 8000);
  EXPECT_EQ(LSPConvChannels(2).OpenSource(six).get(), six.get());
  LSoundSourcePtr null;
  EXPECT_EQ(LSPConvChannels(2).OpenSource(null).get(), null.get());
}

TEST(PeakLimit, BlockSizesAndGains) {
  struct Block {
    int32_t rate, frames;
  } blocks[] = {{44100, 1260},  {8000, 228},    {500, 20},
                {286755, 8192}, {286720, 8192}, {286719, 8191}};
  for (const Block& b : blocks) EXPECT_EQ(PeakLimitBlockFrames(b.rate), b.frames) << b.rate;
  EXPECT_EQ(PeakLimitGain(1048544, 524272), 8388096);
  EXPECT_EQ(PeakLimitGain(524272, 524272), kLimitUnityGain);
  EXPECT_EQ(PeakLimitGain(0, 524272), kLimitUnityGain);

  LSoundSourcePtr quiet = MakeSoundSource<LVectorSource>(std::vector<int32_t>(10), 1, 44100);
  EXPECT_EQ(LSPPeakLimit(524272).OpenSource(quiet).get(), quiet.get());  // Peak 524272
  LSoundSourcePtr loud = LSPConvertRate(48000).OpenSource(quiet);        // Peak doubled
  LSoundSourcePtr limited = LSPPeakLimit(524272).OpenSource(loud);
  ASSERT_NE(limited.get(), loud.get());
  EXPECT_EQ(limited->GetPeak(), 524272);
  EXPECT_EQ(LSRCPeakLimit(loud, 9000000).GetPeak(), kLimitMaxPeak);
}

TEST(PeakLimit, KeepsLoudPassagesUnderTheLimitAndQuietOnesUntouched) {
  const int rate = 44100, block = 1260;
  // 20 quiet blocks, 10 at about twice full scale, 50 quiet again; stereo.
  std::vector<int32_t> v = test::Sine(80 * block, 2, rate, 441, 100000);
  for (int i = 20 * block * 2; i < 30 * block * 2; ++i) v[i] *= 10;  // up to 1000000
  LSoundSourcePtr src = MakeSoundSource<LVectorSource>(v, 2, rate, 2097152);
  LSRCPeakLimit limiter(src, 524272);
  EXPECT_EQ(limiter.BlockFrames(), block);
  EXPECT_EQ(limiter.GetPosition(), 0);
  std::vector<int32_t> out = test::ReadFrames(limiter, 80 * block);
  EXPECT_EQ(limiter.GetPosition(), 80 * block);
  EXPECT_EQ(limiter.GetLength(), 80 * block);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out[i]), 524272) << i;
  // Far from the loud part the signal is copied unchanged.
  for (int i = 0; i < 15 * block * 2; ++i) ASSERT_EQ(out[i], v[i]) << i;
  for (int i = 70 * block * 2; i < 80 * block * 2; ++i) ASSERT_EQ(out[i], v[i]) << i;
  // Inside the loud part the gain is about one half (limit / peak).
  int32_t loud_peak = 0;
  for (int i = 22 * block * 2; i < 28 * block * 2; ++i) loud_peak = std::max(loud_peak, out[i]);
  EXPECT_GT(loud_peak, 500000);
  // The gain falls during the look-ahead before the loud part, and climbs back gradually
  // after it (no faster than the average of the four block gains allows): the quiet blocks
  // next to the loud part are attenuated, those further off are not.
  auto level = [&](int b) {
    double sum = 0;
    for (int i = b * block * 2; i < (b + 1) * block * 2; ++i) sum += std::abs(out[i]);
    return sum;
  };
  EXPECT_LT(level(19), 0.95 * level(10));
  EXPECT_LT(level(30), 0.95 * level(40));
  EXPECT_NEAR(level(45), level(40), level(40) * 0.001);

  // Seek restarts the look-ahead: the same frames as the unbroken run once it has settled.
  limiter.Seek(72 * block);
  EXPECT_EQ(limiter.GetPosition(), 72 * block);
  std::vector<int32_t> again = test::ReadFrames(limiter, 100);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(again[i], out[72 * block * 2 + i]);
}

// Pump cases: the number of frames that reach the sink.
struct LPumpRun {
  int result;
  int32_t written;
  std::string bytes;
};

LPumpRun Pump(LSoundSourcePtr source, int rate, int channels, LScriptedProgressWindow& window,
              const std::string& path) {
  LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(path, rate, 0, 16, channels);
  LPRSourceToSink pump("Track 1", source, sink);
  pump.Run(window);
  const int32_t written = sink->GetPosition();
  pump.sink.Reset();
  sink.Reset();
  return {pump.Result(), written, test::ReadFileBytes(path)};
}

TEST(Pump, WritesExactlyTheSourceLength) {
  test::TempFolder dir;
  struct Case {
    int frames, written;
  } cases[] = {{8192, 8192}, {10000, 10000}, {0, 0}, {1, 1}, {16384, 16384}};
  for (const Case& c : cases) {
    std::vector<int32_t> v(static_cast<size_t>(c.frames) * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i % 1000) * 16;
    LScriptedProgressWindow window;
    const LPumpRun run =
        Pump(MakeSoundSource<LVectorSource>(v, 2, 44100), 44100, 2, window, dir.Path("p.wav"));
    EXPECT_EQ(run.result, kProcessSuccess) << c.frames;
    EXPECT_EQ(run.written, c.written) << c.frames;
    EXPECT_EQ(run.bytes.size(), 46u + 4 * c.written) << c.frames;
    EXPECT_EQ(window.status[0], "Track 1");
    EXPECT_EQ(window.status[1], "Please wait...");
    // The samples pass unchanged: same rate and channels, peak within 16 bits.
    if (c.frames == 10000) {
      const auto* b = reinterpret_cast<const uint8_t*>(run.bytes.data()) + 46;
      for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)), i % 1000) << i;
      }
    }
  }
}

TEST(Pump, BuildsTheChainForTheSink) {
  test::TempFolder dir;
  // Mono 22050 Hz into stereo 44100: mono-to-stereo, rate converter, limiter.
  std::vector<int32_t> v = test::Sine(22050, 1, 22050, 1000, 524272);
  LScriptedProgressWindow window;
  const LPumpRun run =
      Pump(MakeSoundSource<LVectorSource>(v, 1, 22050), 44100, 2, window, dir.Path("m.wav"));
  EXPECT_EQ(run.result, kProcessSuccess);
  EXPECT_NEAR(run.written, 44100, 2);
  if (test::HaveProgram("sox")) {
    std::string out;
    test::RunShell("sox '" + dir.Path("m.wav") + "' -n stat 2>&1", &out);
    EXPECT_NE(out.find("Maximum amplitude:     0.99"), std::string::npos) << out;
  }
  // Six channels into a stereo sink: the first two channels of each frame.
  std::vector<int32_t> six(6 * 100);
  for (int i = 0; i < 600; ++i) six[i] = (i % 6) * 160;
  const LPumpRun multi =
      Pump(MakeSoundSource<LVectorSource>(six, 6, 44100), 44100, 2, window, dir.Path("6.wav"));
  EXPECT_EQ(multi.result, kProcessSuccess);
  ASSERT_EQ(multi.bytes.size(), 46u + 400);
  EXPECT_EQ(multi.bytes[46 + 2], 10);  // the second channel: 160 >> 4
  EXPECT_EQ(multi.bytes[46 + 4], 0);   // the next frame's first channel
}

TEST(Pump, ErrorsAndCancel) {
  test::TempFolder dir;
  LScriptedProgressWindow window;
  EXPECT_EQ(Pump(LSoundSourcePtr(), 44100, 2, window, dir.Path("e.wav")).result, kProcessFailed);
  LPRSourceToSink no_sink("x", MakeSoundSource<LVectorSource>(std::vector<int32_t>(10), 1, 8000),
                          LSoundSinkPtr());
  EXPECT_EQ(Process(no_sink), kProcessFailed);
  LSoundSinkPtr broken = LWaveFile::OpenSinkPCM(dir.Path("no/folder.wav"), 44100, 0, 16, 2);
  LPRSourceToSink bad_sink("x", MakeSoundSource<LVectorSource>(std::vector<int32_t>(10), 1, 8000),
                           broken);
  EXPECT_EQ(Process(bad_sink), kProcessFailed);

  LScriptedProgressWindow cancelling;
  cancelling.cancel_at_pump = 3;
  const LPumpRun run = Pump(MakeSoundSource<LVectorSource>(std::vector<int32_t>(100000), 1, 44100),
                            44100, 1, cancelling, dir.Path("c.wav"));
  EXPECT_EQ(run.result, kProcessCancelled);
  EXPECT_EQ(run.written, 2 * 8192);
}

TEST(Pump, SinkWriteFailureIsAFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  LScriptedProgressWindow window;
  LSoundSinkPtr sink = LWaveFile::OpenSinkPCM("/dev/full", 44100, 0, 16, 2);
  LPRSourceToSink pump("x", MakeSoundSource<LVectorSource>(std::vector<int32_t>(40000), 2, 44100),
                       sink);
  sink.Reset();
  pump.Run(window);
  EXPECT_EQ(pump.Result(), kProcessFailed);
}

}  // namespace
}  // namespace kelvane
