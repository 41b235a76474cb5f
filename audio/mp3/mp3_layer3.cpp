#include "audio/mp3/mp3_layer3.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace kelvane {

namespace {

constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr int kSlen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};
// MPEG-2 nr_of_sfb rows: [row][block kind: long, short, mixed][4 groups]. Rows 0-2 follow
// scalefac_compress (below 400, 400-499, 500 up), rows 3-5 the intensity-stereo right channel
// (halved value below 180, 180-243, 244 up).
constexpr int kSfbCount[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};
constexpr float kInvSqrt2 = 0.7071067811865476f;

inline int32_t ToSample(float v) {
  // Truncation toward zero; corrupt data must not make the conversion undefined (NaN gives
  // the lower bound). Written as compares so that it vectorises.
  v = v > -2147483648.0f ? v : -2147483648.0f;
  v = v < 2147483520.0f ? v : 2147483520.0f;
  return static_cast<int32_t>(v);
}

}  // namespace

MP3Layer3Decoder::MP3Layer3Decoder() : lt_(MP3LT::InitTables()) {
  MP3Header h;
  Configure(h);
}

void MP3Layer3Decoder::Configure(const MP3Header& first) {
  version_ = first.version;
  bands_ = &lt_.bands[first.version][first.sampling_index];
  const int16_t* s = bands_->short_bounds;
  for (int i = 0; i < kLines; ++i) reorder_short_[i] = static_cast<int16_t>(i);
  for (int band = 0; band < 13; ++band) {
    const int start = 3 * s[band];
    const int width = s[band + 1] - s[band];
    for (int w = 0; w < 3; ++w) {
      for (int m = 0; m < width; ++m) {
        const int from = start + w * width + m;
        const int to = start + 3 * m + w;
        if (from < kLines && to < kLines) reorder_short_[from] = static_cast<int16_t>(to);
      }
    }
  }
  const int switch_line = 3 * s[3];
  for (int i = 0; i < kLines; ++i) {
    reorder_mixed_[i] = i < switch_line ? static_cast<int16_t>(i) : reorder_short_[i];
  }
  Reset();
}

void MP3Layer3Decoder::Reset() {
  ResetFilters();
  reservoir_bytes_ = 0;
  std::memset(reservoir_, 0, sizeof(reservoir_));
  std::memset(scalefac_l_, 0, sizeof(scalefac_l_));
  std::memset(scalefac_s_, 0, sizeof(scalefac_s_));
}

void MP3Layer3Decoder::ResetFilters() {
  std::memset(overlap_, 0, sizeof(overlap_));
  std::memset(subband_, 0, sizeof(subband_));
  std::memset(history_, 0, sizeof(history_));
}

bool MP3Layer3Decoder::ReadSideInfo(const MP3Header& h, const uint8_t* side, SideInfo& si) const {
  uint8_t buf[kMaxSideInfoBytes + 8] = {};
  std::memcpy(buf, side, static_cast<std::size_t>(h.SideInfoBytes()));
  BitReader br{buf, 0};
  const int channels = h.Channels();
  const bool mpeg1 = h.version == 0;
  if (mpeg1) {
    si.main_data_begin = br.Read(9);
    br.Read(channels == 1 ? 5 : 3);
    for (int ch = 0; ch < channels; ++ch) {
      for (int g = 0; g < 4; ++g) si.scfsi[ch][g] = br.Read(1);
    }
  } else {
    si.main_data_begin = br.Read(8);
    br.Read(channels == 1 ? 1 : 2);
  }
  const int granules = mpeg1 ? 2 : 1;
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      GranuleChannel& gc = si.gr[gr][ch];
      gc.part2_3_length = br.Read(12);
      gc.big_values = std::min(br.Read(9), 288);
      gc.global_gain = br.Read(8);
      gc.scalefac_compress = br.Read(mpeg1 ? 4 : 9);
      gc.window_switching = br.Read(1);
      if (gc.window_switching) {
        gc.block_type = br.Read(2);
        gc.mixed_block = br.Read(1);
        gc.table_select[0] = br.Read(5);
        gc.table_select[1] = br.Read(5);
        gc.table_select[2] = 0;
        for (int w = 0; w < 3; ++w) gc.subblock_gain[w] = br.Read(3);
        gc.region0_count = 7;
        gc.region1_count = 13;
        // A short-block granule cannot share scale factors with the one before.
        if (gc.block_type == 2 && gr == 1) {
          for (int g = 0; g < 4; ++g) si.scfsi[ch][g] = 0;
        }
      } else {
        gc.block_type = 0;
        gc.mixed_block = 0;
        for (int r = 0; r < 3; ++r) gc.table_select[r] = br.Read(5);
        for (int w = 0; w < 3; ++w) gc.subblock_gain[w] = 0;
        gc.region0_count = br.Read(4);
        gc.region1_count = br.Read(3);
      }
      gc.preflag = mpeg1 ? br.Read(1) : (gc.scalefac_compress >= 500 ? 1 : 0);
      gc.scalefac_scale = br.Read(1);
      gc.count1table_select = br.Read(1);
    }
  }
  return true;
}

