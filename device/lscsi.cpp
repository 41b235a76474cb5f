/*
 * Runs single SCSI commands on one open drive through a transport driven by a private worker
 * thread. StartCommand copies the command and its data into the object's own buffer and wakes the
 * worker. The worker runs the transport outside the lock, stores the result and signals done_,
 * whose descriptor callers wait on. FinishCommand then moves the result into last_result_ and
 * copies data-in bytes back to the caller. The free functions wrap that start, wait and finish
 * sequence, with either the progress window's cancellable wait or a plain one, and retry commands
 * the drive answers BUSY.
 */
#include "device/lscsi.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/lprogress.h"
#include "device/drive_list.h"
#include "device/mmc_opcodes.h"
#include "device/sense.h"
#include "device/sgio_transport.h"

namespace kelvane {

namespace {

// Names of the commands the program sends, for failure texts.
const char* CommandName(uint8_t opcode) {
  // Opcodes without a case here, such as READ TOC/PMA/ATIP, appear as plain "command" in
  // LastErrorText.
  switch (opcode) {
    case kOpTestUnitReady:
      return "TEST UNIT READY";
    case kOpRequestSense:
      return "REQUEST SENSE";
    case kOpInquiry:
      return "INQUIRY";
    case kOpStartStopUnit:
      return "START STOP UNIT";
    case kOpReadCapacity:
      return "READ CAPACITY";
    case kOpRead10:
      return "READ(10)";
    case kOpWrite10:
      return "WRITE(10)";
    case kOpSynchronizeCache:
      return "SYNCHRONIZE CACHE";
    case kOpReadDiscInformation:
      return "READ DISC INFORMATION";
    case kOpReadTrackInformation:
      return "READ TRACK INFORMATION";
    case kOpModeSelect10:
      return "MODE SELECT(10)";
    case kOpModeSense10:
      return "MODE SENSE(10)";
    case kOpCloseTrackSession:
      return "CLOSE TRACK/SESSION";
    case kOpBlank:
      return "BLANK";
    case kOpSetCDSpeed:
      return "SET CD SPEED";
    default:
      return "command";
  }
}

// A CDB longer than kMaxCdbBytes is cut to that size. A null buffer forces data_bytes to 0, so the
// direction is worked out from zero bytes.
LSCSICommand MakeCommand(const uint8_t* cdb, bool write, uint32_t timeout_ms, uint32_t data_bytes,
                         void* buffer, uint8_t cdb_bytes) {
  LSCSICommand command;
  command.cdb_bytes = cdb_bytes > kMaxCdbBytes ? kMaxCdbBytes : cdb_bytes;
  std::memcpy(command.cdb.data(), cdb, command.cdb_bytes);
  command.data_bytes = buffer == nullptr ? 0 : data_bytes;
  command.direction = LSCSICommand::DirectionFromWriteFlag(write, command.data_bytes);
  command.data = static_cast<uint8_t*>(buffer);
  command.timeout_ms = timeout_ms;
  return command;
}

}  // namespace

// done_ starts signalled, so a wait on an idle object returns at once.
LSCSI::LSCSI() {
  done_.Set();
}

LSCSI::~LSCSI() {
  Close();
}

// Abort is called without the lock; cv_.wait then releases it so the worker can store its result
// and clear outstanding_. Only after that is stop_ raised, so no command is left half done.
void LSCSI::Close() {
  if (!transport_) return;
  {
    std::unique_lock lock(mutex_);
    if (outstanding_) {
      lock.unlock();
      transport_->Abort();
      lock.lock();
      cv_.wait(lock, [this] { return !outstanding_; });
    }
    stop_ = true;
  }
  cv_.notify_all();
  // The join must come before transport_.reset, because the worker dereferences transport_. After
  // the join no other thread touches the flags, so they are reset without the lock, ready for the
  // next open.
  if (worker_.joinable()) worker_.join();
  transport_.reset();
  stop_ = false;
  job_pending_ = false;
  examined_ = true;
  done_.Set();
}

// For example, 300 listed drives report as 255, because the count must fit the uint8_t drive
// index.
uint8_t LSCSI::GetCDROMDriveCount() {
  const std::size_t count = ListDrives().size();
  return static_cast<uint8_t>(count > 255 ? 255 : count);
}

bool LSCSI::OpenCDROMDrive(uint8_t drive_index) {
  const std::vector<LDriveEntry> drives = ListDrives();
  if (drive_index >= drives.size()) return false;
  const LDriveEntry& drive = drives[drive_index];
  // Virtual drives get a transport from the drive list; all others are opened by device path.
  if (drive.IsVirtual()) return OpenTransport(OpenDriveTransport(drive));
  return OpenDeviceNode(drive.device_path);
}

bool LSCSI::OpenDeviceNode(const std::string& device_path) {
  Close();
  auto transport = std::make_unique<LSgIoTransport>();
  open_error_.clear();
  if (!transport->Open(device_path)) {
    // errno is taken right after the failed Open, before strerror and the string building can
    // change it.
    const int error = errno;
    open_error_ = "cannot open " + device_path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
      // The usual cause on a desktop: the drive node belongs to a group the user is not in.
      open_error_ +=
          " (reading and writing discs needs read and write access to the drive; most systems "
          "give it to the members of the 'cdrom' group)";
    }
    return false;
  }
  return OpenTransport(std::move(transport));
}

