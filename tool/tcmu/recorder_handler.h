// The virtual recorder as the handler of a target user backstore ring: every command of the
// ring goes to the recorder's own command handling, exactly as an in-process drive object
// sends it.
#pragma once

#include <atomic>
#include <string>

#include "device/virtual_recorder.h"
#include "tool/tcmu/tcmu_ring.h"

namespace kelvane {

class LTcmuRecorderHandler : public LTcmuCommandHandler {
 public:
  explicit LTcmuRecorderHandler(LVirtualRecorder& recorder) : recorder_(recorder) {}

  LDataDirection DataDirection(const uint8_t* cdb) const override {
    return LVirtualRecorder::DataDirectionOf(cdb);
  }
  // Runs the command in the recorder; a failure of the recorder's own (a working file that
  // cannot be written, a disc that cannot be saved) is printed on standard error.
  void Execute(const LSCSICommand& command, LSCSIResult& result) override;
  // Wakes a command blocked in the recorder (a fault that never answers, a timed write) and
  // makes it end: the handler is stopping.
  void Abort();

 private:
  LVirtualRecorder& recorder_;
  std::atomic<bool> aborted_{false};
  std::string last_error_;
};

}  // namespace kelvane
