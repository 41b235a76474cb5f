// The transport of a virtual drive: hands every command to its LVirtualRecorder.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "device/scsi_transport.h"
#include "device/virtual_recorder.h"

namespace kelvane {

class LVirtualTransport : public LSCSITransport {
 public:
  explicit LVirtualTransport(std::shared_ptr<LVirtualRecorder> recorder)
      : recorder_(std::move(recorder)) {}

  void Execute(const LSCSICommand& command, LSCSIResult& result) override {
    recorder_->Execute(command, result, aborted_);
  }
  bool LoadOrEject(bool load) override { return recorder_->LoadOrEject(load); }
  void Abort() override {
    aborted_ = true;
    recorder_->Wake();
  }
  std::string Describe() const override { return "virtual:" + recorder_->Config().name; }
  bool IsVirtual() const override { return true; }

 private:
  std::shared_ptr<LVirtualRecorder> recorder_;
  std::atomic<bool> aborted_{false};
};

}  // namespace kelvane
