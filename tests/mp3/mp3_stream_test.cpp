// Headers, the initial scan, the length estimate, the read contract, seeking and hostile input.
#include "audio/mp3/mp3_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/mp3/lmp3source.h"
#include "audio/mp3/mp3_header.h"
#include "mp3_test_util.h"

namespace kelvane {
namespace {

using test::Compare;
using test::DecodeBytes;
using test::ReadFileBytes;

const std::string kDir = test::TestDataPath("mp3-compliance/");

std::string Stream(const char* name) {
  return ReadFileBytes(kDir + name);
}

// Decodes count frames from position start (after a Seek when seek is true).
std::vector<int32_t> ReadAt(const std::string& bytes, int32_t start, int count, bool seek) {
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream s(input);
  EXPECT_TRUE(s.Open());
  std::vector<int32_t> out(static_cast<std::size_t>(count) * s.Channels());
  if (seek) {
    s.Seek(start);
  } else if (start > 0) {
    std::vector<int32_t> skip(static_cast<std::size_t>(start) * s.Channels());
    s.Read(skip.data(), start);
  }
  EXPECT_EQ(s.GetPosition(), start);
  s.Read(out.data(), count);
  return out;
}

TEST(MP3Header, ParsesFieldsAndRejectsInvalidWindows) {
  struct Case {
    uint8_t bytes[4];
    bool ok;
    int version, bitrate, rate, frame_bytes, side_bytes;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x44}, true, 0, 128000, 44100, 417, 32},  // MPEG-1 128k joint
      {{0xFF, 0xFB, 0x92, 0xC4}, true, 0, 128000, 44100, 418, 17},  // padded, mono
      {{0xFF, 0xF3, 0x80, 0xC0}, true, 1, 64000, 22050, 208, 9},    // MPEG-2 mono
      {{0xFF, 0xE3, 0x18, 0x00}, true, 2, 8000, 8000, 72, 17},      // MPEG 2.5 at 8 kHz
      {{0xFF, 0xFB, 0x00, 0x44}, false, 0, 0, 0, 0, 0},             // free format
      {{0xFF, 0xFB, 0xF0, 0x44}, false, 0, 0, 0, 0, 0},             // forbidden bitrate
      {{0xFF, 0xFB, 0x9C, 0x44}, false, 0, 0, 0, 0, 0},             // sampling index 3
      {{0xFF, 0xEB, 0x90, 0x44}, false, 0, 0, 0, 0, 0},             // reserved version
      {{0xFF, 0xFD, 0x90, 0x44}, false, 0, 0, 0, 0, 0},             // layer II
      {{0xFF, 0xFF, 0x90, 0x44}, false, 0, 0, 0, 0, 0},             // layer I
      {{0xFF, 0xD3, 0x90, 0x44}, false, 0, 0, 0, 0, 0},             // 10 sync bits only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]));
    MP3Header h;
    ASSERT_EQ(h.Parse(c.bytes), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.SampleRate(), c.rate);
    EXPECT_EQ(h.FrameBytes(), c.frame_bytes);
    EXPECT_EQ(h.SideInfoBytes(), c.side_bytes);
  }
}

TEST(MP3Stream, HeaderSearchCoversExactly65536Positions) {
  const std::string audio = Stream("iso11172-4/l3-si.bit");
  for (std::size_t garbage : {std::size_t{1000}, std::size_t{65535}, std::size_t{65536}}) {
    SCOPED_TRACE(garbage);
    const std::string bytes = std::string(garbage, '\0') + audio;
    MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MP3Stream s(input);
    EXPECT_EQ(s.Open(), garbage < 65536);
  }
}

TEST(MP3Stream, TinyFilesHoldNoAudio) {
  // One complete 72-byte MPEG 2.5 frame, padded to 128 bytes: still no audio.
  std::string bytes(128, '\0');
  const uint8_t header[4] = {0xFF, 0xE3, 0x18, 0xC0};
  std::memcpy(bytes.data(), header, 4);
  std::memcpy(bytes.data() + 72, header, 4);
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream s(input);
  EXPECT_FALSE(s.Open());
  // The same frames in a 129-byte file are found.
  bytes.push_back('\0');
  MP3MemoryInput input2(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream s2(input2);
  EXPECT_TRUE(s2.Open());
  EXPECT_EQ(s2.SampleRate(), 8000);
}

TEST(MP3Stream, LengthEstimateOfConstantBitrateStream) {
  // 128 kbit/s at 44.1 kHz: 417.96 bytes per frame on average.
  const std::string bytes = Stream("iso11172-4/l3-sin1k0db.bit");
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream s(input);
  ASSERT_TRUE(s.Open());
  EXPECT_NEAR(s.AverageFrameBytes(), 417.959, 0.001);
  // The stream begins after 215 bytes of other data, which the estimate leaves out.
  EXPECT_EQ(s.GetLength(), static_cast<int32_t>((bytes.size() - 215) / 417.9591836 + 0.9) * 1152);
  // The estimate follows the data while reading; at the end it is where the output ended.
  const auto d = DecodeBytes(bytes);
  EXPECT_EQ(d.pcm.size(), 725760u);
}

// Builds a first frame carrying a "Xing" tag with a frame count, followed by a real stream.
std::string WithXingFrame(const std::string& audio, bool silent_side_info, uint32_t frames) {
  std::string frame(417, '\0');  // MPEG-1 128 kbit/s 44.1 kHz stereo
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x04};
  std::memcpy(frame.data(), header, 4);
  if (!silent_side_info) frame[4 + 5] = 0x10;
  std::memcpy(frame.data() + 36, "Xing", 4);
  const uint8_t fields[8] = {0,
                             0,
                             0,
                             1,
                             uint8_t(frames >> 24),
                             uint8_t(frames >> 16),
                             uint8_t(frames >> 8),
                             uint8_t(frames)};
  std::memcpy(frame.data() + 40, fields, 8);
  return frame + audio;
}