void MP3Layer3Decoder::AppendMainData(const uint8_t* main, int bytes) {
  bytes = std::max(bytes, 0);
  if (bytes >= kReservoirBytes) {
    std::memcpy(reservoir_, main + (bytes - kReservoirBytes), kReservoirBytes);
    reservoir_bytes_ = kReservoirBytes;
  } else {
    const int keep = std::min(reservoir_bytes_, kReservoirBytes - bytes);
    std::memmove(reservoir_, reservoir_ + (reservoir_bytes_ - keep),
                 static_cast<std::size_t>(keep));
    std::memcpy(reservoir_ + keep, main, static_cast<std::size_t>(bytes));
    reservoir_bytes_ = keep + bytes;
  }
  std::memset(reservoir_ + reservoir_bytes_, 0, kPaddingBytes);
}

int MP3Layer3Decoder::LongPartLines(const GranuleChannel& gc) const {
  if (gc.window_switching && gc.block_type == 2) {
    return gc.mixed_block ? 3 * bands_->short_bounds[3] : 0;
  }
  return kLines;
}

void MP3Layer3Decoder::ReadScaleFactorsMpeg1(BitReader& br, const GranuleChannel& gc, int ch,
                                             int gr, const SideInfo& si) {
  const int slen1 = kSlen[0][gc.scalefac_compress];
  const int slen2 = kSlen[1][gc.scalefac_compress];
  int* l = scalefac_l_[ch];
  if (gc.window_switching && gc.block_type == 2) {
    int first_short = 0;
    if (gc.mixed_block) {
      for (int sfb = 0; sfb < 8; ++sfb) l[sfb] = br.Read(slen1);
      first_short = 3;
    }
    for (int sfb = first_short; sfb < 12; ++sfb) {
      const int bits = sfb < 6 ? slen1 : slen2;
      for (int w = 0; w < 3; ++w) scalefac_s_[ch][sfb][w] = br.Read(bits);
    }
    for (int w = 0; w < 3; ++w) scalefac_s_[ch][12][w] = 0;
    return;
  }
  static constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
  for (int g = 0; g < 4; ++g) {
    if (gr == 1 && si.scfsi[ch][g]) continue;  // granule 0's values stay
    const int bits = g < 2 ? slen1 : slen2;
    for (int sfb = kGroupStart[g]; sfb < kGroupStart[g + 1]; ++sfb) l[sfb] = br.Read(bits);
  }
  l[21] = l[22] = 0;
}

void MP3Layer3Decoder::ReadScaleFactorsMpeg2(BitReader& br, const GranuleChannel& gc, int ch,
                                             bool intensity_right) {
  int slen[4] = {};
  int row = 0;
  int sfc = gc.scalefac_compress;
  if (!intensity_right) {
    if (sfc < 400) {
      slen[0] = (sfc >> 4) / 5;
      slen[1] = (sfc >> 4) % 5;
      slen[2] = (sfc & 15) >> 2;
      slen[3] = sfc & 3;
      row = 0;
    } else if (sfc < 500) {
      sfc -= 400;
      slen[0] = (sfc >> 2) / 5;
      slen[1] = (sfc >> 2) % 5;
      slen[2] = sfc & 3;
      row = 1;
    } else {
      sfc -= 500;
      slen[0] = sfc / 3;
      slen[1] = sfc % 3;
      row = 2;
    }
  } else {
    intensity_scale_ = sfc & 1;
    int half = sfc >> 1;
    if (half < 180) {
      slen[0] = half / 36;
      slen[1] = (half % 36) / 6;
      slen[2] = (half % 36) % 6;
      row = 3;
    } else if (half < 244) {
      half -= 180;
      slen[0] = (half & 63) >> 4;
      slen[1] = (half & 15) >> 2;
      slen[2] = half & 3;
      row = 4;
    } else {
      half -= 244;
      slen[0] = half / 3;
      slen[1] = half % 3;
      row = 5;
    }
  }
  const bool is_short = gc.window_switching && gc.block_type == 2;
  const int kind = is_short ? (gc.mixed_block ? 2 : 1) : 0;
  const int* counts = kSfbCount[row][kind];
  // Scale factors in transmission order: long bands, then short bands x 3 windows.
  int long_bands = 0;
  if (kind == 0)
    long_bands = 22;
  else if (kind == 2)
    long_bands = 6;
  int index = 0;
  for (int g = 0; g < 4; ++g) {
    const int max_pos = (1 << slen[g]) - 1;
    for (int n = 0; n < counts[g]; ++n, ++index) {
      const int value = br.Read(slen[g]);
      if (index < long_bands) {
        scalefac_l_[ch][index] = value;
        intensity_max_l_[index] = max_pos;
      } else {
        const int k = index - long_bands;
        const int sfb = (kind == 2 ? 3 : 0) + k / 3;
        if (sfb < 13) {
          scalefac_s_[ch][sfb][k % 3] = value;
          intensity_max_s_[sfb] = max_pos;
        }
      }
    }
  }
  // Bands after the transmitted ones have zero scale factors.
  if (kind == 0) {
    for (int sfb = index; sfb < 23; ++sfb) {
      scalefac_l_[ch][sfb] = 0;
      intensity_max_l_[sfb] = -1;
    }
  } else {
    const int first = (kind == 2 ? 3 : 0) + (index - long_bands) / 3;
    for (int sfb = first; sfb < 13; ++sfb) {
      for (int w = 0; w < 3; ++w) scalefac_s_[ch][sfb][w] = 0;
      intensity_max_s_[sfb] = -1;
    }
  }
}

