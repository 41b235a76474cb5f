// WAV files: the chunk walk, the PCM readers (judged against sox), the PCM sink.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/lsoundopen.h"
#include "audio/lwavefile.h"
#include "audio_test_util.h"

namespace kelvane {
namespace {

using test::Le16;
using test::Le32;
using test::TempFolder;

// Builds a RIFF chunk: the four-byte id, the body length as a 32-bit little-endian size, then the
// body. No pad byte follows an odd body, so cases that need one append it themselves.
std::string Chunk(const std::string& id, const std::string& body) {
  return id + Le32(static_cast<uint32_t>(body.size())) + body;
}
// Lets the caller state any size, so a header can claim more or fewer bytes than actually follow
// it.
std::string ChunkSized(const std::string& id, uint32_t size, const std::string& body) {
  return id + Le32(size) + body;
}
std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // Block align is channels times whole bytes per sample. For example, 2 channels of 16 bits give
  // 2 × 2 = 4, and the byte rate after it is then rate × 4, which is 32000 at 8000 Hz.
  const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}
std::string Riff(const std::string& subchunks) {
  // The RIFF size counts the four bytes of "WAVE" plus every subchunk, so it covers exactly the
  // bytes after the size field.
  return "RIFF" + Le32(static_cast<uint32_t>(subchunks.size() + 4)) + "WAVE" + subchunks;
}
// 16-bit samples as little-endian bytes.
std::string Pcm16(std::initializer_list<int> values) {
  std::string s;
  // The cast keeps the two's-complement bit pattern, so -2 is written as 0xFFFE.
  for (int v : values) s += Le16(static_cast<uint16_t>(v));
  return s;
}

// The cases mark the accepted bounds. An fmt body of 16 to 8192 bytes opens (16 + 8176 padding is
// the largest). Channels 0 and 256 fail, and rates up to 196000 open. With the streaming size, the
// length comes from the bytes present, and a trailing odd byte is not a sample.
TEST(WaveFile, ChunkWalk) {
  const std::string fmt_mono = Chunk("fmt ", FmtBody(1, 1, 8000, 16));
  const std::string data4 = Chunk("data", Pcm16({1, -2, 3, -4}));
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
    int32_t length;
  } cases[] = {
      {"plain", Riff(fmt_mono + data4), true, 4},
      {"chunk before RIFF", Chunk("JUNK", "123456") + Riff(fmt_mono + data4), true, 4},
      {"odd chunk before RIFF", Chunk("JUNK", "12345") + "x" + Riff(fmt_mono + data4), true, 4},
      {"top-level chunk too short", ChunkSized("JUNK", 2, "12") + Riff(fmt_mono + data4), false, 0},
      {"subchunks around fmt",
       Riff(Chunk("LIST", "abc") + "p" + fmt_mono + Chunk("fact", "1234") + data4), true, 4},
      {"fmt of 18 bytes", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16) + Le16(0)) + data4), true, 4},
      {"fmt of 15 bytes", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16).substr(0, 15)) + data4), false,
       0},
      {"fmt of 8193 bytes",
       Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16) + std::string(8177, '\0')) + data4), false, 0},
      {"fmt of 8192 bytes",
       Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16) + std::string(8176, '\0')) + data4), true, 4},
      {"fmt body cut short", Riff(ChunkSized("fmt ", 40, FmtBody(1, 1, 8000, 16))), false, 0},
      {"data before fmt", Riff(data4 + fmt_mono), false, 0},
      {"no data", Riff(fmt_mono), false, 0},
      {"no RIFF", Chunk("JUNK", "123456"), false, 0},
      {"negative subchunk size", Riff(ChunkSized("LIST", 0x80000000u, "") + fmt_mono + data4),
       false, 0},
      {"0 channels", Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 16)) + data4), false, 0},
      {"256 channels", Riff(Chunk("fmt ", FmtBody(1, 256, 8000, 16)) + data4), false, 0},
      {"rate 0", Riff(Chunk("fmt ", FmtBody(1, 1, 0, 16)) + data4), false, 0},
      {"rate 196000", Riff(Chunk("fmt ", FmtBody(1, 1, 196000, 16)) + data4), true, 4},
      {"rate 196001", Riff(Chunk("fmt ", FmtBody(1, 1, 196001, 16)) + data4), false, 0},
      {"partial last frame dropped",
       Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16)) + Chunk("data", Pcm16({1, 2, 3, 4, 5}))), true,
       2},
      {"streaming size",
       Riff(fmt_mono + ChunkSized("data", 0xFFFFFFFFu, Pcm16({1, 2, 3, 4, 5, 6}) + "x")), true, 6},
      // A stated size counts only what the file holds.
      {"data size beyond the file", Riff(fmt_mono + ChunkSized("data", 2000, Pcm16({1, 2}))), true,
       2},
      {"data size of 4 GB in a small file",
       Riff(fmt_mono + ChunkSized("data", 0xFFFFFFFEu, Pcm16({1, 2, 3}))), true, 3},
      {"data size beyond the file, odd byte held",
       Riff(fmt_mono + ChunkSized("data", 0x80000000u, Pcm16({1, 2}) + "x")), true, 2},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    const std::string path = dir.Path("case.wav");
    test::WriteFileBytes(path, c.bytes);
    LSoundSourcePtr src = LWaveFile::OpenSource(path);
    // The result is used without a null check, so a file that fails to open still comes back as a
    // source reporting IsError, with length 0.
    EXPECT_EQ(!src->IsError(), c.opens) << c.name;
    EXPECT_EQ(src->GetLength(), c.length) << c.name;
  }
  // A path with no file behind it fails the same way as a malformed file.
  EXPECT_TRUE(LWaveFile::OpenSource(dir.Path("missing.wav"))->IsError());
}

