// AIFF, AU and headerless readers must survive any bytes: a broken header is a source in
// error, and whatever opens keeps the read contract within its Peak.
// fuzz-libs: kelvane_core kelvane_audio
#include <cstddef>
#include <cstdint>

#include "audio/formats/laiffile.h"
#include "audio/formats/lrawfile.h"
#include "fuzz/audio_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  fuzz::LMemoryFile file(data, size);
  LSoundSourcePtr aiff = LAifFile::OpenSource(file.Path());
  fuzz::ExerciseSource(*aiff, true);
  LSoundSourcePtr au = LAuFile::OpenSource(file.Path());
  fuzz::ExerciseSource(*au, true);
  if (size >= 2) {
    // Headerless: the first bytes choose a PCM or G.711 coding and a channel count.
    const int coding = 1 + data[0] % (kRawCodingCount - 1);
    const int channels = data[1] % 4;
    LSoundSourcePtr raw = OpenRawFile(file.Path(), coding, 8000, channels);
    fuzz::ExerciseSource(*raw, true);
  }
  return 0;
}
