#include "tool/tcmu/recorder_handler.h"

#include <cstdio>
#include <utility>

namespace kelvane {

namespace {

// The ring does not carry the initiator's time-out; the kernel enforces its own. A command the
// recorder's configuration never answers waits this long (or until the handler stops), as a
// hung drive would.
constexpr uint32_t kCommandTimeoutMs = 24u * 60 * 60 * 1000;

}  // namespace

void LTcmuRecorderHandler::Execute(const LSCSICommand& command, LSCSIResult& result) {
  LSCSICommand timed = command;
  timed.timeout_ms = kCommandTimeoutMs;
  recorder_.Execute(timed, result, aborted_);
  std::string error = recorder_.LastError();
  if (error != last_error_) {
    if (!error.empty()) std::fprintf(stderr, "kelvane-recorder-tcmu: %s\n", error.c_str());
    last_error_ = std::move(error);
  }
}

void LTcmuRecorderHandler::Abort() {
  aborted_ = true;
  recorder_.Wake();
}

}  // namespace kelvane
