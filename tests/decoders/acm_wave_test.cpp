// Compressed WAV files through the codec manager, judged by ffmpeg's decoding of fixtures
// that ffmpeg and sox make at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "audio/formats/lacmstream.h"
#include "audio/formats/lacmwave.h"
#include "audio/lwavefile.h"
#include "tests/decoders/decoders_test_util.h"

namespace kelvane::test {
namespace {

// How our 16-bit values are judged against ffmpeg's decoding.
enum class Judge {
  kExact,      // ffmpeg's own 16-bit decoding, sample for sample
  kWideInt,    // ffmpeg's 32-bit decoding, rounded to nearest and clamped
  kFloat,      // ffmpeg's float decoding, x 32768, nearest, clamped
  kWithinOne,  // decoded in floating point: ffmpeg's 16-bit decoding within one step
};

int16_t ExpectedWide(int32_t x) {
  return static_cast<int16_t>(std::clamp<int64_t>((int64_t{x} + 0x8000) >> 16, -32768, 32767));
}
int16_t ExpectedFloat(double x) {
  return static_cast<int16_t>(std::lrint(std::clamp(x * 32768.0, -32768.0, 32767.0)));
}

// ffmpeg's verdict for the file, as 16-bit values by the judge's rule.
std::vector<int16_t> Reference(const std::string& path, Judge judge) {
  std::vector<int16_t> out;
  if (judge == Judge::kWideInt) {
    for (int32_t x : FFmpegDecode32(path)) out.push_back(ExpectedWide(x));
  } else if (judge == Judge::kFloat) {
    for (double x : FFmpegDecodeDouble(path)) out.push_back(ExpectedFloat(x));
  } else {
    out = FFmpegDecode16(path);
  }
  return out;
}

// Two tones; the loud variant drives float beyond full scale (the clamp) and puts the wide
// integer formats at their extremes.
constexpr const char* kMono = "0.7*sin(2*PI*440*t)+0.2*sin(2*PI*3001*t)";
constexpr const char* kStereo = "0.7*sin(2*PI*440*t)+0.2*sin(2*PI*3001*t)|0.6*sin(2*PI*997*t)";
constexpr const char* kLoud = "1.6*sin(2*PI*440*t)|0.999*sin(2*PI*50*t)";

struct Case {
  const char* name;
  const char* exprs;
  int rate;
  const char* make;  // "ffmpeg:<options>" or "sox:<options>" (sox converts ffmpeg's 16-bit file)
  Judge judge;
  uint16_t tag;  // the format tag the fixture must carry
} const kCases[] = {
    {"pcm24_extensible", kStereo, 44100, "ffmpeg:-c:a pcm_s24le", Judge::kWideInt, 0xFFFE},
    {"pcm24_plain", kStereo, 48000, "sox:-t wavpcm -b 24 -e signed", Judge::kWideInt, 1},
    {"pcm32", kLoud, 44100, "sox:-t wavpcm -b 32 -e signed", Judge::kWideInt, 1},
    {"float32_extensible", kLoud, 44100, "ffmpeg:-c:a pcm_f32le", Judge::kFloat, 0xFFFE},
    {"float32", kLoud, 44100, "sox:-t wavpcm -e float -b 32", Judge::kFloat, 3},
    {"float64", kMono, 22050, "sox:-t wavpcm -e float -b 64", Judge::kFloat, 3},
    {"alaw", kMono, 8000, "ffmpeg:-c:a pcm_alaw", Judge::kExact, 6},
    {"mulaw_stereo", kStereo, 8000, "ffmpeg:-c:a pcm_mulaw", Judge::kExact, 7},
    {"ima_adpcm", kMono, 22050, "ffmpeg:-c:a adpcm_ima_wav", Judge::kExact, 0x11},
    {"ima_adpcm_stereo", kStereo, 44100, "ffmpeg:-c:a adpcm_ima_wav", Judge::kExact, 0x11},
    {"ms_adpcm", kStereo, 22050, "ffmpeg:-c:a adpcm_ms", Judge::kExact, 2},
    {"ms_adpcm_sox", kMono, 8000, "sox:-e ms-adpcm", Judge::kExact, 2},
    {"ima_adpcm_sox", kMono, 8000, "sox:-e ima-adpcm", Judge::kExact, 0x11},
    {"gsm610", kMono, 8000, "ffmpeg:-c:a libgsm_ms", Judge::kExact, 0x31},
    {"mp3", kStereo, 44100, "ffmpeg:-c:a libmp3lame -b:a 128k", Judge::kWithinOne, 0x55},
};

uint16_t FormatTagOf(const std::string& bytes) {
  const size_t fmt = bytes.find("fmt ");
  if (fmt == std::string::npos) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[fmt + 8]) |
                               (static_cast<uint8_t>(bytes[fmt + 9]) << 8));
}

