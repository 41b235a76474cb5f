// MP3LT: the decoding tables shared by every MP3 decoder, built once per program.
//
// Everything transcendental is computed here (in double precision, stored as float), so the
// per-sample work of the decoder is table lookups and multiply-adds.
#pragma once

#include <cstdint>

namespace kelvane {

// One Huffman code table prepared for lookup decoding: a root table indexed by the next
// root_bits bits of the stream, with second-level tables for longer codes.
// Entry layout: bit 31 clear = leaf: bits 0-3 y, 4-7 x, 8-15 code bits used at this level,
// bit 16 set when x is not 0, bit 17 when y is not 0 (each then has a sign bit);
// bit 31 set = link: bits 0-7 width of the second-level table, bits 8-30 its offset.
struct MP3HuffTable {
  const uint32_t* lookup = nullptr;  // null for table 0 (all values zero)
  int root_bits = 0;
  int linbits = 0;
};

// Scale-factor band boundaries (in spectral lines) for one sampling rate.
struct MP3BandTable {
  int16_t long_bounds[23];   // 22 long bands
  int16_t short_bounds[14];  // 13 short bands, per window
};

struct MP3LT {
  static constexpr int kPowerEntries = 8207;  // 15 + the largest 13-bit linbits value + 1

  // Synthesis. The 64x32 matrixing is a 32-point cosine transform X[m] = sum s[k] cos(m (2k + 1)
  // pi / 64) followed by signs and a fold; the transform is factorised (even/odd halves, each
  // a transform of half the size) with the factors 1 / (2 cos((2k + 1) pi / 2N)) for N = 32,
  // 16, 8, 4, 2 stored from index N / 2 - 1.
  float dct_lee[31];
  // The window sum of output j over the last 16 slots reads X[synth_fa[j]] of the even-aged
  // slots times synth_a[age / 2][j] and X[synth_fb[j]] of the odd-aged ones times
  // synth_b[age / 2][j]: the window D with the fold's signs and the 2^19 output scale.
  float synth_a[8][32], synth_b[8][32];
  uint8_t synth_fa[32], synth_fb[32];
  float global_gain[256];       // 2^((g - 210) / 4)
  float half_step[65];          // 2^(-i / 2)
  float power[kPowerEntries];   // i^(4/3)
  float synthesis_window[512];  // D[i]
  // Long-block IMDCT with the window of block type 0, 1 or 3 folded in: z[i] = sum X[k]
  // imdct_long[type][k][i], rows padded to 40 for whole vectors (type 2 unused).
  float imdct_long[4][18][40];
  float imdct_short[6][12];  // cos(pi / 24 (2i + 7)(2k + 1)), k rows
  float window[4][36];       // windows for block types 0 to 3 (type 2: 12-point window)
  float alias_cs[8], alias_ca[8];
  float intensity_mpeg1[7][2];      // left/right factors for positions 0 ... 6
  float intensity_mpeg2[2][32][2];  // [intensity scale][position][left/right]
  MP3HuffTable pair[32];
  const uint8_t* quad_a = nullptr;  // 64 entries: (length << 4) | value, by the next 6 bits
  // A count1 quadruple v w x y (bits 3 ... 0 of the value) with its sign bits: the four signed
  // values by value and the next 4 bits of the stream (the first sign bit is the first
  // non-zero value's), and how many sign bits the value takes.
  alignas(16) float quad_values[16][16][4];
  uint8_t quad_sign_bits[16];
  MP3BandTable bands[3][3];  // [version][sampling index]

  // Builds the tables the first time it is called (thread-safe) and returns them.
  static const MP3LT& InitTables();
};

// Bit rates in kbit/s for Layer III by MPEG-1 (row 0) and MPEG-2/2.5 (row 1); index 0 is free
// format and 15 is forbidden (both 0 here).
extern const int16_t kMP3BitrateKbps[2][16];

}  // namespace kelvane
