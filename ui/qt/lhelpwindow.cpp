/*
 * Builds the single help window and routes every help request to it. ShowHelp finds or creates the
 * window, moves it above the asking window, then calls ShowTopic. ShowTopic loads the whole HTML
 * file into the browser and scrolls to the anchor that TopicAnchor maps the topic to. The window
 * is deleted on close, and its guarded pointer then reads null, so the next request builds a new
 * window.
 */
#include "ui/qt/lhelpwindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/lprogress.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lmessagebox.h"

namespace kelvane {

namespace {

constexpr const char* kContentsAnchor = "contents";
// A first size that shows a section without scrolling sideways.
constexpr int kWidth = 640;
constexpr int kHeight = 520;

// A QPointer rather than a raw pointer: when WA_DeleteOnClose or the owner's deletion destroys the
// window, this reads null instead of dangling.
QPointer<LHelpWindow>& Window() {
  static QPointer<LHelpWindow> window;
  return window;
}

}  // namespace

std::string LHelpWindow::DefaultHelpFile() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // When /proc/self/exe cannot be read, only the bare file name is returned, which is then
  // resolved against the current folder.
  if (error) return kFileName;
  return (program.parent_path() / kFileName).string();
}

QString LHelpWindow::TopicAnchor(int topic) {
  struct Topic {
    int id;
    const char* anchor;
  };
  static constexpr Topic kTopics[] = {
      {kHelpBurnDialog, "topic901"},
      {kHelpSettingsDialog, "topic902"},
  };
  // A linear search of the table: topic 902 gives "topic902", while 0 or any id not listed falls
  // through to "contents".
  for (const Topic& entry : kTopics) {
    if (entry.id == topic) return QString::fromLatin1(entry.anchor);
  }
  return QString::fromLatin1(kContentsAnchor);
}

LHelpWindow::LHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName("LHelpWindow");
  setWindowTitle("Kelvane Help");
  setAccessibleName("Kelvane Help");
  setAttribute(Qt::WA_DeleteOnClose);

  auto* contents = new QPushButton("&Contents", this);
  contents->setAccessibleName("Contents");
  auto* close = new QPushButton("Close", this);
  close->setAccessibleName("Close");
  browser_ = new QTextBrowser(this);
  browser_->setAccessibleName("Help text");
  // Links to the web site open in the user's browser; links between sections stay here.
  browser_->setOpenExternalLinks(true);

  connect(contents, &QPushButton::clicked, this, [this] {
    anchor_ = QString::fromLatin1(kContentsAnchor);
    browser_->scrollToAnchor(anchor_);
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_);
  resize(kWidth, kHeight);
}

bool LHelpWindow::ShowTopic(const std::string& file, int topic) {
  QFile help(QString::fromStdString(file));
  if (!help.open(QIODevice::ReadOnly)) {
    LMessage message;
    message.text = "The help file " + file +
                   " could not be opened. It belongs in the folder of the Kelvane program.";
    message.caption = "Kelvane Help";
    message.icon = LMessageIcon::kError;
    MessageBox(parentWidget(), message);
    return false;
  }
  browser_->setHtml(QString::fromUtf8(help.readAll()));
  anchor_ = TopicAnchor(topic);
  // Before the window is shown the browser keeps the anchor and scrolls once it is laid out.
  browser_->scrollToAnchor(anchor_);
  return true;
}

void ShowHelp(QWidget* owner, int topic, const std::string& file) {
  QWidget* parent = owner ? owner->window() : nullptr;
  QPointer<LHelpWindow>& window = Window();
  if (window && window->parentWidget() != parent) {
    // Above the window asking now, so a modal dialog does not block it; moving it hides it.
    window->setParent(parent, Qt::Window);
  }
  // A window created for this request is deleted again when its file cannot be read, so no empty
  // window is left behind. A window that already existed stays and keeps what it showed.
  const bool created = !window;
  if (created) window = new LHelpWindow(parent);
  if (!window->ShowTopic(file, topic)) {
    if (created) delete window.data();
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

LHelpWindow* OpenHelpWindow() {
  return Window().data();
}

}  // namespace kelvane
