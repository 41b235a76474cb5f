#include "audio/lconvchannels.h"

#include <algorithm>

namespace kelvane {

LSRCMonoToStereo::LSRCMonoToStereo(LSoundSourcePtr input)
    : LSoundSourceFilter(std::move(input)), buffer_(kSoundBlockFrames) {
  SetChannels(2);
}

void LSRCMonoToStereo::Read(int32_t* frames, int count) {
  // Blocks of at most 8192 frames, so any count works.
  while (count > 0) {
    const int block = std::min(count, kSoundBlockFrames);
    input_->Read(buffer_.data(), block);
    for (int i = 0; i < block; ++i) frames[2 * i] = frames[2 * i + 1] = buffer_[i];
    frames += 2 * block;
    count -= block;
  }
}

LSRCStereoToMono::LSRCStereoToMono(LSoundSourcePtr input)
    : LSoundSourceFilter(std::move(input)), buffer_(2 * kSoundBlockFrames) {
  SetChannels(1);
}

void LSRCStereoToMono::Read(int32_t* frames, int count) {
  while (count > 0) {
    const int block = std::min(count, kSoundBlockFrames);
    input_->Read(buffer_.data(), block);
    for (int i = 0; i < block; ++i) frames[i] = buffer_[2 * i];  // the left channel
    frames += block;
    count -= block;
  }
}

LSoundSourcePtr LSPConvChannels::OpenSource(LSoundSourcePtr input) {
  const int from = input->GetChannels();
  if (input->IsError() || from == 0 || channels_ == 0 || channels_ == from) return input;
  if (channels_ == 1 && from == 2) return MakeSoundSource<LSRCStereoToMono>(input);
  if (channels_ == 2 && from == 1) return MakeSoundSource<LSRCMonoToStereo>(input);
  return input;  // more than two channels pass through unconverted
}

}  // namespace kelvane