namespace {

// x with the sign of the low bit of s (1: negative), without a branch.
inline float WithSign(float x, uint64_t s) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= static_cast<uint32_t>(s & 1) << 31;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Decodes pairs from line i up to stop; returns where it stopped, or kLines + 1 (with
// every line from i on zeroed) when the block's bits run out first. One look-ahead of 57 bits
// holds a whole pair: a code of up to 19 bits, two escapes of up to 13 bits and two signs.
template <bool kEscapes, typename Reader>
int DecodePairs(Reader& br, int end_bit, const MP3HuffTable& table, const float* power, int i,
                int stop, float* powered) {
  constexpr int kLines = 576;
  const uint32_t* lookup = table.lookup;
  const int root = table.root_bits;
  const int linbits = table.linbits;
  for (; i < stop; i += 2) {
    if (br.pos >= end_bit) {
      for (; i < kLines; ++i) powered[i] = 0.0f;
      return kLines + 1;
    }
    uint64_t bits = br.Peek64();
    uint32_t e = lookup[bits >> (64 - root)];
    if (e & 0x80000000u) {
      const int width = static_cast<int>(e & 0xff);
      bits <<= root;
      br.pos += root;
      e = lookup[((e >> 8) & 0x7fffff) + (bits >> (64 - width))];
    }
    const int length = static_cast<int>((e >> 8) & 0xff);
    bits <<= length;
    int x = static_cast<int>((e >> 4) & 15);
    int y = static_cast<int>(e & 15);
    const uint32_t x_signed = (e >> 16) & 1, y_signed = (e >> 17) & 1;
    int used = length;
    if constexpr (kEscapes) {
      if (x == 15) {
        x += static_cast<int>(bits >> (64 - linbits));
        bits <<= linbits;
        used += linbits;
      }
    }
    const uint64_t sx = (bits >> 63) & x_signed;
    bits <<= x_signed;
    if constexpr (kEscapes) {
      if (y == 15) {
        y += static_cast<int>(bits >> (64 - linbits));
        bits <<= linbits;
        used += linbits;
      }
    }
    const uint64_t sy = (bits >> 63) & y_signed;
    br.pos += used + static_cast<int>(x_signed + y_signed);
    powered[i] = WithSign(power[x], sx);
    powered[i + 1] = WithSign(power[y], sy);
  }
  return i;
}

}  // namespace

int MP3Layer3Decoder::DecodeHuffman(BitReader& br, int end_bit, const GranuleChannel& gc,
                                    float* powered) const {
  const float* power = lt_.power;
  const int big_end = std::min(2 * gc.big_values, kLines);
  int region1 = 0, region2 = 0;
  if (gc.window_switching && gc.block_type == 2) {
    region1 = 3 * bands_->short_bounds[3];
    region2 = kLines;
  } else {
    region1 = bands_->long_bounds[std::min(gc.region0_count + 1, 22)];
    region2 = bands_->long_bounds[std::min(gc.region0_count + gc.region1_count + 2, 22)];
  }
  region1 = std::min(region1, big_end);
  region2 = std::min(region2, big_end);
  int i = 0;
  for (int region = 0; region < 3; ++region) {
    const int stop = region == 0 ? region1 : (region == 1 ? region2 : big_end);
    const MP3HuffTable& table = lt_.pair[gc.table_select[region]];
    if (table.lookup == nullptr) {
      for (; i < stop; ++i) powered[i] = 0.0f;
      continue;
    }
    i = table.linbits != 0 ? DecodePairs<true>(br, end_bit, table, power, i, stop, powered)
                           : DecodePairs<false>(br, end_bit, table, power, i, stop, powered);
    if (i > kLines) return kLines;  // corrupt: more pairs than bits (the rest is zeroed)
  }
  // Count1 region: quadruples of values -1, 0 or 1.
  const uint8_t* quad_a = lt_.quad_a;
  while (i < kLines && br.pos < end_bit) {
    uint64_t bits = br.Peek64();
    int quad, used;
    if (gc.count1table_select == 0) {
      const uint8_t e = quad_a[bits >> 58];
      used = e >> 4;
      quad = e & 15;
    } else {
      used = 4;
      quad = 15 - static_cast<int>(bits >> 60);
    }
    const int signs = lt_.quad_sign_bits[quad];
    const float* v = lt_.quad_values[quad][(bits << used) >> 60];
    used += signs;
    if (br.pos + used > end_bit) break;  // ran past the block: dropped
    br.pos += used;
    std::memcpy(powered + i, v, 4 * sizeof(float));
    i += 4;
  }
  const int count = std::min(i, kLines);
  for (int k = count; k < kLines; ++k) powered[k] = 0.0f;
  return count;
}

int MP3Layer3Decoder::Requantize(const GranuleChannel& gc, int ch, const float* powered, int count,
                                 float* xr) const {
  const float gain = lt_.global_gain[gc.global_gain];
  const int shift = gc.scalefac_scale;
  const int long_end = LongPartLines(gc);
  const int16_t* lb = bands_->long_bounds;
  int done = 0;
  for (int sfb = 0; sfb < 22 && lb[sfb] < long_end && lb[sfb] < count; ++sfb) {
    const int pre = gc.preflag ? kPretab[sfb] : 0;
    const int index = std::min((scalefac_l_[ch][sfb] + pre) << shift, 64);
    const float factor = gain * lt_.half_step[index];
    const int stop = std::min<int>(lb[sfb + 1], long_end);
    for (int i = lb[sfb]; i < stop; ++i) xr[i] = powered[i] * factor;
    done = stop;
  }
  if (long_end >= kLines) {
    for (int i = done; i < kLines; ++i) xr[i] = 0.0f;
    return std::min(done, count);  // powered values after count are zero
  }
  // Short bands are reordered from window-major to line-major: clear the rest first.
  for (int i = done; i < kLines; ++i) xr[i] = 0.0f;
  const int16_t* sb = bands_->short_bounds;
  const int16_t* map = gc.mixed_block ? reorder_mixed_ : reorder_short_;
  int bound = done;
  for (int sfb = gc.mixed_block ? 3 : 0; sfb < 13; ++sfb) {
    const int width = sb[sfb + 1] - sb[sfb];
    const int start = 3 * sb[sfb];
    if (start >= count) break;
    for (int w = 0; w < 3; ++w) {
      const int index = std::min(scalefac_s_[ch][sfb][w] << shift, 64);
      const float factor =
          gain * lt_.half_step[index] * lt_.half_step[std::min(4 * gc.subblock_gain[w], 64)];
      const int from = start + w * width;
      for (int m = 0; m < width; ++m) xr[map[from + m]] = powered[from + m] * factor;
    }
    bound = std::min(start + 3 * width, kLines);
  }
  return bound;
}

void MP3Layer3Decoder::MidSide(int start, int width, int step) {
  float* l = xr_[0];
  float* r = xr_[1];
  for (int m = 0; m < width; ++m) {
    const int i = start + m * step;
    const float mid = l[i], side = r[i];
    l[i] = (mid + side) * kInvSqrt2;
    r[i] = (mid - side) * kInvSqrt2;
  }
}

void MP3Layer3Decoder::IntensityBand(int start, int width, int step, int pos, int max_pos,
                                     bool mpeg1, bool ms) {
  const bool illegal = mpeg1 ? pos >= 7 : (pos == max_pos || pos < 0 || pos > 31);
  if (illegal) {
    if (ms) MidSide(start, width, step);
    return;
  }
  float kl, kr;
  if (mpeg1) {
    kl = lt_.intensity_mpeg1[pos][0];
    kr = lt_.intensity_mpeg1[pos][1];
  } else {
    kl = lt_.intensity_mpeg2[intensity_scale_][pos][0];
    kr = lt_.intensity_mpeg2[intensity_scale_][pos][1];
  }
  float* l = xr_[0];
  float* r = xr_[1];
  for (int m = 0; m < width; ++m) {
    const int i = start + m * step;
    const float v = l[i];
    l[i] = v * kl;
    r[i] = v * kr;
  }
}

void MP3Layer3Decoder::StereoProcess(const MP3Header& h, const GranuleChannel& gc) {
  const bool ms = (h.mode_extension & 2) != 0;
  const bool intensity = (h.mode_extension & 1) != 0;
  if (!intensity) {
    if (ms) MidSide(0, kLines, 1);
    return;
  }
  const bool mpeg1 = h.version == 0;
  const float* right = xr_[1];
  const int16_t* lb = bands_->long_bounds;
  const int16_t* sb = bands_->short_bounds;
  const bool is_short = gc.window_switching && gc.block_type == 2;
  if (!is_short) {
    // Intensity starts with the band after the highest non-zero line of the right channel.
    int last = -1;
    for (int i = kLines - 1; i >= 0; --i) {
      if (right[i] != 0.0f) {
        last = i;
        break;
      }
    }
    int first_band = 0;
    while (first_band < 22 && lb[first_band + 1] <= last) ++first_band;
    if (last >= 0) ++first_band;
    if (ms && lb[first_band] > 0) MidSide(0, lb[first_band], 1);
    for (int sfb = first_band; sfb < 22; ++sfb) {
      const int src = sfb == 21 ? 20 : sfb;  // the last band takes the position before it
      IntensityBand(lb[sfb], lb[sfb + 1] - lb[sfb], 1, scalefac_l_[1][src], intensity_max_l_[src],
                    mpeg1, ms);
    }
    return;
  }
  // Short blocks: the bound is found per window.
  const int first_short = gc.mixed_block ? 3 : 0;
  int first_band[3];
  bool any_short_nonzero = false;
  for (int w = 0; w < 3; ++w) {
    first_band[w] = first_short;
    for (int sfb = 12; sfb >= first_short; --sfb) {
      const int width = sb[sfb + 1] - sb[sfb];
      const int start = 3 * sb[sfb] + w;
      bool nonzero = false;
      for (int m = 0; m < width && !nonzero; ++m) nonzero = right[start + 3 * m] != 0.0f;
      if (nonzero) {
        first_band[w] = sfb + 1;
        any_short_nonzero = true;
        break;
      }
    }
  }
  if (gc.mixed_block) {
    const int long_bands = mpeg1 ? 8 : 6;
    const int long_end = lb[long_bands];
    if (any_short_nonzero) {
      if (ms) MidSide(0, long_end, 1);
    } else {
      int last = -1;
      for (int i = long_end - 1; i >= 0; --i) {
        if (right[i] != 0.0f) {
          last = i;
          break;
        }
      }
      int band = 0;
      while (band < long_bands && lb[band + 1] <= last) ++band;
      if (last >= 0) ++band;
      if (ms && lb[band] > 0) MidSide(0, lb[band], 1);
      for (int sfb = band; sfb < long_bands; ++sfb) {
        IntensityBand(lb[sfb], lb[sfb + 1] - lb[sfb], 1, scalefac_l_[1][sfb], intensity_max_l_[sfb],
                      mpeg1, ms);
      }
    }
  }
  for (int w = 0; w < 3; ++w) {
    for (int sfb = first_short; sfb < 13; ++sfb) {
      const int width = sb[sfb + 1] - sb[sfb];
      const int start = 3 * sb[sfb] + w;
      if (sfb < first_band[w]) {
        if (ms) MidSide(start, width, 3);
        continue;
      }
      const int src = sfb == 12 ? 11 : sfb;
      IntensityBand(start, width, 3, scalefac_s_[1][src][w], intensity_max_s_[src], mpeg1, ms);
    }
  }
}

int MP3Layer3Decoder::Antialias(const GranuleChannel& gc, float* xr, int nonzero) const {
  int boundaries = 31;
  if (gc.window_switching && gc.block_type == 2) {
    if (!gc.mixed_block) return nonzero;
    boundaries = 1;
  }
  // A boundary whose eight lines below are all zero changes nothing.
  boundaries = std::min(boundaries, (nonzero + 7) / 18);
  const float* cs = lt_.alias_cs;
  const float* ca = lt_.alias_ca;
  for (int sb = 1; sb <= boundaries; ++sb) {
    float* up = xr + 18 * sb - 8;  // the eight lines below the boundary, taken downwards
    float* down = xr + 18 * sb;
#if defined(__SSE2__)
    const __m128 u_lo = _mm_shuffle_ps(_mm_loadu_ps(up + 4), _mm_loadu_ps(up + 4), 0x1b);
    const __m128 u_hi = _mm_shuffle_ps(_mm_loadu_ps(up), _mm_loadu_ps(up), 0x1b);
    const __m128 d_lo = _mm_loadu_ps(down), d_hi = _mm_loadu_ps(down + 4);
    const __m128 cs_lo = _mm_loadu_ps(cs), cs_hi = _mm_loadu_ps(cs + 4);
    const __m128 ca_lo = _mm_loadu_ps(ca), ca_hi = _mm_loadu_ps(ca + 4);
    const __m128 nu_lo = _mm_sub_ps(_mm_mul_ps(u_lo, cs_lo), _mm_mul_ps(d_lo, ca_lo));
    const __m128 nu_hi = _mm_sub_ps(_mm_mul_ps(u_hi, cs_hi), _mm_mul_ps(d_hi, ca_hi));
    _mm_storeu_ps(down, _mm_add_ps(_mm_mul_ps(d_lo, cs_lo), _mm_mul_ps(u_lo, ca_lo)));
    _mm_storeu_ps(down + 4, _mm_add_ps(_mm_mul_ps(d_hi, cs_hi), _mm_mul_ps(u_hi, ca_hi)));
    _mm_storeu_ps(up, _mm_shuffle_ps(nu_hi, nu_hi, 0x1b));
    _mm_storeu_ps(up + 4, _mm_shuffle_ps(nu_lo, nu_lo, 0x1b));
#else
    for (int i = 0; i < 8; ++i) {
      const float bu = up[7 - i], bd = down[i];
      up[7 - i] = bu * cs[i] - bd * ca[i];
      down[i] = bd * cs[i] + bu * ca[i];
    }
#endif
  }
  return std::max(nonzero, std::min(18 * boundaries + 8, kLines));
}

namespace {

constexpr int kSlotsPadded = 20;

// The vector kernels below are written as plain loops over whole rows for the compiler's
// vectoriser and compiled twice on x86: for the baseline (SSE2) and for AVX2 with FMA, chosen
// once at run time.
#define KELVANE_MP3_KERNEL inline __attribute__((always_inline))

// Odd subbands have every odd time sample negated (frequency inversion).
alignas(32) constexpr float kSlotSigns[2][18] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1},
};

