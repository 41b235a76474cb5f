// A progress window that is the window of a process already running: a process object run
// in it (the WAV pump of each track) shows its status and progress in the outer process's
// window, and closing that window cancels both.
#pragma once

#include <string>

#include "core/lprogress.h"

namespace kelvane {

class LNestedProgressWindow : public LProgressWindow {
 public:
  explicit LNestedProgressWindow(LProgressDialog& outer) : outer_(outer) {}

  // The caption is the outer window's; creating fails when that window is already closed.
  bool Create(const std::string& title) override;
  void Destroy() override { exists_ = false; }
  bool Exists() const override { return exists_ && outer_.HasWindow(); }
  void SetStatusText(int line, const std::string& text) override { outer_.SetStatus(text, line); }
  void SetProgressPos(int percent) override { outer_.SetProgress(percent / 100.0); }
  void ProcessPendingInput() override { outer_.PumpMessages(); }
  bool WaitForInputOrFd(int fd, int timeout_ms) override;
  LMessageAnswer ShowMessage(const LMessage& message) override {
    return outer_.ShowMessage(message);
  }

 private:
  LProgressDialog& outer_;
  bool exists_ = false;
};

}  // namespace kelvane
