// LSoundTime: a time as a signed count of milliseconds, made from frame counts and formatted
// for the user interface.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

class LSoundTime {
 public:
  LSoundTime() = default;
  explicit LSoundTime(int32_t ms) : ms_(ms) {}

  // ms = (samples / rate) * 1000 + ((samples mod rate) * 1000) / rate, which stays exact and
  // inside 32 bits for long tracks. A rate <= 0 leaves the value unchanged.
  void SetSamples(int32_t samples, int32_t sample_rate);
  void SetMilliseconds(int32_t ms) { ms_ = ms; }
  int32_t GetMilliseconds() const { return ms_; }

  // "MM:SS", truncated, hours dropped (65 min 3 s shows as "05:03"); a negative time gets a
  // leading "-".
  std::string FormatMinSec() const;
  // "H:MM:SS", rounded to the nearest second; a negative time gets a leading "-".
  std::string FormatHourMinSec() const;

 private:
  int32_t ms_ = 0;
};

}  // namespace kelvane
