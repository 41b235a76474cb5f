#include "audio/mp3/mp3_header.h"

#include "audio/mp3/mp3_tables.h"

namespace kelvane {

namespace {
constexpr int kBaseRates[3] = {44100, 48000, 32000};
}

bool MP3Header::Parse(const uint8_t b[4]) {
  if (b[0] != 0xFF || b[1] < 0xE0) return false;
  const int version_bits = (b[1] >> 3) & 3;
  if (version_bits == 1) return false;
  const int layer_bits = (b[1] >> 1) & 3;
  if (layer_bits != 1) return false;  // 01 = Layer III
  const int new_version = version_bits == 3 ? 0 : (version_bits == 2 ? 1 : 2);
  const int bitrate_index = b[2] >> 4;
  const int kbps = kMP3BitrateKbps[new_version == 0 ? 0 : 1][bitrate_index];
  if (kbps == 0) return false;
  const int new_sampling = (b[2] >> 2) & 3;
  if (new_sampling == 3) return false;
  version = new_version;
  protection = b[1] & 1;
  bitrate = kbps * 1000;
  sampling_index = new_sampling;
  padding = (b[2] >> 1) & 1;
  mode = b[3] >> 6;
  mode_extension = (b[3] >> 4) & 3;
  return true;
}

bool MP3Header::ReadHeader(MP3ByteInput& input, int max_positions) {
  uint8_t window[4];
  if (input.ReadBytes(window, 4) != 4) return false;
  for (int slide = 0;; ++slide) {
    if (Parse(window)) {
      if (protection == 0) {
        uint8_t crc[kCrcBytes];
        if (input.ReadBytes(crc, kCrcBytes) != kCrcBytes) return false;
      }
      return true;
    }
    if (slide + 1 >= max_positions) return false;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = window[3];
    if (input.ReadBytes(&window[3], 1) != 1) return false;
  }
}

int MP3Header::SampleRate() const {
  return kBaseRates[sampling_index] >> version;
}

int MP3Header::FrameBytes() const {
  return FrameSizeFactor() * bitrate / SampleRate() + padding;
}

int MP3Header::SideInfoBytes() const {
  if (version == 0) return IsMono() ? 17 : 32;
  return IsMono() ? 9 : 17;
}

}  // namespace kelvane
