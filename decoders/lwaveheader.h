// The header of the PCM WAV files the decoders write: "RIFF", RIFF size, "WAVE", "fmt ", 18,
// an 18-byte PCM format record (extra size 0), "data", data size; 46 bytes, little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

inline constexpr uint32_t kDecodedWaveHeaderBytes = 46;
// The RIFF size of a finished file is the data size plus this.
inline constexpr uint32_t kDecodedWaveRiffExtraBytes = kDecodedWaveHeaderBytes - 8;
// Written for a size that is not known yet.
inline constexpr uint32_t kWaveSizePlaceholder = 0xFFFFFFFFu;
// The most data a file with this header can describe.
inline constexpr uint64_t kDecodedWaveMaxDataBytes = 0xFFFFFFFFull - kDecodedWaveRiffExtraBytes;

// The header; the block align is channels x (2 when bits exceed 8, else 1), the byte rate the
// block align x rate.
std::string DecodedWaveHeader(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t riff_bytes,
                              uint32_t data_bytes);

// Appends a value in little-endian byte order.
void AppendLe16(std::string& out, uint32_t value);
void AppendLe32(std::string& out, uint32_t value);

}  // namespace kelvane