TEST(MP3Stream, XingFrameCountOnlyWhenSideInfoIsSilent) {
  const std::string audio = Stream("iso11172-4/l3-hecommon.bit");
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent);
    const std::string bytes = WithXingFrame(audio, silent, 30);
    MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MP3Stream s(input);
    ASSERT_TRUE(s.Open());
    if (silent) {
      EXPECT_EQ(s.VbrFrameCount(), 30u);
      EXPECT_EQ(s.GetLength(), 30 * 1152);
    } else {
      // Decoded as an ordinary frame: one frame more than the stream alone.
      EXPECT_EQ(s.VbrFrameCount(), 0u);
      const auto with = DecodeBytes(bytes);
      const auto without = DecodeBytes(audio);
      EXPECT_EQ(with.pcm.size(), without.pcm.size() + 2 * 1152);
    }
  }
}

TEST(MP3Stream, SeekRunsInAndMatchesStraightDecoding) {
  const std::string bytes = Stream("iso11172-4/l3-sin1k0db.bit");
  struct Case {
    int32_t position;
    double min_psnr_db;  // exact inside the first four frames
  } cases[] = {{0, 200},        {700, 200},   {1152 * 3 + 17, 200},
               {1152 * 4, 200}, {100000, 90}, {300000, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const auto straight = ReadAt(bytes, c.position, 3000, false);
    const auto seeked = ReadAt(bytes, c.position, 3000, true);
    std::vector<int16_t> a, b;
    for (int32_t v : straight) a.push_back(static_cast<int16_t>((v + 8) >> 4));
    for (int32_t v : seeked) b.push_back(static_cast<int16_t>((v + 8) >> 4));
    EXPECT_GE(Compare(a.data(), b.data(), a.size()).psnr_db, c.min_psnr_db);
  }
}

// The file source reads its input in blocks, serves seeks inside the block it holds and gives
// the block up after opening and at the end of the data: every read and seek, inside a block,
// across blocks, backwards, after the trailing-tag check and after reaching the end, must give
// exactly the samples of the same bytes in memory.
TEST(MP3Stream, FileSourceMatchesTheSameBytesInMemory) {
  const std::string path = kDir + "iso11172-4/l3-he_44khz.bit";  // 166,661 bytes
  const std::string bytes = Stream("iso11172-4/l3-he_44khz.bit");
  ASSERT_GT(bytes.size(), LMP3Source::kInputBlockBytes);
  LMP3Source file(path);
  ASSERT_FALSE(file.IsError());
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream memory(input);
  ASSERT_TRUE(memory.Open());
  ASSERT_EQ(file.GetLength(), memory.GetLength());
  const int32_t length = memory.GetLength();
  // (seek first or not, position, frames): straight on, short hops forward inside a block,
  // a jump into the last block, back to the start, a read that runs over the end, and reads
  // after it.
  const struct Case {
    bool seek;
    int32_t position;
    int frames;
  } cases[] = {{false, 0, 5000},
               {true, 5100, 700},
               {true, 6000, 3000},
               {true, length - 4000, 2000},
               {true, 0, 1152},
               {true, length / 2, 4000},
               {true, 1152 * 7, 1152},
               {false, 0, 9000},
               {true, length - 500, 2000},
               {true, 100, 3000},
               {true, length - 500, 2000},
               {false, 0, 100}};
  const int channels = memory.Channels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    if (c.seek) {
      file.Seek(c.position);
      memory.Seek(c.position);
    }
    std::vector<int32_t> a(static_cast<std::size_t>(c.frames) * channels, 1);
    std::vector<int32_t> b(a.size(), 2);
    file.Read(a.data(), c.frames);
    memory.Read(b.data(), c.frames);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(file.GetPosition(), memory.GetPosition());
  }
}