bool MakeFixture(const LDecodersScratch& scratch, const Case& c, const std::string& path) {
  const std::string make = c.make;
  const std::string options = make.substr(make.find(':') + 1);
  if (make.rfind("ffmpeg:", 0) == 0) {
    return FFmpegMake(path, c.exprs, c.rate, 1.3, options);
  }
  const std::string pcm = scratch.Path(std::string(c.name) + ".src.wav");
  return FFmpegMake(pcm, c.exprs, c.rate, 1.3, "-c:a pcm_f32le") &&
         Shell("sox -V1 '" + pcm + "' " + options + " '" + path + "'") == 0;
}

TEST(ACMWave, DecodesEachCodecAsFFmpegDoes) {
  LDecodersScratch scratch;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.Path(std::string(c.name) + ".wav");
    ASSERT_TRUE(MakeFixture(scratch, c, path));
    ASSERT_EQ(FormatTagOf(ReadBytes(path)), c.tag);
    const std::vector<int16_t> expected = Reference(path, c.judge);
    ASSERT_FALSE(expected.empty());

    LSoundSourcePtr source = LWaveFile::OpenSource(path);
    ASSERT_FALSE(source->IsError());
    const int channels = source->GetChannels();
    ASSERT_EQ(source->GetSampleRate(), c.rate);
    const int64_t frames = static_cast<int64_t>(expected.size()) / channels;
    // Reading on past the end gives silence and makes the length exact.
    const std::vector<int32_t> got = ReadAll(*source, frames + 3000);
    EXPECT_EQ(source->GetLength(), frames);
    int mismatches = 0;
    for (size_t i = 0; i < expected.size() && mismatches < 5; ++i) {
      const int tolerance = c.judge == Judge::kWithinOne ? 1 : 0;
      if (std::abs(got[i] / 16 - expected[i]) > tolerance || got[i] % 16 != 0) {
        ADD_FAILURE() << "sample " << i << ": " << got[i] / 16 << " against " << expected[i];
        ++mismatches;
      }
    }
    for (size_t i = expected.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  }
}

// Plain 16-bit PCM wrapped as WAVE_FORMAT_EXTENSIBLE reads exactly as the plain file.
TEST(ACMWave, ExtensibleHoldingPlainPCM) {
  LDecodersScratch scratch;
  const std::string plain = scratch.Path("plain.wav");
  ASSERT_TRUE(FFmpegMake(plain, kStereo, 32000, 0.5, "-c:a pcm_s16le"));
  const std::vector<int16_t> expected = FFmpegDecode16(plain);
  std::string samples;
  for (int16_t v : expected) samples += Le16(static_cast<uint16_t>(v));
  const std::string guid_pcm =
      Le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  const std::string fmt = Le16(0xFFFE) + Le16(2) + Le32(32000) + Le32(128000) + Le16(4) + Le16(16) +
                          Le16(22) + Le16(16) + Le32(3) + guid_pcm;
  const std::string path = scratch.Path("extensible.wav");
  WriteBytes(path, "RIFF" + Le32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + samples.size())) +
                       "WAVEfmt " + Le32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                       Le32(static_cast<uint32_t>(samples.size())) + samples);
  LSoundSourcePtr source = LWaveFile::OpenSource(path);
  ASSERT_FALSE(source->IsError());
  EXPECT_EQ(source->GetLength(), static_cast<int32_t>(expected.size() / 2));
  const std::vector<int32_t> got = ReadAll(*source, static_cast<int64_t>(expected.size() / 2));
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i] * 16) << i;
}

