// The settings dialog: the headerless audio settings it shows and stores with the raw
// reader's codes, the sound output device list, and offering it when such a file is added.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/formats/lrawfile.h"
#include "audio/lsoundopen.h"
#include "core/settings.h"
#include "tests/common/test_util.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lsettingsdlg.h"
#include "ui/sound_output_devices.h"

namespace kelvane {
namespace {

using Dlg = LSettingsDlg;

// A sound card description of the test's own in place of /proc/asound.
constexpr const char* kCards =
    " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
    "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
    " 1 [Device         ]: USB-Audio - USB Audio Device\n"
    "                      Generic USB Audio at usb-0000:00:14.0-2, full speed\n";
// Entry 00-02 offers only capture; the device list expected further down leaves it out, so only
// entries that offer playback become choices.
constexpr const char* kPcm =
    "00-00: ALC887-VD Analog : ALC887-VD Analog : playback 1 : capture 1\n"
    "00-02: ALC887-VD Alt Analog : ALC887-VD Alt Analog : capture 1\n"
    "00-03: HDMI 0 : HDMI 0 : playback 1\n"
    "01-00: USB Audio : USB Audio : playback 1 : capture 1\n";

// A settings folder and sound cards of the test's own; messages are recorded.
class SettingsWorld {
 public:
  // With cards false the asound folder stays empty, so the device list holds only "default"; every
  // message is answered OK and only its text is kept.
  explicit SettingsWorld(bool cards = true) {
    const std::string asound = folder_ / "asound";
    std::filesystem::create_directories(asound);
    if (cards) {
      std::ofstream(asound + "/cards") << kCards;
      std::ofstream(asound + "/pcm") << kPcm;
    }
    // Device listing reads this test folder until the destructor points it back at /proc/asound,
    // so a later test sees the system's own cards again.
    SetSoundDeviceRootForTests(asound);
    SetMessageBoxHandler([this](QWidget*, const LMessage& message) {
      messages.push_back(message.text);
      return kIdOk;
    });
  }
  // The handler captures this, so it is cleared before the object goes away.
  ~SettingsWorld() {
    SetMessageBoxHandler({});
    SetSoundDeviceRootForTests("/proc/asound");
  }
  std::vector<std::string> messages;
  test::TempFolder folder_;

