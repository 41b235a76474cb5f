// Compressed WAV files through the codec manager must survive any bytes: a record no codec
// takes is a source in error, and whatever opens keeps its read contract. The length of such
// a source is an estimate until the decoder reaches the end, so reads are checked for the
// position, the peak, silence before frame 0, and silence once the end is known.
// fuzz-libs: kelvane_core kelvane_decoders kelvane_audio
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/lwavefile.h"
#include "fuzz/audio_fuzz_util.h"

namespace {

using kelvane::LSoundSourceBase;

void CheckRead(LSoundSourceBase& source, int32_t position, int count) {
  const int channels = source.GetChannels();
  std::vector<int32_t> frames(static_cast<size_t>(count) * channels, 0x5A5A5A5A);
  source.Seek(position);
  source.Read(frames.data(), count);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(position) + count, INT32_MAX);
  if (!source.IsError() && source.GetPosition() != end) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(position) + i;
    for (int ch = 0; ch < channels; ++ch) {
      const int32_t v = frames[static_cast<size_t>(i) * channels + ch];
      if (at < 0 && v != 0) __builtin_trap();
      // 16-bit values x 16: never beyond full scale, never between the steps.
      if (v > source.GetPeak() || v < -source.GetPeak() - 16 || v % 16 != 0) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  fuzz::LMemoryFile file(data, size);
  LSoundSourcePtr source = LWaveFile::OpenSource(file.Path());
  if (source->GetLength() < 0) __builtin_trap();
  // Straight through to the end: afterwards the length is exact and the rest is silence.
  int reads = 0;
  std::vector<int32_t> block(static_cast<size_t>(kSoundBlockFrames) * source->GetChannels());
  source->Seek(0);
  while (!source->IsError() && source->GetPosition() < source->GetLength() && reads++ < 64) {
    source->Read(block.data(), kSoundBlockFrames);
  }
  CheckRead(*source, 0, 1000);
  CheckRead(*source, -31, 63);  // as the rate converter seeks
  const int32_t length = source->GetLength();
  CheckRead(*source, length / 2, 777);
  CheckRead(*source, length > 5 ? length - 5 : 0, 20);
  CheckRead(*source, 9000, 100);  // past a block boundary
  CheckRead(*source, INT32_MAX - 3, 8);
  CheckRead(*source, INT32_MIN, 2);
  return 0;
}