bool LSCSI::OpenTransport(std::unique_ptr<LSCSITransport> transport) {
  Close();
  if (!transport) return false;
  transport_ = std::move(transport);
  // Each successful open starts a new worker. Close has joined the previous one, so only one
  // worker runs per object.
  worker_ = std::thread([this] { WorkerLoop(); });
  return true;
}

bool LSCSI::LoadOrEject(bool load) {
  // The tray request goes straight to the transport, not through the worker, so it is refused
  // while a command is outstanding.
  if (!transport_ || CommandOutstanding()) return false;
  return transport_->LoadOrEject(load);
}

bool LSCSI::CommandOutstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

// The command is copied out under the lock and executed without it, so CommandOutstanding, Close
// and LastErrorText stay responsive. The result goes to job_result_ and reaches last_result_ only
// in FinishCommand.
void LSCSI::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || job_pending_; });
    if (stop_) return;
    job_pending_ = false;
    LSCSICommand command = job_;
    LSCSIResult result;
    lock.unlock();
    transport_->Execute(command, result);
    lock.lock();
    job_result_ = result;
    outstanding_ = false;
    done_.Set();
    cv_.notify_all();
  }
}

int LSCSI::StartCommand(const LSCSICommand& command) {
  std::unique_lock lock(mutex_);
  // A refused start is recorded in last_command_ and last_result_ so LastErrorText can explain it.
  // examined_ = true keeps a later FinishCommand from replacing this error with an older job's
  // result.
  if (!transport_ || outstanding_) {
    last_command_ = command;
    last_result_ = LSCSIResult{};
    last_result_.transport_error =
        transport_ ? "an earlier command is still outstanding" : "the drive is not open";
    examined_ = true;
    return kProcessFailed;
  }
  job_ = command;
  caller_buffer_ = command.data;
  if (command.direction != LDataDirection::kNone && command.data_bytes > 0) {
    // The caller's bytes are copied for both directions; for data-in the copy only gives the
    // worker room to fill. An abandoned command therefore writes into buffer_, never into the
    // caller's memory.
    buffer_.assign(command.data, command.data + command.data_bytes);
    job_.data = buffer_.data();
  } else {
    job_.data = nullptr;
    job_.data_bytes = 0;
  }
  last_command_ = command;
  outstanding_ = true;
  examined_ = false;
  job_pending_ = true;
  // Reset comes before the worker is woken, so a wait started after this call cannot see the
  // signal of the previous command.
  done_.Reset();
  lock.unlock();
  cv_.notify_all();
  return kProcessSuccess;
}

int LSCSI::FinishCommand() {
  std::lock_guard lock(mutex_);
  if (outstanding_) {
    last_result_ = LSCSIResult{};
    last_result_.transport_error = "the command has not finished";
    return kProcessFailed;
  }
  // examined_ makes the move and the copy-back happen once per command; repeated calls return the
  // same verdict from last_result_.
  if (!examined_) {
    examined_ = true;
    last_result_ = job_result_;
    if (job_.direction == LDataDirection::kIn && caller_buffer_ != nullptr && job_.data_bytes > 0) {
      std::memcpy(caller_buffer_, buffer_.data(), job_.data_bytes);
    }
  }
  return last_result_.Succeeded() ? 0 : 2;
}

