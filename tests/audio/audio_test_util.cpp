/*
 * Reads a source in blocks of at most kSoundBlockFrames frames into one interleaved vector, and
 * builds interleaved sine signals for the tests.
 */
#include "audio_test_util.h"

#include <algorithm>
#include <cmath>

namespace kelvane::test {

std::vector<int32_t> ReadFrames(LSoundSourceBase& source, int count) {
  std::vector<int32_t> out(static_cast<size_t>(count) * source.GetChannels());
  int done = 0;
  while (done < count) {
    const int block = std::min(count - done, kSoundBlockFrames);
    source.Read(out.data() + static_cast<size_t>(done) * source.GetChannels(), block);
    done += block;
  }
  return out;
}

std::vector<int32_t> Sine(int frames, int channels, double rate, double frequency, double amplitude,
                          double phase) {
  std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const double s = std::sin(2 * M_PI * frequency * i / rate + phase);
    for (int ch = 0; ch < channels; ++ch) {
      // Channel ch gets amplitude / (ch + 1), rounded: with s = 1 and amplitude 1000, channel 0
      // gets 1000 and channel 1 gets 500.
      v[static_cast<size_t>(i) * channels + ch] =
          static_cast<int32_t>(std::lround(s * amplitude / (ch + 1)));
    }
  }
  return v;
}

}  // namespace kelvane::test
