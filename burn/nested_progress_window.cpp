#include "burn/nested_progress_window.h"

namespace kelvane {

bool LNestedProgressWindow::Create(const std::string& title) {
  exists_ = outer_.HasWindow();
  return exists_;
}

bool LNestedProgressWindow::WaitForInputOrFd(int fd, int timeout_ms) {
  if (fd >= 0) return outer_.WaitForObject(fd, timeout_ms < 0 ? 1 << 30 : timeout_ms) == 0;
  outer_.Wait(timeout_ms < 0 ? 1 << 30 : timeout_ms);
  return false;
}

}  // namespace kelvane