 private:
  // Members are built before the constructor body and destroyed after the destructor body, so
  // config_ and folder_ exist for the whole time the sound root and handler point at this object.
  test::ScopedConfig config_;
};

// The single-shot timer fires inside DoModal's event loop, so act sees the dialog open; if act
// leaves it open, Cancel closes it so DoModal returns instead of waiting. The result is what
// closed the dialog, such as kCmOk after PressOk.
int RunDialog(const std::function<void(Dlg&)>& act, const char* focus = nullptr) {
  Dlg dialog(nullptr, focus);
  QTimer::singleShot(0, qApp, [&] {
    act(dialog);
    if (dialog.IsOpen()) dialog.Command(kCmCancel);
  });
  return dialog.DoModal();
}

template <class T>
T* Find(Dlg& dialog, int id) {
  // A missing control or one of another type is reported with its id but does not stop the test;
  // the caller gets null.
  T* control = qobject_cast<T*>(dialog.Control(id));
  EXPECT_NE(control, nullptr) << id;
  return control;
}

void PressOk(Dlg& d) {
  // Clicks OK as a user would, so the dialog's own OK handling (checking and storing) runs.
  QTest::mouseClick(Find<QAbstractButton>(d, kCmOk), Qt::LeftButton);
}

// One file type's fields as shown: rate text, channels, coding code, channels enabled.
struct RawShown {
  QString rate;
  int channels;
  int coding;
  bool channels_enabled;
  // Defaulted equality lets EXPECT_EQ compare all four fields at once.
  bool operator==(const RawShown&) const = default;
};

// Relies on each file type's ids being consecutive: the rate box at rate_id, channels at rate_id +
// 1, coding at rate_id + 2. The coding is read from the item's data, not its text, so it compares
// as a reader code.
RawShown LookRaw(Dlg& d, int rate_id) {
  auto* channels = Find<QSpinBox>(d, rate_id + 1);
  return {Find<QComboBox>(d, rate_id)->currentText(), channels->value(),
          Find<QComboBox>(d, rate_id + 2)->currentData().toInt(), channels->isEnabled()};
}

// Lets gtest print a mismatching RawShown as rate/channels/coding/enabled instead of raw bytes.
void PrintTo(const RawShown& s, std::ostream* os) {
  *os << s.rate.toStdString() << "/" << s.channels << "/" << s.coding << "/" << s.channels_enabled;
}

using Stored = std::map<std::string, int>;  // "Section/Value" -> number

// Splits each key at its first slash: "RawAudio/SampleRate" writes SampleRate in section RawAudio.
void Store(const Stored& values) {
  for (const auto& [key, value] : values) {
    const std::size_t slash = key.find('/');
    SettingsWriteInt(key.substr(0, slash), key.substr(slash + 1), value);
  }
}

// The last case shows that choosing Dialogic ADPCM forces one channel and disables the channel
// box; the VOX row shows the same with its default coding and enables it for 8 bit PCM.
TEST(SettingsDialog, ShowsTheStoredSettings) {
  struct Case {
    const char* name;
    Stored stored;
    RawShown raw;
    RawShown vox;
    int device;
  } cases[] = {
      {"nothing stored",
       {},
       {"44100", 1, kRawPCM16LE, true},
       {"8000", 1, kRawDialogicADPCM, false},
       0},
      {"stored values",
       {{"RawAudio/SampleRate", 11025},
        {"RawAudio/Channels", 2},
        {"RawAudio/Codec", kRawG711ALaw},
        {"VoxAudio/SampleRate", 6000},
        {"VoxAudio/Codec", kRawPCM8Signed},
        {"Settings/SoundOutDevice", 2}},
       {"11025", 2, kRawG711ALaw, true},
       {"6000", 1, kRawPCM8Signed, true},
       2},
      {"a rate not in the list, channels 0 read as 1, an unknown coding as the default",
       {{"RawAudio/SampleRate", 12345}, {"RawAudio/Channels", 0}, {"RawAudio/Codec", 7}},
       {"12345", 1, kRawPCM16LE, true},
       {"8000", 1, kRawDialogicADPCM, false},
       0},
      {"Dialogic ADPCM in a raw file is always mono",
       {{"RawAudio/Codec", kRawDialogicADPCM}},
       {"44100", 1, kRawDialogicADPCM, false},
       {"8000", 1, kRawDialogicADPCM, false},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, so values stored by one case cannot show in the next.
    SettingsWorld world;
    Store(c.stored);
    RunDialog([&](Dlg& d) {
      EXPECT_EQ(LookRaw(d, Dlg::kIdRawRate), c.raw);
      EXPECT_EQ(LookRaw(d, Dlg::kIdVoxRate), c.vox);
      EXPECT_EQ(Find<QComboBox>(d, Dlg::kIdSoundDevice)->currentIndex(), c.device);
    });
  }
}

TEST(SettingsDialog, OkStoresWithTheReadersCodes) {
  struct Case {
    const char* name;
    std::function<void(Dlg&)> act;
    Stored stored;
  } cases[] = {
      {"as opened",
       [](Dlg&) {},
       {{"RawAudio/SampleRate", 44100},
        {"RawAudio/Channels", 1},
        {"RawAudio/Codec", 3},
        {"VoxAudio/SampleRate", 8000},
        {"VoxAudio/Channels", 1},
        {"VoxAudio/Codec", 0},
        {"Settings/SoundOutDevice", 0}}},
      {"every field changed",
       [](Dlg& d) {
         // Select all first so the typed rate replaces the shown one instead of being appended to
         // it.
         auto* rate = Find<QComboBox>(d, Dlg::kIdRawRate)->lineEdit();
         rate->selectAll();
         QTest::keyClicks(rate, "22050");
         Find<QSpinBox>(d, Dlg::kIdRawChannels)->setValue(2);
         Find<QComboBox>(d, Dlg::kIdRawCoding)->setCurrentText("G711 uLaw");
         Find<QComboBox>(d, Dlg::kIdVoxRate)->setCurrentText("6000");
         Find<QComboBox>(d, Dlg::kIdVoxCoding)->setCurrentText("16 bit PCM (BE)");
         Find<QSpinBox>(d, Dlg::kIdVoxChannels)->setValue(2);
         // Index 3 is the fourth entry of the list checked below: the USB device after "default"
         // and the two HDA entries.
         Find<QComboBox>(d, Dlg::kIdSoundDevice)->setCurrentIndex(3);
       },
       {{"RawAudio/SampleRate", 22050},
        {"RawAudio/Channels", 2},
        {"RawAudio/Codec", 1},
        {"VoxAudio/SampleRate", 6000},
        {"VoxAudio/Channels", 2},
        {"VoxAudio/Codec", 6},
        {"Settings/SoundOutDevice", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWorld world;
    EXPECT_EQ(RunDialog([&](Dlg& d) {
                c.act(d);
                PressOk(d);
              }),
              kCmOk);
    // Reads each value back as a string, so a key that was never written shows as "(missing)"
    // rather than a default number.
    for (const auto& [key, value] : c.stored) {
      const std::size_t slash = key.find('/');
      EXPECT_EQ(SettingsReadString(key.substr(0, slash), key.substr(slash + 1), "(missing)"),
                std::to_string(value))
          << key;
    }
    // No message means every field passed the dialog's checks.
    EXPECT_TRUE(world.messages.empty());
  }
}

// What the dialog stores is what the raw reader reads: each coding chosen by its name opens
// a file with that coding.
TEST(SettingsDialog, TheReaderOpensRawFilesAsChosen) {
  SettingsWorld world;
  const std::string path = world.folder_ / "pair.raw";
  // Four bytes: at two channels of one byte each this is two frames.
  std::ofstream(path, std::ios::binary) << std::string("\x00\xff\x80\x81", 4);
  RunDialog([](Dlg& d) {
    Find<QComboBox>(d, Dlg::kIdRawRate)->setCurrentText("8000");
    Find<QSpinBox>(d, Dlg::kIdRawChannels)->setValue(2);
    Find<QComboBox>(d, Dlg::kIdRawCoding)->setCurrentText("8 bit unsigned");
    PressOk(d);
  });
  LSoundSourcePtr source = LSoundSourceOpen(path);
  ASSERT_FALSE(source->IsError());
  EXPECT_EQ(source->GetSampleRate(), 8000);
  EXPECT_EQ(source->GetChannels(), 2);
  EXPECT_EQ(source->GetLength(), 2);  // two frames of two unsigned bytes
  int32_t frames[4] = {};
  // Two frames of two channels fill four samples; only the first two are checked.
  source->Read(frames, 2);
  EXPECT_EQ(frames[0], -128 * 4096);
  EXPECT_EQ(frames[1], 127 * 4096);
}

TEST(SettingsDialog, RefusesASampleRateOutsideTheRange) {
  // Empty, zero, below 1000, above 384000 and not a number are all refused.
  for (const char* rate : {"", "0", "999", "384001", "abc"}) {
    SCOPED_TRACE(rate);
    SettingsWorld world;
    RunDialog([&](Dlg& d) {
      Find<QComboBox>(d, Dlg::kIdVoxRate)->setEditText(rate);
      PressOk(d);
      // OK leaves the dialog open after the message; RunDialog then cancels it.
      EXPECT_TRUE(d.IsOpen());
      EXPECT_EQ(world.messages,
                std::vector<std::string>{"The sample rate of .vox files must be a number from 1000 "
                                         "to 384000."});
    });
    // Neither section was written, so a refused rate stops OK before anything is stored.
    EXPECT_EQ(SettingsReadString("VoxAudio", "SampleRate", "(missing)"), "(missing)");
    EXPECT_EQ(SettingsReadString("RawAudio", "SampleRate", "(missing)"), "(missing)");
  }
}

// The label is card name, device name and "hw:card,device": entry 01-00 becomes "USB Audio Device:
// USB Audio (hw:1,0)".
TEST(SettingsDialog, ListsDefaultThenThePlayingDevices) {
  {
    SettingsWorld world;
    std::vector<std::string> labels;
    for (const LSoundOutputDevice& device : ListSoundOutputDevices()) {
      labels.push_back(device.label);
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"default", "HDA Intel PCH: ALC887-VD Analog (hw:0,0)",
                                        "HDA Intel PCH: HDMI 0 (hw:0,3)",
                                        "USB Audio Device: USB Audio (hw:1,0)"}));
  }
  {
    SettingsWorld world(false);  // no sound card
    ASSERT_EQ(ListSoundOutputDevices().size(), 1u);
    // A device stored earlier but not present now is kept.
    SettingsWriteInt("Settings", "SoundOutDevice", 2);
    // Index 2 lies beyond the single "default" entry, so the box adds a placeholder item for it,
    // and OK stores 2 unchanged.
    RunDialog([](Dlg& d) {
      auto* device = Find<QComboBox>(d, Dlg::kIdSoundDevice);
      ASSERT_EQ(device->count(), 2);
      EXPECT_EQ(device->itemText(0), "default");
      EXPECT_EQ(device->currentText(), "Device 2 (not present)");
      PressOk(d);
    });
    EXPECT_EQ(SettingsReadInt("Settings", "SoundOutDevice", -1), 2);
  }
}

TEST(SettingsDialog, OfferedForHeaderlessAudioFiles) {
  struct Case {
    const char* path;
    const char* section;
  } cases[] = {
      {"/music/a.raw", "RawAudio"}, {"/music/b.SND", "RawAudio"},  {"/music/c.Vox", "VoxAudio"},
      {"/music/d.wav", nullptr},    {"/music/e.vox.wav", nullptr}, {"/music.raw/f", nullptr},
      {"/music/raw", nullptr},
  };
  // The extension matches without regard to case (".SND", ".Vox"), only the last extension counts
  // ("e.vox.wav"), a folder's extension does not count ("music.raw/f"), and a name without a dot
  // does not match ("raw").
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* section = RawAudioSettingsSection(c.path);
    EXPECT_EQ(section ? std::string(section) : "", c.section ? std::string(c.section) : "");
  }
  SettingsWorld world;
  // Opened for a ".vox" file, the dialog has the VOX settings in focus.
  QWidget* focused = nullptr;
  // The dialog is a local built below, so the timer finds it through activeModalWidget once its
  // modal loop is running.
  QTimer::singleShot(0, qApp, [&] {
    auto* dialog = dynamic_cast<Dlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    focused = dialog->focusWidget();
    EXPECT_EQ(focused, dialog->Control(Dlg::kIdVoxRate));
    dialog->Command(kCmOk);
  });
  // The section returned for the file is passed as the focus argument.
  LSettingsDlg vox(nullptr, RawAudioSettingsSection("/music/c.vox"));
  EXPECT_EQ(vox.DoModal(), kCmOk);
  EXPECT_NE(focused, nullptr);
}

TEST(SettingsDialog, HelpAndKeyboard) {
  SettingsWorld world;
  std::vector<int> topics;
  SetHelpViewer([&](QWidget*, int topic) { topics.push_back(topic); });
  // The Help click must reach the viewer installed above with the dialog's topic.
  RunDialog([](Dlg& d) {
    QTest::mouseClick(Find<QAbstractButton>(d, kCmHelp), Qt::LeftButton);
    // Every control that takes the focus is named, in the order of the window.
    std::vector<QString> order;
    QWidget* w = d.Control(Dlg::kIdRawRate);
    // Walks the focus chain from the raw rate box and collects ten names, skipping widgets that
    // take no focus, have no name, or carry a "qt_" name.
    for (int i = 0; i < 10; ++i, w = w->nextInFocusChain()) {
      // The spin box's own text field carries a "qt_" name and belongs to the spin box.
      while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty() ||
             w->objectName().startsWith("qt_")) {
        w = w->nextInFocusChain();
      }
      order.push_back(w->objectName());
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_EQ(order, (std::vector<QString>{"201", "202", "203", "211", "212", "213", "221", "1",
                                           "2", "9"}));
  });
  // The viewer captures topics, a local, so it is removed before the checks and before topics goes
  // away.
  SetHelpViewer({});
  EXPECT_EQ(topics, std::vector<int>{kHelpSettingsDialog});
}

}  // namespace
}  // namespace kelvane
