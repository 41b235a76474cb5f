#include "core/scripted_progress_window.h"

#include "core/lthread.h"

namespace kelvane {

bool LScriptedProgressWindow::Create(const std::string& title) {
  if (fail_create || exists_) return false;
  exists_ = true;
  progress = 0;
  status[0].clear();
  status[1].clear();
  events.push_back("create:" + title);
  return true;
}

void LScriptedProgressWindow::Destroy() {
  if (!exists_) return;
  exists_ = false;
  events.push_back("destroy");
}

void LScriptedProgressWindow::SetStatusText(int line, const std::string& text) {
  if (line < 0 || line > 1) return;
  status[line] = text;
  events.push_back("status" + std::to_string(line) + ":" + text);
}

void LScriptedProgressWindow::SetProgressPos(int percent) {
  progress = percent;
  events.push_back("progress:" + std::to_string(percent));
}

void LScriptedProgressWindow::ProcessPendingInput() {
  ++pumps;
  if ((cancel_at_pump > 0 && pumps >= cancel_at_pump) || (cancel_when && cancel_when(pumps))) {
    exists_ = false;
    events.push_back("cancel");
  }
}

bool LScriptedProgressWindow::WaitForInputOrFd(int fd, int timeout_ms) {
  // A window about to be cancelled by the script wakes at once, as a click would.
  if (cancel_at_pump > 0 && pumps + 1 >= cancel_at_pump) return false;
  return WaitForDescriptors({}, fd, timeout_ms);
}

LMessageAnswer LScriptedProgressWindow::ShowMessage(const LMessage& message) {
  messages.push_back(message);
  events.push_back("message:" + message.caption + ":" + message.text);
  if (!answers.empty()) {
    const LMessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  switch (message.buttons) {
    case LMessageButtons::kYesNo:
    case LMessageButtons::kYesNoCancel:
      return kIdYes;
    case LMessageButtons::kRetryCancel:
      return kIdRetry;
    default:
      return kIdOk;
  }
}

std::vector<std::string> LScriptedProgressWindow::EventsStartingWith(
    const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& event : events) {
    if (event.rfind(prefix, 0) == 0) out.push_back(event);
  }
  return out;
}

}  // namespace kelvane
