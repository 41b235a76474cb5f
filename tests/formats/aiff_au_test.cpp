// AIFF and AU headers: files written by sox, read sample for sample as sox reads them, and the
// header cases a reader must refuse or survive.
#include <gtest/gtest.h>

#include "audio/formats/laiffile.h"
#include "audio/formats/lrawfile.h"
#include "audio/lsoundopen.h"
#include "formats_test_util.h"

namespace kelvane {
namespace {

using test::Be16;
using test::Be32;
using test::LFormatsScratch;

// Tests that need sox skip rather than fail when it is not installed.
bool HaveSox() {
  return test::HaveProgram("sox");
}

// Opens path and checks every sample against sox's decoding of the same file.
void ExpectSameAsSox(const std::string& path, int rate, int channels, int32_t peak) {
  SCOPED_TRACE(path);
  LSoundSourcePtr src = LSoundSourceOpen(path);
  ASSERT_FALSE(src->IsError());
  EXPECT_EQ(src->GetSampleRate(), rate);
  EXPECT_EQ(src->GetChannels(), channels);
  EXPECT_EQ(src->GetPeak(), peak);
  const std::vector<int16_t> sox = test::SoxDecode(path);
  ASSERT_FALSE(sox.empty());
  // sox's output is interleaved, so it holds length times channels values; 0.25 s at 44100 Hz
  // stereo is 11025 frames and 22050 values.
  ASSERT_EQ(static_cast<size_t>(src->GetLength()) * channels, sox.size());
  const std::vector<int32_t> ours = test::ReadAll(*src, src->GetLength());
  // Our samples are 16 times the 16-bit value, so sox's 1000 must read as 16000; SoxDecode gives
  // 16-bit values for every file, so 8-bit and G.711 files compare on the same scale.
  for (size_t i = 0; i < sox.size(); ++i) ASSERT_EQ(ours[i], sox[i] * 16) << "value " << i;
}

std::string Synth(const LFormatsScratch& dir, const std::string& name, const std::string& options) {
  const std::string path = dir.Path(name);
  // -n is sox's null input, so synth makes a quarter second of two sine tones; -V1 keeps sox quiet
  // apart from errors; options set rate, channels, size and encoding.
  EXPECT_EQ(
      test::RunShell("sox -V1 -n " + options + " '" + path + "' synth 0.25 sine 440 sine 1234"), 0);
  return path;
}

TEST(AiffAu, SoxFilesReadAsSoxReadsThem) {
  if (!HaveSox()) GTEST_SKIP() << "sox missing";
  LFormatsScratch dir;
  ExpectSameAsSox(Synth(dir, "s16.aiff", "-r 44100 -c 2 -b 16"), 44100, 2, kSoundFullScale16);
  ExpectSameAsSox(Synth(dir, "s8.aif", "-r 8000 -c 1 -b 8"), 8000, 1, kSoundFullScale16);
  // An upper-case extension must open the same as a lower-case one.
  ExpectSameAsSox(Synth(dir, "r22.AIFF", "-r 22050 -c 1 -b 16"), 22050, 1, kSoundFullScale16);
  ExpectSameAsSox(Synth(dir, "r11.aiff", "-r 11025 -c 2 -b 8"), 11025, 2, kSoundFullScale16);
  ExpectSameAsSox(Synth(dir, "r48.aiff", "-r 48000 -c 1 -b 16"), 48000, 1, kSoundFullScale16);
  ExpectSameAsSox(Synth(dir, "lin8.au", "-r 8000 -c 1 -e signed -b 8"), 8000, 1, kSoundFullScale16);
  ExpectSameAsSox(Synth(dir, "lin16.au", "-r 16000 -c 2 -e signed -b 16"), 16000, 2,
                  kSoundFullScale16);
  // G.711 files report their own peak, kG711Peak, not the full 16-bit scale.
  ExpectSameAsSox(Synth(dir, "ulaw.au", "-r 8000 -c 1 -e u-law"), 8000, 1, kG711Peak);
  ExpectSameAsSox(Synth(dir, "alaw.au", "-r 8000 -c 2 -e a-law"), 8000, 2, kG711Peak);

  // 24-bit AIFF, 32-bit linear AU (encoding 5) and compressed AIFF are refused.
  EXPECT_TRUE(LSoundSourceOpen(Synth(dir, "s24.aiff", "-r 8000 -b 24"))->IsError());
  EXPECT_TRUE(LSoundSourceOpen(Synth(dir, "s32.au", "-r 8000 -e signed -b 32"))->IsError());
  const std::string aifc = Synth(dir, "c.aifc", "-r 8000 -b 16");
  // The copy under an .aiff name shows that the refusal does not rest on the .aifc extension.
  ASSERT_EQ(test::RunShell("cp '" + aifc + "' '" + dir.Path("c.aiff") + "'"), 0);
  EXPECT_TRUE(LSoundSourceOpen(dir.Path("c.aiff"))->IsError());
}

TEST(AiffAu, AiffChunkWalk) {
  if (!HaveSox()) GTEST_SKIP() << "sox missing";
  LFormatsScratch dir;
  const std::string base = test::ReadFileBytes(Synth(dir, "base.aiff", "-r 8000 -c 1 -b 16"));
  ASSERT_GT(base.size(), 12u);
  // Drops the 12-byte FORM header (id, size, form type) so the chunks can be rewrapped.
  const std::string body = base.substr(12);
  auto form = [](const std::string& chunks) {
    // The FORM size counts the 4-byte form type plus the chunks, so it is recomputed whenever
    // chunks are added or moved.
    return "FORM" + Be32(static_cast<uint32_t>(chunks.size() + 4)) + "AIFF" + chunks;
  };
  // An odd-sized chunk (with its pad byte) before everything else.
  test::WriteFileBytes(dir.Path("odd.aiff"), form("NAME" + Be32(5) + "hello" + '\0' + body));
  // The 5-byte NAME chunk is followed by one pad byte, so a reader that skips only 5 bytes lands
  // one byte off and misses COMM.
  ExpectSameAsSox(dir.Path("odd.aiff"), 8000, 1, kSoundFullScale16);

  // 12-bit samples sit in 16-bit words and are read as such: sox's 16-bit file relabelled.
  std::string twelve = base;
  const size_t comm = twelve.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  // comm + 8 skips the chunk id and size; the next 6 bytes are channels (2) and frame count (4),
  // so the 2 bytes replaced are the sample size.
  twelve.replace(comm + 8 + 6, 2, Be16(12));
  test::WriteFileBytes(dir.Path("b12.aiff"), twelve);
  ExpectSameAsSox(dir.Path("b12.aiff"), 8000, 1, kSoundFullScale16);

  // The sound data before the common chunk: the format allows it, and it reads the same.
  const size_t ssnd = base.find("SSND");
  ASSERT_NE(ssnd, std::string::npos);
  // The SSND chunk through to the end goes first, followed by the chunks that lay between the
  // header and SSND.
  test::WriteFileBytes(dir.Path("swapped.aiff"),
                       form(base.substr(ssnd) + base.substr(12, ssnd - 12)));
  LSoundSourcePtr swapped = LSoundSourceOpen(dir.Path("swapped.aiff"));
  LSoundSourcePtr plain = LSoundSourceOpen(dir.Path("base.aiff"));
  ASSERT_FALSE(swapped->IsError());
  EXPECT_EQ(swapped->GetLength(), plain->GetLength());
  // The first 2000 frames must match, which is the whole 0.25 s file at 8000 Hz.
  EXPECT_EQ(test::ReadAll(*swapped, 2000), test::ReadAll(*plain, 2000));
}

// A small AIFF built by hand: COMM then SSND with offset.
std::string HandAiff(uint16_t channels, int16_t bits, uint16_t exponent, uint32_t mantissa,
                     uint32_t offset, const std::string& samples, int comm_size = 18) {
  // The COMM body is 18 bytes: channels, a frame count left at zero, sample size, then the 80-bit
  // extended rate as exponent, upper 32 mantissa bits and 4 zero low bytes; with the frame count
  // at zero, the expected lengths come from the SSND size.
  std::string comm = Be16(channels) + Be32(0) + Be16(static_cast<uint16_t>(bits)) + Be16(exponent) +
                     Be32(mantissa) + Be32(0);
  // A comm_size above 18 pads with zeros (23 makes an odd chunk); below 18 it cuts into the rate.
  comm.resize(static_cast<size_t>(comm_size), '\0');
  // SSND body: data offset, block size 0, then `offset` filler bytes that the reader must skip
  // before reaching the samples.
  const std::string ssnd_body = Be32(offset) + Be32(0) + std::string(offset, 'x') + samples;
  // Chunks are padded to even length, so an odd COMM is followed by one zero byte that its size
  // does not count.
  const std::string pad = comm.size() % 2 ? std::string(1, '\0') : "";
  const std::string chunks = "COMM" + Be32(static_cast<uint32_t>(comm.size())) + comm + pad +
                             "SSND" + Be32(static_cast<uint32_t>(ssnd_body.size())) + ssnd_body;
  return "FORM" + Be32(static_cast<uint32_t>(chunks.size() + 4)) + "AIFF" + chunks;
}

TEST(AiffAu, AiffHeaderCases) {
  LFormatsScratch dir;
  // Every accepted case holds these 4 bytes, so 16-bit mono gives 2 frames and 8-bit stereo also
  // gives 2 frames.
  const std::string s = Be16(0x0100) + Be16(0xFF00);  // 256, -256
  struct Case {
    const char* name;
    std::string bytes;
    int32_t rate;  // 0: refused
    int32_t length;
  } cases[] = {
      {"44100", HandAiff(1, 16, 0x400E, 0xAC440000, 0, s), 44100, 2},
      {"8000", HandAiff(1, 16, 0x400B, 0xFA000000, 0, s), 8000, 2},
      {"rounded up", HandAiff(1, 16, 0x400E, 0xAC448000, 0, s), 44101, 2},
      {"offset skipped", HandAiff(1, 16, 0x400B, 0xFA000000, 5, s), 8000, 2},
      {"8-bit stereo", HandAiff(2, 8, 0x400B, 0xFA000000, 0, s), 8000, 2},
      {"channels from the low byte", HandAiff(0x0101, 16, 0x400B, 0xFA000000, 0, s), 8000, 2},
      {"longer COMM", HandAiff(1, 16, 0x400B, 0xFA000000, 0, s, 23), 8000, 2},
      {"no channels", HandAiff(0x0100, 16, 0x400B, 0xFA000000, 0, s), 0, 0},
      {"17 bits", HandAiff(1, 17, 0x400B, 0xFA000000, 0, s), 0, 0},
      {"short COMM", HandAiff(1, 16, 0x400B, 0xFA000000, 0, s, 16), 0, 0},
      {"rate 0", HandAiff(1, 16, 0, 0, 0, s), 0, 0},
      {"exponent too large", HandAiff(1, 16, 0x401E, 0xAC440000, 0, s), 0, 0},
      {"exponent too small", HandAiff(1, 16, 0x3FE0, 0xAC440000, 0, s), 0, 0},
      {"offset beyond the chunk",
       HandAiff(1, 16, 0x400B, 0xFA000000, 0, s).substr(0, 46) + Be32(0x10000000) + Be32(0) + s,
       8000, 0},
      {"SSND size far beyond the file",
       HandAiff(1, 16, 0x400B, 0xFA000000, 0, s).substr(0, 38) + "SSND" + Be32(0x7FFFFFF0) +
           Be32(0) + Be32(0) + s,
       8000, 2},
      {"not AIFF", "FORM" + Be32(4) + "AIFC", 0, 0},
      {"cut header", std::string("FORM\0\0", 6), 0, 0},
      {"negative chunk size", "FORM" + Be32(100) + "AIFF" + "JUNK" + Be32(0x80000000u), 0, 0},
      {"no SSND", HandAiff(1, 16, 0x400B, 0xFA000000, 0, s).substr(0, 38), 0, 0},
  };
  // For 44100 the exponent 0x400E less the 16383 bias is 15, and the mantissa 0xAC440000 shifted
  // right by 31 - 15 = 16 gives 0xAC44 = 44100; 0xAC448000 leaves exactly half after that shift
  // and rounds up to 44101.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir.Path("h.aiff"), c.bytes);
    LSoundSourcePtr src = LSoundSourceOpen(dir.Path("h.aiff"));
    // Only rate-0 cases must fail; "offset beyond the chunk" opens with no frames, and an SSND
    // size past the end is held to the 4 bytes present, giving 2 frames.
    EXPECT_EQ(src->IsError(), c.rate == 0);
    if (c.rate == 0) continue;
    EXPECT_EQ(src->GetSampleRate(), c.rate);
    EXPECT_EQ(src->GetLength(), c.length);
  }
  // The first frames of the offset case are the samples, not the offset bytes.
  test::WriteFileBytes(dir.Path("o.aiff"), HandAiff(1, 16, 0x400B, 0xFA000000, 5, s));
  LSoundSourcePtr src = LSoundSourceOpen(dir.Path("o.aiff"));
  // The 5 filler bytes are skipped, so the frames read 256 and -256 times 16, and a read past the
  // 2 frames gives 0.
  EXPECT_EQ(test::ReadAll(*src, 3), (std::vector<int32_t>{256 * 16, -256 * 16, 0}));

