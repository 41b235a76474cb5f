#include "ui/qt/lapplication.h"

#include <QApplication>
#include <QSocketNotifier>

#include "core/lprogress.h"
#include "core/lthread.h"
#include "ui/qt/desktop.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lhelpwindow.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lqtprogresswindow.h"
#include "ui/qt/ltoolbar.h"

namespace kelvane {

LQtApplicationSetup::LQtApplicationSetup()
    : notices_(
          std::make_unique<QSocketNotifier>(LNoticeQueue::Descriptor(), QSocketNotifier::Read)) {
  QObject::connect(notices_.get(), &QSocketNotifier::activated, [] { LNoticeQueue::Drain(); });
  SetProgressWindowFactory([] { return std::make_unique<LQtProgressWindow>(); });
  SetHelpViewer([](QWidget* owner, int topic) { ShowHelp(owner, topic); });
  SetMessageHandler(
      [](const LMessage& message) { return MessageBox(QApplication::activeWindow(), message); });
}

LQtApplicationSetup::~LQtApplicationSetup() {
  SetMessageHandler({});
  SetHelpViewer({});
  SetProgressWindowFactory({});
}

int RunDesktopApplication(int& argc, char** argv, bool started_with_arguments) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("kelvane");
  QApplication::setWindowIcon(ProgramIcon());
  LQtApplicationSetup setup;
  MainDialog window(started_with_arguments);
  window.Open();
  return 0;
}

}  // namespace kelvane
