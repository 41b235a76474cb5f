// "Burn CD": the burn settings dialog shown before a burn started from the window. It edits
// the caller's burn settings record and stores it on OK; Cancel leaves both untouched.
//
// Controls, in tab order, named by their ids: 110 the own drive layer (radio), 101/102 the
// drive, 104/105 the speed (a list with an editable field), 106 overburning, 103 erasing
// CD-RWs, 111 the desktop burning application (radio), then OK (1), Cancel (2), Help (9).
#pragma once

#include <QString>
#include <cstdint>
#include <span>

#include "device/lcdaudioburnsettings.h"
#include "ui/qt/ldialog.h"

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace kelvane {

class LCDAudioBurnDlg : public LDialog {
 public:
  // The control ids.
  static constexpr int kIdInternal = 110;
  static constexpr int kIdDriveLabel = 101;
  static constexpr int kIdDrive = 102;
  static constexpr int kIdSpeedLabel = 104;
  static constexpr int kIdSpeed = 105;
  static constexpr int kIdOverburn = 106;
  static constexpr int kIdErase = 103;
  static constexpr int kIdDesktopBurner = 111;

  // The speed factors below "[MAX]", in list order.
  static std::span<const uint16_t> SpeedFactors();

  // settings is the caller's record: InitDialog reads it, CmOk writes it.
  LCDAudioBurnDlg(LCDAudioBurnSettings& settings, QWidget* owner = nullptr);

  // Fills the controls from the record.
  void InitDialog() override;
  // Reads the controls into the record, stores it and lets the dialog close with OK.
  bool CmOk() override;
  // Opens the dialog's help topic (901).
  void CmHelp() override;
  // Drive, speed, erase and overburn controls are enabled exactly while the own drive layer
  // is chosen.
  void EnableControls() override;

 private:
  LCDAudioBurnSettings& settings_;
  QRadioButton* internal_ = nullptr;
  QComboBox* drive_ = nullptr;
  QComboBox* speed_ = nullptr;
  QCheckBox* overburn_ = nullptr;
  QCheckBox* erase_ = nullptr;
  QRadioButton* desktop_burner_ = nullptr;
};

// The name of the desktop burning application the dialog offers (the program's file name),
// empty when none is configured or installed.
QString DesktopBurnerName();

}  // namespace kelvane