TEST(WaveFile, ReadsValuesWithContractAtBothEnds) {
  TempFolder dir;
  const std::string path = dir.Path("v.wav");
  test::WriteFileBytes(path, Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16)) +
                                  Chunk("data", Pcm16({1, -1, 32767, -32768, 5, 6}))));
  LSoundSourcePtr src = LWaveFile::OpenSource(path);
  ASSERT_FALSE(src->IsError());
  // Samples are scaled by 16, and the peak here equals 32767 × 16 = 524272.
  EXPECT_EQ(src->GetPeak(), 524272);
  // Starting two frames before the data, six frames read as two zero frames, then the three stored
  // frames times 16 (5 and 6 become 80 and 96), then one zero frame past the end.
  src->Seek(-2);
  std::vector<int32_t> out = test::ReadFrames(*src, 6);
  const std::vector<int32_t> want = {0, 0, 0, 0, 16, -16, 524272, -524288, 80, 96, 0, 0};
  EXPECT_EQ(out, want);
  // The position advances by every frame asked for, including the zeros: -2 + 6 = 4.
  EXPECT_EQ(src->GetPosition(), 4);
  src->Seek(1);
  out = test::ReadFrames(*src, 1);
  EXPECT_EQ(out, (std::vector<int32_t>{524272, -524288}));
  // Reading beyond the end gives zeros, not an error.
  src->Seek(100);
  out = test::ReadFrames(*src, 2);
  EXPECT_EQ(out, std::vector<int32_t>(4, 0));

  // A data size beyond the real end: the length is what the file holds, zeros after it.
  test::WriteFileBytes(
      path, Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + ChunkSized("data", 20, Pcm16({7, 8}))));
  src = LWaveFile::OpenSource(path);
  // The stated 20 bytes would hold ten samples, but only four bytes exist, so the length is 2.
  EXPECT_EQ(src->GetLength(), 2);
  out = test::ReadFrames(*src, 4);
  EXPECT_EQ(out, (std::vector<int32_t>{112, 128, 0, 0}));
}

