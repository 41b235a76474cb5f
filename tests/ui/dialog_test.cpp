// The dialog framework: command routing, the modeless dialog's keys, the message box, the
// toolbar table, the splash and the about box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <string>
#include <vector>

#include "tests/common/test_util.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ldialog.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lsplash.h"
#include "ui/qt/ltoolbar.h"

namespace kelvane {
namespace {

// A dialog that records every call of the framework.
template <class Base>
class Recording : public Base {
 public:
  // Adds one named line edit so the dialog has a control that can take focus; the key test finds
  // it by the name "edit" and types into it.
  Recording() {
    auto* edit = new QLineEdit(this);
    edit->setObjectName("edit");
    edit->setAccessibleName("Text");
  }
  // Each override below appends a tag to calls, so a test can compare the exact order in which the
  // framework reached them.
  void InitDialog() override { calls.push_back("init"); }
  // The answer decides whether OK closes the dialog: in RoutesCommands a false answer leaves it
  // open and no "destroy" follows.
  bool CmOk() override {
    calls.push_back("ok");
    return allow_ok;
  }
  bool CmCancel() override {
    calls.push_back("cancel");
    return allow_cancel;
  }
  void CmHelp() override { calls.push_back("help"); }
  void EnableControls() override { calls.push_back("enable"); }
  // Only the id is recorded; the notify code is dropped, so "other command" expects "command 4321"
  // whatever code was passed.
  void EvCommand(int id, int notify) override { calls.push_back("command " + std::to_string(id)); }
  void DestroyDialog() override { calls.push_back("destroy"); }

  std::vector<std::string> calls;
  // Both default to letting the dialog close; RoutesCommands sets them per case to test a refusal.
  bool allow_ok = true;
  bool allow_cancel = true;
};

class KeyRecording : public Recording<LKeyDialog> {
 public:
  // Records every key that reaches the dialog and consumes only 'X': the typing check later
  // expects the edit to end up with "ay" after X, A and Y.
  bool EvKeyDown(LKey key) override {
    keys.push_back(key);
    return key == 'X';
  }
  // Only checked for being non-empty, to show that releases reach the dialog at all.
  void EvKeyUp(LKey code) override { released.push_back(code); }
  std::vector<LKey> keys;
  std::vector<LKey> released;
};

// Runs action once the dialog's loop has started.
void Soon(std::function<void()> action) {
  // A zero-delay timer fires on the first pass of whichever event loop runs next, which here is
  // the loop started by DoModal, Open or MessageBox, so the action runs while the dialog is up.
  QTimer::singleShot(0, qApp, std::move(action));
}

// Runs action once window is shown (showing a window may run timers that are due, so a
// modeless dialog is only known to be up when it is visible).
void WhenShown(QWidget* window, std::function<void()> action) {
  // The timer is posted again on each pass until the window is visible, so the stack does not grow
  // while waiting. If the window never shows, the action never runs.
  QTimer::singleShot(0, qApp, [window, action = std::move(action)]() mutable {
    if (window->isVisible()) {
      action();
    } else {
      WhenShown(window, std::move(action));
    }
  });
}

// Keys are typed into the dialog's window, which hands them to its focused control.
QWindow* KeyTarget(QWidget* dialog) {
  return dialog->windowHandle();
}

// Each case sends one command or key to a fresh modal dialog and checks the calls made, whether it
// closed and the result: 1 after OK, 2 after Cancel, Escape or the close button.
TEST(Dialog, RoutesCommands) {
  struct Case {
    const char* name;
    std::function<void(LDialog&)> act;
    bool allow;  // what CmOk / CmCancel answer
    std::vector<std::string> calls;
    int result;  // -1: still open afterwards
  } cases[] = {
      {"OK", [](LDialog& d) { d.Command(kCmOk); }, true, {"ok", "destroy"}, 1},
      {"OK refused", [](LDialog& d) { d.Command(kCmOk); }, false, {"ok"}, -1},
      {"Cancel", [](LDialog& d) { d.Command(kCmCancel); }, true, {"cancel", "destroy"}, 2},
      {"Cancel refused", [](LDialog& d) { d.Command(kCmCancel); }, false, {"cancel"}, -1},
      {"Help", [](LDialog& d) { d.Command(kCmHelp); }, true, {"help"}, -1},
      {"F1", [](LDialog& d) { QTest::keyClick(KeyTarget(&d), Qt::Key_F1); }, true, {"help"}, -1},
      {"other command",
       [](LDialog& d) { d.Command(4321, 7); },
       true,
       {"command 4321", "enable"},
       -1},
      {"Escape",
       [](LDialog& d) { QTest::keyClick(KeyTarget(&d), Qt::Key_Escape); },
       true,
       {"cancel", "destroy"},
       2},
      {"close button", [](LDialog& d) { d.close(); }, true, {"cancel", "destroy"}, 2},
      {"close button refused", [](LDialog& d) { d.close(); }, false, {"cancel"}, -1},
  };
  // A new dialog per case keeps one case's calls and open state out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording<LDialog> dialog;
    dialog.allow_ok = dialog.allow_cancel = c.allow;
    Soon([&] {
      // Clearing first drops the "init" and "enable" that every modal run starts with, so only the
      // case's own calls are compared.
      dialog.calls.clear();
      c.act(dialog);
      EXPECT_EQ(dialog.calls, c.calls);
      EXPECT_EQ(dialog.IsOpen(), c.result < 0);
      // A case that leaves the dialog open is ended with an allowed Cancel so DoModal can return;
      // that is why such cases expect a result of 2.
      if (dialog.IsOpen()) {
        dialog.allow_cancel = true;
        dialog.Command(kCmCancel);
      }
    });
    const int result = dialog.DoModal();
    // For example, "Help" has result -1, is closed by the Cancel above and so expects 2; "OK"
    // expects its own 1.
    EXPECT_EQ(result, c.result < 0 ? 2 : c.result);
    EXPECT_FALSE(dialog.IsOpen());
  }
}

// Shows the fixed start of a modal run: InitDialog, then EnableControls, before any command
// arrives.
TEST(Dialog, ModalRunStartsWithInitAndEnable) {
  Recording<LDialog> dialog;
  Soon([&] { dialog.Command(kCmOk); });
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"init", "enable", "ok", "destroy"}));
}

