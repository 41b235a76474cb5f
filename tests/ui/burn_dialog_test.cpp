// The burn settings dialog: what it shows for the stored settings, what OK stores, the greyed
// controls, and the desktop burning application's choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "burn/desktop_burner.h"
#include "device/lcdaudioburnsettings.h"
#include "core/settings.h"
#include "tests/common/test_util.h"
#include "ui/qt/lcdaudioburndlg.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lhelp.h"

namespace kelvane {
namespace {

using Dlg = LCDAudioBurnDlg;

// Two virtual drives, each in its own section. The dialog lists them as "CD-ROM 1  Test Writer"
// and "CD-ROM 2  Second Writer", and a stored CDDrive of 1 selects the second, so the stored index
// counts from 0.
constexpr const char* kTwoDrives =
    "[drive]\nname = Test Writer\n"
    "[drive]\nname = Second Writer\n";

// The stored values of the burn settings, name by name.
using Stored = std::map<std::string, std::string>;

// An empty map writes nothing, which is what the "nothing stored" cases rely on to see the
// defaults.
void Store(const Stored& values) {
  for (const auto& [name, text] : values) {
    SettingsWriteString(kBurnSettingsSection, name, text);
  }
}

// An unwritten value reads as "(missing)", so comparing whole maps also catches a value that OK
// failed to write.
Stored ReadStored() {
  Stored values;
  for (const char* name : {"Internal", "EraseCDRW", "Overburn", "Speed", "CDDrive"}) {
    values[name] = SettingsReadString(kBurnSettingsSection, name, "(missing)");
  }
  return values;
}

// Virtual drives, a settings folder and a PATH of the test's own: with burner set, the folder
// on PATH holds an executable "brasero", else nothing.
class BurnDialogWorld {
 public:
  // The fake brasero is a shell script that exits 0, made executable so a search of PATH finds it.
  // PATH is replaced, not extended, so only the test's bin folder is searched.
  BurnDialogWorld(const std::string& drives, bool burner) : drives_(drives) {
    const std::string bin = drives_.folder() / "bin";
    std::filesystem::create_directories(bin);
    if (burner) {
      const std::string program = bin + "/brasero";
      std::ofstream(program) << "#!/bin/sh\nexit 0\n";
      ::chmod(program.c_str(), 0755);
    }
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    setenv("PATH", bin.c_str(), 1);
  }
  // Restores the PATH read in the constructor, so later tests search the usual folders again.
  ~BurnDialogWorld() { setenv("PATH", old_path_.c_str(), 1); }
  const test::TempFolder& folder() const { return drives_.folder(); }

