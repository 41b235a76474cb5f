// Raw files and G.711: every coding judged against sox, the settings read on each open, the
// read contract on headerless data.
#include <gtest/gtest.h>

#include <random>

#include "audio/formats/lrawfile.h"
#include "audio/lsoundopen.h"
#include "core/settings.h"
#include "formats_test_util.h"

namespace kelvane {
namespace {

using test::LFormatsScratch;

bool HaveSox() {
  return test::HaveProgram("sox");
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 255);
  return bytes;
}

void SetRawSettings(const char* section, int rate, int channels, int coding) {
  SettingsWriteInt(section, "SampleRate", rate);
  SettingsWriteInt(section, "Channels", channels);
  SettingsWriteInt(section, "Codec", coding);
}

TEST(G711, EveryCodeExpandsAsSoxDoes) {
  if (!HaveSox()) GTEST_SKIP() << "sox missing";
  LFormatsScratch dir;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  test::WriteFileBytes(dir.Path("codes"), all);
  const std::vector<int16_t> ulaw =
      test::SoxDecode(dir.Path("codes"), "-t raw -r 8000 -c 1 -e u-law -b 8");
  const std::vector<int16_t> alaw =
      test::SoxDecode(dir.Path("codes"), "-t raw -r 8000 -c 1 -e a-law -b 8");
  ASSERT_EQ(ulaw.size(), 256u);
  ASSERT_EQ(alaw.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(G711ULawToLinear(static_cast<uint8_t>(i)), ulaw[i]) << "u-law " << i;
    EXPECT_EQ(G711ALawToLinear(static_cast<uint8_t>(i)), alaw[i]) << "A-law " << i;
  }
  EXPECT_EQ(G711ULawToLinear(0xFF), 0);
  EXPECT_EQ(LCodingALaw::Convert(reinterpret_cast<const uint8_t*>("\xD5")), 128);
  EXPECT_EQ(G711ULawToLinear(0x80), 32124);
  EXPECT_EQ(G711ALawToLinear(0xAA), 32256);
  EXPECT_EQ(kG711Peak, 32256 * 16);
}

TEST(RawFile, EveryCodingReadsAsSoxDecodes) {
  if (!HaveSox()) GTEST_SKIP() << "sox missing";
  LFormatsScratch dir;
  struct Case {
    int coding;
    const char* sox;
    int32_t peak;
  } cases[] = {
      {kRawG711ULaw, "-e u-law -b 8", kG711Peak},
      {kRawG711ALaw, "-e a-law -b 8", kG711Peak},
      {kRawPCM16LE, "-e signed -b 16 -L", kSoundFullScale16},
      {kRawPCM8Unsigned, "-e unsigned -b 8", kSoundFullScale16},
      {kRawPCM8Signed, "-e signed -b 8", kSoundFullScale16},
      {kRawPCM16BE, "-e signed -b 16 -B", kSoundFullScale16},
  };
  const std::string bytes = RandomBytes(4002, 7);  // 1000 stereo frames of 16 bits, 2 spare
  for (const Case& c : cases) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::string(RawCodingName(c.coding)) + " channels " + std::to_string(channels));
      const std::string path =
          dir.Path("c" + std::to_string(c.coding) + "_" + std::to_string(channels) + ".raw");
      test::WriteFileBytes(path, bytes);
      SetRawSettings("RawAudio", 11025, channels, c.coding);
      LSoundSourcePtr src = LSoundSourceOpen(path);
      ASSERT_FALSE(src->IsError());
      EXPECT_EQ(src->GetSampleRate(), 11025);
      EXPECT_EQ(src->GetChannels(), channels);
      EXPECT_EQ(src->GetPeak(), c.peak);
      const std::vector<int16_t> sox =
          test::SoxDecode(path, "-t raw -r 11025 -c " + std::to_string(channels) + " " + c.sox);
      // sox drops a partial last frame as we do.
      ASSERT_EQ(static_cast<size_t>(src->GetLength()) * channels, sox.size());
      const std::vector<int32_t> ours = test::ReadAll(*src, src->GetLength());
      for (size_t i = 0; i < sox.size(); ++i) ASSERT_EQ(ours[i], sox[i] * 16) << "value " << i;
    }
  }
}

