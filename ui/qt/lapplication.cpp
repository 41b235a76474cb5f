/*
 * Sets up and runs the Qt side of the desktop program. LQtApplicationSetup must be built after the
 * QApplication. It installs the Qt progress window, help viewer and message handler and watches
 * the notice queue's descriptor, and its destructor resets the three hooks. RunDesktopApplication
 * builds the application, the setup and the main window, attaches an instance listener when a
 * socket is given, and runs the window. Afterwards it drops the listener and closes the socket.
 * ShowStartMessage builds a bare application only to show one warning box.
 */
#include "ui/qt/lapplication.h"

#include <QApplication>
#include <QSocketNotifier>

#include "core/lprogress.h"
#include "core/lthread.h"
#include "ui/handover.h"
#include "ui/qt/desktop.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lhelpwindow.h"
#include "ui/qt/linstancelistener.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lqtprogresswindow.h"
#include "ui/qt/ltoolbar.h"

namespace kelvane {

LQtApplicationSetup::LQtApplicationSetup()
    : notices_(
          std::make_unique<QSocketNotifier>(LNoticeQueue::Descriptor(), QSocketNotifier::Read)) {
  // Each time the queue's descriptor becomes readable, the event loop drains the notices, which
  // puts them on the thread running the QApplication.
  QObject::connect(notices_.get(), &QSocketNotifier::activated, [] { LNoticeQueue::Drain(); });
  SetProgressWindowFactory([] { return std::make_unique<LQtProgressWindow>(); });
  SetHelpViewer([](QWidget* owner, int topic) { ShowHelp(owner, topic); });
  SetMessageHandler(
      [](const LMessage& message) { return MessageBox(QApplication::activeWindow(), message); });
}

LQtApplicationSetup::~LQtApplicationSetup() {
  // The hooks are reset to empty so that they do not outlive the QApplication the setup required.
  SetMessageHandler({});
  SetHelpViewer({});
  SetProgressWindowFactory({});
}

namespace {

// Qt sees the program path only: "-style", "-reverse" and the like on the command line are
// files or options of the program's own grammar, never Qt's.
struct LQtArguments {
  explicit LQtArguments(const std::string& program) : program_(program) {
    // QApplication keeps argc and argv, so this struct must outlive it; argv_ points into
    // program_, and argv_[1] stays null as the terminator.
    argv_[0] = program_.data();
  }
  int argc = 1;
  char** argv() { return argv_; }

 private:
  std::string program_;
  char* argv_[2] = {nullptr, nullptr};
};

}  // namespace

int RunDesktopApplication(const LDesktopStart& start) {
  // With no arguments at all, "kelvane" is used as the program path.
  LQtArguments arguments(start.arguments.empty() ? std::string("kelvane") : start.arguments[0]);
  QApplication application(arguments.argc, arguments.argv());
  QApplication::setApplicationName("kelvane");
  QApplication::setWindowIcon(ProgramIcon());
  LQtApplicationSetup setup;
  // The flag is true when at least one argument follows the program path.
  MainDialog window(start.arguments.size() > 1);
  window.SetStartArguments(start.arguments, start.start_folder);
  std::unique_ptr<LInstanceListener> listener;
  // A socket whose listener descriptor is negative gives no hand-over, but it is still closed
  // after the window.
  if (start.instance && start.instance->Listener() >= 0) {
    listener = std::make_unique<LInstanceListener>(start.instance->Listener(), window);
  }
  window.Open();
  // Later starts find no listener from here on and open a window of their own.
  listener.reset();
  if (start.instance) start.instance->Close();
  return 0;
}

void ShowStartMessage(const std::string& caption, const std::string& text) {
  LQtArguments arguments("kelvane");
  QApplication application(arguments.argc, arguments.argv());
  QApplication::setWindowIcon(ProgramIcon());
  LMessage message;
  message.caption = caption;
  message.text = text;
  message.icon = LMessageIcon::kWarning;
  MessageBox(nullptr, message);
}

}  // namespace kelvane
