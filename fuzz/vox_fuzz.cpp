// The VOX reader must take any bytes and give, after any seek, exactly what reading straight
// on gives.
// fuzz-libs: kelvane_core kelvane_audio
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/formats/lvoxfile.h"
#include "fuzz/audio_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  fuzz::LMemoryFile file(data, size);
  LVoxFileSource source(file.Path(), 8000);
  const int32_t length = source.GetLength();
  if (length != static_cast<int32_t>(size * 2)) __builtin_trap();
  const int straight_count = std::min(length, 4096);
  std::vector<int32_t> straight(static_cast<size_t>(straight_count) + 1);
  source.Read(straight.data(), straight_count);
  // Seek targets and read sizes from the data itself.
  for (size_t i = 0; i + 2 < size && i < 24; i += 3) {
    const int32_t position = ((data[i] << 8) | data[i + 1]) % (straight_count + 40) - 20;
    const int count = 1 + data[i + 2] % 64;
    std::vector<int32_t> got(static_cast<size_t>(count));
    source.Seek(position);
    source.Read(got.data(), count);
    for (int k = 0; k < count; ++k) {
      const int64_t at = static_cast<int64_t>(position) + k;
      const int32_t want = at >= 0 && at < straight_count ? straight[at] : 0;
      if (at < straight_count && got[k] != want) __builtin_trap();
    }
  }
  fuzz::ExerciseSource(source, false);
  return 0;
}
