#include "core/terminal_progress_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/lthread.h"

namespace kelvane {

namespace {

// Self-pipe written by the SIGINT handler, so that a wait wakes at once on Ctrl+C.
int g_interrupt_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  const char byte = 1;
  const int saved = errno;
  [[maybe_unused]] ssize_t n = write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

bool EnsureInterruptPipe() {
  if (g_interrupt_pipe[0] >= 0) return true;
  return pipe2(g_interrupt_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

bool DrainInterrupts() {
  bool any = false;
  char buffer[64];
  while (read(g_interrupt_pipe[0], buffer, sizeof buffer) > 0) any = true;
  return any;
}

void WriteErr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LTerminalProgressWindow::LTerminalProgressWindow() = default;

LTerminalProgressWindow::~LTerminalProgressWindow() {
  if (exists_) Destroy();
}

bool LTerminalProgressWindow::Create(const std::string& title) {
  if (exists_ || !EnsureInterruptPipe()) return false;
  DrainInterrupts();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &old_action_) != 0) return false;
  exists_ = true;
  interactive_ = isatty(STDERR_FILENO) == 1;
  title_ = title;
  status_[0].clear();
  status_[1].clear();
  percent_ = 0;
  printed_percent_ = -1;
  drawn_ = false;
  if (!interactive_) WriteErr(title + "\n");
  Draw(true);
  return true;
}

void LTerminalProgressWindow::Destroy() {
  if (!exists_) return;
  ClearDrawing();
  sigaction(SIGINT, &old_action_, nullptr);
  exists_ = false;
}

void LTerminalProgressWindow::SetStatusText(int line, const std::string& text) {
  if (line < 0 || line > 1 || status_[line] == text) return;
  status_[line] = text;
  if (!interactive_ && !text.empty()) WriteErr(text + "\n");
  Draw(false);
}

void LTerminalProgressWindow::SetProgressPos(int percent) {
  if (percent == percent_) return;
  percent_ = percent;
  // Without a terminal, progress is printed in steps of ten.
  if (!interactive_ && percent / 10 != printed_percent_ / 10) {
    printed_percent_ = percent;
    WriteErr(std::to_string(percent) + "%\n");
  }
  Draw(false);
}

void LTerminalProgressWindow::ClearDrawing() {
  if (!interactive_ || !drawn_) return;
  // Up three lines (title line, two status lines were followed by the bar) and clear below.
  WriteErr("\r\x1b[3A\x1b[J");
  drawn_ = false;
}

void LTerminalProgressWindow::Draw(bool force) {
  if (!interactive_ || !exists_) return;
  constexpr int kBarWidth = 40;
  std::string text;
  if (drawn_) text += "\r\x1b[3A";
  auto line = [&](const std::string& content) {
    text += "\x1b[2K";
    text += content.size() > 200 ? content.substr(0, 200) : content;
    text += "\n";
  };
  line(title_);
  line(status_[0]);
  line(status_[1]);
  const int filled = percent_ * kBarWidth / 100;
  text += "\x1b[2K[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
          std::to_string(percent_) + "%";
  WriteErr(text);
  drawn_ = true;
  (void)force;
}

void LTerminalProgressWindow::ProcessPendingInput() {
  if (exists_ && DrainInterrupts()) {
    WriteErr(interactive_ ? "\n" : "");
    ClearDrawing();
    WriteErr("Cancelled.\n");
    Destroy();
  }
}

bool LTerminalProgressWindow::WaitForInputOrFd(int fd, int timeout_ms) {
  return WaitForDescriptors({g_interrupt_pipe[0]}, fd, timeout_ms);
}

LMessageAnswer LTerminalProgressWindow::ShowMessage(const LMessage& message) {
  ClearDrawing();
  const LMessageAnswer answer = PrintMessage(message);
  Draw(true);
  return answer;
}

LMessageAnswer LTerminalProgressWindow::PrintMessage(const LMessage& message) {
  WriteErr(message.caption + ": " + message.text + "\n");
  const bool ask = isatty(STDIN_FILENO) == 1;
  switch (message.buttons) {
    case LMessageButtons::kOk:
      return kIdOk;
    case LMessageButtons::kYesNo:
    case LMessageButtons::kYesNoCancel:
      if (ask) {
        WriteErr("[y/n] ");
        char reply[16] = {};
        if (fgets(reply, sizeof reply, stdin) && (reply[0] == 'y' || reply[0] == 'Y')) {
          return kIdYes;
        }
      }
      return message.buttons == LMessageButtons::kYesNo ? kIdNo : kIdCancel;
    case LMessageButtons::kOkCancel:
    case LMessageButtons::kRetryCancel:
      if (ask) {
        WriteErr("[y/n] ");
        char reply[16] = {};
        if (fgets(reply, sizeof reply, stdin) && (reply[0] == 'y' || reply[0] == 'Y')) {
          return message.buttons == LMessageButtons::kOkCancel ? kIdOk : kIdRetry;
        }
      }
      return kIdCancel;
  }
  return kIdCancel;
}

}  // namespace kelvane