// Files made by sox and ffmpeg, read by us and compared with sox's own raw decoding.
TEST(WaveFile, MatchesSoxOnPeerMadeFiles) {
  // Skips the whole test without sox. The ffmpeg case below is skipped on its own when ffmpeg is
  // missing, so the sox cases still run.
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  TempFolder dir;
  struct Case {
    const char* make;  // command writing in.wav
    int bits, channels, rate;
  } cases[] = {
      {"sox -n -r 22050 -c 2 -b 8 -e unsigned-integer in.wav synth 0.5 sine 300 sine 700", 8, 2,
       22050},
      {"sox -n -r 44100 -c 1 -b 16 in.wav synth 0.7 sine 1000 vol 0.99", 16, 1, 44100},
      {"ffmpeg -v error -f lavfi -i sine=frequency=500:duration=0.4:sample_rate=48000 -ac 2 "
       "-c:a pcm_s16le -y in.wav",
       16, 2, 48000},
  };
  for (const Case& c : cases) {
    if (std::strncmp(c.make, "ffmpeg", 6) == 0 && !test::HaveProgram("ffmpeg")) continue;
    const std::string cd = "cd '" + dir.Path("") + "' && ";
    // in.wav is removed first so that each case reads only what its own command wrote.
    ASSERT_EQ(test::RunShell(cd + "rm -f in.wav && " + c.make), 0) << c.make;
    const std::string raw_type = c.bits == 8 ? "-e unsigned-integer -b 8" : "-e signed -b 16";
    // sox decodes the file to headerless little-endian samples of the same width and signedness,
    // which serve as the reference for the reader.
    ASSERT_EQ(test::RunShell(cd + "sox in.wav -t raw " + raw_type + " -L in.raw"), 0) << c.make;
    const std::string raw = test::ReadFileBytes(dir.Path("in.raw"));

    LSoundSourcePtr src = LSoundSourceOpen(dir.Path("in.wav"));
    ASSERT_FALSE(src->IsError()) << c.make;
    EXPECT_EQ(src->GetSampleRate(), c.rate);
    EXPECT_EQ(src->GetChannels(), c.channels);
    const int bytes = c.bits / 8;
    // Counts only whole frames in the raw bytes; for example, 22050 bytes of 8-bit stereo make
    // 11025 frames.
    const int frames = static_cast<int>(raw.size()) / (bytes * c.channels);
    ASSERT_EQ(src->GetLength(), frames) << c.make;
    std::vector<int32_t> got = test::ReadFrames(*src, frames);
    for (int i = 0; i < frames * c.channels; ++i) {
      const auto* b = reinterpret_cast<const uint8_t*>(raw.data()) + i * bytes;
      // Maps both widths onto the reader's scale. Unsigned 8-bit is centred on 128 and multiplied
      // by 4096 (0 gives -524288, 255 gives 520192). Signed 16-bit is multiplied by 16 (-32768
      // gives -524288).
      const int32_t want =
          bytes == 1 ? (b[0] - 128) * 4096 : static_cast<int16_t>(b[0] | (b[1] << 8)) * 16;
      ASSERT_EQ(got[i], want) << c.make << " value " << i;
    }
  }
}

TEST(WaveSink, TenStereoFramesMakeAnEightySixByteFile) {
  TempFolder dir;
  const std::string path = dir.Path("out.wav");
  std::vector<int32_t> frames(20);
  for (int i = 0; i < 20; ++i) frames[i] = (i - 10) * 1000;
  {
    // The sink lives in the inner scope, so its destruction at the closing brace finishes the file
    // before the checks that follow.
    LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(path, 44100, 0, 16, 2);
    ASSERT_TRUE(sink);
    ASSERT_FALSE(sink->IsError());
    sink->Write(frames.data(), 10);
    // While open the sizes are all ones, and a reader takes the length from the file size.
    const std::string open_bytes = test::ReadFileBytes(path);
    // Offset 4 is the RIFF size and offset 42 the data size in the 46-byte header: a 12-byte RIFF
    // header, an fmt chunk of 8 + 18 bytes, and an 8-byte data header.
    EXPECT_EQ(open_bytes.substr(4, 4), Le32(0xFFFFFFFFu));
    EXPECT_EQ(open_bytes.substr(42, 4), Le32(0xFFFFFFFFu));
    // With both sizes all ones, the reader counts frames from the file: 40 data bytes / 4 = 10.
    EXPECT_EQ(LWaveFile::OpenSource(path)->GetLength(), 10);
  }
  const std::string bytes = test::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 86u);
  // After closing, the sizes are real: RIFF 78 = 86 − 8 and data 40. The byte rate is 176400 =
  // 44100 × 4, and the trailing Le16(0) makes the fmt body 18 bytes.
  const std::string header = "RIFF" + Le32(78) + "WAVEfmt " + Le32(18) + Le16(1) + Le16(2) +
                             Le32(44100) + Le32(176400) + Le16(4) + Le16(16) + Le16(0) + "data" +
                             Le32(40);
  EXPECT_EQ(bytes.substr(0, 46), header);
  for (int i = 0; i < 20; ++i) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + 46 + 2 * i;
    // Rounds each value to 16 bits by (x + 8) >> 4. For example, 1000 gives 1008 >> 4 = 63, and
    // -10000 gives -9992 >> 4 = -625.
    EXPECT_EQ(static_cast<int16_t>(b[0] | (b[1] << 8)), ((i - 10) * 1000 + 8) >> 4);
  }
  // Our reader and sox agree on what was written.
  LSoundSourcePtr back = LWaveFile::OpenSource(path);
  EXPECT_EQ(back->GetLength(), 10);
  // soxi -s prints samples per channel, so 10 stands for the ten frames.
  if (test::HaveProgram("soxi")) {
    std::string out;
    EXPECT_EQ(
        test::RunShell("soxi -s '" + path + "' && soxi -r '" + path + "' && soxi -c '" + path + "'",
                       &out),
        0);
    EXPECT_EQ(out, "10\n44100\n2\n");
  }
}

