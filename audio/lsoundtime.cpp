#include "audio/lsoundtime.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane {

void LSoundTime::SetSamples(int32_t samples, int32_t sample_rate) {
  if (sample_rate <= 0) return;
  ms_ = (samples / sample_rate) * 1000 + ((samples % sample_rate) * 1000) / sample_rate;
}

namespace {

// The magnitude of ms as an unsigned value (INT32_MIN included) and its sign prefix.
uint32_t Magnitude(int32_t ms, std::string& out) {
  if (ms < 0) {
    out = "-";
    return 0u - static_cast<uint32_t>(ms);
  }
  out.clear();
  return static_cast<uint32_t>(ms);
}

}  // namespace

std::string LSoundTime::FormatMinSec() const {
  std::string out;
  const uint32_t ms = Magnitude(ms_, out);
  char text[32];
  std::snprintf(text, sizeof text, "%.2u:%.2u", (ms / 60000) % 60, (ms / 1000) % 60);
  return out + text;
}

std::string LSoundTime::FormatHourMinSec() const {
  std::string out;
  const uint64_t ms = Magnitude(ms_, out) + 500ull;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%.2llu:%.2llu",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>((ms / 60000) % 60),
                static_cast<unsigned long long>((ms / 1000) % 60));
  return out + text;
}

}  // namespace kelvane