// One long-block subband: the 36-point IMDCT with the window of its block type (one matrix
// product), then the overlap with the previous granule; dst receives the 18 time samples.
KELVANE_MP3_KERNEL void ImdctLongBody(const float* in, const float (*matrix)[40], float* prev,
                                      float* dst, const float* signs) {
  alignas(32) float z[40] = {};
  for (int k = 0; k < 18; ++k) {
    const float xk = in[k];
    for (int i = 0; i < 40; ++i) z[i] += xk * matrix[k][i];
  }
  for (int t = 0; t < 18; ++t) dst[t] = (z[t] + prev[t]) * signs[t];
  for (int t = 0; t < 18; ++t) prev[t] = z[18 + t];
}

// 32-point cosine transform X[m] = sum s[k] cos(m (2k + 1) pi / 2N) of kSlotsPadded vectors at
// once: in and out are rows of slot values (row k = input k, row m = output m). Even outputs
// are the half-size transform of the folded sums, odd outputs adjacent sums of the half-size
// transform of the weighted differences.
template <int N>
KELVANE_MP3_KERNEL void DctRows(const float* in, int in_stride, float* out, int out_stride,
                                const float* lee) {
  constexpr int T = kSlotsPadded;
  if constexpr (N == 2) {
    const float c = lee[0];
    for (int t = 0; t < T; ++t) {
      const float a = in[t], b = in[in_stride + t];
      out[t] = a + b;
      out[out_stride + t] = (a - b) * c;
    }
  } else {
    constexpr int H = N / 2;
    alignas(32) float sums[H][T];
    alignas(32) float diffs[H][T];
    alignas(32) float odd[H][T];
    const float* c = lee + H - 1;
    for (int k = 0; k < H; ++k) {
      const float* lo = in + k * in_stride;
      const float* hi = in + (N - 1 - k) * in_stride;
      const float ck = c[k];
      for (int t = 0; t < T; ++t) {
        sums[k][t] = lo[t] + hi[t];
        diffs[k][t] = (lo[t] - hi[t]) * ck;
      }
    }
    DctRows<H>(sums[0], T, out, 2 * out_stride, lee);
    DctRows<H>(diffs[0], T, odd[0], T, lee);
    for (int m = 0; m < H - 1; ++m) {
      float* o = out + (2 * m + 1) * out_stride;
      for (int t = 0; t < T; ++t) o[t] = odd[m][t] + odd[m + 1][t];
    }
    float* last = out + (N - 1) * out_stride;
    for (int t = 0; t < T; ++t) last[t] = odd[H - 1][t];
  }
}