 private:
  test::VirtualDrives drives_;
  std::string old_path_;
};

// Runs the dialog modally on the record read from the store; act runs inside it, and the
// dialog is cancelled afterwards when act left it open. Returns the dialog's result.
int RunDialog(LCDAudioBurnSettings& settings, const std::function<void(Dlg&)>& act) {
  // The dialog is built on the caller's record, so OK can change that record, which
  // OkStoresTheControls checks against the store.
  Dlg dialog(settings);
  // A zero-delay timer fires only once an event loop runs, so act runs inside the modal loop with
  // the dialog already built. The reference captures stay valid because DoModal returns only after
  // the dialog closes.
  QTimer::singleShot(0, qApp, [&] {
    act(dialog);
    // Cancelling a dialog that act left open lets DoModal return for cases that only look at the
    // controls.
    if (dialog.IsOpen()) dialog.Command(kCmCancel);
  });
  return dialog.DoModal();
}

// Looks a control up by its id and casts it. A missing control, or one of another type, fails the
// test and yields nullptr.
template <class T>
T* Find(Dlg& dialog, int id) {
  T* control = qobject_cast<T*>(dialog.Control(id));
  EXPECT_NE(control, nullptr) << id;
  return control;
}

// The state of the controls as the user sees it.
struct Shown {
  bool internal;
  bool desktop;
  bool desktop_enabled;
  // Both are the combo boxes' current text. An empty drive means no entry is selected, as with a
  // stored drive past the list or no drives at all.
  QString drive;
  QString speed;
  bool erase;
  bool overburn;
  bool settings_enabled;  // 101 to 106
};

// Counting the six enabled drive-setting controls and accepting only 0 or 6 catches a control left
// out of the greying. For example, 5 enabled fails the check.
Shown Look(Dlg& d) {
  Shown s;
  s.internal = Find<QAbstractButton>(d, Dlg::kIdInternal)->isChecked();
  s.desktop = Find<QAbstractButton>(d, Dlg::kIdDesktopBurner)->isChecked();
  s.desktop_enabled = Find<QAbstractButton>(d, Dlg::kIdDesktopBurner)->isEnabled();
  s.drive = Find<QComboBox>(d, Dlg::kIdDrive)->currentText();
  s.speed = Find<QComboBox>(d, Dlg::kIdSpeed)->currentText();
  s.erase = Find<QAbstractButton>(d, Dlg::kIdErase)->isChecked();
  s.overburn = Find<QAbstractButton>(d, Dlg::kIdOverburn)->isChecked();
  int enabled = 0;
  for (int id : {Dlg::kIdDriveLabel, Dlg::kIdDrive, Dlg::kIdErase, Dlg::kIdSpeedLabel,
                 Dlg::kIdSpeed, Dlg::kIdOverburn}) {
    enabled += d.Control(id)->isEnabled() ? 1 : 0;
  }
  EXPECT_TRUE(enabled == 0 || enabled == 6) << "drive, speed and check boxes differ";
  s.settings_enabled = enabled == 6;
  return s;
}

// Each case builds a fresh world, stores some values, and reads the record as the program would
// before looking at the controls. A stored speed not in the list (48) shows as [MAX], a drive past
// the list selects nothing, and without a burning application the own writer is chosen even when
// Internal is 0.
TEST(BurnDialog, ShowsTheStoredSettings) {
  struct Case {
    const char* name;
    const char* drives;
    bool burner;
    Stored stored;
    Shown shown;
  } cases[] = {
      {"nothing stored",
       kTwoDrives,
       true,
       {},
       {true, false, true, "CD-ROM 1  Test Writer", "[MAX]", true, false, true}},
      {"a speed not in the list opens as [MAX]",
       kTwoDrives,
       true,
       {{"Speed", "48"}},
       {true, false, true, "CD-ROM 1  Test Writer", "[MAX]", true, false, true}},
      {"a listed speed",
       kTwoDrives,
       true,
       {{"Speed", "16"}, {"CDDrive", "1"}},
       {true, false, true, "CD-ROM 2  Second Writer", "16x", true, false, true}},
      {"the lowest speed",
       kTwoDrives,
       true,
       {{"Speed", "1"}},
       {true, false, true, "CD-ROM 1  Test Writer", "1x", true, false, true}},
      {"a drive beyond the list selects none",
       kTwoDrives,
       true,
       {{"CDDrive", "2"}},
       {true, false, true, "", "[MAX]", true, false, true}},
      {"check boxes the other way",
       kTwoDrives,
       true,
       {{"EraseCDRW", "0"}, {"Overburn", "1"}},
       {true, false, true, "CD-ROM 1  Test Writer", "[MAX]", false, true, true}},
      {"the desktop burner greys the drive settings",
       kTwoDrives,
       true,
       {{"Internal", "0"}},
       {false, true, true, "CD-ROM 1  Test Writer", "[MAX]", true, false, false}},
      {"no burning application: own writer whatever is stored",
       kTwoDrives,
       false,
       {{"Internal", "0"}},
       {true, false, false, "CD-ROM 1  Test Writer", "[MAX]", true, false, true}},
      {"no burning application, nothing stored",
       kTwoDrives,
       false,
       {},
       {true, false, false, "CD-ROM 1  Test Writer", "[MAX]", true, false, true}},
      {"no drives", "", true, {}, {true, false, true, "", "[MAX]", true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BurnDialogWorld world(c.drives, c.burner);
    Store(c.stored);
    LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
    RunDialog(settings, [&](Dlg& d) {
      const Shown s = Look(d);
      EXPECT_EQ(s.internal, c.shown.internal);
      EXPECT_EQ(s.desktop, c.shown.desktop);
      EXPECT_EQ(s.desktop_enabled, c.shown.desktop_enabled);
      EXPECT_EQ(s.drive, c.shown.drive);
      EXPECT_EQ(s.speed, c.shown.speed);
      EXPECT_EQ(s.erase, c.shown.erase);
      EXPECT_EQ(s.overburn, c.shown.overburn);
      EXPECT_EQ(s.settings_enabled, c.shown.settings_enabled);
    });
  }
}

// Fourteen entries: [MAX] first, then thirteen speeds, so index 13 is "52x". OkStoresTheControls
// relies on that.
TEST(BurnDialog, OffersMaxAndThirteenSpeedsAndTheDrives) {
  BurnDialogWorld world(kTwoDrives, true);
  LCDAudioBurnSettings settings;
  RunDialog(settings, [](Dlg& d) {
    QStringList speeds;
    auto* speed = Find<QComboBox>(d, Dlg::kIdSpeed);
    for (int i = 0; i < speed->count(); ++i) speeds << speed->itemText(i);
    EXPECT_EQ(speeds, QStringList({"[MAX]", "1x", "2x", "4x", "6x", "8x", "10x", "12x", "16x",
                                   "20x", "24x", "32x", "40x", "52x"}));
    auto* drive = Find<QComboBox>(d, Dlg::kIdDrive);
    ASSERT_EQ(drive->count(), 2);
    EXPECT_EQ(drive->itemText(1), "CD-ROM 2  Second Writer");
    EXPECT_EQ(d.windowTitle(), "Burn CD");
  });
}

// The expected maps show how OK reads the speed text. A leading number is taken without its x,
// "[max]" in any case is 65535, and text without a number is 0. Only the low 8 bits are kept, so "
// 300x" gives 300 - 256 = 44. With no drives the drive stores 255.
TEST(BurnDialog, OkStoresTheControls) {
  // Each case starts from nothing stored, changes the controls, presses OK.
  struct Case {
    const char* name;
    const char* drives;
    std::function<void(Dlg&)> act;
    Stored stored;
  } cases[] = {
      {"as opened",
       kTwoDrives,
       [](Dlg&) {},
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "65535"},
        {"CDDrive", "0"}}},
      {"typing 48 stores 48",
       kTwoDrives,
       [](Dlg& d) {
         // selectAll makes the typed keys replace "[MAX]" instead of being appended to it.
         auto* edit = Find<QComboBox>(d, Dlg::kIdSpeed)->lineEdit();
         edit->selectAll();
         QTest::keyClicks(edit, "48");
       },
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "48"},
        {"CDDrive", "0"}}},
      {"a listed speed and the second drive",
       kTwoDrives,
       [](Dlg& d) {
         // Speed index 13 is the last entry, "52x", and drive index 1 is the second writer, so OK
         // stores 52 and 1.
         Find<QComboBox>(d, Dlg::kIdSpeed)->setCurrentIndex(13);
         Find<QComboBox>(d, Dlg::kIdDrive)->setCurrentIndex(1);
       },
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "52"},
        {"CDDrive", "1"}}},
      {"[MAX] typed over another entry is the maximum",
       kTwoDrives,
       [](Dlg& d) {
         // Entry 3 is selected first to show that the typed text, not the selected entry, decides
         // what is stored: lower-case "[max]" still stores 65535.
         Find<QComboBox>(d, Dlg::kIdSpeed)->setCurrentIndex(3);
         Find<QComboBox>(d, Dlg::kIdSpeed)->setEditText("[max]");
       },
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "65535"},
        {"CDDrive", "0"}}},
      {"a listed speed typed over [MAX]",
       kTwoDrives,
       [](Dlg& d) { Find<QComboBox>(d, Dlg::kIdSpeed)->setEditText("12x"); },
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "12"},
        {"CDDrive", "0"}}},
      {"text without a number stores 0",
       kTwoDrives,
       [](Dlg& d) { Find<QComboBox>(d, Dlg::kIdSpeed)->setEditText("fast"); },
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "0"},
        {"CDDrive", "0"}}},
      {"the number's low 8 bits",
       kTwoDrives,
       [](Dlg& d) { Find<QComboBox>(d, Dlg::kIdSpeed)->setEditText(" 300x"); },
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "44"},
        {"CDDrive", "0"}}},
      {"no drives stores 255",
       "",
       [](Dlg&) {},
       {{"Internal", "1"},
        {"EraseCDRW", "1"},
        {"Overburn", "0"},
        {"Speed", "65535"},
        {"CDDrive", "255"}}},
      {"greyed values are still stored",
       kTwoDrives,
       [](Dlg& d) {
         // Overburn and erase are flipped before the desktop radio greys them. OK still stores
         // their new values, so greying a control does not drop its value.
         QTest::mouseClick(Find<QAbstractButton>(d, Dlg::kIdOverburn), Qt::LeftButton);
         QTest::mouseClick(Find<QAbstractButton>(d, Dlg::kIdErase), Qt::LeftButton);
         QTest::mouseClick(Find<QAbstractButton>(d, Dlg::kIdDesktopBurner), Qt::LeftButton);
         EXPECT_FALSE(Look(d).settings_enabled);
       },
       {{"Internal", "0"},
        {"EraseCDRW", "0"},
        {"Overburn", "1"},
        {"Speed", "65535"},
        {"CDDrive", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BurnDialogWorld world(c.drives, true);
    LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
    const int result = RunDialog(settings, [&](Dlg& d) {
      c.act(d);
      // OK is clicked after act, so each case's changes are made before storing.
      QTest::mouseClick(Find<QAbstractButton>(d, kCmOk), Qt::LeftButton);
    });
    EXPECT_EQ(result, kCmOk);
    EXPECT_EQ(ReadStored(), c.stored);
    // The caller's record holds what was stored.
    const LCDAudioBurnSettings read = LCDAudioBurnSettings::Read();
    // The record passed in must match a fresh Read from the store, so OK updates both with the
    // same values.
    EXPECT_EQ(settings.internal_burner, read.internal_burner);
    EXPECT_EQ(settings.speed, read.speed);
    EXPECT_EQ(settings.drive, read.drive);
  }
}

// Cancel after changing the speed and the radio keeps the record's speed 8 and internal_burner 1
// as they were read.
TEST(BurnDialog, CancelLeavesRecordAndStoreAlone) {
  BurnDialogWorld world(kTwoDrives, true);
  Store({{"Speed", "8"}});
  LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
  const int result = RunDialog(settings, [](Dlg& d) {
    Find<QComboBox>(d, Dlg::kIdSpeed)->setEditText("24");
    QTest::mouseClick(Find<QAbstractButton>(d, Dlg::kIdDesktopBurner), Qt::LeftButton);
    QTest::mouseClick(Find<QAbstractButton>(d, kCmCancel), Qt::LeftButton);
  });
  EXPECT_EQ(result, kCmCancel);
  EXPECT_EQ(settings.speed, 8);
  EXPECT_EQ(settings.internal_burner, 1);
  // Internal was never written, before or during the dialog, so Cancel writes nothing, not even
  // values left unchanged.
  EXPECT_EQ(SettingsReadString(kBurnSettingsSection, "Internal", "(missing)"), "(missing)");
  EXPECT_EQ(SettingsReadString(kBurnSettingsSection, "Speed", ""), "8");
}

// Clicking one radio clears the other. The drive settings grey with the desktop radio and come
// back with the internal one.
TEST(BurnDialog, RadiosGreyAndRestoreTheDriveSettings) {
  BurnDialogWorld world(kTwoDrives, true);
  LCDAudioBurnSettings settings;
  RunDialog(settings, [](Dlg& d) {
    auto* internal = Find<QAbstractButton>(d, Dlg::kIdInternal);
    auto* desktop = Find<QAbstractButton>(d, Dlg::kIdDesktopBurner);
    QTest::mouseClick(desktop, Qt::LeftButton);
    EXPECT_FALSE(internal->isChecked());
    EXPECT_FALSE(Look(d).settings_enabled);
    QTest::mouseClick(internal, Qt::LeftButton);
    EXPECT_FALSE(desktop->isChecked());
    EXPECT_TRUE(Look(d).settings_enabled);
  });
}

TEST(BurnDialog, NamesTheBurningApplicationFound) {
  struct Case {
    const char* name;
    bool on_path;
    const char* configured;  // "BurnApplication"; "%s" stands for the test's folder
    QString text;
  } cases[] = {
      {"on PATH", true, "", "Burn using the desktop burning &application (brasero)"},
      {"configured", false, "%s/bin/myburner --disc %k",
       "Burn using the desktop burning &application (myburner)"},
      {"configured but missing", false, "%s/bin/gone",
       "Burn using the desktop burning &application (none installed)"},
      {"none", false, "", "Burn using the desktop burning &application (none installed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BurnDialogWorld world(kTwoDrives, c.on_path);
    std::string configured = c.configured;
    // Both configured cases create an executable myburner in bin, which is also PATH. In the
    // "gone" case that executable exists, yet the radio must still say none installed.
    if (const std::size_t at = configured.find("%s"); at != std::string::npos) {
      configured.replace(at, 2, world.folder().path());
      const std::string program = world.folder() / "bin/myburner";
      std::ofstream(program) << "#!/bin/sh\n";
      ::chmod(program.c_str(), 0755);
    }
    if (!configured.empty()) {
      SettingsWriteString(kBurnSettingsSection, kBurnApplicationValue, configured);
    }
    LCDAudioBurnSettings settings;
    // The record asks for the desktop burner. The last check shows that the choice holds only when
    // an application is found; otherwise the own writer stays checked.
    settings.internal_burner = 0;
    RunDialog(settings, [&](Dlg& d) {
      auto* desktop = Find<QAbstractButton>(d, Dlg::kIdDesktopBurner);
      EXPECT_EQ(desktop->text(), c.text);
      EXPECT_EQ(desktop->isEnabled(), !c.text.endsWith("(none installed)"));
      EXPECT_EQ(desktop->isChecked(), desktop->isEnabled());
    });
  }
}

// The help button and F1 each call the viewer once with topic 901, and neither closes the dialog.
TEST(BurnDialog, HelpOpensTopic901) {
  BurnDialogWorld world(kTwoDrives, true);
  std::vector<int> topics;
  SetHelpViewer([&](QWidget*, int topic) { topics.push_back(topic); });
  LCDAudioBurnSettings settings;
  RunDialog(settings, [](Dlg& d) {
    QTest::mouseClick(Find<QAbstractButton>(d, kCmHelp), Qt::LeftButton);
    // F1 goes to the dialog's window, as the window system would deliver it, not to a particular
    // control.
    QTest::keyClick(d.windowHandle(), Qt::Key_F1);
    EXPECT_TRUE(d.IsOpen());
  });
  // Clears the viewer so later tests do not call a lambda that holds a reference to this test's
  // local vector.
  SetHelpViewer({});
  EXPECT_EQ(topics, (std::vector<int>{kHelpBurnDialog, kHelpBurnDialog}));
  EXPECT_EQ(kHelpBurnDialog, 901);
}

TEST(BurnDialog, KeyboardReachesEveryControlInTemplateOrder) {
  BurnDialogWorld world(kTwoDrives, true);
  LCDAudioBurnSettings settings;
  settings.internal_burner = 0;  // every control enabled except the greyed ones
  RunDialog(settings, [](Dlg& d) {
    // Tab order from the first radio, with the drive settings enabled.
    QTest::mouseClick(Find<QAbstractButton>(d, Dlg::kIdInternal), Qt::LeftButton);
    std::vector<QString> order;
    QWidget* w = d.Control(Dlg::kIdInternal);
    // Walks the focus chain from the first radio and skips widgets that cannot take focus or have
    // no object name, collecting nine named controls. Each must also carry an accessible name.
    for (int i = 0; i < 9; ++i, w = w->nextInFocusChain()) {
      while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty()) {
        w = w->nextInFocusChain();
      }
      order.push_back(w->objectName());
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_EQ(order,
              (std::vector<QString>{"110", "102", "105", "106", "103", "111", "1", "2", "9"}));
    // The labels' accelerators lead to their lists.
    EXPECT_EQ(Find<QLabel>(d, Dlg::kIdDriveLabel)->buddy(), d.Control(Dlg::kIdDrive));
    // A label's buddy is where its accelerator moves the focus, so each label's key leads to its
    // list.
    EXPECT_EQ(Find<QLabel>(d, Dlg::kIdSpeedLabel)->buddy(), d.Control(Dlg::kIdSpeed));
  });
}

}  // namespace
}  // namespace kelvane
