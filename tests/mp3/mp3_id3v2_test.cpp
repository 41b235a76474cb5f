// Leading ID3v2 tags: files made by lame at test time with and without a large cover picture,
// and hand-built tags in front of them. A tagged file must decode, measure and seek exactly as
// the same audio without the tag.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/lsoundopen.h"
#include "audio/mp3/lmp3source.h"
#include "audio/mp3/mp3_stream.h"
#include "mp3_test_util.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::DecodeBytes;
using test::ReadFileBytes;

// An ID3v2 tag header: version 2.major.0, flags, and a body size in four 7-bit bytes.
std::string Id3Header(int major, uint8_t flags, uint64_t body_bytes) {
  std::string h = "ID3";
  h += static_cast<char>(major);
  h += '\0';
  h += static_cast<char>(flags);
  for (int shift = 21; shift >= 0; shift -= 7) {
    h += static_cast<char>((body_bytes >> shift) & 0x7F);
  }
  return h;
}

// Bytes that look like a picture: a JPEG start, then noise full of frame-sync patterns.
std::string PictureBytes(std::size_t bytes) {
  std::string p = "\xFF\xD8\xFF\xE0";
  uint32_t seed = 2024;
  while (p.size() < bytes) {
    seed = seed * 1664525u + 1013904223u;
    p += static_cast<char>(seed >> 24);
  }
  return p;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

int RunQuietly(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// count frames read after a Seek to start.
std::vector<int32_t> ReadAfterSeek(const std::string& bytes, int32_t start, int count) {
  MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP3Stream s(input);
  EXPECT_TRUE(s.Open());
  std::vector<int32_t> out(static_cast<std::size_t>(count) * s.Channels());
  s.Seek(start);
  s.Read(out.data(), count);
  return out;
}

class MP3Id3v2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string wav = dir_ / "tone.wav";
    const std::string picture = dir_ / "cover.jpg";
    WriteFile(picture, PictureBytes(700 * 1024));
    ASSERT_EQ(
        RunQuietly("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 4 sine 440 sine 660 vol 0.5"),
        0);
    ASSERT_EQ(RunQuietly("lame --quiet -b 128 '" + wav + "' '" + (dir_ / "plain.mp3") + "'"), 0);
    ASSERT_EQ(RunQuietly("lame --quiet -b 128 --ti '" + picture + "' '" + wav + "' '" +
                         (dir_ / "cover.mp3") + "'"),
              0);
    plain_ = ReadFileBytes(dir_ / "plain.mp3");
    cover_ = ReadFileBytes(dir_ / "cover.mp3");
    ASSERT_FALSE(plain_.empty());
    // lame put the picture into a tag in front of the same frames.
    ASSERT_GT(cover_.size(), plain_.size() + 700 * 1024);
    ASSERT_EQ(cover_.compare(0, 3, "ID3"), 0);
  }

  test::TempFolder dir_;
  std::string plain_;
  std::string cover_;
};

TEST_F(MP3Id3v2Test, TaggedFilesDecodeMeasureAndSeekAsTheUntaggedOne) {
  const auto reference = DecodeBytes(plain_);
  ASSERT_TRUE(reference.ok);
  ASSERT_GT(reference.raw.size(), 44100u * 2 * 3);

  // A second tag in front of lame's: version 2.4 with a footer, its body full of sync bytes.
  const std::string body(300, '\xFF');
  const std::string footed =
      Id3Header(4, 0x10, body.size()) + body + "3DI" + Id3Header(4, 0x10, body.size()).substr(3);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"700 KB cover picture", cover_},
      {"two tags in a row, the first with a footer", footed + cover_},
      {"an empty tag", Id3Header(3, 0, 0) + plain_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = DecodeBytes(c.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.sample_rate, reference.sample_rate);
    EXPECT_EQ(d.channels, reference.channels);
    EXPECT_TRUE(d.raw == reference.raw);
    for (int32_t start : {0, 1151, 40000, 100000, 150000}) {
      SCOPED_TRACE(start);
      EXPECT_TRUE(ReadAfterSeek(c.bytes, start, 3000) == ReadAfterSeek(plain_, start, 3000));
    }
  }

  // The same through the opener on the file itself.
  LSoundSourcePtr tagged = LSoundSourceOpen(dir_ / "cover.mp3");
  LSoundSourcePtr untagged = LSoundSourceOpen(dir_ / "plain.mp3");
  ASSERT_FALSE(tagged->IsError());
  EXPECT_EQ(tagged->GetLength(), untagged->GetLength());
  std::vector<int32_t> a(4096 * 2), b(4096 * 2);
  tagged->Seek(60000);
  untagged->Seek(60000);
  tagged->Read(a.data(), 4096);
  untagged->Read(b.data(), 4096);
  EXPECT_TRUE(a == b);
}

TEST_F(MP3Id3v2Test, TagRunningPastTheEndIsRefusedCleanly) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"size one byte past the end", Id3Header(3, 0, plain_.size() + 1) + plain_},
      {"footer past the end", Id3Header(4, 0x10, plain_.size()) + plain_},
      {"second tag past the end",
       Id3Header(3, 0, 20) + std::string(20, '\0') + Id3Header(3, 0, 1 << 27) + plain_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeBytes(c.bytes).ok);
    const std::string path = dir_ / "broken.mp3";
    WriteFile(path, c.bytes);
    LMP3Source source(path);
    EXPECT_TRUE(source.IsError());
    EXPECT_EQ(source.GetLength(), 0);
    EXPECT_TRUE(LSoundSourceOpen(path)->IsError());
  }
  // A tag that fills the file exactly holds no audio.
  EXPECT_FALSE(DecodeBytes(Id3Header(3, 0, 100) + std::string(100, '\xFF')).ok);
}

}  // namespace
}  // namespace kelvane
