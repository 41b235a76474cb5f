// The main window's command line and tray: the grammar run by EvRunArguments (the type first,
// files, lists, missing names, a silent burn and Exit), hiding and showing with and without a
// tray, the start's hiding, the tray menus, RestoreFromTray's question, and a hand-over that
// waits while a modal window is open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "tests/common/test_util.h"
#include "ui/handover.h"
#include "ui/qt/lapplication.h"
#include "ui/qt/lcdaudioburndlg.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/linstancelistener.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/ltray.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "/usr/bin/kelvane";
constexpr const char* kConfirmExit =
    "You have files which have not been recorded onto CD. Are you sure you want to exit without "
    "recording?";
constexpr const char* kMusicQueued =
    "There is music queued to burn to a music CD. Would you like to burn the CD now?\nOtherwise "
    "you may add or remove files";
constexpr const char* kFilesQueued =
    "There are files queued to burn as a data CD. Would you like to burn the CD now?\nOtherwise "
    "you may add or remove files";

class RunArgumentsTest : public ::testing::Test {
 protected:
  RunArgumentsTest() {
    SetMessageBoxHandler([this](QWidget*, const LMessage& message) {
      messages_.push_back(message);
      return answer_;
    });
  }
  ~RunArgumentsTest() override { SetMessageBoxHandler({}); }

  // A window as the program opens it, of type, with or without a tray.
  MainDialog& Make(int type, bool tray = true) {
    dialog_.reset();
    SettingsWriteInt("Settings", "CDType", type);
    dialog_ = std::make_unique<MainDialog>(true);
    dialog_->tray_available = [tray] { return tray; };
    dialog_->run_burn_dialog = [this](LCDAudioBurnDlg& dialog) {
      ++burn_dialogs_;
      QTimer::singleShot(0, &dialog, [&dialog] { dialog.Command(kCmCancel); });
      return dialog.DoModal();
    };
    return *dialog_;
  }
  void Run(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {kProgram};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    dialog_->EvRunArguments(static_cast<int>(argv.size()), argv.data());
  }
  // The list's rows, or the tree's nodes below the root depth first.
  std::vector<std::string> Entries() {
    if (dialog_->CdType() == MainDialog::kAudioCd) return dialog_->AudioCompilation().Paths();
    std::vector<std::string> entries;
    std::function<void(const LCDFile&)> walk = [&](const LCDFile& folder) {
      for (const LCDFile* child = folder.children.head; child; child = child->next) {
        entries.push_back(child->SourcePath());
        walk(*child);
      }
    };
    walk(dialog_->DataCompilation().Root());
    return entries;
  }
  std::string Wav(const std::string& name) {
    const std::string path = files_ / name;
    test::WriteFileBytes(path, test::PcmWavBytes(44100, 2, std::string(588 * 4 * 5, '\1')));
    return path;
  }
  std::string Text(const std::string& name) {
    test::WriteFileBytes(files_ / name, name);
    return files_ / name;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LMessage& message : messages_) texts.push_back(message.text);
    return texts;
  }

  test::ScopedConfig config_;
  test::TempFolder files_;
  LQtApplicationSetup setup_;
  std::vector<LMessage> messages_;
  LMessageAnswer answer_ = kIdCancel;
  int burn_dialogs_ = 0;
  std::unique_ptr<MainDialog> dialog_;
};