// Open on a key dialog blocks until the dialog ends and disables its owner meanwhile; a nested
// Open returns false and must not close or hide the first one.
TEST(KeyDialog, ASecondOpenFailsAndLeavesTheFirstOpen) {
  QWidget owner;
  owner.show();
  KeyRecording dialog;
  // The Qt::Dialog flag keeps the dialog a window of its own while it is owned by owner, so
  // owner's enabled state can be observed.
  dialog.setParent(&owner, Qt::Dialog);
  // Starts true so that the false expected later proves the nested Open ran and failed.
  bool second = true;
  WhenShown(&dialog, [&] {
    EXPECT_FALSE(owner.isEnabled());
    second = dialog.Open();
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_TRUE(dialog.isVisible());
    dialog.Command(kCmCancel);
  });
  // Returns only after the Cancel in the callback ends the dialog, hence the result of 2 and the
  // re-enabled owner.
  EXPECT_TRUE(dialog.Open());
  EXPECT_FALSE(second);
  EXPECT_EQ(dialog.Result(), 2);
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_FALSE(dialog.isVisible());
}

// Each case presses and releases one key with modifiers and expects exactly one LKey, the key code
// OR'd with modifier flags; for example F3 with Ctrl gives kVkF1 + 2 with kLKeyCtrl set.
TEST(KeyDialog, KeyDownBuildsTheKeyAndIgnoresAutoRepeat) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    LKey expected;
  } cases[] = {
      {Qt::Key_A, Qt::AltModifier, 'A' | kLKeyAlt},
      {Qt::Key_A, Qt::AltModifier | Qt::ControlModifier, 'A' | kLKeyAlt | kLKeyCtrl},
      {Qt::Key_Delete, Qt::NoModifier, kVkDelete},
      {Qt::Key_F3, Qt::ControlModifier, (kVkF1 + 2) | kLKeyCtrl},
      {Qt::Key_F10, Qt::ShiftModifier, (kVkF1 + 9) | kLKeyShift},
      {Qt::Key_Return, Qt::NoModifier, kVkReturn},
      {Qt::Key_Escape, Qt::NoModifier, kVkEscape},
      {Qt::Key_7, Qt::NoModifier, '7'},
  };
  KeyRecording dialog;
  dialog.allow_cancel = false;  // Escape, passed on, would close the dialog
  WhenShown(&dialog, [&] {
    // Activating the window and focusing the edit makes the typed keys travel to a focused
    // control, which is the path EvKeyDown sees.
    dialog.activateWindow();
    QWidget* edit = dialog.findChild<QWidget*>("edit");
    edit->setFocus();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      dialog.keys.clear();
      // Press and release are sent separately; the single entry expected shows the release adds
      // nothing to keys.
      QTest::keyPress(KeyTarget(&dialog), c.key, c.modifiers);
      QTest::keyRelease(KeyTarget(&dialog), c.key, c.modifiers);
      EXPECT_EQ(dialog.keys, std::vector<LKey>{c.expected});
    }
    // Holding a key: one press, then auto-repeats, which never reach EvKeyDown.
    dialog.keys.clear();
    QWindow* target = KeyTarget(&dialog);
    QTest::keyPress(target, Qt::Key_F9);
    for (int i = 0; i < 3; ++i) {
      // The last constructor argument marks the event as an auto-repeat.
      QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier, QString(), true);
      QApplication::sendEvent(target, &repeat);
    }
    // F9 is kVkF1 + 8; only the first, non-repeated press is recorded.
    EXPECT_EQ(dialog.keys, std::vector<LKey>{kVkF1 + 8});
    // A consumed key goes no further; the others reach the control.
    static_cast<QLineEdit*>(edit)->clear();
    for (const Qt::Key key : {Qt::Key_X, Qt::Key_A, Qt::Key_Y}) {
      QTest::keyClick(target, key);
    }
    EXPECT_EQ(static_cast<QLineEdit*>(edit)->text(), "ay");
    EXPECT_FALSE(dialog.released.empty());
    // Cancel is allowed again only now, so that this Cancel ends the dialog and lets Open return.
    dialog.allow_cancel = true;
    dialog.Command(kCmCancel);
  });
  // Open runs the event loop in which the WhenShown callback above executes.
  dialog.Open();
}

