// What the desktop program installs while its Qt application runs: the Qt progress window as
// the runner's window, the framework's message box for the engine's messages, the help window
// as the help viewer, and a watch on
// the engine's notice queue so that worker notices run on the user-interface thread.
#pragma once

#include <memory>

class QSocketNotifier;

namespace kelvane {

class LQtApplicationSetup {
 public:
  // Needs a QApplication. Installs everything; the destructor takes it back out.
  LQtApplicationSetup();
  ~LQtApplicationSetup();
  LQtApplicationSetup(const LQtApplicationSetup&) = delete;
  LQtApplicationSetup& operator=(const LQtApplicationSetup&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notices_;
};

}  // namespace kelvane
