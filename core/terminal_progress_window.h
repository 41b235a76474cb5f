// The progress window of headless runs: two status lines and a bar on standard error, redrawn
// in place on a terminal and printed as plain lines otherwise. Ctrl+C (SIGINT) while the
// window exists is the Cancel button.
#pragma once

#include <csignal>
#include <string>

#include "core/lprogress.h"

namespace kelvane {

class LTerminalProgressWindow : public LProgressWindow {
 public:
  LTerminalProgressWindow();
  ~LTerminalProgressWindow() override;

  bool Create(const std::string& title) override;
  void Destroy() override;
  bool Exists() const override { return exists_; }
  void SetStatusText(int line, const std::string& text) override;
  void SetProgressPos(int percent) override;
  void ProcessPendingInput() override;
  bool WaitForInputOrFd(int fd, int timeout_ms) override;
  LMessageAnswer ShowMessage(const LMessage& message) override;

  // Prints a message box to standard error. Questions are asked on the terminal when standard
  // input is one; otherwise they take the cautious answer (No, Cancel).
  static LMessageAnswer PrintMessage(const LMessage& message);

 private:
  void Draw(bool force);
  void ClearDrawing();

  bool exists_ = false;
  bool interactive_ = false;  // standard error is a terminal: redraw in place
  bool drawn_ = false;
  std::string title_;
  std::string status_[2];
  int percent_ = 0;
  int printed_percent_ = -1;
  struct sigaction old_action_ {};
};

}  // namespace kelvane