// One channel of a granule: the transform of its 18 subband-sample vectors into the history
// (columns 16 ... 35), then output j of slot t as the window sum over the slots aged 0 ... 15,
// even ages reading one transform value and odd ages another (see synth_a/synth_b), all
// slots at once. Outputs j and 32 - j read the same values (with other coefficients).
template <int kHistory, int kColumns>
KELVANE_MP3_KERNEL void SynthesisBody(const MP3LT& lt, const float (*sub)[kSlotsPadded],
                                      float (*hist)[kColumns], int32_t (*pcm)[kSlotsPadded]) {
  constexpr int T = kSlotsPadded;
  DctRows<32>(sub[0], T, &hist[0][kHistory], kColumns, lt.dct_lee);
  for (int j = 0; j <= 16; ++j) {
    const int mirror = (32 - j) & 31;  // j = 0 and 16 have no partner
    const float* xa = hist[lt.synth_fa[j]] + kHistory;
    const float* xb = hist[lt.synth_fb[j]] + kHistory - 1;
    alignas(32) float acc[T] = {};
    alignas(32) float acc_mirror[T] = {};
    for (int i = 0; i < 8; ++i) {
      const float ca = lt.synth_a[i][j], cb = lt.synth_b[i][j];
      const float ma = lt.synth_a[i][mirror], mb = lt.synth_b[i][mirror];
      const float* a = xa - 2 * i;
      const float* b = xb - 2 * i;
      for (int t = 0; t < T; ++t) {
        acc[t] += ca * a[t] + cb * b[t];
        acc_mirror[t] += ma * a[t] + mb * b[t];
      }
    }
    for (int t = 0; t < T; ++t) pcm[j][t] = ToSample(acc[t]);
    if (mirror != 0 && mirror != 16) {
      for (int t = 0; t < T; ++t) pcm[mirror][t] = ToSample(acc_mirror[t]);
    }
  }
}

