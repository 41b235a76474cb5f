// One zeroed, page-aligned buffer for sector transfers (drives and O_DIRECT-friendly files
// want aligned memory), freed by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvane {

struct LFreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using LAlignedSectorBuffer = std::unique_ptr<uint8_t[], LFreeDeleter>;

// bytes zeroed bytes aligned to 4096; null when memory is short.
inline LAlignedSectorBuffer AllocateAlignedSectors(std::size_t bytes) {
  constexpr std::size_t kAlignment = 4096;
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  auto* p =
      static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded));
  if (p) std::memset(p, 0, bytes);
  return LAlignedSectorBuffer(p);
}

}  // namespace kelvane