TEST(MP3Stream, ReadContractOutsideTheData) {
  const std::string bytes = Stream("iso11172-4/l3-si.bit");
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream s(input);
  ASSERT_TRUE(s.Open());
  const auto start = ReadAt(bytes, 0, 32, false);
  s.Seek(-31);
  std::vector<int32_t> out(63);
  s.Read(out.data(), 63);
  EXPECT_EQ(s.GetPosition(), 32);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 31, [](int32_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(out.begin() + 31, out.end(), start.begin()));
  // Past the end: zeros, and the position still advances.
  const int32_t past_end = s.GetLength() + 10;
  s.Seek(past_end);
  std::fill(out.begin(), out.end(), 1);
  s.Read(out.data(), 63);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0; }));
  EXPECT_EQ(s.GetPosition(), past_end + 63);
}

TEST(MP3Stream, FullScaleSineComesOutNearFullScale) {
  const auto d = DecodeBytes(Stream("iso11172-4/l3-sin1k0db.bit"));
  int32_t peak = 0;
  for (int32_t v : d.raw) peak = std::max(peak, v < 0 ? -v : v);
  // The coded sine overshoots full scale by a few per cent.
  EXPECT_NEAR(peak, 524288, 524288 * 0.05);
}

TEST(MP3Stream, FreeFormatIsRefusedCleanly) {
  const std::string path = kDir + "iso11172-4/l3-he_free.bit";
  LMP3Source source(path);
  EXPECT_TRUE(source.IsError());
  EXPECT_EQ(source.GetLength(), 0);
  std::vector<int32_t> out(100, 7);
  source.Read(out.data(), 50);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0; }));
  EXPECT_TRUE(LMP3Source::OpenSource(path)->IsError());
}

TEST(MP3Stream, ModeSwitchKeepsTheFirstFramesChannelCount) {
  // 10 mono frames, 10 dual-channel, 10 stereo, 80 joint stereo, 18 mono: only the 28 mono
  // frames are decoded. The reference holds every frame at its own channel count.
  const auto d = DecodeBytes(Stream("iso11172-4/l3-he_mode.bit"));
  const std::string ref_bytes = Stream("iso11172-4/l3-he_mode.pcm");
  std::vector<int16_t> ref(ref_bytes.size() / 2);
  std::memcpy(ref.data(), ref_bytes.data(), ref.size() * 2);
  ASSERT_EQ(d.channels, 1);
  ASSERT_EQ(d.pcm.size(), 28u * 1152);
  const auto head = Compare(d.pcm.data(), ref.data(), 10 * 1152);
  EXPECT_LE(head.max_error_lsb, 1);
  // After the switch back, the first two frames still carry filter state of skipped frames;
  // the rest match.
  const std::size_t tail = 16 * 1152;
  const auto end =
      Compare(d.pcm.data() + d.pcm.size() - tail, ref.data() + ref.size() - tail, tail);
  EXPECT_LE(end.max_error_lsb, 1);
  std::printf("he_mode: first 10 frames RMS %.4f LSB max %d; last 16 frames RMS %.4f LSB max %d\n",
              head.rms_lsb, head.max_error_lsb, end.rms_lsb, end.max_error_lsb);
}

TEST(MP3Stream, TruncatedAndCorruptInputNeverFails) {
  const std::string bytes = Stream("iso11172-4/l3-compl.bit");
  // Every cut through the first frames, then coarser ones: decoding ends cleanly.
  for (std::size_t cut = 0; cut < bytes.size(); cut += cut < 3000 ? 7 : 1531) {
    const auto d = DecodeBytes(bytes.substr(0, cut));
    if (d.ok) {
      EXPECT_LE(d.pcm.size(), 217u * 1152);
    }
  }
  // Deterministic byte damage all over the stream.
  uint32_t seed = 12345;
  for (int round = 0; round < 40; ++round) {
    std::string damaged = bytes;
    for (int k = 0; k < 200; ++k) {
      seed = seed * 1664525u + 1013904223u;
      damaged[(seed >> 8) % damaged.size()] = static_cast<char>(seed >> 24);
    }
    DecodeBytes(damaged, 1000);
  }
  // The robustness files of the collection (tags, broken VBR tags, fuzzed side information).
  const char* files[] = {"apetag",
                         "big-iscf",
                         "compl-sideinfo-bigvalues",
                         "compl-sideinfo-blocktype",
                         "compl-sideinfo-size",
                         "he_44_48khz",
                         "id3v1",
                         "id3v1-apetag",
                         "id3v2",
                         "id3v2-only",
                         "sideinfo-size",
                         "sin1k0db_lame_vbrtag",
                         "small",
                         "vbrtag-corrupted",
                         "vbrtag-empty",
                         "vbrtag-noframes",
                         "vbrtag-only",
                         "vbrtag-oob-read"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    DecodeBytes(Stream((std::string("nonstandard/l3-nonstandard-") + f + ".bit").c_str()));
  }
}

}  // namespace
}  // namespace kelvane