// With a handler installed, MessageBox shows no box: the handler gets the owner and the message,
// and its answer becomes MessageBox's result.
TEST(MessageBox, AHandlerSeesEveryMessageAndAnswers) {
  std::vector<std::pair<QWidget*, std::string>> seen;
  SetMessageBoxHandler([&](QWidget* owner, const LMessage& message) {
    seen.emplace_back(owner, message.caption + ": " + message.text);
    return kIdNo;
  });
  QWidget owner;
  LMessage message;
  message.text = "Are you sure you want to remove the selected file(s)?";
  message.caption = "Confirm Remove";
  message.buttons = LMessageButtons::kYesNoCancel;
  message.icon = LMessageIcon::kQuestion;
  EXPECT_EQ(MessageBox(&owner, message), kIdNo);
  // Clearing the handler makes later MessageBox calls show the real box again, which the next test
  // relies on.
  SetMessageBoxHandler({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, &owner);
  EXPECT_EQ(seen[0].second,
            "Confirm Remove: Are you sure you want to remove the selected file(s)?");
}

// Escape yields Cancel when the box has a Cancel button and No for a Yes/No box, as the table's
// two Escape cases expect.
TEST(MessageBox, TheRealBoxShowsCaptionIconAndAnswersTheButtonPressed) {
  struct Case {
    LMessageButtons buttons;
    LMessageIcon icon;
    QMessageBox::Icon box_icon;
    QMessageBox::StandardButton press;  // NoButton: close the box with Escape
    LMessageAnswer answer;
  } cases[] = {
      {LMessageButtons::kOk, LMessageIcon::kError, QMessageBox::Critical, QMessageBox::Ok, kIdOk},
      {LMessageButtons::kYesNoCancel, LMessageIcon::kQuestion, QMessageBox::Question,
       QMessageBox::Yes, kIdYes},
      {LMessageButtons::kYesNoCancel, LMessageIcon::kQuestion, QMessageBox::Question,
       QMessageBox::NoButton, kIdCancel},
      {LMessageButtons::kYesNo, LMessageIcon::kWarning, QMessageBox::Warning, QMessageBox::NoButton,
       kIdNo},
      {LMessageButtons::kRetryCancel, LMessageIcon::kInformation, QMessageBox::Information,
       QMessageBox::Retry, kIdRetry},
  };
  for (const Case& c : cases) {
    LMessage message;
    message.text = "The text";
    message.caption = "Error";
    message.buttons = c.buttons;
    message.icon = c.icon;
    Soon([&] {
      QMessageBox* box = nullptr;
      // Searches the top-level widgets for the visible message box, because MessageBox owns it and
      // hands no pointer out.
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) {
          box = found;
        }
      }
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_EQ(box->text(), "The text");
      EXPECT_EQ(box->icon(), c.box_icon);
      if (c.press == QMessageBox::NoButton) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        QTest::mouseClick(box->button(c.press), Qt::LeftButton);
      }
    });
    // A null owner is accepted; the Soon action runs inside the box's own loop and ends it.
    EXPECT_EQ(MessageBox(nullptr, message), c.answer);
  }
}

