// The help window: each dialog's topic opens the help file at its own section, an unknown
// topic at the contents, a missing file is reported, and the window sits above the dialog
// that asked for it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/test_util.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ldialog.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lhelpwindow.h"
#include "ui/qt/lmessagebox.h"

namespace kelvane {
namespace {

// The help file's path, taken from the KELVANE_HELP_FILE macro.
const std::string kHelpFile = KELVANE_HELP_FILE;

// The block holding anchor, invalid when the document has none.
QTextBlock AnchorBlock(const QTextDocument& document, const QString& anchor) {
  // Walks every block and each of its text fragments and returns the first block whose character
  // format names the anchor.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorNames().contains(anchor)) return block;
    }
  }
  return {};
}

// Where anchor's section starts in what window shows, in pixels from the top.
qreal SectionTop(const LHelpWindow& window, const QString& anchor) {
  const QTextBrowser* browser = window.Browser();
  const QTextBlock block = AnchorBlock(*browser->document(), anchor);
  // The block's top in document coordinates minus the scroll offset gives its place in the
  // viewport; a negative value means it has been scrolled past.
  return browser->document()->documentLayout()->blockBoundingRect(block).top() -
         browser->verticalScrollBar()->value();
}

class HelpWindowTest : public ::testing::Test {
 protected:
  // Deleting the window left open (a no-op on null) and clearing both handlers keeps one test's
  // window or hooks from reaching the next.
  void TearDown() override {
    delete OpenHelpWindow();
    SetMessageBoxHandler({});
    SetHelpViewer({});
  }
};

// Each topic must open at its anchor with its heading near the top; an unknown topic, 12345 or -1,
// falls back to the contents.
TEST_F(HelpWindowTest, EachTopicOpensItsSection) {
  struct Case {
    int topic;
    const char* anchor;
    const char* heading;
  } cases[] = {
      {kHelpContents, "contents", "Kelvane Help"},
      {kHelpBurnDialog, "topic901", "Burn CD (the burn settings dialog)"},
      {kHelpSettingsDialog, "topic902", "Settings"},
      {12345, "contents", "Kelvane Help"},
      {-1, "contents", "Kelvane Help"},
  };
  for (const Case& c : cases) {
    // The owner lives for one iteration only, and the help window goes with it, which the check
    // after the loop relies on.
    QWidget owner;
    owner.show();
    ShowHelp(&owner, c.topic, kHelpFile);
    LHelpWindow* window = OpenHelpWindow();
    ASSERT_NE(window, nullptr) << c.topic;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << c.topic;
    // The window is exposed and pending events are handled before the scroll position and layout
    // are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->Anchor(), c.anchor) << c.topic;
    EXPECT_EQ(window->parentWidget(), &owner) << c.topic;
    QTextBrowser* browser = window->Browser();
    const QTextBlock block = AnchorBlock(*browser->document(), c.anchor);
    ASSERT_TRUE(block.isValid()) << c.anchor;
    EXPECT_EQ(block.text(), c.heading) << c.topic;
    // The section's heading is at the top of what the window shows.
    const qreal top = browser->document()->documentLayout()->blockBoundingRect(block).top() -
                      browser->verticalScrollBar()->value();
    // Up to one pixel above the top is tolerated, and the heading must lie within the top quarter
    // of the viewport.
    EXPECT_GE(top, -1) << c.topic;
    EXPECT_LT(top, browser->viewport()->height() / 4) << c.topic;
  }
  EXPECT_EQ(OpenHelpWindow(), nullptr);  // it went with its owner
}

TEST_F(HelpWindowTest, TheFileHasASectionForEveryWindow) {
  QWidget owner;
  ShowHelp(&owner, kHelpContents, kHelpFile);
  ASSERT_NE(OpenHelpWindow(), nullptr);
  const QTextDocument& document = *OpenHelpWindow()->Browser()->document();
  for (const char* anchor : {"contents", "main", "topic901", "topic902", "play", "iso", "progress",
                             "about", "tray", "commandline"}) {
    EXPECT_TRUE(AnchorBlock(document, anchor).isValid()) << anchor;
  }
}