TEST_F(RunArgumentsTest, TheGrammarChoosesTheTypeFirstThenAddsInOrder) {
  const std::string a = Wav("a.wav");
  const std::string b = Wav("b.wav");
  const std::string c_wav = Wav("lists/c.wav");
  const std::string d = Wav("lists/d.wav");
  // A handed-over list takes its relative lines from its own folder.
  test::WriteFileBytes(files_ / "lists/tracks.lst", "c.wav\n\n" + d + "\n");
  const std::string x = Text("x.txt");
  const std::string missing = files_ / "missing.txt";
  const struct Case {
    const char* what;
    int type;
    std::vector<std::string> args;
    int type_after;
    std::vector<std::string> entries;
    std::vector<std::string> messages;
  } cases[] = {
      {"-TYPE Data switches", MainDialog::kAudioCd, {"-TYPE", "Data"}, MainDialog::kDataCd, {}, {}},
      {"-type as the last argument", MainDialog::kAudioCd, {"-type"}, MainDialog::kAudioCd, {}, {}},
      {"-type of no known kind",
       MainDialog::kDataCd,
       {"-type", "cdrom"},
       MainDialog::kDataCd,
       {},
       {}},
      {"-type after the files still comes first",
       MainDialog::kDataCd,
       {a, "-type", "AUDIO"},
       MainDialog::kAudioCd,
       {a},
       {}},
      {"-file, -list and bare paths in order",
       MainDialog::kAudioCd,
       {"-file", a, "-LIST", files_ / "lists/tracks.lst", b},
       MainDialog::kAudioCd,
       {a, c_wav, d, b},
       {}},
      {"-file without its value", MainDialog::kAudioCd, {"-file"}, MainDialog::kAudioCd, {}, {}},
      {"missing names are named, not added",
       MainDialog::kDataCd,
       {x, missing, "-list", files_ / "none.lst"},
       MainDialog::kDataCd,
       {x},
       {"These files or folders were not found and were not added:\n\n" + missing +
        "\n\nThe list file " + (files_ / "none.lst") + " could not be read."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    Make(c.type).InitDialog();
    Run(c.args);
    EXPECT_EQ(dialog_->CdType(), c.type_after);
    EXPECT_EQ(SettingsReadInt("Settings", "CDType", -1), c.type_after);
    EXPECT_EQ(Entries(), c.entries);
    EXPECT_EQ(Texts(), c.messages);
  }
}

// The start's own list takes its relative lines from the folder the program was started in.
TEST_F(RunArgumentsTest, TheStartsOwnListNamesFilesOfTheStartFolder) {
  const std::string a = Wav("start/a.wav");
  test::WriteFileBytes(files_ / "lists/tracks.lst", "a.wav\n");
  Make(MainDialog::kAudioCd)
      .SetStartArguments({kProgram, "-list", files_ / "lists/tracks.lst"}, files_ / "start");
  dialog_->InitDialog();
  EXPECT_EQ(Entries(), std::vector<std::string>{a});
  EXPECT_TRUE(messages_.empty());
}

// The program works in its own folder; the Add dialog opens where it was started until a
// folder has been stored.
TEST_F(RunArgumentsTest, TheAddDialogStartsInTheStartFolder) {
  const struct Case {
    const char* stored;
    std::string shown;
  } cases[] = {{"", files_ / "start"}, {"/stored", "/stored"}};
  for (const Case& c : cases) {
    SettingsWriteString("Settings", "LoadFromFolder", c.stored);
    Make(MainDialog::kAudioCd).SetStartArguments({kProgram}, files_ / "start");
    dialog_->InitDialog();
    QString shown;
    dialog_->file_dialog = [&](const QString&, const QStringList&, QString& folder) {
      shown = folder;
      return QStringList();
    };
    dialog_->Command(kCmAddFiles);
    EXPECT_EQ(shown.toStdString(), c.shown);
  }
}

// "x.wav -burn -exit": a silent burn, then Exit, which asks only when the burn failed.
TEST_F(RunArgumentsTest, BurnsSilentlyThenExits) {
  const struct Case {
    const char* disc;
    bool saved;
    bool asked;
  } cases[] = {{"blank-cdr", true, false}, {"complete-cdr", false, true}};
  const std::string x = Wav("x.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    messages_.clear();
    test::VirtualDrives drives("[drive]\nname = Test Writer\ndisc = " + std::string(c.disc) +
                               "\ndisc_name = burn\n");
    Make(MainDialog::kAudioCd).InitDialog();
    Run({x, "-burn", "-exit"});
    EXPECT_EQ(burn_dialogs_, 0);
    EXPECT_EQ(fs::exists(drives.output() + "/burn.bin"), c.saved);
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kConfirmExit), c.asked ? 1 : 0);
    // Exit closes the window with its command; a question answered Cancel keeps it.
    EXPECT_EQ(dialog_->Result(), c.asked ? 0 : kCmExit);
    dialog_.reset();
  }
}

