// The GSM 06.10 decoder and file reader must take any bytes: every frame decodes (16-bit
// steps wrap, nothing overflows outside them), and the reader keeps the read contract.
// fuzz-libs: kelvane_core kelvane_audio
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/formats/lgsmfile.h"
#include "audio/formats/lgsmframe.h"
#include "fuzz/audio_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  LGSMFrame wrap;
  LGSMFrame saturate;
  saturate.SetSaturating(true);
  int32_t out[kGSMFrameSamples];
  for (size_t at = 0; at + kGSMFrameBytes <= size; at += kGSMFrameBytes) {
    wrap.DecodeNormal(data + at, out);
    saturate.DecodeNormal(data + at, out);
    for (int k = 0; k < kGSMFrameSamples; ++k) {
      // The output stage is bounded by 32768 x 32 / (1 - 880 / 1024).
      if (out[k] > 7500000 || out[k] < -7500000) __builtin_trap();
    }
  }
  fuzz::LMemoryFile file(data, size);
  LGSMFileSource source(file.Path());
  if (source.GetLength() != static_cast<int32_t>(size / kGSMFrameBytes * kGSMFrameSamples)) {
    __builtin_trap();
  }
  fuzz::ExerciseSource(source, false);
  return 0;
}
