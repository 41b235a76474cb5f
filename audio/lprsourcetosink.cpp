#include "audio/lprsourcetosink.h"

#include <algorithm>
#include <vector>

#include "audio/lconvchannels.h"
#include "audio/lconvertrate.h"
#include "audio/lpeaklimit.h"

namespace kelvane {

bool LPRSourceToSink::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LPRSourceToSink& process) {
  process.SetStatus(process.Title(), 0);
  process.SetStatus("Please wait...", 1);
  process.SetProgress(0);

  LSoundSourcePtr chain = process.source;
  LSoundSinkPtr sink = process.sink;
  if (chain->IsError()) return kProcessFailed;
  if (!sink || sink->IsError()) return kProcessFailed;

  const int sink_channels = sink->GetChannels();
  chain = LSPConvChannels(static_cast<uint16_t>(sink_channels)).OpenSource(chain);
  chain = LSPConvertRate(sink->GetSampleRate()).OpenSource(chain);
  chain = LSPPeakLimit(kSoundFullScale16).OpenSource(chain);

  double length = chain->GetLength();
  if (length == 0) length = 1;
  const int chain_channels = chain->GetChannels();
  std::vector<int32_t> buffer(static_cast<size_t>(chain_channels) * kSoundBlockFrames);
  // Sources of more than two channels are not converted; the sink then gets the first
  // channels of each frame instead of a buffer in the wrong layout.
  std::vector<int32_t> packed;
  if (chain_channels != sink_channels) {
    packed.assign(static_cast<size_t>(sink_channels) * kSoundBlockFrames, 0);
  }
  auto write = [&](int frames) {
    if (packed.empty()) {
      sink->Write(buffer.data(), frames);
      return;
    }
    const int copied = std::min(chain_channels, sink_channels);
    for (int i = 0; i < frames; ++i) {
      for (int ch = 0; ch < copied; ++ch) {
        packed[i * sink_channels + ch] = buffer[i * chain_channels + ch];
      }
    }
    sink->Write(packed.data(), frames);
  };

  for (;;) {
    if (process.PumpMessages()) return kProcessCancelled;
    chain->Read(buffer.data(), kSoundBlockFrames);
    const int64_t position = chain->GetPosition();
    const int64_t end = chain->GetLength();
    if (position >= end) {
      // This block held the end: only its frames before the length are written.
      const int64_t valid = kSoundBlockFrames - (position - end);
      if (valid > 0 && valid <= kSoundBlockFrames) write(static_cast<int>(valid));
      return sink->IsError() ? kProcessFailed : kProcessSuccess;
    }
    write(kSoundBlockFrames);
    // A sink that cannot write (disk full) must not end as a success with a cut file.
    if (sink->IsError()) return kProcessFailed;
    process.SetProgress(static_cast<double>(position) / length);
  }
}

}  // namespace kelvane
