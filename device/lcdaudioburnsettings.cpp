#include "device/lcdaudioburnsettings.h"

#include "core/settings.h"

namespace kelvane {

namespace {

// The values Read takes, with the defaults of the record's fields as stored text.
constexpr LSettingsKey kBurnSettingsKeys[] = {
    {kBurnSettingsSection, "Internal", "1"}, {kBurnSettingsSection, "EraseCDRW", "1"},
    {kBurnSettingsSection, "Overburn", "0"}, {kBurnSettingsSection, "Speed", "65535"},
    {kBurnSettingsSection, "CDDrive", "0"},
};
const LSettingsKeysRegistration registration(kBurnSettingsKeys);

}  // namespace

LCDAudioBurnSettings LCDAudioBurnSettings::Read() {
  const LCDAudioBurnSettings defaults;
  LCDAudioBurnSettings s;
  const char* section = kBurnSettingsSection;
  s.internal_burner = SettingsReadBool(section, "Internal", defaults.internal_burner) ? 1 : 0;
  s.erase_cdrw = SettingsReadBool(section, "EraseCDRW", defaults.erase_cdrw) ? 1 : 0;
  s.overburn = SettingsReadBool(section, "Overburn", defaults.overburn) ? 1 : 0;
  // A value outside the field would otherwise wrap round to an unrelated speed or drive.
  const int speed = SettingsReadInt(section, "Speed", defaults.speed);
  s.speed = speed >= 0 && speed <= 0xFFFF ? static_cast<uint16_t>(speed) : defaults.speed;
  const int drive = SettingsReadInt(section, "CDDrive", defaults.drive);
  s.drive = drive >= 0 && drive <= 0xFF ? static_cast<uint8_t>(drive) : defaults.drive;
  return s;
}

void LCDAudioBurnSettings::SaveAsDefaultSettings() const {
  const char* section = kBurnSettingsSection;
  SettingsWriteBool(section, "Internal", internal_burner != 0);
  SettingsWriteBool(section, "EraseCDRW", erase_cdrw != 0);
  SettingsWriteBool(section, "Overburn", overburn != 0);
  SettingsWriteInt(section, "Speed", speed);
  SettingsWriteInt(section, "CDDrive", drive);
}

}  // namespace kelvane
