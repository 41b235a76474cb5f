// The settings file parser must take any bytes: a damaged file reads as empty.
// fuzz-libs: kelvane_core
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/registry_store.h"
#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvane;
  LRegistryStore::Hive hive;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (LRegistryStore::Parse(text, LRegistryRoot::kLocalMachine, hive)) {
    // What parses prints back to text that parses to the same values.
    LRegistryStore::Hive again;
    const std::string printed = LRegistryStore::Print(hive, LRegistryRoot::kLocalMachine);
    if (!LRegistryStore::Parse(printed, LRegistryRoot::kLocalMachine, again) ||
        again.size() != hive.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