using ImdctLongFn = void (*)(const float*, const float (*)[40], float*, float*, const float*);
using SynthesisFn = void (*)(const MP3LT&, const float (*)[kSlotsPadded], float (*)[36],
                             int32_t (*)[kSlotsPadded]);

void ImdctLongBase(const float* in, const float (*matrix)[40], float* prev, float* dst,
                   const float* signs) {
  ImdctLongBody(in, matrix, prev, dst, signs);
}
void SynthesisBase(const MP3LT& lt, const float (*sub)[kSlotsPadded], float (*hist)[36],
                   int32_t (*pcm)[kSlotsPadded]) {
  SynthesisBody<16, 36>(lt, sub, hist, pcm);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,fma"))) void ImdctLongAvx2(const float* in, const float (*matrix)[40],
                                                       float* prev, float* dst,
                                                       const float* signs) {
  ImdctLongBody(in, matrix, prev, dst, signs);
}
__attribute__((target("avx2,fma"))) void SynthesisAvx2(const MP3LT& lt,
                                                       const float (*sub)[kSlotsPadded],
                                                       float (*hist)[36],
                                                       int32_t (*pcm)[kSlotsPadded]) {
  SynthesisBody<16, 36>(lt, sub, hist, pcm);
}
#endif

struct Kernels {
  ImdctLongFn imdct_long = ImdctLongBase;
  SynthesisFn synthesis = SynthesisBase;
};

