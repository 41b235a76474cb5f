// The WAV reader must survive any bytes: a broken header is a source in error, and whatever
// opens keeps the read contract.
// fuzz-libs: kelvane_core kelvane_audio
#include <cstddef>
#include <cstdint>

#include "audio/lwavefile.h"
#include "fuzz/audio_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  fuzz::LMemoryFile file(data, size);
  LSoundSourcePtr source = LWaveFile::OpenSource(file.Path());
  // PCM of up to 16 bits is read here; its values never exceed 16-bit full scale.
  fuzz::ExerciseSource(*source, true);
  return 0;
}
