#include "core/lprogress.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/lthread.h"
#include "core/terminal_progress_window.h"

namespace kelvane {

namespace {

LProgressWindowFactory& Factory() {
  static LProgressWindowFactory factory;
  return factory;
}

LMessageHandler& MessageHandler() {
  static LMessageHandler handler;
  return handler;
}

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void SetProgressWindowFactory(LProgressWindowFactory factory) {
  Factory() = std::move(factory);
}

std::unique_ptr<LProgressWindow> CreateProgressWindow() {
  if (Factory()) return Factory()();
  return std::make_unique<LTerminalProgressWindow>();
}

void SetMessageHandler(LMessageHandler handler) {
  MessageHandler() = std::move(handler);
}

LMessageAnswer ShowMessageBox(const LMessage& message) {
  if (MessageHandler()) return MessageHandler()(message);
  return LTerminalProgressWindow::PrintMessage(message);
}

LProgressDialog::LProgressDialog(std::string title) : title_(std::move(title)) {}

LProgressDialog::~LProgressDialog() = default;

bool LProgressDialog::Run() {
  if (window_) return false;
  std::unique_ptr<LProgressWindow> window = CreateProgressWindow();
  return window && Run(*window);
}

bool LProgressDialog::Run(LProgressWindow& window) {
  if (window_ || !window.Create(title_)) return false;
  window_ = &window;
  const bool result = RunStep();
  if (window.Exists()) window.Destroy();
  window_ = nullptr;
  return result;
}

bool LProgressDialog::PumpMessages() {
  LNoticeQueue::Drain();
  if (!window_ || !window_->Exists()) return true;
  window_->ProcessPendingInput();
  return !window_->Exists();
}

int LProgressDialog::Wait(int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (PumpMessages()) return kProcessCancelled;
    const int left = MsUntil(deadline);
    if (left == 0) return 0;
    window_->WaitForInputOrFd(-1, left);
  }
}

int LProgressDialog::WaitForObject(int fd, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (PumpMessages()) return kProcessCancelled;
    const int left = MsUntil(deadline);
    if (window_->WaitForInputOrFd(fd, left)) return 0;
    if (left == 0 || MsUntil(deadline) == 0) {
      return PumpMessages() ? kProcessCancelled : kProcessFailed;
    }
  }
}

LMessageAnswer LProgressDialog::ShowMessage(const LMessage& message) {
  if (window_ && window_->Exists()) return window_->ShowMessage(message);
  return ShowMessageBox(message);
}

void LProgressDialog::ShowError(const std::string& text) {
  LMessage message;
  message.text = text;
  message.caption = "Error";
  message.icon = LMessageIcon::kWarning;
  ShowMessage(message);
}

void LProgressDialog::SetStatus(const std::string& text, int line) {
  if (line < 0 || line > 1 || !window_ || !window_->Exists()) return;
  window_->SetStatusText(line, text);
}

void LProgressDialog::SetProgress(double fraction) {
  if (!window_ || !window_->Exists()) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  window_->SetProgressPos(static_cast<int>(fraction * 100));
}

}  // namespace kelvane