// Checks every entry of the main toolbar table, in order and including separators, and that each
// button sends its command through the callback.
TEST(ToolBar, BuildsTheMainTableAndSendsCommands) {
  Recording<LDialog> dialog;
  QToolBar toolbar(&dialog);
  // The callback gets the entry's id; routing it to Command makes each trigger record "command
  // <id>" followed by "enable".
  LToolBar::SetToolBar(toolbar, MainToolBarEntries(), [&](int id) { dialog.Command(id); });

  struct Expected {
    int id;  // 0: a separator
    const char* label;
    const char* tip;
    bool checkable;
  } expected[] = {
      {kCmBurnCD, "Burn CD", "Burn all files to CD", false},
      {0, nullptr, nullptr, false},
      {kCmAddFiles, "Add", "Add File(s) to CD", false},
      {kCmRemoveFiles, "Remove", "Remove Selected File(s)", false},
      {0, nullptr, nullptr, false},
      {kCmAudioCD, "Audio CD", "Create a music CD", true},
      {kCmDataCD, "Data CD", "Create a data CD", true},
      {0, nullptr, nullptr, false},
      {kCmPlay, "Play", "Play Selected File", false},
      {kCmStop, "Stop", "Stop the Currently Playing File", false},
      {kCmCreateFolder, "Create Folder", "Create a folder for file(s)", false},
  };
  const QList<QAction*> actions = toolbar.actions();
  // 11 actions in total: 8 command buttons and 3 separators.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    QAction* action = actions[static_cast<qsizetype>(i)];
    if (e.id == 0) {
      EXPECT_TRUE(action->isSeparator()) << i;
      continue;
    }
    SCOPED_TRACE(e.label);
    // The id is stored as the action's object name in decimal, which is how findChild finds the
    // actions by id further down.
    EXPECT_EQ(action->objectName(), QString::number(e.id));
    EXPECT_EQ(action->text(), e.label);
    EXPECT_EQ(action->toolTip(), e.tip);
    EXPECT_EQ(action->isCheckable(), e.checkable);
    QWidget* button = toolbar.widgetForAction(action);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), e.label);
    // Each button must accept Tab focus so the toolbar can be used from the keyboard.
    EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
    dialog.calls.clear();
    action->trigger();
    EXPECT_EQ(dialog.calls,
              (std::vector<std::string>{"command " + std::to_string(e.id), "enable"}));
  }
  // The two compilation buttons behave as a radio pair.
  LToolBar::CheckButton(toolbar, kCmAudioCD);
  // Checking Data CD after Audio CD must uncheck Audio CD.
  LToolBar::CheckButton(toolbar, kCmDataCD);
  EXPECT_FALSE(toolbar.findChild<QAction*>(QString::number(kCmAudioCD))->isChecked());
  EXPECT_TRUE(toolbar.findChild<QAction*>(QString::number(kCmDataCD))->isChecked());
  // Every picture has a fallback of our own in the resource.
  for (const LToolBarEntry& entry : MainToolBarEntries()) {
    // Only entries that name a fallback are checked, against an SVG under :/icons/ in the Qt
    // resources.
    if (entry.fallback) {
      EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/%1.svg").arg(entry.fallback)))
          << entry.fallback;
    }
  }
}

