// The command ring of one device of the kernel's SCSI target user backstore.
//
// The kernel queues every SCSI command that reaches the device as an entry in a ring in memory
// it shares with the handler (tcmu_abi.h gives the layout): the CDB, and the command's data
// buffers as offsets into the shared data area. The handler runs each entry in order, writes the
// status, the sense data and, for a read, the data in place, and moves the ring's tail past the
// entry; after a batch it tells the kernel (uio_device.h does that part). This class knows only
// the memory, so tests can play the kernel's part with an ordinary buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/scsi_command.h"

namespace kelvane {

// Runs the commands of a ring.
class LTcmuCommandHandler {
 public:
  virtual ~LTcmuCommandHandler() = default;
  // Which way the data of the command with this CDB goes; the ring does not say it.
  virtual LDataDirection DataDirection(const uint8_t* cdb) const = 0;
  // Runs one command to its end and fills result: status and sense, and for data in, the
  // command's buffer, with result.residual_bytes the bytes it left unfilled. A result that is
  // not delivered is answered ABORTED COMMAND, LOGICAL UNIT COMMUNICATION FAILURE.
  virtual void Execute(const LSCSICommand& command, LSCSIResult& result) = 0;
};

class LTcmuRing {
 public:
  // area: the device's whole mapping (mailbox, ring, data area), bytes long.
  LTcmuRing(uint8_t* area, std::size_t bytes) : area_(area), bytes_(bytes) {}

  // Whether the mailbox describes a ring of the version this code knows, lying inside the
  // mapping; a reason when not. Every other call assumes it does.
  bool Check(std::string& error) const;
  // True when the kernel has queued entries that are not completed yet.
  bool HasPending() const;
  // Runs every queued entry, in order, through handler and completes it. False with a reason
  // when an entry is malformed (lengths or offsets outside the mapping): the entries before it
  // are completed, it and those after it are left alone, and the ring is not served any more.
  bool ServePending(LTcmuCommandHandler& handler, std::string& error);
  // Completes every queued command without running it: ABORTED COMMAND, LOGICAL UNIT
  // COMMUNICATION FAILURE. For commands that an earlier handler took and never answered: this
  // one knows nothing of what they did, and must not apply them to its own disc. Returns how
  // many were failed, or -1 with a reason when an entry is malformed.
  int FailPending(std::string& error);

 private:
  struct Entry;
  enum class Action { kRun, kFail };
  // Completes the entries from the tail to the head; counts the commands completed.
  bool Drain(Action action, LTcmuCommandHandler* handler, int& commands, std::string& error);
  bool ReadEntry(uint32_t tail, Entry& entry, std::string& error) const;
  void Complete(const Entry& entry, LTcmuCommandHandler* handler);
  uint32_t Load32(std::size_t offset) const;
  uint32_t Head() const;
  uint32_t Tail() const;
  void SetTail(uint32_t tail);

  uint8_t* area_;
  std::size_t bytes_;
  bool broken_ = false;
  std::vector<uint8_t> bounce_;  // data of a command whose buffers are not one piece
};

}  // namespace kelvane
