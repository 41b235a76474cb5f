/*
 * Builds the Settings dialog's controls in the constructor and moves values between them and the
 * stored settings. InitDialog loads each file type's fields and the device list. CmOk checks both
 * sample rates, then writes every field. Both file types share the RawFields layout, so the load,
 * check and store helpers run once per type. They rely on the widget pointers the constructor puts
 * into each RawFields.
 */
#include "ui/qt/lsettingsdlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstring>
#include <vector>

#include "audio/formats/lrawfile.h"
#include "core/settings.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lmessagebox.h"
#include "ui/sound_output_devices.h"

namespace kelvane {

namespace {

constexpr const char* kSoundSection = "Settings";
constexpr const char* kSoundDeviceValue = "SoundOutDevice";
// The raw reader takes any count from 1 to 255 channels.
constexpr int kMaxChannels = 255;
// The rate box's drop-down choices; any other number can be typed in.
constexpr int kRateChoices[] = {6000, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

// A labelled row whose label's accelerator reaches field; both are named for accessibility.
void AddRow(QFormLayout* form, const QString& text, QWidget* field) {
  auto* label = new QLabel(text, field->parentWidget());
  label->setBuddy(field);
  // The accessible name drops the accelerator mark, so "Sample &rate (Hz)" gives "Sample rate
  // (Hz)".
  field->setAccessibleName(QString(text).remove('&'));
  form->addRow(label, field);
}

}  // namespace

LSettingsDlg::LSettingsDlg(QWidget* owner, const char* focus_section)
    : LDialog(owner), focus_section_(focus_section) {
  setWindowTitle("Settings");
  setAccessibleName("Settings");

  // The two file types, each with accelerators of its own.
  struct Group {
    RawFields* fields;
    const char* title;
    const char* rate_text;
    const char* channels_text;
    const char* coding_text;
    int rate_id;
    int channels_id;
    int coding_id;
  };
  const Group groups[] = {
      {&raw_, "Headerless audio files (.raw, .snd)", "Sample &rate (Hz)", "C&hannels", "&Coding",
       kIdRawRate, kIdRawChannels, kIdRawCoding},
      {&vox_, "Dialogic VOX files (.vox)", "Sample ra&te (Hz)", "Cha&nnels", "Co&ding", kIdVoxRate,
       kIdVoxChannels, kIdVoxCoding},
  };
  auto* layout = new QVBoxLayout(this);
  for (const Group& group : groups) {
    auto* box = new QGroupBox(group.title, this);
    box->setObjectName(group.fields->section);
    box->setAccessibleName(group.title);
    auto* form = new QFormLayout(box);

    QComboBox* rate = new QComboBox(box);
    rate->setObjectName(QString::number(group.rate_id));
    rate->setEditable(true);
    rate->setInsertPolicy(QComboBox::NoInsert);
    // The validator stops only non-digits and numbers above the maximum. A typed 500 gets through
    // and is refused by CheckRawFields on OK.
    rate->setValidator(new QIntValidator(0, kMaxSampleRate, rate));
    for (int choice : kRateChoices) rate->addItem(QString::number(choice));
    AddRow(form, group.rate_text, rate);

    QSpinBox* channels = new QSpinBox(box);
    channels->setObjectName(QString::number(group.channels_id));
    channels->setRange(1, kMaxChannels);
    AddRow(form, group.channels_text, channels);

    QComboBox* coding = new QComboBox(box);
    coding->setObjectName(QString::number(group.coding_id));
    // Each item carries its coding code as data, so loading and storing use findData and
    // currentData rather than the item position.
    for (int code = 0; code < kRawCodingCount; ++code) coding->addItem(RawCodingName(code), code);
    const int coding_id = group.coding_id;
    connect(coding, &QComboBox::currentIndexChanged, this, [this, coding_id] {
      // A change made while the dialog is not open sends no command.
      if (IsOpen()) Command(coding_id);
    });
    AddRow(form, group.coding_text, coding);

    group.fields->rate = rate;
    group.fields->channels = channels;
    group.fields->coding = coding;
    layout->addWidget(box);
  }

  auto* device_form = new QFormLayout;
  device_ = new QComboBox(this);
  device_->setObjectName(QString::number(kIdSoundDevice));
  AddRow(device_form, "Sound &output device", device_);
  layout->addLayout(device_form);

  const StandardButtons buttons = MakeStandardButtons();
  QPushButton* const ok = buttons.ok;
  QPushButton* const cancel = buttons.cancel;
  QPushButton* const help = buttons.help;
  layout->addLayout(buttons.row);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  const std::vector<QWidget*> order = {raw_.rate,     raw_.channels, raw_.coding, vox_.rate,
                                       vox_.channels, vox_.coding,   device_,     ok,
                                       cancel,        help};
  // Links each widget to the next, so Tab runs through both groups, then the device, then the
  // buttons.
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void LSettingsDlg::LoadRawFields(RawFields& fields, int default_rate, int default_coding) {
  const int rate = SettingsReadInt(fields.section, "SampleRate", default_rate);
  // A rate not in the list gives index -1 and clears the selection. setEditText then shows it
  // anyway, so a stored 12345 appears as typed text.
  fields.rate->setCurrentIndex(fields.rate->findText(QString::number(rate)));
  fields.rate->setEditText(QString::number(rate));
  // The reader takes a stored 0 channels as 1.
  const int channels = SettingsReadInt(fields.section, "Channels", 1);
  // Counts out of range fall back to 1, so a stored 0 or 300 shows 1.
  fields.channels->setValue(channels >= 1 && channels <= kMaxChannels ? channels : 1);
  int coding = SettingsReadInt(fields.section, "Codec", default_coding);
  // An unknown stored code falls back to the type's default before the lookup by data.
  if (coding < 0 || coding >= kRawCodingCount) coding = default_coding;
  fields.coding->setCurrentIndex(fields.coding->findData(coding));
}

void LSettingsDlg::InitDialog() {
  LoadRawFields(raw_, 44100, kRawPCM16LE);
  LoadRawFields(vox_, 8000, kRawDialogicADPCM);

  device_->clear();
  for (const LSoundOutputDevice& device : ListSoundOutputDevices()) {
    device_->addItem(QString::fromStdString(device.label));
  }
  // A device that is not there now (a USB card unplugged) stays chosen until the user picks
  // another.
  const int stored = SettingsReadInt(kSoundSection, kSoundDeviceValue, 0);
  // An index past the live list gets an extra item that holds the stored number as data. With two
  // devices, a stored 3 adds "Device 3 (not present)" at index 2.
  if (stored >= device_->count()) {
    device_->addItem(QStringLiteral("Device %1 (not present)").arg(stored), stored);
  }
  // A negative value picks the first entry. Otherwise the clamp lands on the stored index or, past
  // the list, on the added item: min(3, 2) = 2.
  device_->setCurrentIndex(stored >= 0 ? std::min(stored, device_->count() - 1) : 0);

  // Any focus_section other than the VOX section, null included, puts the focus on the raw rate.
  if (focus_section_ && std::strcmp(focus_section_, vox_.section) == 0) {
    vox_.rate->setFocus();
  } else {
    raw_.rate->setFocus();
  }
}

void LSettingsDlg::EnableControls() {
  for (RawFields* fields : {&raw_, &vox_}) {
    fields->channels->setEnabled(fields->coding->currentData().toInt() != kRawDialogicADPCM);
  }
}

bool LSettingsDlg::CheckRawFields(RawFields& fields) {
  bool number = false;
  const int rate = fields.rate->currentText().trimmed().toInt(&number);
  // toInt fails on empty or non-numeric text, leaving number false. " 8000 " passes because the
  // text is trimmed first.
  if (number && rate >= kMinSampleRate && rate <= kMaxSampleRate) return true;
  LMessage message;
  message.text = std::string("The sample rate of ") + fields.file_types +
                 " files must be a number from " + std::to_string(kMinSampleRate) + " to " +
                 std::to_string(kMaxSampleRate) + ".";
  message.icon = LMessageIcon::kWarning;
  MessageBox(this, message);
  // Focus and selection go back to the bad rate so the user can type it again.
  fields.rate->setFocus();
  fields.rate->lineEdit()->selectAll();
  return false;
}

void LSettingsDlg::StoreRawFields(const RawFields& fields) {
  SettingsWriteInt(fields.section, "SampleRate", fields.rate->currentText().trimmed().toInt());
  SettingsWriteInt(fields.section, "Channels", fields.channels->value());
  SettingsWriteInt(fields.section, "Codec", fields.coding->currentData().toInt());
}

bool LSettingsDlg::CmOk() {
  // Raw is checked before VOX, and nothing is stored unless both pass, so a refusal leaves the
  // stored settings unchanged.
  if (!CheckRawFields(raw_) || !CheckRawFields(vox_)) return false;
  StoreRawFields(raw_);
  StoreRawFields(vox_);
  const QVariant missing = device_->currentData();
  SettingsWriteInt(kSoundSection, kSoundDeviceValue,
                   missing.isValid() ? missing.toInt() : device_->currentIndex());
  return true;
}

void LSettingsDlg::CmHelp() {
  DisplayHelpContents(this, kHelpSettingsDialog);
}

const char* RawAudioSettingsSection(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "/a.b/track" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  // substr keeps the dot, so "SONG.RAW" gives ".raw".
  const QString extension = QString::fromStdString(path.substr(dot)).toLower();
  if (extension == ".raw" || extension == ".snd") return "RawAudio";
  if (extension == ".vox") return "VoxAudio";
  return nullptr;
}

}  // namespace kelvane
