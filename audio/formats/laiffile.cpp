/*
 * Opens AIFF and .snd (AU) files as raw sound sources. Each OpenSource reads the header and pulls
 * out the rate, the channel count, the sample coding, and where the sample data starts and how
 * long it is. It then seeks the file to the first sample and hands it to MakeRawSource. A header
 * it cannot read, a coding it does not map, or a source that reports an error gives an empty
 * pointer. RateFromExtended turns the AIFF 80-bit extended rate into whole hertz.
 */
#include "audio/formats/laiffile.h"

#include <climits>
#include <cstring>

#include "audio/formats/lrawfile.h"
#include "core/cd_format.h"
#include "core/lfile.h"

namespace kelvane {

namespace {

// The COMM fields read here are channels (bytes 0..1), frame count (2..5, not used), bits (6..7)
// and the 10-byte extended rate (8..17).
constexpr int kCommBytes = 18;
constexpr int kAuHeaderBytes = 24;
constexpr uint32_t kAuEncodingULaw = 1;
constexpr uint32_t kAuEncodingLinear8 = 2;
constexpr uint32_t kAuEncodingLinear16 = 3;
constexpr uint32_t kAuEncodingALaw = 27;

}  // namespace

// Uses only the low byte of the biased exponent and the top 32 mantissa bits. For example, 44100
// Hz is stored as exponent 0x400E with mantissa 0xAC440000, so the shift is 30 - 14 = 16 and the
// rate is 0xAC44 = 44100. A shift outside 1..31 gives 0.
int32_t LAifFile::RateFromExtended(uint16_t exponent, uint32_t mantissa_high) {
  const int shift = 30 - (exponent & 0xFF);
  if (shift < 1 || shift > 31) return 0;
  // Adds the highest dropped bit, so the rate rounds to nearest.
  const uint32_t rate = (mantissa_high >> shift) + ((mantissa_high >> (shift - 1)) & 1);
  return rate > static_cast<uint32_t>(INT32_MAX) ? 0 : static_cast<int32_t>(rate);
}

LSoundSourcePtr LAifFile::OpenSource(const std::string& path) {
  LFile file;
  if (!file.Open(path, LFile::Mode::kRead)) return LSoundSourcePtr();
  uint8_t head[12];
  if (file.Read(head, 12) != 12 || std::memcmp(head, "FORM", 4) != 0 ||
      std::memcmp(head + 8, "AIFF", 4) != 0) {
    return LSoundSourcePtr();
  }

  // Walk the chunks until both "COMM" and "SSND" are seen. Either may come first: the format
  // allows any order, and the walk ends at the end of the file either way.
  uint8_t comm[kCommBytes];
  bool have_comm = false;
  bool have_ssnd = false;
  uint32_t ssnd_size = 0;
  uint32_t ssnd_offset = 0;
  uint64_t ssnd_body = 0;  // file offset just after the SSND offset and block size fields
  // The loop only ends by finding both chunks; a file that ends before then fails the 8-byte read
  // and yields no source.
  while (!have_comm || !have_ssnd) {
    uint8_t chunk[8];
    if (file.Read(chunk, 8) != 8) return LSoundSourcePtr();
    const int32_t size = static_cast<int32_t>(GetBe32(chunk + 4));
    if (size < 0) return LSoundSourcePtr();
    const uint64_t body = file.Tell();
    // Chunk bodies are padded to an even length, so an odd size skips one extra byte.
    const uint64_t next = body + static_cast<uint64_t>(size) + (size & 1);
    if (!have_comm && std::memcmp(chunk, "COMM", 4) == 0) {
      // The first 18 bytes matter; a shorter body (or a file cut inside it) is broken.
      if (size < kCommBytes || file.Read(comm, kCommBytes) != kCommBytes) {
        return LSoundSourcePtr();
      }
      have_comm = true;
    } else if (!have_ssnd && std::memcmp(chunk, "SSND", 4) == 0) {
      uint8_t fields[8];
      if (file.Read(fields, 8) != 8) return LSoundSourcePtr();
      ssnd_size = static_cast<uint32_t>(size);
      ssnd_offset = GetBe32(fields);
      ssnd_body = file.Tell();
      have_ssnd = true;
    }
    file.Seek(next);
  }

  const int channels = comm[1];  // low byte of the channel count
  const int bits = static_cast<int16_t>(GetBe16(comm + 6));
  const int32_t rate = RateFromExtended(GetBe16(comm + 8), GetBe32(comm + 10));
  if (bits > 16) return LSoundSourcePtr();
  if (rate <= 0) return LSoundSourcePtr();

  // The SSND size includes its 8 bytes of offset and block-size fields plus the offset's leading
  // bytes. A size of 1008 with offset 0 gives 1000 data bytes; zero or less becomes 0.
  const int64_t data_bytes =
      static_cast<int64_t>(ssnd_size) - 8 - static_cast<int64_t>(ssnd_offset);
  file.Seek(ssnd_body + ssnd_offset);
  // Widths of 9 to 16 bits are read as 16-bit big-endian, and 8 or fewer as signed 8-bit.
  const int coding = bits > 8 ? kRawPCM16BE : kRawPCM8Signed;
  LSoundSourcePtr result =
      MakeRawSource(coding, std::move(file), rate,
                    data_bytes > 0 ? static_cast<uint32_t>(data_bytes) : 0, channels);
  if (result->IsError()) return LSoundSourcePtr();
  return result;
}

// The 24-byte header holds six big-endian words: magic, data offset, data size, encoding, rate and
// channels. The data size is passed to MakeRawSource as read.
LSoundSourcePtr LAuFile::OpenSource(const std::string& path) {
  LFile file;
  if (!file.Open(path, LFile::Mode::kRead)) return LSoundSourcePtr();
  uint8_t h[kAuHeaderBytes];
  if (file.Read(h, kAuHeaderBytes) != kAuHeaderBytes || std::memcmp(h, ".snd", 4) != 0) {
    return LSoundSourcePtr();
  }
  const uint32_t data_offset = GetBe32(h + 4);
  const uint32_t data_bytes = GetBe32(h + 8);
  const uint32_t encoding = GetBe32(h + 12);
  const uint32_t rate = GetBe32(h + 16);
  const int channels = h[23];  // low byte of the channel count

  int coding;
  switch (encoding) {
    case kAuEncodingULaw:
      coding = kRawG711ULaw;
      break;
    case kAuEncodingLinear8:
      coding = kRawPCM8Signed;
      break;
    case kAuEncodingLinear16:
      coding = kRawPCM16BE;
      break;
    case kAuEncodingALaw:
      coding = kRawG711ALaw;
      break;
    default:
      return LSoundSourcePtr();
  }
  // The rate must be nonzero and fit the int32_t that MakeRawSource takes.
  if (rate == 0 || rate > static_cast<uint32_t>(INT32_MAX)) return LSoundSourcePtr();
  file.Seek(data_offset);
  LSoundSourcePtr result =
      MakeRawSource(coding, std::move(file), static_cast<int32_t>(rate), data_bytes, channels);
  if (result->IsError()) return LSoundSourcePtr();
  return result;
}

}  // namespace kelvane