// Formats no codec of ours handles, and records a codec refuses, give a source in error.
TEST(ACMWave, MissingCodecIsASourceInError) {
  LDecodersScratch scratch;
  struct Bad {
    const char* name;
    uint16_t tag;
    uint16_t channels;
    uint16_t block_align;
    uint16_t bits;
  } const bads[] = {
      {"creative_adpcm", 0x0200, 1, 256, 4},   // a codec the program does not know
      {"gsm_stereo", 0x0031, 2, 65, 0},        // GSM 6.10 is mono only
      {"ima_no_block", 0x0011, 1, 0, 4},       // a block codec without a block size
      {"float_16bit", 0x0003, 1, 2, 16},       // no 16-bit float
      {"extensible_short", 0xFFFE, 1, 2, 16},  // no room for the sub-format
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.name);
    const std::string fmt = Le16(bad.tag) + Le16(bad.channels) + Le32(8000) + Le32(4000) +
                            Le16(bad.block_align) + Le16(bad.bits) + Le16(0);
    const std::string data(4096, '\x11');
    const std::string path = scratch.Path(std::string(bad.name) + ".wav");
    WriteBytes(path, "RIFF" + Le32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size())) +
                         "WAVEfmt " + Le32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                         Le32(static_cast<uint32_t>(data.size())) + data);
    EXPECT_TRUE(LWaveFile::OpenSource(path)->IsError());
  }
}

// The length before any decoding. For the block codings it is the whole blocks times the
// frames of a block, exactly what ffmpeg decodes, although ffmpeg writes a byte rate of 16000
// for IMA ADPCM at 22050 Hz where the blocks take about 11062 bytes a second. Where the frames
// of a block are not fixed (MPEG) the record's byte rate still estimates it. Reading past the
// end gives the decoded frames; a seek back to 0 gives the first answer again.
TEST(ACMWave, LengthBeforeDecoding) {
  struct LengthCase {
    Case fixture;
    bool exact;  // known before decoding; else the byte-rate estimate
  } const cases[] = {
      {{"ima_adpcm", kMono, 22050, "ffmpeg:-c:a adpcm_ima_wav", Judge::kExact, 0x11}, true},
      {{"ima_adpcm_stereo", kStereo, 44100, "ffmpeg:-c:a adpcm_ima_wav", Judge::kExact, 0x11},
       true},
      {{"ms_adpcm", kStereo, 22050, "ffmpeg:-c:a adpcm_ms", Judge::kExact, 2}, true},
      {{"ms_adpcm_sox", kMono, 8000, "sox:-e ms-adpcm", Judge::kExact, 2}, true},
      {{"ima_adpcm_sox", kMono, 8000, "sox:-e ima-adpcm", Judge::kExact, 0x11}, true},
      {{"gsm610", kMono, 8000, "ffmpeg:-c:a libgsm_ms", Judge::kExact, 0x31}, true},
      {{"mp3", kStereo, 44100, "ffmpeg:-c:a libmp3lame -b:a 128k", Judge::kWithinOne, 0x55}, false},
  };
  LDecodersScratch scratch;
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.fixture.name);
    const std::string path = scratch.Path(std::string(c.fixture.name) + ".wav");
    ASSERT_TRUE(MakeFixture(scratch, c.fixture, path));
    LSoundSourcePtr source = LWaveFile::OpenSource(path);
    ASSERT_FALSE(source->IsError());
    const int64_t channels = source->GetChannels();
    const int64_t frames = static_cast<int64_t>(FFmpegDecode16(path).size()) / channels;
    const int32_t first = source->GetLength();
    if (c.exact) {
      EXPECT_EQ(first, frames);
    } else {
      const std::string bytes = ReadBytes(path);
      auto le32 = [&](size_t at) {
        int64_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
      };
      const int64_t bytes_per_second = le32(bytes.find("fmt ") + 16);
      const int64_t data_bytes = le32(bytes.find("data") + 4);
      EXPECT_EQ(first, data_bytes * c.fixture.rate / bytes_per_second);
    }
    ReadAll(*source, frames + 5000);
    if (c.exact) {
      EXPECT_EQ(source->GetLength(), frames);
    }
    source->Seek(0);
    EXPECT_EQ(source->GetLength(), first);
  }
}

