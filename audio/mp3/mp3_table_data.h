// Published values of MPEG audio Layer III that no formula gives: the Huffman code tables and
// the synthesis window (see mp3_table_data.cpp for their layout).
#pragma once

#include <cstdint>

namespace kelvane::mp3data {

// Pair tables (rows x, columns y). Tables 4 and 14 do not exist; 17 to 23 share table 16's
// codes and 25 to 31 share table 24's, with more linbits.
extern const uint16_t kPairCode1[4], kPairCode2[9], kPairCode3[9], kPairCode5[16], kPairCode6[16];
extern const uint16_t kPairCode7[36], kPairCode8[36], kPairCode9[36];
extern const uint16_t kPairCode10[64], kPairCode11[64], kPairCode12[64];
extern const uint16_t kPairCode13[256], kPairCode15[256], kPairCode16[256], kPairCode24[256];
extern const uint8_t kPairLen1[4], kPairLen2[9], kPairLen3[9], kPairLen5[16], kPairLen6[16];
extern const uint8_t kPairLen7[36], kPairLen8[36], kPairLen9[36];
extern const uint8_t kPairLen10[64], kPairLen11[64], kPairLen12[64];
extern const uint8_t kPairLen13[256], kPairLen15[256], kPairLen16[256], kPairLen24[256];

// Count1 table A (table B is the 4-bit code 15 - index).
extern const uint8_t kQuadCodeA[16], kQuadLenA[16];

// Synthesis window D[0 ... 256] in units of 2^-16.
extern const int32_t kSynthesisWindow[257];

}  // namespace kelvane::mp3data
