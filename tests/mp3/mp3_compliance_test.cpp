// Decodes the standard's Layer III conformance streams and the MPEG-2 streams and compares
// them with their reference output at 16 bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mp3_test_util.h"

namespace kelvane {
namespace {

using mp3test::Compare;
using mp3test::DecodeBytes;
using mp3test::ReadFileBytes;

const std::string kDir = std::string(KELVANE_TESTDATA_DIR) + "/mp3-compliance/";

struct ComplianceCase {
  const char* stream;
  const char* reference;
  int rate;
  int channels;
  std::size_t skip_decoded;  // values of our output before the reference starts
  bool full_accuracy;        // RMS below 0.289 LSB and max error at most 2 LSB expected
  double min_psnr_db;
};

const ComplianceCase kCases[] = {
    {"iso11172-4/l3-compl.bit", "iso11172-4/l3-compl.pcm", 48000, 1, 0, true, 96},
    {"iso11172-4/l3-he_32khz.bit", "iso11172-4/l3-he_32khz.pcm", 32000, 1, 0, true, 96},
    {"iso11172-4/l3-he_44khz.bit", "iso11172-4/l3-he_44khz.pcm", 44100, 1, 0, true, 96},
    {"iso11172-4/l3-he_48khz.bit", "iso11172-4/l3-he_48khz.pcm", 48000, 1, 0, true, 96},
    {"iso11172-4/l3-hecommon.bit", "iso11172-4/l3-hecommon.pcm", 44100, 2, 0, true, 96},
    {"iso11172-4/l3-si.bit", "iso11172-4/l3-si.pcm", 44100, 1, 0, true, 96},
    {"iso11172-4/l3-si_block.bit", "iso11172-4/l3-si_block.pcm", 44100, 1, 0, true, 96},
    {"iso11172-4/l3-si_huff.bit", "iso11172-4/l3-si_huff.pcm", 44100, 1, 0, true, 96},
    {"iso11172-4/l3-sin1k0db.bit", "iso11172-4/l3-sin1k0db.pcm", 44100, 2, 0, true, 96},
    {"mpeg2-layer3/M2L3_bitrate_16_all.bit", "mpeg2-layer3/M2L3_bitrate_16_all.pcm", 16000, 1, 0,
     true, 96},
    {"mpeg2-layer3/M2L3_bitrate_22_all.bit", "mpeg2-layer3/M2L3_bitrate_22_all.pcm", 22050, 1, 0,
     true, 96},
    {"mpeg2-layer3/M2L3_bitrate_24_all.bit", "mpeg2-layer3/M2L3_bitrate_24_all.pcm", 24000, 1, 0,
     true, 96},
    {"mpeg2-layer3/M2L3_compl24.bit", "mpeg2-layer3/M2L3_compl24.pcm", 24000, 1, 0, true, 96},
    {"mpeg2-layer3/M2L3_noise.bit", "mpeg2-layer3/M2L3_noise.pcm", 22050, 2, 0, true, 96},
    // The references of these two are doubtful (other decoders disagree with them as much):
    // reported, not held to the standard's accuracy.
    {"mpeg2-layer3/l3-test45.bit", "mpeg2-layer3/l3-test45.pcm", 22050, 2, 0, false, 0},
    {"mpeg2-layer3/l3-test46.bit", "mpeg2-layer3/l3-test46.pcm", 22050, 2, 0, false, 0},
};

TEST(MP3Compliance, StreamsMatchTheirReferences) {
  for (const ComplianceCase& c : kCases) {
    SCOPED_TRACE(c.stream);
    const std::string bytes = ReadFileBytes(kDir + c.stream);
    const std::string ref_bytes = ReadFileBytes(kDir + c.reference);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(ref_bytes.empty());
    const auto decoded = DecodeBytes(bytes);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.sample_rate, c.rate);
    EXPECT_EQ(decoded.channels, c.channels);
    std::vector<int16_t> ref(ref_bytes.size() / 2);
    for (std::size_t i = 0; i < ref.size(); ++i) {
      ref[i] = static_cast<int16_t>(static_cast<uint8_t>(ref_bytes[2 * i]) |
                                    (static_cast<uint8_t>(ref_bytes[2 * i + 1]) << 8));
    }
    ASSERT_GT(decoded.pcm.size(), c.skip_decoded);
    const std::size_t ours = decoded.pcm.size() - c.skip_decoded;
    // The references are aligned at the start; some end a frame early, and ours may lack the
    // last frame when the data ends inside it.
    const std::size_t frame_values = static_cast<std::size_t>(c.channels) * 1152;
    EXPECT_LE(ours + frame_values, ref.size() + 2 * frame_values);
    EXPECT_GE(ours + 2 * frame_values, ref.size() + frame_values);
    const std::size_t n = std::min(ours, ref.size());
    const auto cmp = Compare(decoded.pcm.data() + c.skip_decoded, ref.data(), n);
    std::printf("%-40s values %8zu/%8zu  RMS %.4f LSB  max %d LSB  PSNR %.1f dB\n", c.stream, ours,
                ref.size(), cmp.rms_lsb, cmp.max_error_lsb, cmp.psnr_db);
    if (c.full_accuracy) {
      EXPECT_LT(cmp.rms_lsb, 0.289);
      EXPECT_LE(cmp.max_error_lsb, 2);
      EXPECT_GE(cmp.psnr_db, c.min_psnr_db);
    }
  }
}

}  // namespace
}  // namespace kelvane
