/*
 * Builds the 46-byte PCM WAV header from the format and the two sizes, writing every number
 * through the little-endian appenders.
 */
#include "decoders/lwaveheader.h"

namespace kelvane {

void AppendLe16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void AppendLe32(std::string& out, uint32_t value) {
  // Appends the low half first, so 0x12345678 becomes bytes 78 56 34 12.
  AppendLe16(out, value & 0xFFFF);
  AppendLe16(out, value >> 16);
}

std::string DecodedWaveHeader(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t riff_bytes,
                              uint32_t data_bytes) {
  // For example, 2 channels at 16 bits give 4, so a rate of 44100 gives a byte rate of 176400.
  const uint32_t block_align = channels * (bits > 8 ? 2 : 1);
  std::string header = "RIFF";
  AppendLe32(header, riff_bytes);
  header += "WAVEfmt ";
  // The 16-byte PCM record plus the 2-byte extra size written below.
  AppendLe32(header, 18);
  AppendLe16(header, 1);  // PCM
  AppendLe16(header, channels);
  AppendLe32(header, rate);
  AppendLe32(header, block_align * rate);
  AppendLe16(header, block_align);
  AppendLe16(header, bits);
  AppendLe16(header, 0);  // extra size
  header += "data";
  AppendLe32(header, data_bytes);
  return header;
}

}  // namespace kelvane