const Kernels& ChosenKernels() {
  static const Kernels kernels = [] {
    Kernels k;
#if defined(__x86_64__) || defined(__i386__)
    // KELVANE_MP3_BASELINE=1 keeps the baseline kernels (to compare or test them).
    const char* baseline = std::getenv("KELVANE_MP3_BASELINE");
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
        !(baseline != nullptr && baseline[0] == '1')) {
      k.imdct_long = ImdctLongAvx2;
      k.synthesis = SynthesisAvx2;
    }
#endif
    return k;
  }();
  return kernels;
}

// Stores pcm[j][t] (t < 18) at out[(32 t + j) channels + ch].
void InterleaveSlots(const int32_t (*pcm)[kSlotsPadded], int channels, int ch, int32_t* out) {
  for (int t = 0; t < 18; ++t) {
    int32_t* dst = out + t * 32 * channels + ch;
    for (int j = 0; j < 32; ++j) dst[j * channels] = pcm[j][t];
  }
}

#if defined(__SSE2__)
// Both channels at once with 4 x 4 transposes: out[(32 t + j) 2 + ch] = pcm[ch][j][t].
void InterleaveStereo(const int32_t (*left)[kSlotsPadded], const int32_t (*right)[kSlotsPadded],
                      int32_t* out) {
  for (int jb = 0; jb < 32; jb += 4) {
    for (int tb = 0; tb < 16; tb += 4) {
      __m128 l0 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&left[jb][tb])));
      __m128 l1 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&left[jb + 1][tb])));
      __m128 l2 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&left[jb + 2][tb])));
      __m128 l3 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&left[jb + 3][tb])));
      __m128 r0 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&right[jb][tb])));
      __m128 r1 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&right[jb + 1][tb])));
      __m128 r2 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&right[jb + 2][tb])));
      __m128 r3 =
          _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(&right[jb + 3][tb])));
      _MM_TRANSPOSE4_PS(l0, l1, l2, l3);  // now row = slot, lanes = j
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 rows_l[4] = {l0, l1, l2, l3};
      const __m128 rows_r[4] = {r0, r1, r2, r3};
      for (int k = 0; k < 4; ++k) {
        float* dst = reinterpret_cast<float*>(out + ((tb + k) * 32 + jb) * 2);
        _mm_storeu_ps(dst, _mm_unpacklo_ps(rows_l[k], rows_r[k]));
        _mm_storeu_ps(dst + 4, _mm_unpackhi_ps(rows_l[k], rows_r[k]));
      }
    }
  }
  for (int t = 16; t < 18; ++t) {
    int32_t* dst = out + t * 64;
    for (int j = 0; j < 32; ++j) {
      dst[2 * j] = left[j][t];
      dst[2 * j + 1] = right[j][t];
    }
  }
}
#endif

}  // namespace

