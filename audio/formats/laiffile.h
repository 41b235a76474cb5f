// AIFF and Sun/NeXT AU files: their headers are parsed here and the sample data is handed to
// the raw readers (audio/formats/lrawfile.h).
#pragma once

#include <cstdint>
#include <string>

#include "audio/lsoundsource.h"

namespace kelvane {

class LAifFile {
 public:
  // Uncompressed AIFF ("FORM"/"AIFF") of up to 16 bits: 9-16 bits read as 16-bit big-endian,
  // 1-8 bits as 8-bit signed. Never empty: an LSoundSourceNull on any failure.
  static LSoundSourcePtr OpenSource(const std::string& path);

  // The sample rate from an 80-bit extended value (exponent word, then the upper 32 bits of
  // the mantissa): mantissa >> (30 - low byte of the exponent), rounded by the last bit
  // shifted out. 0 when the value gives no usable rate (shift outside 1-31, above INT32_MAX).
  static int32_t RateFromExtended(uint16_t exponent, uint32_t mantissa_high);
};

class LAuFile {
 public:
  // AU encodings 1 (mu-law), 2 (8-bit linear), 3 (16-bit linear) and 27 (A-law). Never empty:
  // an LSoundSourceNull on any failure.
  static LSoundSourcePtr OpenSource(const std::string& path);
};

}  // namespace kelvane