TEST(WaveSink, ConvertsWithoutClipping) {
  TempFolder dir;
  // 16-bit trace: 524288 rounds to 32768 and is held at 32767, -524296 is held at -32768, 8 gives
  // 1, and -9 gives -1 because >> rounds down.
  const std::vector<int32_t> in = {0, 524272, 524288, -524288, -524296, 7, 8, -9};
  struct Case {
    int bits;
    std::vector<int> want;
  } cases[] = {
      {16, {0, 32767, -32768, -32768, -32768, 0, 1, -1}},
      {8, {128, 0, 0, 0, 0, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Path("c.wav");
    // The sink is a temporary, so it is destroyed and the file finished at the end of this
    // statement, before the bytes are read back.
    LWaveFile::OpenSinkPCM(path, 8000, 0, c.bits, 1)->Write(in.data(), 8);
    const std::string bytes = test::ReadFileBytes(path);
    // The 46-byte header plus 8 samples at the chosen width: 62 bytes at 16 bits, 54 at 8.
    ASSERT_EQ(bytes.size(), 46u + 8 * c.bits / 8);
    for (int i = 0; i < 8; ++i) {
      const auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + 46 + i * c.bits / 8;
      const int v = c.bits == 8 ? b[0] : static_cast<int16_t>(b[0] | (b[1] << 8));
      EXPECT_EQ(v, c.want[i]) << c.bits << " bits, value " << i;
    }
  }
  // Widths of 24 and 0 give no sink at all.
  EXPECT_FALSE(LWaveFile::OpenSinkPCM(dir.Path("x.wav"), 8000, 0, 24, 1));
  EXPECT_FALSE(LWaveFile::OpenSinkPCM(dir.Path("x.wav"), 8000, 0, 0, 1));
  // An unwritable path, unlike a bad width, gives a sink that reports IsError.
  EXPECT_TRUE(LWaveFile::OpenSinkPCM(dir.Path("no/such/folder.wav"), 8000, 0, 16, 1)->IsError());
}

TEST(WaveSink, SeekBackTruncatesForwardIsIgnored) {
  TempFolder dir;
  const std::string path = dir.Path("s.wav");
  std::vector<int32_t> frames(200, 160);
  {
    LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(path, 8000, 0, 16, 2);
    sink->Write(frames.data(), 100);
    sink->Seek(150);  // beyond what was written: nothing happens
    EXPECT_EQ(sink->GetPosition(), 100);
    // Seeking back truncates the file at once to 46 + 40 frames × 4 bytes.
    sink->Seek(40);
    EXPECT_EQ(test::ReadFileBytes(path).size(), 46u + 40 * 4);
    sink->Write(frames.data(), 5);
    // A negative target is clamped to frame 0.
    sink->Seek(-3);
    EXPECT_EQ(sink->GetPosition(), 0);
    sink->Write(frames.data(), 7);
  }
  const std::string bytes = test::ReadFileBytes(path);
  // Only the last seven frames remain, and the data size is patched to 7 × 4 = 28.
  EXPECT_EQ(bytes.size(), 46u + 7 * 4);
  EXPECT_EQ(bytes.substr(42, 4), Le32(28));
}

TEST(SoundOpen, ChoosesByExtension) {
  TempFolder dir;
  const std::string wav =
      Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + Chunk("data", Pcm16({1, 2, 3})));
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {
      {"a.wav", true},      {"b.WAV", true},  {"c.x.wav", true},
      {"d.wav.txt", false}, {"nodot", false}, {".wav", false},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir.Path(c.name), wav);
    LSoundSourcePtr src = LSoundSourceOpen(dir.Path(c.name));
    EXPECT_EQ(!src->IsError(), c.opens) << c.name;
    if (!c.opens) {
      // A refused source still answers queries, reporting a rate of 11025.
      EXPECT_EQ(src->GetSampleRate(), 11025) << c.name;
    }
  }
  // A broken file under a known extension gives a null source too.
  test::WriteFileBytes(dir.Path("bad.wav"), "RIFF");
  EXPECT_TRUE(LSoundSourceOpen(dir.Path("bad.wav"))->IsError());
}

}  // namespace
}  // namespace kelvane
