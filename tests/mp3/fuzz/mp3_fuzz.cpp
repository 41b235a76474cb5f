// libFuzzer entry point over the MP3 stream and decoder (built by run-fuzz.sh with clang).
#include "mp3_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kelvane::FuzzMP3Stream(data, size);
}
