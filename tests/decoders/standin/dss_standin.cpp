// The DSS decoder library stand-in (tests/decoders/standin/dss_standin.h). Built twice: once
// whole, once without DSSStartDecoding (KELVANE_STANDIN_WITHOUT_START).
#include "tests/decoders/standin/dss_standin.h"

#include <algorithm>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

kelvane::test::LDSSStandIn g_standin;
uint32_t* g_options = nullptr;
size_t g_next_block = 0;
// Large enough for the largest block a caller may read (330 samples).
int16_t g_block[330];

}  // namespace

STANDIN_EXPORT kelvane::test::LDSSStandIn* DSSStandInState() {
  return &g_standin;
}

STANDIN_EXPORT int DSSInitDecoder(int reserved, uint32_t* options) {
  g_options = options;
  g_standin.options_at_init = options ? *options : 0;
  return g_standin.init_result;
}

STANDIN_EXPORT int DSSActiveFolder(const char* folder, int reserved) {
  g_standin.folder = folder ? folder : "";
  return 0;
}

STANDIN_EXPORT int DSSActiveFile(const char* path, uint32_t* total, uint8_t* mode) {
  g_standin.file = path ? path : "";
  g_next_block = 0;
  *total = g_standin.total;
  *mode = g_standin.mode;
  return g_standin.file_result;
}

#ifndef KELVANE_STANDIN_WITHOUT_START
STANDIN_EXPORT int DSSStartDecoding(int reserved) {
  g_standin.options_at_start = g_options ? *g_options : 0;
  return g_standin.start_result;
}
#endif

STANDIN_EXPORT int DSSDecodeToPCM(int16_t** block, uint32_t* kind) {
  ++g_standin.decode_calls;
  const size_t count = g_standin.kinds.size();
  if (!g_standin.endless && g_next_block >= count) {
    *block = nullptr;
    return 0;
  }
  const size_t index = g_next_block++;
  std::fill(std::begin(g_block), std::end(g_block), static_cast<int16_t>(index + 1));
  *block = g_block;
  *kind = g_standin.endless ? 1 : g_standin.kinds[index];
  if (g_standin.endless) return 1;
  return g_next_block < count || g_standin.end_with_null ? 1 : 0;
}
