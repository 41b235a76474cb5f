// The DCT container check must take any bytes: it fails with a message or copies the
// embedded file, which then opens (or not) as a WAV file and keeps the read contract.
// fuzz-libs: kelvane_core kelvane_audio
#include <cstddef>
#include <cstdint>

#include "audio/formats/ldctdecode.h"
#include "audio/lwavefile.h"
#include "core/scripted_progress_window.h"
#include "fuzz/audio_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  fuzz::LMemoryFile input(data, size);
  const uint8_t none = 0;
  fuzz::LMemoryFile output(&none, 0);
  LScriptedProgressWindow window;
  LDCTDecode process(input.Path(), output.Path());
  process.Run(window);
  const int result = process.Result();
  if (result != kProcessSuccess && result != kProcessFailed) __builtin_trap();
  // A failure says why (an input that cannot be opened aside, which cannot happen here).
  if (result == kProcessFailed && window.messages.size() != 1) __builtin_trap();
  if (result == kProcessSuccess) {
    if (!window.messages.empty()) __builtin_trap();
    LSoundSourcePtr source = LWaveFile::OpenSource(output.Path());
    fuzz::ExerciseSource(*source, true);
  }
  return 0;
}
