#include "audio/formats/lvoxfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kelvane {

namespace {

constexpr int kVoxSteps = 49;
constexpr int16_t kVoxStepSize[kVoxSteps] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,   66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307,  337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552,
};
constexpr int kVoxIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kVoxBlockBytes = 4096;

}  // namespace

int32_t LVoxADPCM::Decode(int nibble) {
  step_index = std::clamp(step_index, 0, kVoxSteps - 1);
  const int magnitude = nibble & 7;
  const int32_t multiplier = 16 * (2 * magnitude + 1);
  const int32_t delta = kVoxStepSize[step_index] * ((nibble & 8) ? -multiplier : multiplier);
  // |delta| <= 1552 * 240, so the predictor stays below 64 times that: no overflow.
  predictor += delta - (predictor >> 6);
  step_index += kVoxIndexAdjust[magnitude];
  return predictor;
}

LVoxFileSource::LVoxFileSource(const std::string& path, int32_t sample_rate)
    : LSoundSourceBase(sample_rate, 1, kSoundDefaultPeak) {
  if (!file_.Open(path, LFile::Mode::kRead)) SetError();
  bytes_.resize(kVoxBlockBytes + 1);
}

int32_t LVoxFileSource::GetLength() {
  if (IsError()) return 0;
  return static_cast<int32_t>(
      std::min<uint64_t>(file_.GetFileSizeBytes() * 2, static_cast<uint64_t>(INT32_MAX)));
}

void LVoxFileSource::DecodeNibbles(int32_t* out, int64_t count) {
  while (count > 0) {
    // Bytes holding nibbles [next, next + n): from next / 2 to (next + n - 1) / 2.
    const int64_t n = std::min<int64_t>(count, 2 * kVoxBlockBytes);
    const int64_t first_byte = next_nibble_ / 2;
    const int64_t byte_count = (next_nibble_ + n - 1) / 2 - first_byte + 1;
    file_.Seek(static_cast<uint64_t>(first_byte));
    const size_t got = file_.Read(bytes_.data(), static_cast<size_t>(byte_count));
    const int64_t nibbles_held = static_cast<int64_t>(got) * 2 - (next_nibble_ & 1);
    const int64_t decoded = std::clamp<int64_t>(nibbles_held, 0, n);
    for (int64_t i = 0; i < decoded; ++i) {
      const int64_t nibble_index = next_nibble_ + i;
      const uint8_t byte = bytes_[static_cast<size_t>(nibble_index / 2 - first_byte)];
      const int nibble = (nibble_index & 1) ? (byte & 15) : (byte >> 4);
      const int32_t value = decoder_.Decode(nibble);
      if (out) out[i] = value;
    }
    if (decoded < n) {
      // The file is shorter than it was: the rest is silence, and the decoder starts over.
      if (out) std::memset(out + decoded, 0, sizeof(int32_t) * static_cast<size_t>(n - decoded));
      decoder_ = LVoxADPCM();
      next_nibble_ = 0;
      return;
    }
    next_nibble_ += n;
    if (out) out += n;
    count -= n;
  }
}

void LVoxFileSource::DecodeUpTo(int64_t nibble) {
  if (nibble < next_nibble_) {
    decoder_ = LVoxADPCM();
    next_nibble_ = 0;
  }
  DecodeNibbles(nullptr, nibble - next_nibble_);
}

void LVoxFileSource::Read(int32_t* frames, int count) {
  if (count <= 0) return;
  const int64_t first = position_;
  const int64_t end = first + count;
  position_ = static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
  std::memset(frames, 0, sizeof(int32_t) * static_cast<size_t>(count));
  if (IsError()) return;
  const int64_t from = std::max<int64_t>(first, 0);
  const int64_t to = std::min<int64_t>(end, GetLength());
  if (to <= from) return;
  DecodeUpTo(from);
  if (next_nibble_ != from) return;  // the file shrank under us: silence
  DecodeNibbles(frames + (from - first), to - from);
}

}  // namespace kelvane
