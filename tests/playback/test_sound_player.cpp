// The sound player against real ALSA: the test's own ALSA configuration makes the default
// device the `file` plugin over `null`, so no sound card is needed and the bytes the device
// played can be read back and compared.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/lpeaklimit.h"
#include "audio/lsoundsource.h"
#include "audio/lwavefile.h"
#include "core/lthread.h"
#include "playback/lsoundplayer.h"
#include "playback/lwaveout.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::TempFolder;

// Interleaved values in memory, following the read contract; optionally slow, so that a
// playback lasts long enough for the test to watch it.
class VectorSource : public LSoundSourceBase {
 public:
  // The peak is passed to the base class, which the player uses to decide whether limiting is
  // needed.
  VectorSource(std::vector<int32_t> values, int channels, int rate, int32_t peak,
               int read_delay_ms = 0)
      : LSoundSourceBase(rate, channels, peak),
        values_(std::move(values)),
        read_delay_ms_(read_delay_ms) {}
  // Each call first sleeps when a delay is set, then fills count frames from the current position.
  // Frames before 0 or at or past the length are written as zeros, so reading past the end gives
  // silence while the position keeps advancing.
  void Read(int32_t* frames, int count) override {
    if (read_delay_ms_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms_));
    }
    for (int i = 0; i < count; ++i, ++position_) {
      for (int ch = 0; ch < nChans; ++ch) {
        frames[i * nChans + ch] =
            position_ >= 0 && position_ < GetLength() ? values_[position_ * nChans + ch] : 0;
      }
    }
  }
  int32_t GetPosition() override { return position_; }
  // The length in frames is the value count divided by the channel count; values are interleaved,
  // one per channel per frame.
  int32_t GetLength() override { return static_cast<int32_t>(values_.size() / nChans); }
  // No clamping is done: Read treats any out-of-range position as silence.
  void Seek(int32_t position) override { position_ = position; }

 private:
  std::vector<int32_t> values_;
  int read_delay_ms_;
  int32_t position_ = 0;
};

// Noise of the given amplitude (pipeline units), the same every run.
std::vector<int32_t> Noise(int frames, int channels, int32_t amplitude) {
  std::vector<int32_t> values(static_cast<size_t>(frames) * channels);
  // A fixed seed and a linear congruential step make the noise identical every run.
  uint32_t state = 12345;
  for (int32_t& v : values) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of state are scaled to [0, 2 * amplitude) and shifted down by amplitude,
    // giving [-amplitude, amplitude); e.g. state >> 8 equal to 1 << 23 gives exactly 0. The 64-bit
    // product keeps a 24-bit value times twice the amplitude from overflowing 32 bits.
    v = static_cast<int32_t>(static_cast<int64_t>(state >> 8) * 2 * amplitude / (1 << 24)) -
        amplitude;
  }
  return values;
}

// What the device must receive: the source (through the limiter when its peak is above 16-bit
// full scale) converted to 16-bit samples.
std::string Expected(const std::vector<int32_t>& values, int channels, int rate, int32_t peak) {
  LSoundSourcePtr source = MakeSoundSource<VectorSource>(values, channels, rate, peak);
  // The limiter is applied only above 16-bit full scale, which is the case in which the player is
  // expected to limit as well.
  if (peak > kSoundFullScale16) source = LSPPeakLimit(kSoundFullScale16).OpenSource(source);
  const int frames = source->GetLength();
  std::vector<int32_t> read(static_cast<size_t>(frames) * channels);
  // The whole source is read in one call, so the expected bytes do not depend on the player's
  // block size.
  source->Read(read.data(), frames);
  std::string bytes;
  for (int32_t v : read) {
    // This is the same rounding as (v + 8) >> 4 in the player's conversion; the two bytes are
    // appended in host byte order, as the raw file plugin receives them.
    const auto s = static_cast<int16_t>((v + 8) >> 4);
    bytes.append(reinterpret_cast<const char*>(&s), 2);
  }
  return bytes;
}

// A file that cannot be opened yields an empty string, which the stalled-device test relies on.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records each listener call in order, together with counts, positions and per-channel level
// lists; the intptr_t argument (the id given to SetListener) is ignored.
struct Recorder : LSoundPlayerListener {
  void Started(intptr_t) override {
    ++started;
    events.push_back("started");
  }
  void Stopped(intptr_t) override {
    ++stopped;
    events.push_back("stopped");
  }
  void Position(intptr_t, int32_t ms) override {
    positions.push_back(ms);
    events.push_back("position");
  }
  void Levels(intptr_t, const LSoundPlayerLevels& l) override {
    // Copies l.count levels, so each entry's size is the channel count reported by the player.
    levels.emplace_back(l.levels, l.levels + l.count);
    events.push_back("levels");
  }
  int started = 0, stopped = 0;
  std::vector<std::string> events;
  std::vector<int32_t> positions;
  std::vector<std::vector<int>> levels;
};

