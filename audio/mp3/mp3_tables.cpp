#include "audio/mp3/mp3_tables.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/mp3/mp3_table_data.h"

namespace kelvane {

const int16_t kMP3BitrateKbps[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// Scale-factor band boundaries: [version][sampling index]. MPEG 2.5 at 11025 and 12000 Hz uses
// the MPEG-2 16000 Hz bands; 8000 Hz has bands of its own.
constexpr MP3BandTable kBands[3][3] = {
    {
        {{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
          74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
         {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
        {{0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
          72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
         {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
        {{0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
          82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
         {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    },
    {
        {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
          116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
        {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
          114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
        {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
          116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    },
    {
        {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
          116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
        {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
          116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
        {{0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
          232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
         {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
    },
};

struct PairSource {
  const uint16_t* codes;
  const uint8_t* lengths;
  int size;  // values per dimension
};

// Builds the two-level lookup for one code table (root tables of up to 10 bits: 4 KB each, most
// codes of the large tables resolved in one lookup). Codes that fit the root width fill every
// root slot they prefix; longer codes are grouped by their root prefix into a second table as
// wide as the longest code of the group needs.
constexpr int kRootBits = 10;

std::vector<uint32_t> BuildLookup(const PairSource& src, int* root_bits_out) {
  const int count = src.size * src.size;
  int max_len = 0;
  for (int i = 0; i < count; ++i) max_len = std::max<int>(max_len, src.lengths[i]);
  const int root_bits = std::min(max_len, kRootBits);
  std::vector<uint32_t> table(std::size_t{1} << root_bits, 0);
  std::vector<int> sub_width(std::size_t{1} << root_bits, 0);
  for (int i = 0; i < count; ++i) {
    const int len = src.lengths[i];
    if (len > root_bits) {
      const int prefix = src.codes[i] >> (len - root_bits);
      sub_width[prefix] = std::max(sub_width[prefix], len - root_bits);
    }
  }
  for (int prefix = 0; prefix < (1 << root_bits); ++prefix) {
    if (sub_width[prefix] == 0) continue;
    const uint32_t offset = static_cast<uint32_t>(table.size());
    table[prefix] = 0x80000000u | (offset << 8) | static_cast<uint32_t>(sub_width[prefix]);
    table.resize(table.size() + (std::size_t{1} << sub_width[prefix]), 0);
  }
  for (int i = 0; i < count; ++i) {
    const int len = src.lengths[i];
    const int x = i / src.size, y = i % src.size;
    const uint32_t value = static_cast<uint32_t>((x << 4) | y | (x != 0) << 16 | (y != 0) << 17);
    const uint32_t code = src.codes[i];
    if (len <= root_bits) {
      const int spread = root_bits - len;
      for (uint32_t j = 0; j < (1u << spread); ++j) {
        table[(code << spread) | j] = (static_cast<uint32_t>(len) << 8) | value;
      }
    } else {
      const uint32_t prefix = code >> (len - root_bits);
      const uint32_t link = table[prefix];
      const int width = static_cast<int>(link & 0xff);
      const uint32_t base = (link >> 8) & 0x7fffff;
      const int rest = len - root_bits;
      const uint32_t tail = code & ((1u << rest) - 1);
      const int spread = width - rest;
      for (uint32_t j = 0; j < (1u << spread); ++j) {
        table[base + ((tail << spread) | j)] = (static_cast<uint32_t>(rest) << 8) | value;
      }
    }
  }
  // Every code table is complete, so no slot may stay empty (length 0).
  for (uint32_t e : table) {
    if ((e & 0x80000000u) == 0 && ((e >> 8) & 0xff) == 0) std::abort();
  }
  *root_bits_out = root_bits;
  return table;
}

struct TableStore {
  MP3LT tables;
  std::vector<uint32_t> lookups[16];
  uint8_t quad_a[64];
};

TableStore* BuildTables() {
  auto* store = new TableStore();
  MP3LT& t = store->tables;
  for (int n = 2; n <= 32; n *= 2) {
    for (int k = 0; k < n / 2; ++k) {
      t.dct_lee[n / 2 - 1 + k] = static_cast<float>(0.5 / std::cos((2 * k + 1) * kPi / (2.0 * n)));
    }
  }
  for (int g = 0; g < 256; ++g)
    t.global_gain[g] = static_cast<float>(std::pow(2.0, (g - 210) / 4.0));
  for (int i = 0; i < 65; ++i) t.half_step[i] = static_cast<float>(std::pow(2.0, -i / 2.0));
  for (int i = 0; i < MP3LT::kPowerEntries; ++i) {
    t.power[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
  }
  double window[512];
  for (int i = 0; i <= 256; ++i) {
    const double d = mp3data::kSynthesisWindow[i] / 65536.0;
    window[i] = d;
    if (i > 0 && i < 256) window[512 - i] = i % 64 == 0 ? d : -d;
  }
  for (int i = 0; i < 512; ++i) t.synthesis_window[i] = static_cast<float>(window[i]);
  // V of a slot from its transform X: V[0 ... 15] = X[16 ... 31], V[16] = 0, V[17 ... 47] =
  // -X[31 ... 1], V[48] = -X[0], V[49 ... 63] = -X[1 ... 15]. Even-aged slots are read at
  // V[j], odd-aged ones at V[32 + j].
  auto v_index = [](int i, int* x, int* sign) {
    if (i < 16) {
      *x = i + 16;
      *sign = 1;
    } else if (i == 16) {
      *x = 0;
      *sign = 0;
    } else if (i < 48) {
      *x = 48 - i;
      *sign = -1;
    } else {
      *x = i - 48;
      *sign = -1;
    }
  };
  for (int j = 0; j < 32; ++j) {
    int xa = 0, sa = 0, xb = 0, sb = 0;
    v_index(j, &xa, &sa);
    v_index(32 + j, &xb, &sb);
    t.synth_fa[j] = static_cast<uint8_t>(xa);
    t.synth_fb[j] = static_cast<uint8_t>(xb);
    for (int i = 0; i < 8; ++i) {
      t.synth_a[i][j] = static_cast<float>(sa * window[64 * i + j] * 524288.0);
      t.synth_b[i][j] = static_cast<float>(sb * window[64 * i + 32 + j] * 524288.0);
    }
  }
  for (int k = 0; k < 6; ++k) {
    for (int i = 0; i < 12; ++i) {
      t.imdct_short[k][i] = static_cast<float>(std::cos(kPi / 24.0 * (2 * i + 7) * (2 * k + 1)));
    }
  }
  for (int i = 0; i < 36; ++i) {
    const double long_win = std::sin(kPi / 36.0 * (i + 0.5));
    t.window[0][i] = static_cast<float>(long_win);
    // Start window: long rise, flat, short fall, zero.
    double start = 0.0;
    if (i < 18)
      start = long_win;
    else if (i < 24)
      start = 1.0;
    else if (i < 30)
      start = std::sin(kPi / 12.0 * (i - 18 + 0.5));
    t.window[1][i] = static_cast<float>(start);
    // Stop window: zero, short rise, flat, long fall.
    double stop = 0.0;
    if (i >= 6 && i < 12)
      stop = std::sin(kPi / 12.0 * (i - 6 + 0.5));
    else if (i >= 12 && i < 18)
      stop = 1.0;
    else if (i >= 18)
      stop = long_win;
    t.window[3][i] = static_cast<float>(stop);
    t.window[2][i] = i < 12 ? static_cast<float>(std::sin(kPi / 12.0 * (i + 0.5))) : 0.0f;
  }
  for (int type = 0; type < 4; ++type) {
    for (int k = 0; k < 18; ++k) {
      for (int i = 0; i < 40; ++i) {
        const double y = i < 36 ? std::cos(kPi / 72.0 * (2 * i + 19) * (2 * k + 1)) : 0.0;
        t.imdct_long[type][k][i] =
            type == 2 || i >= 36 ? 0.0f : static_cast<float>(y * t.window[type][i]);
      }
    }
  }
  static const double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    const double root = std::sqrt(1.0 + kAliasC[i] * kAliasC[i]);
    t.alias_cs[i] = static_cast<float>(1.0 / root);
    t.alias_ca[i] = static_cast<float>(kAliasC[i] / root);
  }
  for (int pos = 0; pos < 7; ++pos) {
    const double s = std::sin(pos * kPi / 12.0), c = std::cos(pos * kPi / 12.0);
    t.intensity_mpeg1[pos][0] = static_cast<float>(s / (s + c));
    t.intensity_mpeg1[pos][1] = static_cast<float>(c / (s + c));
  }
  for (int scale = 0; scale < 2; ++scale) {
    const double i0 = scale == 0 ? std::pow(2.0, -0.25) : std::pow(2.0, -0.5);
    for (int pos = 0; pos < 32; ++pos) {
      double left = 1.0, right = 1.0;
      if (pos % 2 == 1)
        left = std::pow(i0, (pos + 1) / 2);
      else if (pos > 0)
        right = std::pow(i0, pos / 2);
      t.intensity_mpeg2[scale][pos][0] = static_cast<float>(left);
      t.intensity_mpeg2[scale][pos][1] = static_cast<float>(right);
    }
  }

  using namespace mp3data;
  const PairSource sources[16] = {
      {nullptr, nullptr, 0},         {kPairCode1, kPairLen1, 2},    {kPairCode2, kPairLen2, 3},
      {kPairCode3, kPairLen3, 3},    {nullptr, nullptr, 0},         {kPairCode5, kPairLen5, 4},
      {kPairCode6, kPairLen6, 4},    {kPairCode7, kPairLen7, 6},    {kPairCode8, kPairLen8, 6},
      {kPairCode9, kPairLen9, 6},    {kPairCode10, kPairLen10, 8},  {kPairCode11, kPairLen11, 8},
      {kPairCode12, kPairLen12, 8},  {kPairCode13, kPairLen13, 16}, {nullptr, nullptr, 0},
      {kPairCode15, kPairLen15, 16},
  };
  int root_bits[16] = {};
  for (int i = 0; i < 16; ++i) {
    if (sources[i].codes != nullptr) store->lookups[i] = BuildLookup(sources[i], &root_bits[i]);
  }
  std::vector<uint32_t> t16 = BuildLookup({kPairCode16, kPairLen16, 16}, &root_bits[4]);
  int root24 = 0;
  std::vector<uint32_t> t24 = BuildLookup({kPairCode24, kPairLen24, 16}, &root24);
  store->lookups[4] = std::move(t16);
  store->lookups[14] = std::move(t24);
  static const int kLinbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                                   1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
  for (int i = 0; i < 32; ++i) {
    MP3HuffTable& h = t.pair[i];
    h.linbits = kLinbits[i];
    if (i < 16) {
      if (i != 0 && i != 4 && i != 14) {
        h.lookup = store->lookups[i].data();
        h.root_bits = root_bits[i];
      }
    } else if (i < 24) {
      h.lookup = store->lookups[4].data();
      h.root_bits = root_bits[4];
    } else {
      h.lookup = store->lookups[14].data();
      h.root_bits = root24;
    }
  }
  for (int i = 0; i < 16; ++i) {
    const int len = kQuadLenA[i];
    const int spread = 6 - len;
    for (int j = 0; j < (1 << spread); ++j) {
      store->quad_a[(kQuadCodeA[i] << spread) | j] = static_cast<uint8_t>((len << 4) | i);
    }
  }
  t.quad_a = store->quad_a;
  for (int quad = 0; quad < 16; ++quad) {
    int signs = 0;
    for (int k = 0; k < 4; ++k) signs += (quad >> (3 - k)) & 1;
    t.quad_sign_bits[quad] = static_cast<uint8_t>(signs);
    for (int next = 0; next < 16; ++next) {
      int bit = 3;  // the next sign bit of next, MSB first
      for (int k = 0; k < 4; ++k) {
        float v = 0.0f;
        if ((quad >> (3 - k)) & 1) {
          v = ((next >> bit) & 1) ? -1.0f : 1.0f;
          --bit;
        }
        t.quad_values[quad][next][k] = v;
      }
    }
  }
  for (int v = 0; v < 3; ++v) {
    for (int s = 0; s < 3; ++s) t.bands[v][s] = kBands[v][s];
  }
  return store;
}

}  // namespace

const MP3LT& MP3LT::InitTables() {
  // Built once and kept for the life of the program.
  static TableStore* const store = BuildTables();
  return store->tables;
}

}  // namespace kelvane