// A second request reuses the open window and moves it to the new anchor; the Contents button then
// scrolls back to the contents section.
TEST_F(HelpWindowTest, OneWindowServesEveryRequestAndContentsGoesBack) {
  QWidget owner;
  owner.show();
  ShowHelp(&owner, kHelpBurnDialog, kHelpFile);
  LHelpWindow* first = OpenHelpWindow();
  ShowHelp(&owner, kHelpSettingsDialog, kHelpFile);
  EXPECT_EQ(OpenHelpWindow(), first);
  EXPECT_EQ(first->Anchor(), "topic902");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  QCoreApplication::processEvents();
  // A positive scroll value shows the window really moved away from the top for topic902.
  EXPECT_GT(first->Browser()->verticalScrollBar()->value(), 0);
  QAbstractButton* contents = nullptr;
  for (QAbstractButton* button : first->findChildren<QAbstractButton*>()) {
    // The button is found by its accessible name because it has no object name to look up.
    if (button->accessibleName() == "Contents") contents = button;
  }
  ASSERT_NE(contents, nullptr);
  QTest::mouseClick(contents, Qt::LeftButton);
  EXPECT_EQ(first->Anchor(), "contents");
  const qreal top = SectionTop(*first, "contents");
  EXPECT_GE(top, -1);
  EXPECT_LT(top, first->Browser()->viewport()->height() / 4);
}

TEST_F(HelpWindowTest, AMissingFileIsReported) {
  std::vector<LMessage> messages;
  SetMessageBoxHandler([&](QWidget*, const LMessage& message) {
    messages.push_back(message);
    return kIdOk;
  });
  test::TempFolder folder;
  // A path inside an empty temporary folder, so the file cannot exist.
  const std::string missing = folder.Path(LHelpWindow::kFileName);
  QWidget owner;
  ShowHelp(&owner, kHelpBurnDialog, missing);
  // When the file cannot be opened, no window remains and exactly one error message names the
  // path.
  EXPECT_EQ(OpenHelpWindow(), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find(missing), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find("could not be opened"), std::string::npos);
  EXPECT_EQ(messages[0].icon, LMessageIcon::kError);
}

TEST_F(HelpWindowTest, TheProgramLooksBesideItsOwnFile) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  // The default help file is KELVANE.HLP in the directory of the running executable, found here
  // through /proc/self/exe.
  EXPECT_EQ(LHelpWindow::DefaultHelpFile(), (program.parent_path() / "KELVANE.HLP").string());
}

// A dialog asking for the burn dialog's topic, as the real ones do.
class HelpDialog : public LDialog {
 public:
  using LDialog::LDialog;
  void CmHelp() override { DisplayHelpContents(this, kHelpBurnDialog); }
};

TEST_F(HelpWindowTest, F1InAModalDialogOpensTheWindowAboveIt) {
  // Points help requests at ShowHelp with the test's help file.
  SetHelpViewer([](QWidget* owner, int topic) { ShowHelp(owner, topic, kHelpFile); });
  HelpDialog dialog;
  LHelpWindow* seen = nullptr;
  QWidget* seen_parent = nullptr;
  // The timer has the dialog as its context and runs once DoModal's loop starts; the window's
  // parent is read there, before Cancel ends the dialog.
  QTimer::singleShot(0, &dialog, [&] {
    // F1 reaches CmHelp, as RoutesCommands shows, and CmHelp asks for the burn dialog's topic.
    QTest::keyClick(&dialog, Qt::Key_F1);
    seen = OpenHelpWindow();
    if (seen) seen_parent = seen->parentWidget();
    dialog.Command(kCmCancel);
  });
  dialog.DoModal();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen_parent, &dialog);
}

}  // namespace
}  // namespace kelvane
