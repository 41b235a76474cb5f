// Channel conversion: mono to stereo (both channels carry the mono value) and stereo to
// mono (the left channel, no averaging). Other counts pass through unconverted.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane {

// Mono input, stereo output. Read takes at most 8192 frames per call.
class LSRCMonoToStereo : public LSoundSourceFilter {
 public:
  explicit LSRCMonoToStereo(LSoundSourcePtr input);
  void Read(int32_t* frames, int count) override;

 private:
  std::vector<int32_t> buffer_;
};

// Stereo input, mono output (the left channel). Read takes at most 8192 frames per call.
class LSRCStereoToMono : public LSoundSourceFilter {
 public:
  explicit LSRCStereoToMono(LSoundSourcePtr input);
  void Read(int32_t* frames, int count) override;

 private:
  std::vector<int32_t> buffer_;
};

class LSPConvChannels : public LSoundProcessor {
 public:
  explicit LSPConvChannels(uint16_t channels) : channels_(channels) {}
  LSoundSourcePtr OpenSource(LSoundSourcePtr input) override;

 private:
  uint16_t channels_;
};

}  // namespace kelvane