// Seeks land on a source block by the byte rate: exact for PCM, and up to 8192 frames past a
// block boundary decoded away; further than that decoding resumes at the block boundary while
// the position reports the frame asked for.
TEST(ACMWave, SeekByBlocks) {
  LDecodersScratch scratch;
  const std::string plain = scratch.Path("pcm24.wav");
  ASSERT_TRUE(FFmpegMake(plain, kStereo, 44100, 1.0, "-c:a pcm_s24le"));
  std::vector<int16_t> expected;
  for (int32_t x : FFmpegDecode32(plain)) expected.push_back(ExpectedWide(x));
  // The same samples with a block of 10000 frames (60000 bytes).
  std::string bytes = ReadBytes(plain);
  const size_t fmt = bytes.find("fmt ");
  bytes.replace(fmt + 8 + 12, 2, Le16(60000));
  const std::string blocky = scratch.Path("blocky.wav");
  WriteBytes(blocky, bytes);

  struct Seek {
    const char* file;
    int32_t to;
    int32_t delivers;  // the frame whose samples the read after the seek starts with
  } const seeks[] = {
      {"pcm24.wav", 12345, 12345},  {"pcm24.wav", 1, 1}, {"pcm24.wav", -20, -20},
      {"blocky.wav", 15000, 15000},  // 5000 frames past the block at 10000: decoded away
      {"blocky.wav", 9500, 0},       // 9500 frames past the block at 0: not sample-exact
      {"blocky.wav", 8192, 8192},    // the largest gap still decoded away
  };
  const int64_t frames = static_cast<int64_t>(expected.size() / 2);
  for (const Seek& s : seeks) {
    SCOPED_TRACE(std::string(s.file) + " to " + std::to_string(s.to));
    LSoundSourcePtr source = LWaveFile::OpenSource(scratch.Path(s.file));
    ASSERT_FALSE(source->IsError());
    ReadAll(*source, 3000);
    source->Seek(s.to);
    EXPECT_EQ(source->GetPosition(), s.to);
    const std::vector<int32_t> got = ReadAll(*source, 500);
    EXPECT_EQ(source->GetPosition(), s.to + 500);
    for (int i = 0; i < 500 * 2; ++i) {
      const int64_t at = int64_t{s.delivers} * 2 + i;
      const int32_t want = at < 0 || at >= frames * 2 ? 0 : expected[at] * 16;
      ASSERT_EQ(got[i], want) << i;
    }
  }

  // A seek beyond the data: silence at once, and the length is the data's end.
  LSoundSourcePtr source = LWaveFile::OpenSource(plain);
  source->Seek(static_cast<int32_t>(frames + 5000));
  const std::vector<int32_t> got = ReadAll(*source, 100);
  EXPECT_EQ(*std::max_element(got.begin(), got.end()), 0);
  EXPECT_EQ(source->GetLength(), frames);
}

// Data after the "data" chunk (a trailing chunk) is never decoded, also after a seek.
TEST(ACMWave, TrailingChunkIsNotAudio) {
  LDecodersScratch scratch;
  const std::string path = scratch.Path("alaw.wav");
  ASSERT_TRUE(FFmpegMake(path, kMono, 8000, 1.0, "-c:a pcm_alaw"));
  const std::vector<int16_t> expected = FFmpegDecode16(path);
  WriteBytes(path, ReadBytes(path) + "LIST" + Le32(4000) + std::string(4000, '\x55'));
  const int64_t frames = static_cast<int64_t>(expected.size());
  for (const int32_t seek_to : {0, 4000}) {
    SCOPED_TRACE(seek_to);
    LSoundSourcePtr source = LWaveFile::OpenSource(path);
    source->Seek(seek_to);
    const std::vector<int32_t> got = ReadAll(*source, frames - seek_to + 2000);
    for (size_t i = 0; i < got.size(); ++i) {
      const int64_t at = seek_to + static_cast<int64_t>(i);
      ASSERT_EQ(got[i], at < frames ? expected[at] * 16 : 0) << at;
    }
    EXPECT_EQ(source->GetLength(), frames);
  }
}

}  // namespace
}  // namespace kelvane::test