  EXPECT_EQ(LAifFile::RateFromExtended(0x400D, 0xAC440000), 22050);
  EXPECT_EQ(LAifFile::RateFromExtended(0x400E, 0xBB800000), 48000);
  EXPECT_EQ(LAifFile::RateFromExtended(0x401D, 0xFFFFFFFF), 0);  // shift 1: above INT32_MAX
  // Exponent 0x401D is 30, a shift of 1; 0x7FFFFFFC halves exactly to 0x3FFFFFFE, while 0xFFFFFFFF
  // above halves to 0x7FFFFFFF with half left over and rounds past INT32_MAX.
  EXPECT_EQ(LAifFile::RateFromExtended(0x401D, 0x7FFFFFFC), 0x3FFFFFFE);
}

std::string HandAu(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate,
                   uint32_t channels, const std::string& annotation, const std::string& data) {
  // The AU header is six big-endian words, 24 bytes: magic, data offset, data size, encoding, rate
  // and channels; annotation bytes fill any gap up to the offset.
  return ".snd" + Be32(offset) + Be32(size) + Be32(encoding) + Be32(rate) + Be32(channels) +
         annotation + data;
}

TEST(AiffAu, AuHeaderCases) {
  LFormatsScratch dir;
  // Three 16-bit big-endian samples in 6 bytes: 256, -256 and 16.
  const std::string d = Be16(0x0100) + Be16(0xFF00) + Be16(0x0010);
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
    int32_t length;
    std::vector<int32_t> first;
  } cases[] = {
      {"32-byte header",
       HandAu(32, 6, 3, 8000, 1, "annotate", d),
       true,
       3,
       {256 * 16, -256 * 16, 16 * 16}},
      {"size to the end",
       HandAu(24, 0xFFFFFFFF, 3, 8000, 1, "", d + "x"),
       true,
       3,
       {256 * 16, -256 * 16, 16 * 16}},
      // A stated size counts only what the file holds; reads past it are zeros.
      {"size beyond the file",
       HandAu(24, 1000, 3, 8000, 1, "", d),
       true,
       3,
       {256 * 16, -256 * 16, 16 * 16, 0}},
      {"size of 2 GB in a 30-byte file",
       HandAu(24, 0x7FFFFFF0, 3, 8000, 1, "", d),
       true,
       3,
       {256 * 16, -256 * 16, 16 * 16, 0}},
      {"offset beyond the file", HandAu(5000, 10, 2, 8000, 1, "", d), true, 0, {0, 0}},
      {"8-bit signed",
       HandAu(24, 2, 2, 8000, 1, "", "\x7f\x80"),
       true,
       2,
       {127 * 4096, -128 * 4096}},
      {"mu-law", HandAu(24, 2, 1, 8000, 1, "", "\xff\x80"), true, 2, {0, 32124 * 16}},
      {"A-law", HandAu(24, 1, 27, 8000, 1, "", "\xd5"), true, 1, {128}},
      {"channels from the low byte",
       HandAu(24, 6, 3, 8000, 0x102, "", d),
       true,
       1,
       {256 * 16, -256 * 16}},
      {"32-bit linear", HandAu(24, 6, 5, 8000, 1, "", d), false, 0, {}},
      {"float", HandAu(24, 6, 6, 8000, 1, "", d), false, 0, {}},
      {"no channels", HandAu(24, 6, 3, 8000, 0x100, "", d), false, 0, {}},
      {"rate 0", HandAu(24, 6, 3, 0, 1, "", d), false, 0, {}},
      {"rate above 2^31", HandAu(24, 6, 3, 0x80000000u, 1, "", d), false, 0, {}},
      {"bad magic", "dns." + HandAu(24, 6, 3, 8000, 1, "", d).substr(4), false, 0, {}},
      {"header cut", HandAu(24, 6, 3, 8000, 1, "", "").substr(0, 23), false, 0, {}},
  };
  // "size to the end" holds 7 bytes, and the odd byte is dropped, giving 3 frames; channels 0x102
  // is read as 2, so 6 bytes make 1 stereo frame; 8-bit 0x7f becomes 127 * 4096, that is 127 moved
  // to the top byte of 16 bits and then times 16.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir.Path("h.au"), c.bytes);
    LSoundSourcePtr src = LSoundSourceOpen(dir.Path("h.au"));
    EXPECT_EQ(!src->IsError(), c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(src->GetLength(), c.length);
    // Reads first.size() / channels frames, so the stereo case reads one frame of 2 values and
    // cases with a trailing 0 read one frame past the data.
    EXPECT_EQ(test::ReadAll(*src, static_cast<int>(c.first.size()) / src->GetChannels()), c.first);
  }
}

}  // namespace
}  // namespace kelvane