TEST(Splash, ShownOnlyAtAStartWithoutArguments) {
  for (const bool with_arguments : {false, true}) {
    SCOPED_TRACE(with_arguments);
    test::ScopedConfig config;
    // The argument says whether the program was started with arguments; the splash is expected
    // only when it was not.
    MainDialog shell(with_arguments);
    WhenShown(&shell, [&] {
      EXPECT_EQ(shell.windowTitle(), "Kelvane");
      LSplashScreen* splash = shell.Splash();
      EXPECT_EQ(splash != nullptr, !with_arguments);
      if (splash) {
        EXPECT_TRUE(splash->isVisible());
        // The splash closes itself through a single timer of 7000 ms that is already running when
        // the window shows.
        EXPECT_EQ(splash->Timer()->interval(), 7000);
        EXPECT_TRUE(splash->Timer()->isActive());
        EXPECT_EQ(splash->size(), LSplashAboutBase::PreferredSize());
        // The preferred size is the picture's size plus 4 pixels wide and 88 high, so a 400×300
        // picture would give 404×388.
        EXPECT_EQ(LSplashAboutBase::PreferredSize(), SplashPicture().size() + QSize(4, 88));
        // A click dismisses the splash before its timer runs out.
        QTest::mouseClick(splash, Qt::LeftButton);
        EXPECT_FALSE(splash->isVisible());
      }
      // Escape does not close the main window; its close button does.
      QTest::keyClick(KeyTarget(&shell), Qt::Key_Escape);
      EXPECT_TRUE(shell.IsOpen());
      shell.close();
    });
    // Open blocks until the window is closed; closing it gives the same result, 2, as Cancel.
    shell.Open();
    EXPECT_EQ(shell.Result(), 2);
  }
}

TEST(AboutBox, LaysOutPictureAndButtonsAndClosesWithOk) {
  LAboutBox about(nullptr);
  Soon([&] {
    EXPECT_EQ(about.windowTitle(), "About Kelvane");
    // Control looks up a child widget by its id.
    QWidget* picture = about.Control(999);
    auto* web = qobject_cast<QPushButton*>(about.Control(kCmWebPage));
    auto* ok = qobject_cast<QPushButton*>(about.Control(kCmOk));
    ASSERT_TRUE(picture && web && ok);
    EXPECT_EQ(web->text(), "Go to &Web Page...");
    EXPECT_EQ(picture->size(), LSplashAboutBase::PreferredSize());
    // Layout rules: the buttons sit below the picture, Go to Web Page is left of OK, and OK lies
    // inside the box.
    EXPECT_GE(web->y(), picture->height());
    EXPECT_LT(web->x() + web->width(), ok->x());
    EXPECT_LE(ok->geometry().right(), about.width());
    EXPECT_LE(ok->geometry().bottom(), about.height());
    // Clicking OK ends the modal run with 1.
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(about.DoModal(), 1);
}

}  // namespace
}  // namespace kelvane
