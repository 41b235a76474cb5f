// The progress window of the desktop program: caption = the process's title, status lines 100
// and 101, a 0-100 bar (102) and Cancel (2). It is application-modal while the step runs;
// Cancel, Escape and closing the window all destroy it, which is the process's cancel.
//
// The steps run on the user-interface thread, so every wait of the runner is a nested event
// loop that keeps the windows painted and the Cancel button alive.
#pragma once

#include <QPointer>

#include "core/lprogress.h"

class QDialog;
class QEventLoop;

namespace kelvane {

class LQtProgressWindow : public LProgressWindow {
 public:
  LQtProgressWindow();
  ~LQtProgressWindow() override;

  bool Create(const std::string& title) override;
  void Destroy() override;
  bool Exists() const override { return window_ && !cancelled_; }
  void SetStatusText(int line, const std::string& text) override;
  void SetProgressPos(int percent) override;
  void ProcessPendingInput() override;
  bool WaitForInputOrFd(int fd, int timeout_ms) override;
  LMessageAnswer ShowMessage(const LMessage& message) override;

  // The window while it exists (for tests and for owning message boxes).
  QDialog* Window() const { return Exists() ? window_.data() : nullptr; }

 private:
  class Dialog;
  // The user's cancel: the window goes at once for the runner, and is deleted once the event
  // that closed it has been handled.
  void Cancel();

  QPointer<QDialog> window_;
  QEventLoop* wait_loop_ = nullptr;  // the wait running now, if any
  bool cancelled_ = false;
};

}  // namespace kelvane
