// "Settings": how headerless audio files are read (".raw"/".snd" and ".vox": sample rate,
// channels and coding, stored in "RawAudio" and "VoxAudio" with the raw reader's coding
// codes) and which sound device plays previews ("Settings"/"SoundOutDevice": 0 ALSA's
// "default", n the n-th PCM device that can play).
#pragma once

#include <string>

#include "ui/qt/ldialog.h"

class QComboBox;
class QSpinBox;

namespace kelvane {

class LSettingsDlg : public LDialog {
 public:
  // The control ids: per file type the sample rate, channels and coding; then the device.
  static constexpr int kIdRawRate = 201;
  static constexpr int kIdRawChannels = 202;
  static constexpr int kIdRawCoding = 203;
  static constexpr int kIdVoxRate = 211;
  static constexpr int kIdVoxChannels = 212;
  static constexpr int kIdVoxCoding = 213;
  static constexpr int kIdSoundDevice = 221;

  // The sample rates a field accepts, in frames per second.
  static constexpr int kMinSampleRate = 1000;
  static constexpr int kMaxSampleRate = 384000;

  // focus_section: "RawAudio" or "VoxAudio" puts the focus on that file type's settings
  // when the dialog opens; null leaves it on the first field.
  explicit LSettingsDlg(QWidget* owner = nullptr, const char* focus_section = nullptr);

  // Fills the fields from the stored settings (their defaults where none are stored) and lists
  // the sound devices.
  void InitDialog() override;
  // Stores every field; refuses (with a message) a sample rate outside the accepted range.
  bool CmOk() override;
  void CmHelp() override;
  // The channel count is greyed while a file type's coding is Dialogic ADPCM (always mono).
  void EnableControls() override;

 private:
  struct RawFields {
    const char* section;
    const char* file_types;  // for messages
    QComboBox* rate = nullptr;
    QSpinBox* channels = nullptr;
    QComboBox* coding = nullptr;
  };
  void LoadRawFields(RawFields& fields, int default_rate, int default_coding);
  bool CheckRawFields(RawFields& fields);
  void StoreRawFields(const RawFields& fields);

  const char* focus_section_;
  RawFields raw_{"RawAudio", ".raw and .snd"};
  RawFields vox_{"VoxAudio", ".vox"};
  QComboBox* device_ = nullptr;
};

// The settings section that describes a headerless audio file by its extension (compared
// without regard to case): "RawAudio" for ".raw" and ".snd", "VoxAudio" for ".vox", null for
// any other file.
const char* RawAudioSettingsSection(const std::string& path);

}  // namespace kelvane
