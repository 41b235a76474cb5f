// The burn settings record in the settings store.
#include "core/settings.h"
#include "device/lcdaudioburnsettings.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

class BurnSettingsTest : public ::testing::Test {
 protected:
  test::ScopedConfig config_;
};

TEST_F(BurnSettingsTest, DefaultsWhenNothingIsStored) {
  const LCDAudioBurnSettings s = LCDAudioBurnSettings::Read();
  EXPECT_EQ(s.internal_burner, 1);
  EXPECT_EQ(s.erase_cdrw, 1);
  EXPECT_EQ(s.overburn, 0);
  EXPECT_EQ(s.speed, 0xFFFF);
  EXPECT_EQ(s.drive, 0);
}

TEST_F(BurnSettingsTest, SavedValuesReadBackUnderTheirNames) {
  LCDAudioBurnSettings s;
  s.internal_burner = 0;
  s.erase_cdrw = 0;
  s.overburn = 1;
  s.speed = 48;  // not a list entry: used as it reads
  s.drive = 2;
  s.SaveAsDefaultSettings();
  EXPECT_EQ(SettingsReadString("CDRecorderAudio", "Internal", "?"), "0");
  EXPECT_EQ(SettingsReadString("CDRecorderAudio", "EraseCDRW", "?"), "0");
  EXPECT_EQ(SettingsReadString("CDRecorderAudio", "Overburn", "?"), "1");
  EXPECT_EQ(SettingsReadString("CDRecorderAudio", "Speed", "?"), "48");
  EXPECT_EQ(SettingsReadString("CDRecorderAudio", "CDDrive", "?"), "2");
  const LCDAudioBurnSettings r = LCDAudioBurnSettings::Read();
  EXPECT_EQ(r.internal_burner, 0);
  EXPECT_EQ(r.erase_cdrw, 0);
  EXPECT_EQ(r.overburn, 1);
  EXPECT_EQ(r.speed, 48);
  EXPECT_EQ(r.drive, 2);
}

TEST_F(BurnSettingsTest, ValuesThatDoNotFitTheirFieldReadAsDefaults) {
  struct Case {
    const char* speed;
    const char* drive;
    uint16_t want_speed;
    uint8_t want_drive;
  } cases[] = {
      {"70000", "256", 0xFFFF, 0},
      {"-1", "-3", 0xFFFF, 0},
      {"65535", "255", 0xFFFF, 255},
      {"", "", 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SettingsWriteString("CDRecorderAudio", "Speed", c.speed);
    SettingsWriteString("CDRecorderAudio", "CDDrive", c.drive);
    const LCDAudioBurnSettings r = LCDAudioBurnSettings::Read();
    EXPECT_EQ(r.speed, c.want_speed) << c.speed;
    EXPECT_EQ(r.drive, c.want_drive) << c.drive;
  }
}

}  // namespace
}  // namespace kelvane
