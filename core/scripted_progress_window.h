// A progress window for tests: records every caption, status line, progress value and
// message, cancels at a chosen point and answers message boxes from a script.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/lprogress.h"

namespace kelvane {

class LScriptedProgressWindow : public LProgressWindow {
 public:
  // Every event in order: "create:TITLE", "status0:TEXT", "status1:TEXT", "progress:N",
  // "message:CAPTION:TEXT", "destroy".
  std::vector<std::string> events;
  std::vector<LMessage> messages;
  // Answers for message boxes, in order; when empty, boxes answer OK / Yes.
  std::deque<LMessageAnswer> answers;
  // Closes the window (the cancel) at the given pump (1 = the first); 0 never.
  int cancel_at_pump = 0;
  // Called at every pump with the pump's number; returning true closes the window.
  std::function<bool(int pump)> cancel_when;
  bool fail_create = false;
  int pumps = 0;
  int progress = 0;
  std::string status[2];

  bool Create(const std::string& title) override;
  void Destroy() override;
  bool Exists() const override { return exists_; }
  void SetStatusText(int line, const std::string& text) override;
  void SetProgressPos(int percent) override;
  void ProcessPendingInput() override;
  bool WaitForInputOrFd(int fd, int timeout_ms) override;
  LMessageAnswer ShowMessage(const LMessage& message) override;
  // Closes the window as the user would.
  void Cancel() { exists_ = false; }
  // The events that start with prefix.
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const;

 private:
  bool exists_ = false;
};

}  // namespace kelvane
