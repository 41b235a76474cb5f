// Files encoded by lame at test time, decoded through the opener and by libmpg123 in the same
// test: rate, channels, length and PSNR must agree.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/lsoundopen.h"
#include "audio/mp3/lmp3source.h"
#include "mp3_test_util.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::Compare;

struct Pcm {
  int rate = 0, channels = 0;
  std::vector<int16_t> values;
};

// Decodes the file with libmpg123 in this process: 16-bit output at the stream's own rate and
// channel count, encoder delay and padding kept (as with mpg123 --no-gapless).
Pcm DecodePeer(const std::string& path) {
  Pcm p;
  int error = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &error);
  if (mh == nullptr) return p;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_open(mh, path.c_str()) == MPG123_OK &&
      mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
    p.rate = static_cast<int>(rate);
    p.channels = channels;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
      size_t got = 0;
      const int r = mpg123_read(mh, buffer.data(), buffer.size(), &got);
      const std::size_t old = p.values.size();
      p.values.resize(old + got / 2);
      std::memcpy(p.values.data() + old, buffer.data(), got / 2 * 2);
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return p;
}

class MP3PeerTest : public ::testing::Test {
 protected:
  int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
  test::TempFolder folder_;
  const std::string dir_ = folder_.path();
};

struct PeerCase {
  const char* name;
  int source_rate;
  int source_channels;
  const char* lame_options;
  int expect_rate;
  int expect_channels;
};

const PeerCase kPeerCases[] = {
    {"cbr32", 44100, 2, "-b 32", 0, 2},
    {"cbr128_joint", 44100, 2, "-b 128 -m j", 44100, 2},
    {"cbr320_stereo", 44100, 2, "-b 320 -m s", 44100, 2},
    {"mono64", 44100, 1, "-b 64 -m m", 44100, 1},
    {"vbr_xing", 44100, 2, "-V 2", 44100, 2},
    {"joint_forced_ms", 44100, 2, "-b 96 -m f --resample 44.1", 44100, 2},
    {"mpeg2_16k", 16000, 2, "-b 64", 16000, 2},
    {"mpeg2_22k", 22050, 2, "-b 64 -m j", 22050, 2},
    {"mpeg2_24k_mono", 24000, 1, "-b 32 --resample 24", 24000, 1},
    {"mpeg25_8k", 8000, 1, "-b 16", 8000, 1},
    {"mpeg25_11k", 11025, 2, "-b 24 --resample 11.025", 11025, 2},
    {"mpeg25_12k", 12000, 2, "-b 32 -m j", 12000, 2},
    {"id3v2", 44100, 2, "-b 128 --id3v2-only --tt Title --ta Artist --pad-id3v2-size 3000", 44100,
     2},
};

// Decodes path through the opener and returns 16-bit PCM ((x + 8) >> 4).
Pcm DecodeOurs(const std::string& path, int32_t* length_out) {
  Pcm p;
  LSoundSourcePtr src = LSoundSourceOpen(path);
  if (src->IsError()) return p;
  p.rate = src->GetSampleRate();
  p.channels = src->GetChannels();
  std::vector<int32_t> block(4096 * 2);
  while (src->GetPosition() < src->GetLength()) {
    src->Read(block.data(), 4096);
    int keep = 4096;
    if (src->GetPosition() > src->GetLength()) keep -= src->GetPosition() - src->GetLength();
    for (int i = 0; i < keep * p.channels; ++i) {
      p.values.push_back(static_cast<int16_t>(std::clamp((block[i] + 8) >> 4, -32768, 32767)));
    }
  }
  *length_out = src->GetLength();
  return p;
}

// Compares ours with mpg123's output, allowing ours to begin one frame later (a CBR file's
// silent "Info" frame is decoded as audio here, mpg123 passes it over).
void ExpectMatchesPeer(const Pcm& ours, const Pcm& peer, int samples_per_frame) {
  ASSERT_FALSE(peer.values.empty());
  EXPECT_EQ(ours.rate, peer.rate);
  ASSERT_EQ(ours.channels, peer.channels);
  const std::size_t frame_values = static_cast<std::size_t>(samples_per_frame) * peer.channels;
  double best_psnr = -1;
  std::size_t best_offset = 0;
  for (std::size_t offset : {std::size_t{0}, frame_values}) {
    if (ours.values.size() <= offset) continue;
    const std::size_t n = std::min(ours.values.size() - offset, peer.values.size());
    const auto cmp = Compare(ours.values.data() + offset, peer.values.data(), n);
    if (cmp.psnr_db > best_psnr) {
      best_psnr = cmp.psnr_db;
      best_offset = offset;
    }
  }
  EXPECT_GE(best_psnr, 90.0);
  const long ours_len = static_cast<long>(ours.values.size() - best_offset);
  const long diff = ours_len - static_cast<long>(peer.values.size());
  EXPECT_LE(std::labs(diff), static_cast<long>(frame_values))
      << "ours " << ours_len << " peer " << peer.values.size();
}

TEST_F(MP3PeerTest, LameEncodedFilesMatchMpg123) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir_ + "/" + c.name + ".wav";
    const std::string mp3 = dir_ + "/" + c.name + ".mp3";
    // Two seconds of a sweep, a tone and noise: every block type and stereo mode gets used.
    ASSERT_EQ(0, Run("sox -n -r " + std::to_string(c.source_rate) + " -c " +
                     std::to_string(c.source_channels) + " -b 16 '" + wav +
                     "' synth 2 sine 200-6000 sine 1000 pinknoise remix - gain -6 " +
                     (c.source_channels == 2 ? "channels 2" : "") +
                     " vol 0.5 : synth 0.3 "
                     "square 100 gain -12"));
    ASSERT_EQ(0,
              Run("lame --quiet " + std::string(c.lame_options) + " '" + wav + "' '" + mp3 + "'"));
    int32_t length = 0;
    const Pcm ours = DecodeOurs(mp3, &length);
    const Pcm peer = DecodePeer(mp3);
    if (c.expect_rate) {
      EXPECT_EQ(ours.rate, c.expect_rate);
    }
    EXPECT_EQ(ours.channels, c.expect_channels);
    ExpectMatchesPeer(ours, peer, ours.rate >= 32000 ? 1152 : 576);
  }
}

}  // namespace
}  // namespace kelvane