void MP3Layer3Decoder::Imdct(const GranuleChannel& gc, int ch, const float* xr, int nonzero) {
  const ImdctLongFn imdct_long = ChosenKernels().imdct_long;
  for (int sb = 0; sb < 32; ++sb) {
    const float* in = xr + 18 * sb;
    float* prev = overlap_[ch][sb];
    float* dst = subband_[ch][sb];
    const float* signs = kSlotSigns[sb & 1];
    // The two lowest subbands of a mixed block use the normal window, whatever the block type.
    int type = gc.window_switching ? gc.block_type : 0;
    if (gc.window_switching && gc.mixed_block && sb < 2) type = 0;
    bool silent = 18 * sb >= nonzero;
    for (int k = 0; k < 18 && silent; ++k) silent = in[k] == 0.0f;
    if (silent) {
      for (int t = 0; t < 18; ++t) dst[t] = prev[t] * signs[t];
      for (int t = 0; t < 18; ++t) prev[t] = 0.0f;
      continue;
    }
    if (type != 2) {
      imdct_long(in, lt_.imdct_long[type], prev, dst, signs);
      continue;
    }
    // Three 12-point transforms, one per window, overlapped in z[6 ... 29].
    float z[36] = {};
    const float* win = lt_.window[2];
    for (int w = 0; w < 3; ++w) {
      float sum[12] = {};
      for (int k = 0; k < 6; ++k) {
        const float xk = in[3 * k + w];
        for (int i = 0; i < 12; ++i) sum[i] += xk * lt_.imdct_short[k][i];
      }
      for (int i = 0; i < 12; ++i) z[6 + 6 * w + i] += sum[i] * win[i];
    }
    for (int t = 0; t < 18; ++t) dst[t] = (z[t] + prev[t]) * signs[t];
    for (int t = 0; t < 18; ++t) prev[t] = z[18 + t];
  }
}

void MP3Layer3Decoder::Synthesize(int channels, int32_t* out) {
  static_assert(kSlotsPadded == ::kelvane::kSlotsPadded && kHistory == 16 && kHistoryColumns == 36);
  const SynthesisFn synthesis = ChosenKernels().synthesis;
  alignas(32) int32_t pcm[2][32][kSlotsPadded];
  for (int ch = 0; ch < channels; ++ch) {
    synthesis(lt_, subband_[ch], history_[ch], pcm[ch]);
    for (int m = 0; m < 32; ++m) {
      std::memmove(history_[ch][m], history_[ch][m] + kSlots, kHistory * sizeof(float));
    }
  }
#if defined(__SSE2__)
  if (channels == 2) {
    InterleaveStereo(pcm[0], pcm[1], out);
    return;
  }
#endif
  for (int ch = 0; ch < channels; ++ch) InterleaveSlots(pcm[ch], channels, ch, out);
}

void MP3Layer3Decoder::PassOver(const MP3Header&, const uint8_t* main, int main_bytes) {
  AppendMainData(main, main_bytes);
}

bool MP3Layer3Decoder::DecodeFrame(const MP3Header& h, const uint8_t* side, const uint8_t* main,
                                   int main_bytes, int32_t* out) {
  SideInfo si;
  ReadSideInfo(h, side, si);
  if (reservoir_bytes_ < si.main_data_begin) {
    AppendMainData(main, main_bytes);
    return false;
  }
  // Keep only the bytes this frame refers back to, then add its own main data.
  const int kept = si.main_data_begin;
  std::memmove(reservoir_, reservoir_ + (reservoir_bytes_ - kept), static_cast<std::size_t>(kept));
  reservoir_bytes_ = kept;
  AppendMainData(main, std::min(main_bytes, kReservoirBytes - kept));
  const int total_bits = reservoir_bytes_ * 8;

  const int channels = h.Channels();
  const int granules = h.version == 0 ? 2 : 1;
  BitReader br{reservoir_, 0};
  int block_start = 0;
  for (int gr = 0; gr < granules; ++gr) {
    int nonzero[2] = {kLines, kLines};
    for (int ch = 0; ch < channels; ++ch) {
      const GranuleChannel& gc = si.gr[gr][ch];
      block_start = std::min(block_start, total_bits);
      const int block_end = std::min(block_start + gc.part2_3_length, total_bits);
      br.pos = block_start;
      if (h.version == 0) {
        ReadScaleFactorsMpeg1(br, gc, ch, gr, si);
      } else {
        const bool intensity_right = ch == 1 && h.mode == 1 && (h.mode_extension & 1);
        ReadScaleFactorsMpeg2(br, gc, ch, intensity_right);
      }
      value_count_[ch] = DecodeHuffman(br, block_end, gc, powered_[ch]);
      nonzero[ch] = Requantize(gc, ch, powered_[ch], value_count_[ch], xr_[ch]);
      block_start += gc.part2_3_length;
    }
    if (h.mode == 1 && channels == 2) {
      StereoProcess(h, si.gr[gr][1]);
      // Mid/side and intensity fill each channel from both.
      nonzero[0] = nonzero[1] = std::max(nonzero[0], nonzero[1]);
    }
    for (int ch = 0; ch < channels; ++ch) {
      const GranuleChannel& gc = si.gr[gr][ch];
      nonzero[ch] = Antialias(gc, xr_[ch], nonzero[ch]);
      Imdct(gc, ch, xr_[ch], nonzero[ch]);
    }
    Synthesize(channels, out + gr * 576 * channels);
  }
  return true;
}

}  // namespace kelvane