// Runs the notice queue, as the window's event loop does, until pred holds or 30 s pass.
template <class Pred>
bool PumpUntil(Pred pred) {
  // The 30-second bound turns a playback that never stops into a failed assertion instead of a
  // hung test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits up to 100 ms for the notice queue's descriptor, then drains whatever is queued; pred
    // is checked again after every drain.
    WaitForDescriptors({}, LNoticeQueue::Descriptor(), 100);
    LNoticeQueue::Drain();
  }
  return true;
}

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config sends the default device to the file plugin, which writes the raw played bytes to
    // played_ while its null slave discards the audio.
    played_ = folder_ / "played.raw";
    WriteAlsaConfig("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + played_ +
                    "\"\n  format \"raw\"\n}\n");
    // The id 7 is passed back in every listener call; Recorder does not check it.
    player_.SetListener(&recorder_, 7);
  }
  void TearDown() override {
    // Stopping comes first, so that no playback is still using the stalled device or the ALSA
    // configuration when they are reset.
    player_.Stop();
    // One test turns the stall on; resetting it here keeps the stall from reaching later tests.
    LWaveOutStallForTest(false);
    unsetenv("ALSA_CONFIG_PATH");
  }
  // ALSA reads only this file: its built-in plugins need no definitions from elsewhere.
  void WriteAlsaConfig(const std::string& text) {
    const std::string path = folder_ / "asound.conf";
    std::ofstream(path) << text;
    // Overwriting the variable (third argument 1) lets a test replace the fixture's configuration
    // with its own.
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
  bool PlayToEnd() {
    // Done once the first Stopped notice has been received.
    return PumpUntil([&] { return recorder_.stopped > 0; });
  }

  TempFolder folder_;
  std::string played_;
  Recorder recorder_;
  LSoundPlayer player_;
};

