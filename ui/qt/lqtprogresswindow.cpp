/*
 * Implements the engine's progress window as a Qt dialog made on demand. Create builds the dialog.
 * The runner then sets its two status labels and its bar, which are found by object name, and each
 * wait runs a nested event loop. Every user cancel goes through Cancel, which makes Exists false
 * at once, hides the dialog, defers its deletion and quits any running wait. Destroy, the
 * destructor or the next Create delete whatever dialog is left.
 */
#include "ui/qt/lqtprogresswindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "core/lthread.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lmessagebox.h"

namespace kelvane {

namespace {

constexpr int kStatusLineIds[] = {100, 101};
constexpr int kBarId = 102;
// Wide enough for a path on a status line without the window jumping in size.
constexpr int kMinimumWidth = 420;

}  // namespace

// The window itself: every way of closing it is the cancel.
class LQtProgressWindow::Dialog : public QDialog {
 public:
  Dialog(QWidget* owner, std::function<void()> cancel)
      : QDialog(owner), cancel_(std::move(cancel)) {}

 protected:
  // Escape lands here instead of hiding the dialog.
  void reject() override { cancel_(); }
  void closeEvent(QCloseEvent* event) override {
    // The event is ignored so Qt does not close the dialog; Cancel hides it and schedules its
    // deletion.
    event->ignore();
    cancel_();
  }

 private:
  std::function<void()> cancel_;
};

LQtProgressWindow::LQtProgressWindow() = default;

LQtProgressWindow::~LQtProgressWindow() {
  delete window_.data();
}

bool LQtProgressWindow::Create(const std::string& title) {
  if (Exists()) return false;
  delete window_.data();  // a cancelled window still waiting for its deletion
  cancelled_ = false;
  auto* dialog = new Dialog(QApplication::activeWindow(), [this] { Cancel(); });
  dialog->setObjectName("LProgressDialog");
  dialog->setWindowTitle(QString::fromStdString(title));
  dialog->setAccessibleName(QString::fromStdString(title));
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setMinimumWidth(kMinimumWidth);

  auto* layout = new QVBoxLayout(dialog);
  for (int line = 0; line < 2; ++line) {
    auto* status = new QLabel(dialog);
    status->setObjectName(QString::number(kStatusLineIds[line]));
    status->setAccessibleName(line == 0 ? "Status" : "Details");
    // Plain text, so a path shown on a line is never read as markup.
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);
  }
  auto* bar = new QProgressBar(dialog);
  bar->setObjectName(QString::number(kBarId));
  bar->setAccessibleName("Progress");
  bar->setRange(0, 100);
  bar->setValue(0);
  layout->addWidget(bar);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton("Cancel", dialog);
  cancel->setObjectName(QString::number(kCmCancel));
  cancel->setAccessibleName("Cancel");
  cancel->setDefault(true);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [this] { Cancel(); });
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  window_ = dialog;
  dialog->show();
  cancel->setFocus();
  return true;
}

void LQtProgressWindow::Cancel() {
  if (!window_ || cancelled_) return;
  cancelled_ = true;
  window_->hide();
  // Deletion is deferred because this may run inside the dialog's own click or close handler,
  // which must finish before the dialog goes.
  window_->deleteLater();
  if (wait_loop_) wait_loop_->quit();
}

void LQtProgressWindow::Destroy() {
  if (!window_) return;
  if (cancelled_) return;  // already on its way out
  delete window_.data();
}

void LQtProgressWindow::SetStatusText(int line, const std::string& text) {
  if (!Exists() || line < 0 || line > 1) return;
  if (auto* label = window_->findChild<QLabel*>(QString::number(kStatusLineIds[line]))) {
    label->setText(QString::fromStdString(text));
  }
}

void LQtProgressWindow::SetProgressPos(int percent) {
  if (!Exists()) return;
  if (auto* bar = window_->findChild<QProgressBar*>(QString::number(kBarId))) {
    // QProgressBar ignores a value outside 0 to 100, so such a call leaves the bar where it was.
    bar->setValue(percent);
  }
}

void LQtProgressWindow::ProcessPendingInput() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool LQtProgressWindow::WaitForInputOrFd(int fd, int timeout_ms) {
  if (fd >= 0 && WaitForDescriptors({}, fd, 0)) return true;
  // A timeout of 0 is only the check above. A window already gone ends the wait without a loop.
  if (timeout_ms == 0 || !Exists()) return false;

  QEventLoop loop;
  bool readable = false;
  QSocketNotifier* notifier = nullptr;
  if (fd >= 0) {
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &loop);
    QObject::connect(notifier, &QSocketNotifier::activated, &loop, [&] {
      readable = true;
      // Disabling the notifier keeps it from firing again before the loop returns.
      notifier->setEnabled(false);
      loop.quit();
    });
  }
  QTimer timer;
  // A negative timeout sets no timer, so only readable input or a cancel ends the loop.
  if (timeout_ms > 0) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
  }
  // The cancel ends the wait at once; the runner then sees the window gone.
  wait_loop_ = &loop;
  loop.exec();
  wait_loop_ = nullptr;
  // fd is checked again because the timer or a cancel may have ended the loop after fd also became
  // readable.
  return readable || (fd >= 0 && WaitForDescriptors({}, fd, 0));
}

LMessageAnswer LQtProgressWindow::ShowMessage(const LMessage& message) {
  return MessageBox(Window(), message);
}

}  // namespace kelvane