TEST(RawFile, LengthsSettingsAndDispatch) {
  LFormatsScratch dir;
  test::WriteFileBytes(dir.Path("odd.raw"), RandomBytes(1001, 1));
  test::WriteFileBytes(dir.Path("odd.SND"), RandomBytes(1001, 1));

  // Nothing stored: 44100 Hz, mono, 16-bit little-endian. A 1001-byte file has 500 frames.
  LSoundSourcePtr src = LSoundSourceOpen(dir.Path("odd.raw"));
  ASSERT_FALSE(src->IsError());
  EXPECT_EQ(src->GetSampleRate(), 44100);
  EXPECT_EQ(src->GetChannels(), 1);
  EXPECT_EQ(src->GetLength(), 500);
  // ".snd" is headerless audio with the same settings, not an AU file.
  EXPECT_EQ(LSoundSourceOpen(dir.Path("odd.SND"))->GetLength(), 500);

  // The settings are read on every open.
  SetRawSettings("RawAudio", 22050, 0, kRawPCM8Unsigned);  // channels 0 means 1
  src = LSoundSourceOpen(dir.Path("odd.raw"));
  EXPECT_EQ(src->GetSampleRate(), 22050);
  EXPECT_EQ(src->GetChannels(), 1);
  EXPECT_EQ(src->GetLength(), 1001);

  // Two channels of 8-bit unsigned: frames of two bytes, (u - 128) * 4096 each.
  test::WriteFileBytes(dir.Path("pair.raw"), std::string("\x00\xff\x80\x81", 4));
  SetRawSettings("RawAudio", 8000, 2, kRawPCM8Unsigned);
  src = LSoundSourceOpen(dir.Path("pair.raw"));
  EXPECT_EQ(src->GetLength(), 2);
  EXPECT_EQ(test::ReadAll(*src, 3), (std::vector<int32_t>{-128 * 4096, 127 * 4096, 0, 4096, 0, 0}));

  // Unknown codings, a bad rate or channel count, a missing file: nothing opens.
  for (int coding : {7, -1, 100}) {
    SetRawSettings("RawAudio", 8000, 1, coding);
    EXPECT_TRUE(LSoundSourceOpen(dir.Path("odd.raw"))->IsError()) << coding;
  }
  SetRawSettings("RawAudio", 0, 1, kRawPCM16LE);
  EXPECT_TRUE(LSoundSourceOpen(dir.Path("odd.raw"))->IsError());
  SetRawSettings("RawAudio", 8000, 256, kRawPCM16LE);
  EXPECT_TRUE(LSoundSourceOpen(dir.Path("odd.raw"))->IsError());
  SetRawSettings("RawAudio", 8000, 1, kRawPCM16LE);
  EXPECT_TRUE(LSoundSourceOpen(dir.Path("missing.raw"))->IsError());

  // ".vox" takes the "VoxAudio" section: a PCM coding there reads PCM.
  test::WriteFileBytes(dir.Path("pcm.vox"), std::string("\x10\x00\x20\x00", 4));
  SetRawSettings("VoxAudio", 16000, 1, kRawPCM16LE);
  src = LSoundSourceOpen(dir.Path("pcm.vox"));
  EXPECT_EQ(src->GetSampleRate(), 16000);
  EXPECT_EQ(test::ReadAll(*src, 2), (std::vector<int32_t>{16 * 16, 32 * 16}));
}

TEST(RawFile, ReadContractAndGrowingFile) {
  LFormatsScratch dir;
  std::string bytes;
  for (int i = 1; i <= 100; ++i) bytes += test::Le16(static_cast<uint32_t>(i));
  test::WriteFileBytes(dir.Path("ramp.raw"), bytes);
  LSoundSourcePtr src = OpenRawFile(dir.Path("ramp.raw"), kRawPCM16LE, 8000, 1);
  ASSERT_FALSE(src->IsError());
  auto expect = [](int first, int count) {
    std::vector<int32_t> v;
    for (int i = first; i < first + count; ++i) v.push_back(i >= 0 && i < 100 ? (i + 1) * 16 : 0);
    return v;
  };
  src->Seek(-31);
  EXPECT_EQ(test::ReadAll(*src, 63), expect(-31, 63));
  EXPECT_EQ(src->GetPosition(), 32);
  EXPECT_EQ(test::ReadAll(*src, 100), expect(32, 100));
  EXPECT_EQ(src->GetPosition(), 132);
  src->Seek(50);
  EXPECT_EQ(test::ReadAll(*src, 10), expect(50, 10));
  src->Seek(1000);
  EXPECT_EQ(test::ReadAll(*src, 10), expect(1000, 10));
  // A read of more than a block crosses the block boundary correctly.
  src->Seek(-9000);
  EXPECT_EQ(test::ReadAll(*src, 9100), expect(-9000, 9100));

  // The length follows the file while it grows.
  EXPECT_EQ(src->GetLength(), 100);
  test::RunShell("printf 'abcd' >> '" + dir.Path("ramp.raw") + "'");
  EXPECT_EQ(src->GetLength(), 102);
}

}  // namespace
}  // namespace kelvane
