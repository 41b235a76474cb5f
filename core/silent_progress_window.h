// A progress window that shows nothing and cannot be closed: it ignores input, waits only
// on the object it is given, and hands messages to the program's message handler. Used where
// work must run to its end whatever the user does (closing a disc after a cancel) and where
// nothing should be drawn (benchmarks).
#pragma once

#include "core/lprogress.h"
#include "core/lthread.h"

namespace kelvane {

class LSilentProgressWindow : public LProgressWindow {
 public:
  bool Create(const std::string&) override {
    exists_ = true;
    return true;
  }
  void Destroy() override { exists_ = false; }
  bool Exists() const override { return exists_; }
  void SetStatusText(int, const std::string&) override {}
  void SetProgressPos(int) override {}
  void ProcessPendingInput() override {}
  bool WaitForInputOrFd(int fd, int timeout_ms) override {
    return WaitForDescriptors({}, fd, timeout_ms);
  }
  LMessageAnswer ShowMessage(const LMessage& message) override { return ShowMessageBox(message); }

 private:
  bool exists_ = false;
};

}  // namespace kelvane