bool LSCSI::WaitCommandDone(int ms) const {
  return done_.Wait(ms);
}

// The command stays outstanding, so StartCommand refuses new commands until the worker finishes
// it.
void LSCSI::NoteTimeOut(uint32_t timeout_ms) {
  std::lock_guard lock(mutex_);
  last_result_ = LSCSIResult{};
  last_result_.transport_error = "no answer within " + std::to_string(timeout_ms) + " ms";
}

void LSCSI::NoteUnusableAnswer(const std::string& reason) {
  std::lock_guard lock(mutex_);
  last_result_ = LSCSIResult{};
  last_result_.transport_error = reason;
}

std::string LSCSI::LastErrorText() const {
  std::lock_guard lock(mutex_);
  return std::string(CommandName(last_command_.Opcode())) + " (" + CdbToHex(last_command_) +
         ") on " + (transport_ ? transport_->Describe() : std::string("no drive")) + ": " +
         DescribeResult(last_result_);
}

int ProcessSCSIExecuteCommandAsync(LSCSI& scsi, const uint8_t* cdb, bool write, uint32_t data_bytes,
                                   void* buffer, uint8_t cdb_bytes, uint32_t timeout_ms) {
  return scsi.StartCommand(MakeCommand(cdb, write, timeout_ms, data_bytes, buffer, cdb_bytes));
}

int ProcessSCSIExecuteCommandAsyncWait(LSCSI& scsi) {
  return scsi.FinishCommand();
}

// The budget counts only the pauses. With timeout_ms 5000, BUSY answers are retried while the
// budget is 5000, 4500, and so on down to 0: at most 11 retries, 12 attempts. A failed wait is
// recorded as a time-out; a cancel is passed on unchanged.
int ProcessSCSIExecuteCommand(LProgressDialog& process, LSCSI& scsi, const uint8_t* cdb, bool write,
                              uint32_t timeout_ms, uint32_t data_bytes, void* buffer,
                              uint8_t cdb_bytes) {
  int64_t budget_ms = timeout_ms;
  for (;;) {
    int result =
        ProcessSCSIExecuteCommandAsync(scsi, cdb, write, data_bytes, buffer, cdb_bytes, timeout_ms);
    if (result != kProcessSuccess) return result;
    result = process.WaitForObject(scsi.EventDescriptor(), static_cast<int>(timeout_ms));
    if (result != kProcessSuccess) {
      if (result == kProcessFailed) scsi.NoteTimeOut(timeout_ms);
      return result;
    }
    result = ProcessSCSIExecuteCommandAsyncWait(scsi);
    if (result != kProcessFailed) return result;
    // A busy drive is asked again every 500 ms while the command's own time-out lasts.
    if (!scsi.LastResult().IsBusy() || budget_ms < 0) return kProcessFailed;
    budget_ms -= kBusyRetryMs;
    if (process.Wait(kBusyRetryMs) != kProcessSuccess) return kProcessCancelled;
  }
}

// The pause is a plain sleep, so nothing here can be cancelled.
int ExecuteSCSICommandPlain(LSCSI& scsi, const uint8_t* cdb, bool write, uint32_t timeout_ms,
                            uint32_t data_bytes, void* buffer, uint8_t cdb_bytes) {
  int64_t budget_ms = timeout_ms;
  for (;;) {
    if (ProcessSCSIExecuteCommandAsync(scsi, cdb, write, data_bytes, buffer, cdb_bytes,
                                       timeout_ms) != kProcessSuccess) {
      return kProcessFailed;
    }
    if (!scsi.WaitCommandDone(static_cast<int>(timeout_ms))) {
      scsi.NoteTimeOut(timeout_ms);
      return kProcessFailed;
    }
    if (ProcessSCSIExecuteCommandAsyncWait(scsi) == kProcessSuccess) return kProcessSuccess;
    if (!scsi.LastResult().IsBusy() || budget_ms < 0) return kProcessFailed;
    budget_ms -= kBusyRetryMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
  }
}

// The local drive object is closed by its destructor when the function returns.
void LCDEject(uint8_t drive_index, LTrayMove move) {
  LSCSI scsi;
  if (!scsi.OpenCDROMDrive(drive_index)) return;
  scsi.LoadOrEject(move == LTrayMove::kLoad);
}

}  // namespace kelvane
