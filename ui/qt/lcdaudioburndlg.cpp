#include "ui/qt/lcdaudioburndlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "burn/desktop_burner.h"
#include "core/lchildprocess.h"
#include "device/drive_discovery.h"
#include "device/drive_list.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lhelp.h"

namespace kelvane {

namespace {

constexpr uint16_t kSpeedFactors[] = {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 52};
constexpr const char* kSpeedMaximumText = "[MAX]";
// The text field of the speed list is read up to this many characters.
constexpr int kSpeedTextChars = 260;

// The low 8 bits of the decimal number text starts with (leading blanks skipped); 0 when it
// starts with no digit.
uint16_t LeadingNumberLow8(const QString& text) {
  int at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  unsigned value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = (value * 10 + static_cast<unsigned>(text[at].unicode() - '0')) & 0xFF;
  }
  return static_cast<uint16_t>(value);
}

// "CD-ROM n", followed by what names the drive: the model of a physical drive (its device
// path when the drive reports none), the name of a virtual recorder.
std::vector<QString> DriveListTexts() {
  const std::vector<LDriveEntry> drives = ListDrives();
  std::vector<LPhysicalDrive> physical;
  bool discovered = false;
  std::vector<QString> texts;
  for (std::size_t i = 0; i < drives.size() && i < 255; ++i) {
    const LDriveEntry& drive = drives[i];
    std::string name = drive.label;
    if (!drive.IsVirtual()) {
      if (!discovered) {
        physical = DiscoverCDDrives();
        discovered = true;
      }
      for (const LPhysicalDrive& found : physical) {
        if (found.device_path != drive.device_path) continue;
        std::string model = found.vendor;
        if (!model.empty() && !found.model.empty()) model += ' ';
        model += found.model;
        if (!model.empty()) name = model + " (" + drive.device_path + ")";
      }
    }
    QString text = QStringLiteral("CD-ROM %1").arg(i + 1);
    if (!name.empty()) text += QStringLiteral("  ") + QString::fromStdString(name);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace

std::span<const uint16_t> LCDAudioBurnDlg::SpeedFactors() {
  return kSpeedFactors;
}

QString DesktopBurnerName() {
  std::vector<std::string> argv;
  if (!BuildDesktopBurnerCommand(LBurnDiscKind::kData, "", {}, argv)) return {};
  const std::string path = FindProgramOnPath(argv[0]);
  if (path.empty()) return {};
  return QFileInfo(QString::fromStdString(path)).fileName();
}

LCDAudioBurnDlg::LCDAudioBurnDlg(LCDAudioBurnSettings& settings, QWidget* owner)
    : LDialog(owner), settings_(settings) {
  setWindowTitle("Burn CD");
  setAccessibleName("Burn CD");

  internal_ = new QRadioButton("Burn to the CD directly using the &internal CD burner", this);
  internal_->setAccessibleName("Burn to the CD directly using the internal CD burner");
  BindCommand(internal_, kIdInternal);

  auto* drive_label = new QLabel("CD-Rom &Drive", this);
  drive_label->setObjectName(QString::number(kIdDriveLabel));
  drive_ = new QComboBox(this);
  drive_->setObjectName(QString::number(kIdDrive));
  drive_->setAccessibleName("CD-Rom Drive");
  drive_label->setBuddy(drive_);

  auto* speed_label = new QLabel("CD Write &Speed", this);
  speed_label->setObjectName(QString::number(kIdSpeedLabel));
  speed_ = new QComboBox(this);
  speed_->setObjectName(QString::number(kIdSpeed));
  speed_->setAccessibleName("CD Write Speed");
  speed_->setEditable(true);
  speed_->setInsertPolicy(QComboBox::NoInsert);
  speed_->lineEdit()->setMaxLength(kSpeedTextChars);
  speed_label->setBuddy(speed_);

  overburn_ = new QCheckBox("Use &overburning (don't limit on total length of tracks)", this);
  overburn_->setAccessibleName("Use overburning (don't limit on total length of tracks)");
  BindCommand(overburn_, kIdOverburn);
  erase_ = new QCheckBox("&Erase CDRWs if they are not blank", this);
  erase_->setAccessibleName("Erase CDRWs if they are not blank");
  BindCommand(erase_, kIdErase);

  const QString burner = DesktopBurnerName();
  const QString burner_text =
      QStringLiteral("Burn using the desktop burning &application (%1)")
          .arg(burner.isEmpty() ? QStringLiteral("none installed") : burner);
  desktop_burner_ = new QRadioButton(burner_text, this);
  desktop_burner_->setAccessibleName(QString(burner_text).remove('&'));
  BindCommand(desktop_burner_, kIdDesktopBurner);

  // The two choices exclude each other although each starts its own group of controls.
  auto* road = new QButtonGroup(this);
  road->addButton(internal_);
  road->addButton(desktop_burner_);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  const StandardButtons buttons = MakeStandardButtons();
  QPushButton* const ok = buttons.ok;
  QPushButton* const cancel = buttons.cancel;
  QPushButton* const help = buttons.help;

  // The rows of the template: the drive and speed rows and the check boxes are indented
  // under the first radio; the speed list is narrower than the drive list.
  auto* settings_grid = new QGridLayout;
  settings_grid->setContentsMargins(fontMetrics().averageCharWidth() * 3, 0, 0, 0);
  settings_grid->addWidget(drive_label, 0, 0);
  settings_grid->addWidget(drive_, 0, 1, 1, 2);
  settings_grid->addWidget(speed_label, 1, 0);
  settings_grid->addWidget(speed_, 1, 2);
  settings_grid->addWidget(overburn_, 2, 0, 1, 3);
  settings_grid->addWidget(erase_, 3, 0, 1, 3);
  settings_grid->setColumnStretch(1, 1);
  settings_grid->setColumnStretch(2, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(internal_);
  layout->addLayout(settings_grid);
  layout->addWidget(desktop_burner_);
  layout->addWidget(line);
  layout->addLayout(buttons.row);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QWidget::setTabOrder(internal_, drive_);
  QWidget::setTabOrder(drive_, speed_);
  QWidget::setTabOrder(speed_, overburn_);
  QWidget::setTabOrder(overburn_, erase_);
  QWidget::setTabOrder(erase_, desktop_burner_);
  QWidget::setTabOrder(desktop_burner_, ok);
  QWidget::setTabOrder(ok, cancel);
  QWidget::setTabOrder(cancel, help);
}

void LCDAudioBurnDlg::InitDialog() {
  // The desktop's burning application stands where the system gates the choice: without one
  // the own drive layer is the only road, whatever the record says.
  if (!DesktopBurnerName().isEmpty()) {
    desktop_burner_->setEnabled(true);
    (settings_.internal_burner ? internal_ : desktop_burner_)->setChecked(true);
  } else {
    internal_->setChecked(true);
    desktop_burner_->setChecked(false);
    desktop_burner_->setEnabled(false);
  }

  drive_->clear();
  for (const QString& text : DriveListTexts()) drive_->addItem(text);
  drive_->setCurrentIndex(settings_.drive < drive_->count() ? settings_.drive : -1);

  speed_->clear();
  speed_->addItem(kSpeedMaximumText);
  int selected = 0;
  for (std::size_t i = 0; i < std::size(kSpeedFactors); ++i) {
    speed_->addItem(QStringLiteral("%1x").arg(kSpeedFactors[i]));
    if (kSpeedFactors[i] == settings_.speed) selected = static_cast<int>(i) + 1;
  }
  speed_->setCurrentIndex(selected);

  erase_->setChecked(settings_.erase_cdrw != 0);
  overburn_->setChecked(settings_.overburn != 0);
}

void LCDAudioBurnDlg::EnableControls() {
  const bool internal = internal_->isChecked();
  for (int id : {kIdDriveLabel, kIdDrive, kIdErase, kIdSpeedLabel, kIdSpeed, kIdOverburn}) {
    EnableControl(id, internal);
  }
}

bool LCDAudioBurnDlg::CmOk() {
  settings_.internal_burner = internal_->isChecked() ? 1 : 0;
  settings_.drive = static_cast<uint8_t>(drive_->currentIndex() & 0xFF);
  // The entry is the one whose text the field shows, so "[MAX]" typed by hand is the maximum
  // too (read as a number it would be speed 0); any other text is read as a number.
  const QString text = speed_->currentText().left(kSpeedTextChars);
  const int index = speed_->findText(text.trimmed(), Qt::MatchFixedString);
  settings_.speed = index == 0 ? kSpeedMaximum : LeadingNumberLow8(text);
  settings_.erase_cdrw = erase_->isChecked() ? 1 : 0;
  settings_.overburn = overburn_->isChecked() ? 1 : 0;
  settings_.SaveAsDefaultSettings();
  return true;
}

void LCDAudioBurnDlg::CmHelp() {
  DisplayHelpContents(this, kHelpBurnDialog);
}

}  // namespace kelvane