// Every way to the tray hides the window, or minimises it where there is no tray; "-show"
// brings it back.
TEST_F(RunArgumentsTest, HidesToTheTrayOrMinimisesWithoutOne) {
  const struct Case {
    const char* what;
    bool tray;
    std::vector<std::string> args;  // empty: the Close to Tray command
    bool visible;
    bool minimized;
  } cases[] = {
      {"-hide with a tray", true, {"-hide"}, false, false},
      {"-hide without a tray", false, {"-hide"}, true, true},
      {"Close to Tray with a tray", true, {}, false, false},
      {"Close to Tray without a tray", false, {}, true, true},
      {"-hide then -show", true, {"-hide", "-show"}, true, false},
      {"-show then -hide, no tray", false, {"-show", "-hide"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(MainDialog::kAudioCd, c.tray).InitDialog();
    dialog_->show();
    if (c.args.empty()) {
      ASSERT_TRUE(dialog_->CommandEnabled(kCmCloseToTray));
      dialog_->Command(kCmCloseToTray);
    } else {
      Run(c.args);
    }
    EXPECT_EQ(dialog_->isVisible(), c.visible);
    EXPECT_EQ(dialog_->isMinimized(), c.minimized);
    EXPECT_TRUE(dialog_->IsInTray() == (!c.visible || c.minimized));
    Run({"-show"});
    EXPECT_TRUE(dialog_->isVisible() && !dialog_->isMinimized());
  }
}

// A start with arguments goes to the tray just after the window opens, even after "-show".
TEST_F(RunArgumentsTest, TheStartHidesTheWindowEvenAfterShow) {
  const struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  } cases[] = {{{kProgram, "-show"}, true}, {{kProgram}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    Make(MainDialog::kAudioCd).SetStartArguments(c.arguments, files_.path());
    bool hidden = false;
    // Armed once the window runs, so the start's own 10 ms come first.
    QTimer::singleShot(0, dialog_.get(), [&] {
      QTimer::singleShot(300, dialog_.get(), [&] {
        hidden = !dialog_->isVisible();
        dialog_->Command(kCmCancel);
      });
    });
    dialog_->Open();
    EXPECT_EQ(hidden, c.hidden);
  }
}

TEST_F(RunArgumentsTest, TrayMenusFollowTheCompilation) {
  const std::string x = Wav("x.wav");
  const struct Case {
    int type;
    bool entry;
    LTray::MenuId menu;
    std::vector<std::string> items;  // "" a separator
  } cases[] = {
      {MainDialog::kAudioCd, false, LTray::kEmptyMenu, {"Open Kelvane", "E&xit"}},
      {MainDialog::kAudioCd,
       true,
       LTray::kAudioMenu,
       {"Burn Music CD Now", "", "Open Kelvane", "E&xit"}},
      {MainDialog::kDataCd, false, LTray::kEmptyMenu, {"Open Kelvane", "E&xit"}},
      {MainDialog::kDataCd,
       true,
       LTray::kDataMenu,
       {"Burn Data CD Now", "", "Open Kelvane", "E&xit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    Make(c.type).InitDialog();
    if (c.entry) dialog_->CmAddFileFolder({x});
    LTray& tray = *dialog_->Tray();
    EXPECT_EQ(tray.Icon()->toolTip(), "Kelvane");
    // The menu is filled as it opens.
    tray.Menu()->clear();
    emit tray.Menu()->aboutToShow();
    std::vector<std::string> items;
    for (const QAction* action : tray.Menu()->actions()) {
      items.push_back(action->isSeparator() ? "" : action->text().toStdString());
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(tray.Menu()->defaultAction(), tray.Menu()->actions().front());
    EXPECT_EQ(tray.UpdateMenu(), c.menu);
  }
  // A click on the icon restores the window.
  dialog_->HideWindow();
  emit dialog_->Tray()->Icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(dialog_->isVisible());
  messages_.clear();
  // The items are the window's commands: Open restores, Exit asks about unburned files.
  dialog_->HideWindow();
  for (QAction* action : dialog_->Tray()->Menu()->actions()) {
    if (action->objectName() == QString::number(kCmOpenFromTray)) action->trigger();
  }
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(Texts(), std::vector<std::string>{kFilesQueued});
  answer_ = kIdOk;
  for (QAction* action : dialog_->Tray()->Menu()->actions()) {
    if (action->objectName() == QString::number(kCmExit)) action->trigger();
  }
  EXPECT_EQ(Texts().back(), kConfirmExit);
  EXPECT_EQ(dialog_->Result(), kCmExit);
}

// Only a window in the tray is restored; one with entries then offers the burn, and Yes opens
// the burn settings dialog as Burn CD does.
TEST_F(RunArgumentsTest, RestoreFromTrayOffersTheBurn) {
  const std::string x = Wav("x.wav");
  const struct Case {
    const char* what;
    int type;
    bool entry;
    bool tray;
    bool hidden;
    LMessageAnswer answer;
    std::vector<std::string> messages;
    int burn_dialogs;
  } cases[] = {
      {"music, Yes", MainDialog::kAudioCd, true, true, true, kIdYes, {kMusicQueued}, 1},
      {"data, No", MainDialog::kDataCd, true, true, true, kIdNo, {kFilesQueued}, 0},
      {"minimised without a tray",
       MainDialog::kAudioCd,
       true,
       false,
       true,
       kIdYes,
       {kMusicQueued},
       1},
      {"nothing queued", MainDialog::kAudioCd, false, true, true, kIdYes, {}, 0},
      {"not in the tray", MainDialog::kAudioCd, true, true, false, kIdYes, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    burn_dialogs_ = 0;
    Make(c.type, c.tray).InitDialog();
    if (c.entry) dialog_->CmAddFileFolder({x});
    dialog_->show();
    if (c.hidden) dialog_->HideWindow();
    answer_ = c.answer;
    Run({});  // a later start without arguments
    EXPECT_TRUE(dialog_->isVisible() && !dialog_->isMinimized());
    EXPECT_EQ(Texts(), c.messages);
    for (const LMessage& message : messages_) {
      EXPECT_EQ(message.caption, "Ready to Burn");
      EXPECT_EQ(message.buttons, LMessageButtons::kYesNo);
      EXPECT_EQ(message.icon, LMessageIcon::kQuestion);
    }
    EXPECT_EQ(burn_dialogs_, c.burn_dialogs);
  }
}

// A hand-over that arrives while a modal window is open is taken (the sender is answered and
// ends) but runs only once the modal window has closed.
TEST_F(RunArgumentsTest, AHandOverWaitsWhileAModalWindowIsOpen) {
  const test::TempFolder runtime;
  const test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path());
  const std::string x = Text("x.txt");
  LInstanceSocket instance;
  ASSERT_EQ(instance.Claim(), LInstanceSocket::Role::kFirst) << instance.Error();
  Make(MainDialog::kDataCd);
  LInstanceListener listener(instance.Listener(), *dialog_);

  std::atomic<bool> sent{false};
  bool taken = false;
  std::size_t during_modal = 99;
  std::thread sender;
  QTimer::singleShot(0, dialog_.get(), [&] {
    QDialog modal(dialog_.get());
    modal.setModal(true);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &modal, [&] {
      if (!sent) return;
      during_modal = Entries().size();
      modal.accept();
    });
    QTimer::singleShot(0, &modal, [&] {
      sender = std::thread([&] {
        LInstanceSocket later;
        std::string error;
        taken = later.Claim() == LInstanceSocket::Role::kRunning &&
                SendRunArguments(later.Connection(), {kProgram, x}, error);
        sent = true;
      });
      poll.start(20);
    });
    modal.exec();
    QTimer* after = new QTimer(dialog_.get());
    QObject::connect(after, &QTimer::timeout, dialog_.get(), [&] {
      if (!Entries().empty()) dialog_->Command(kCmCancel);
    });
    after->start(20);
    // A fault must not hang the test: the window closes in any case.
    QTimer::singleShot(30000, dialog_.get(), [&] { dialog_->Command(kCmCancel); });
  });
  dialog_->Open();
  sender.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(during_modal, 0u);
  EXPECT_EQ(Entries(), std::vector<std::string>{x});
}

}  // namespace
}  // namespace kelvane
