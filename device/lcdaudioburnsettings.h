// The burn settings record: how every burn is done (own drive layer or the desktop's burning
// application), which drive, which speed, whether a non-blank CD-RW may be erased and whether
// the audio capacity check is skipped. Stored in the settings section "CDRecorderAudio";
// passed by value into the burn processes, which never write it back.
#pragma once

#include <cstdint>

namespace kelvane {

inline constexpr const char* kBurnSettingsSection = "CDRecorderAudio";
// The "[MAX]" speed: the drive's maximum.
inline constexpr uint16_t kSpeedMaximum = 0xFFFF;

struct LCDAudioBurnSettings {
  uint8_t internal_burner = 1;     // "Internal": 1 own drive layer, 0 the desktop's burner
  uint8_t erase_cdrw = 1;          // "EraseCDRW": a non-blank CD-RW may be blanked
  uint8_t overburn = 0;            // "Overburn": skip the audio capacity check
  uint16_t speed = kSpeedMaximum;  // "Speed": multiple of single speed; FFFFh = maximum
  uint8_t drive = 0;               // "CDDrive": zero-based drive index

  // Reads every field from "CDRecorderAudio"; a missing value, or a speed or drive index
  // that does not fit its field, reads as the default.
  static LCDAudioBurnSettings Read();
  // Stores the five values "Internal", "EraseCDRW", "Overburn", "Speed" and "CDDrive".
  void SaveAsDefaultSettings() const;
};

}  // namespace kelvane