// Each case uses a frame count of whole blocks plus a remainder, so the last buffer is partial.
// The expected block size is a tenth of a second at 8000 and 44100 Hz, 8192 frames at 96000 Hz and
// 20 frames at 100 Hz. The second case has an amplitude of twice full scale and a peak above it,
// so the output goes through the limiter.
TEST_F(SoundPlayerTest, PlaysTheSourceAs16BitInBlocksOfATenthOfASecond) {
  struct Case {
    int rate;
    int channels;
    int frames;
    int32_t amplitude;
    int32_t peak;  // above full scale: the player limits the peaks first
    int32_t block_frames;
  } cases[] = {
      {8000, 1, 800 * 3 + 17, kSoundFullScale16 / 2, kSoundFullScale16, 800},
      {96000, 2, 8192 * 2 + 5, kSoundFullScale16 * 2, kSoundDefaultPeak, 8192},
      {100, 2, 20 * 4 + 3, kSoundFullScale16, kSoundFullScale16, 20},
      {44100, 3, 4410 + 1, kSoundFullScale16 / 8, kSoundFullScale16, 4410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The player and the output file are reused across cases, so only the recorder is reset.
    recorder_ = Recorder{};
    const std::vector<int32_t> values = Noise(c.frames, c.channels, c.amplitude);
    ASSERT_TRUE(player_.Start(0, MakeSoundSource<VectorSource>(values, c.channels, c.rate, c.peak)))
        << player_.ErrorText();
    EXPECT_TRUE(player_.IsPlaying());
    ASSERT_TRUE(PlayToEnd());
    EXPECT_FALSE(player_.IsPlaying());
    EXPECT_FALSE(player_.DeviceFailed());
    EXPECT_EQ(player_.BlockFrames(), c.block_frames);
    // The expected bytes are produced independently of the player, through the same limiter and
    // rounding.
    const std::string expected = Expected(values, c.channels, c.rate, c.peak);
    const std::string played = ReadBytes(played_);
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
    EXPECT_EQ(recorder_.started, 1);
    EXPECT_EQ(recorder_.stopped, 1);
    ASSERT_GE(recorder_.events.size(), 3u);
    EXPECT_EQ(recorder_.events.front(), "started");
    EXPECT_EQ(recorder_.events.back(), "stopped");
    // Positions only move forward and end at the length.
    EXPECT_TRUE(std::is_sorted(recorder_.positions.begin(), recorder_.positions.end()));
    EXPECT_EQ(recorder_.positions.front(), 0);
    // The final position is truncated to whole milliseconds; e.g. 2417 frames at 8000 Hz give
    // 2417000 / 8000 = 302 ms. The product is formed in 64 bits.
    EXPECT_EQ(recorder_.positions.back(),
              static_cast<int32_t>(static_cast<int64_t>(c.frames) * 1000 / c.rate));
    for (const std::vector<int>& l : recorder_.levels) {
      EXPECT_EQ(l.size(), static_cast<size_t>(c.channels));
    }
  }
}

TEST_F(SoundPlayerTest, ASourceShorterThanOneBufferPlaysOnePartialBufferThenStops) {
  // 300 frames is less than one 800-frame block at 8000 Hz.
  const std::vector<int32_t> values = Noise(300, 2, kSoundFullScale16 / 4);
  ASSERT_TRUE(player_.Start(0, MakeSoundSource<VectorSource>(values, 2, 8000, kSoundFullScale16)));
  ASSERT_TRUE(PlayToEnd());
  EXPECT_TRUE(ReadBytes(played_) == Expected(values, 2, 8000, kSoundFullScale16));
  EXPECT_EQ(recorder_.stopped, 1);
  EXPECT_EQ(recorder_.positions.front(), 0);
  // 300 * 1000 / 8000 = 37.5, truncated to 37.
  EXPECT_EQ(recorder_.positions.back(), 37);  // 300 frames at 8000 Hz
  // A single partial buffer produces at most one levels notice.
  EXPECT_LE(recorder_.levels.size(), 1u);
}

// A constant signal has a mean square equal to its value squared, so each level depends only on
// the magnitude: the sign and the frame count (20, 800 or 8192) do not change it. From 16384 to
// 1024 is a factor of 16, or 24 dB, which matches 9 to -15.
TEST(SoundPlayerLevel, MeanSquareInDecibels) {
  struct Case {
    int32_t value16;  // a constant 16-bit sample
    int level;
  } cases[] = {
      {0, -127},  {1, -127},  // below the meter's resolution
      {16384, 9}, {-16384, 9}, {1024, -15}, {100, -35}, {32767, 15},
  };
  for (const Case& c : cases) {
    for (int frames : {20, 800, 8192}) {
      // Multiplying by 16 turns the 16-bit value into pipeline units, the inverse of the (v + 8)
      // >> 4 conversion.
      const std::vector<int32_t> samples(static_cast<size_t>(frames) * 2, c.value16 * 16);
      EXPECT_EQ(SoundPlayerLevel(samples.data(), 2, frames), c.level)
          << c.value16 << " over " << frames << " frames";
    }
  }
}

TEST_F(SoundPlayerTest, ReportsTheLevelsOfEachChannel) {
  // Channel 0 at half scale, channel 1 at 1/32 scale, channel 2 silent; the slow source keeps
  // the playback going while the notices are pumped.
  const int frames = 800 * 100;
  std::vector<int32_t> values;
  // Each frame holds three channels at constant values, so every levels notice should be the same.
  for (int i = 0; i < frames; ++i) values.insert(values.end(), {16384 * 16, 1024 * 16, 0});
  ASSERT_TRUE(player_.Start(
      0, MakeSoundSource<VectorSource>(values, 3, 8000, kSoundFullScale16, /*read_delay_ms=*/3)));
  ASSERT_TRUE(PlayToEnd());
  ASSERT_FALSE(recorder_.levels.empty());
  // These are the levels the previous test expects for 16384 and 1024, and -127 for silence.
  for (const std::vector<int>& l : recorder_.levels) EXPECT_EQ(l, (std::vector<int>{9, -15, -127}));
}

TEST_F(SoundPlayerTest, StopWhileIdleDoesNothing) {
  player_.Stop();
  // The lambda drains until a pass finds nothing, so any notice left over from Stop would have
  // been delivered by now.
  PumpUntil([] { return LNoticeQueue::Drain() == 0; });
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_FALSE(player_.IsPlaying());

  // After a playback has ended, a second Stop notifies nothing more either.
  ASSERT_TRUE(player_.Start(
      0, MakeSoundSource<VectorSource>(Noise(100, 1, 1000), 1, 8000, kSoundFullScale16)));
  ASSERT_TRUE(PlayToEnd());
  // Stop after the end of playback must not add a second Stopped notice.
  player_.Stop();
  EXPECT_EQ(recorder_.stopped, 1);
}

TEST_F(SoundPlayerTest, StopDuringPlaybackEndsItAndTheDeviceCanPlayAgain) {
  const std::vector<int32_t> values = Noise(800 * 200, 2, kSoundFullScale16 / 2);
  ASSERT_TRUE(player_.Start(
      0, MakeSoundSource<VectorSource>(values, 2, 8000, kSoundFullScale16, /*read_delay_ms=*/5)));
  // The first levels notice shows that buffers are being played before Stop is called.
  ASSERT_TRUE(PumpUntil([&] { return !recorder_.levels.empty(); }));
  player_.Stop();
  EXPECT_FALSE(player_.IsPlaying());
  // The count is expected to be 1 as soon as Stop returns, with no pumping in between.
  EXPECT_EQ(recorder_.stopped, 1);
  // What was played is the start of the sound, in whole buffers.
  const std::string expected = Expected(values, 2, 8000, kSoundFullScale16);
  const std::string played = ReadBytes(played_);
  EXPECT_LT(played.size(), expected.size());
  // The played bytes must be a prefix of the full expected output.
  EXPECT_TRUE(expected.compare(0, played.size(), played) == 0);

  recorder_ = Recorder{};
  const std::vector<int32_t> again = Noise(500, 2, 5000);
  ASSERT_TRUE(player_.Start(0, MakeSoundSource<VectorSource>(again, 2, 8000, kSoundFullScale16)));
  ASSERT_TRUE(PlayToEnd());
  // This checks that the device, after being stopped, opens again and writes a complete new
  // playback.
  EXPECT_TRUE(ReadBytes(played_) == Expected(again, 2, 8000, kSoundFullScale16));
}

TEST_F(SoundPlayerTest, ADeviceThatStopsTakingBuffersEndsThePlayback) {
  // With the stall on, the device never returns buffers, so the player has to give up by itself.
  LWaveOutStallForTest(true);
  ASSERT_TRUE(player_.Start(
      0, MakeSoundSource<VectorSource>(Noise(8000 * 60, 1, 1000), 1, 8000, kSoundFullScale16)));
  // More than 64 passes of at most 150 ms without a returned buffer.
  ASSERT_TRUE(PlayToEnd());
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_TRUE(player_.DeviceFailed());
  EXPECT_EQ(recorder_.stopped, 1);
  // No bytes reach the file while the device is stalled.
  EXPECT_TRUE(ReadBytes(played_).empty());
}

TEST_F(SoundPlayerTest, StartFailuresLeaveThePlayerIdleAndSilent) {
  struct Case {
    const char* what;
    const char* alsa_config;  // null: the file device of the fixture
    int device;
    bool shared_source;
    bool bad_source;
  } cases[] = {
      {"a source in error", nullptr, 0, false, true},
      {"a source still held elsewhere", nullptr, 0, true, false},
      {"no default sound device", "pcm.other { type null }\n", 0, false, false},
      {"a device number beyond the sound cards", nullptr, 40, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The device-40 case is skipped on machines that really have at least 40 devices, where 40
    // would be a valid number.
    if (c.device > 0 && static_cast<int>(LWaveOutDevices().size()) >= c.device) continue;
    if (c.alsa_config) WriteAlsaConfig(c.alsa_config);
    player_.SetDevice(c.device);
    LSoundSourcePtr source = c.bad_source ? LSoundSourcePtr()
                                          : MakeSoundSource<VectorSource>(Noise(100, 1, 100), 1,
                                                                          8000, kSoundFullScale16);
    // Keeping a second reference leaves the source shared when Start receives it, which Start must
    // refuse.
    LSoundSourcePtr other_holder = c.shared_source ? source : LSoundSourcePtr();
    EXPECT_FALSE(player_.Start(0, std::move(source)));
    EXPECT_FALSE(player_.ErrorText().empty());
    EXPECT_FALSE(player_.IsPlaying());
    // Restores device 0 and reruns SetUp so that the fixture's config and listener are back before
    // the next case; this undoes the case that removes the default device.
    player_.SetDevice(0);
    SetUp();
  }
  // Failed starts must not have queued any listener notice.
  LNoticeQueue::Drain();
  EXPECT_TRUE(recorder_.events.empty());
  // The path overload fails as well when the file does not exist.
  EXPECT_FALSE(player_.Start(0, folder_ / "missing.wav"));
}

TEST_F(SoundPlayerTest, PlaysAFileThroughASourceOfItsOwn) {
  const std::string wav = folder_ / "tone.wav";
  const std::vector<int32_t> values = Noise(1234, 2, kSoundFullScale16 / 2);
  {
    // The sink lives in an inner scope, so it is destroyed, and the file finished, before playback
    // opens it.
    LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(wav, 22050, 0, 16, 2);
    ASSERT_TRUE(sink && !sink->IsError());
    sink->Write(values.data(), 1234);
  }
  ASSERT_TRUE(player_.Start(0, wav)) << player_.ErrorText();
  ASSERT_TRUE(PlayToEnd());
  EXPECT_TRUE(ReadBytes(played_) == Expected(values, 2, 22050, kSoundFullScale16));
}

}  // namespace
}  // namespace kelvane
