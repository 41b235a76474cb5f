// A ".ram" list must take any bytes: it names a regular file that is not itself a list, or
// nothing.
// fuzz-libs: kelvane_core kelvane_decoders
#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "core/lfile.h"
#include "decoders/lramfile.h"
#include "fuzz/audio_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  fuzz::LMemoryFile list(data, size);
  const std::string entry = RamFileFirstLocalEntry(list.Path());
  if (entry.empty()) return 0;
  struct stat st {};
  if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) __builtin_trap();
  if (strcasecmp(LFile::GetFileExtension(entry).c_str(), ".ram") == 0) __builtin_trap();
  if (entry.size() > kMaxPathChars) __builtin_trap();
  return 0;
}
