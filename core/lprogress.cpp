#include "core/lprogress.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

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

bool ReadableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// One descriptor that is readable while the object or the notice queue is: the runner hands
// it to the window, so a window waits on the single descriptor it is given and still wakes
// for notices. Without an epoll instance the object's own descriptor is handed over.
class ObjectOrNotices {
 public:
  explicit ObjectOrNotices(int object_fd) : object_fd_(object_fd) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return;
    for (int fd : {object_fd, LNoticeQueue::Descriptor()}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
  }
  ~ObjectOrNotices() {
    if (epoll_fd_ >= 0) close(epoll_fd_);
  }
  ObjectOrNotices(const ObjectOrNotices&) = delete;
  ObjectOrNotices& operator=(const ObjectOrNotices&) = delete;

  int Descriptor() const { return epoll_fd_ >= 0 ? epoll_fd_ : object_fd_; }

 private:
  int object_fd_;
  int epoll_fd_ = -1;
};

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
    window_->WaitForInputOrFd(LNoticeQueue::Descriptor(), left);
  }
}

int LProgressDialog::WaitForObject(int fd, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  // An object already signalled needs no wait, and no epoll instance: drive commands often
  // finish before their caller gets here.
  if (PumpMessages()) return kProcessCancelled;
  if (ReadableNow(fd)) return 0;
  const ObjectOrNotices wake(fd);
  for (;;) {
    if (PumpMessages()) return kProcessCancelled;
    const int left = MsUntil(deadline);
    if (window_->WaitForInputOrFd(wake.Descriptor(), left) && ReadableNow(fd)) return 0;
    if (left == 0 || MsUntil(deadline) == 0) {
      return PumpMessages() ? kProcessCancelled : kProcessFailed;
    }
  }
}

int StepOutcome(const LProgressDialog& process, int code) {
  if (code == kProcessSuccess) return kProcessSuccess;
  if (code == kProcessCancelled || !process.HasWindow()) return kProcessCancelled;
  return code;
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
