// Dialogic VOX ADPCM: headerless 4-bit ADPCM, one channel, two samples per byte (high nibble
// first), decoded with a leaky predictor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "core/lfile.h"

namespace kelvane {

// The decoder state and its one step. The predictor leaks 1/64 of itself towards 0 on every
// sample, so a decoder started anywhere converges on the same signal.
struct LVoxADPCM {
  int32_t step_index = 0;  // 0-48
  int32_t predictor = 0;   // last decoded value, pipeline units

  // Decodes one nibble (0-15) and returns the new predictor.
  int32_t Decode(int nibble);
};

// The VOX reader: mono, Peak 2^21, length = file size x 2 (asked anew on every call).
//
// Positions are exact: the decoder state at sample n depends on every nibble before it, so a
// Seek backwards decodes again from the start of the file, and a Seek forwards decodes the
// nibbles in between without delivering them. Reading straight on and reading after any Seek
// give the same samples. Frames before 0 and from the length on are zeros.
class LVoxFileSource : public LSoundSourceBase {
 public:
  // Opens the file at once; a file that cannot be opened sets the error bit.
  LVoxFileSource(const std::string& path, int32_t sample_rate);
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override { return position_; }
  int32_t GetLength() override;
  void Seek(int32_t position) override { position_ = position; }

  const LVoxADPCM& Decoder() const { return decoder_; }

 private:
  // Brings the decoder to nibble `nibble` (the next one it decodes).
  void DecodeUpTo(int64_t nibble);
  // Decodes nibbles [next_nibble_, next_nibble_ + count) into out (nullptr: discard). Nibbles
  // the file no longer holds decode as zeros and leave the decoder to start over next time.
  void DecodeNibbles(int32_t* out, int64_t count);

  LVoxADPCM decoder_;
  LFile file_;
  int32_t position_ = 0;
  int64_t next_nibble_ = 0;  // the nibble the decoder state is ready for
  std::vector<uint8_t> bytes_;
};

}  // namespace kelvane
