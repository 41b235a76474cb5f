// The codec manager: a conversion stream from a WAV format record (any format tag it knows) to
// 16-bit PCM of the same rate and channel count. LSRCACMWave reads compressed WAV files
// through it. The decoders behind it are FFmpeg's (lacmstream_ffmpeg.cpp); nothing else sees
// an FFmpeg header.
//
// Known tags: PCM wider than 16 bits (and 8/16-bit PCM when it arrives through
// WAVE_FORMAT_EXTENSIBLE), IEEE float (32 and 64 bits), A-law, mu-law, IMA ADPCM, MS ADPCM,
// GSM 6.10, MPEG Layer III, and WAVE_FORMAT_EXTENSIBLE resolved to its sub-format.
//
// Every stream hands out 16-bit PCM by one rule: wider integer PCM rounds to nearest (half of
// the dropped range is added, then shifted, then clamped); float is multiplied by 32768,
// rounded to nearest and clamped to -32768..32767.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/lwavefile.h"

namespace kelvane {

inline constexpr uint16_t kWaveFormatIEEEFloat = 0x0003;
inline constexpr uint16_t kWaveFormatMSADPCM = 0x0002;
inline constexpr uint16_t kWaveFormatALaw = 0x0006;
inline constexpr uint16_t kWaveFormatMuLaw = 0x0007;
inline constexpr uint16_t kWaveFormatIMAADPCM = 0x0011;
inline constexpr uint16_t kWaveFormatGSM610 = 0x0031;
inline constexpr uint16_t kWaveFormatMPEGLayer3 = 0x0055;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Flags of LACMStream::Convert.
// Only whole source blocks are taken (the normal case while more data follows).
inline constexpr unsigned kACMConvertBlockAlign = 1;
// Resets the codec: decoder state and every buffered byte and sample are dropped.
inline constexpr unsigned kACMConvertStart = 2;
// The source is exhausted: a trailing partial block is taken (decoded where the codec can,
// dropped otherwise) and the codec hands out what it still holds.
inline constexpr unsigned kACMConvertEnd = 4;

class LACMStream {
 public:
  virtual ~LACMStream() = default;
  // Source bytes to offer so that one conversion can fill a destination buffer of dst_bytes
  // (at least one source block). 0 when the stream cannot say.
  virtual uint32_t SourceSize(uint32_t dst_bytes) const = 0;
  // Decodes from src (src_bytes) into dst (at most dst_capacity bytes of interleaved 16-bit
  // samples in host order, whole frames). *src_used: the source bytes taken (the caller drops
  // them and keeps the rest); *dst_used: the bytes written. Decoded samples that do not fit
  // are kept and handed out first by the next call. False when the codec refuses the data.
  virtual bool Convert(const uint8_t* src, uint32_t src_bytes, uint32_t* src_used, uint8_t* dst,
                       uint32_t dst_capacity, uint32_t* dst_used, unsigned flags) = 0;
};

// The conversion stream for a WAV format record; empty when no codec handles the format (or
// the record is not valid for it).
std::unique_ptr<LACMStream> LACMStreamOpen(const LWaveFormat& format);

// The format tag a record stands for: its own tag, or for WAVE_FORMAT_EXTENSIBLE the tag in
// the first two bytes of its sub-format GUID (0 when the record is too short to hold one).
uint16_t LACMEffectiveFormatTag(const LWaveFormat& format);

}  // namespace kelvane
