// LSCSI: one open CD drive, and the execution of single commands on it.
//
// A drive is opened by its zero-based index in the drive list (device/drive_list.h). Each
// command runs on the object's transport worker thread, which signals an eventfd when the
// command is done; the caller waits for that fd through the process runner's cancellable wait
// (LProgressDialog::WaitForObject), so closing the progress window ends the wait at once.
// The worker owns its own copy of the data: a command that is abandoned (time-out, cancel)
// never writes into the caller's buffer afterwards. Before the object closes, it waits for
// an outstanding command to end.
//
// Results of the execute functions: 0 success, 1 cancelled by the user, 2 failed (could not
// start, timed out, or a non-zero SCSI status). The failed command and its sense bytes are
// kept (LastCommand, LastResult, LastErrorText) so a caller can explain a failure.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lthread.h"
#include "device/scsi_command.h"
#include "device/scsi_transport.h"

namespace kelvane {

class LProgressDialog;

// Time-out of a pass-through request when the caller gives none.
inline constexpr uint32_t kDefaultRequestTimeoutMs = 200000;
// Pause between retries of a command that the drive answered BUSY.
inline constexpr int kBusyRetryMs = 500;

class LSCSI {
 public:
  LSCSI();
  ~LSCSI();  // waits for an outstanding command, then closes the drive
  LSCSI(const LSCSI&) = delete;
  LSCSI& operator=(const LSCSI&) = delete;

  // Number of drives in the drive list (at most 255).
  static uint8_t GetCDROMDriveCount();
  // Opens the drive with this zero-based index; false when there is no such drive or it
  // cannot be opened. A drive already open is closed first.
  bool OpenCDROMDrive(uint8_t drive_index);
  // Opens a device node (/dev/srN) for SG_IO; false when it cannot be opened.
  bool OpenDeviceNode(const std::string& device_path);
  // Takes a transport that is already open (tests, and the two opens above).
  bool OpenTransport(std::unique_ptr<LSCSITransport> transport);

  bool IsOpen() const { return transport_ != nullptr; }
  bool IsVirtual() const { return transport_ && transport_->IsVirtual(); }
  std::string Describe() const { return transport_ ? transport_->Describe() : ""; }
  // The tray request on the open drive; false when refused or not open.
  bool LoadOrEject(bool load);

  // Starts one command on the worker: 0 started, 2 failed at once (not open, or an earlier
  // command is still outstanding). Completion signals EventDescriptor().
  int StartCommand(const LSCSICommand& command);
  // Examines the finished command: copies data in to the caller's buffer, keeps the result;
  // 0 success, 2 failure (also when the command has not finished).
  int FinishCommand();
  // Readable when no command is outstanding (the event is signalled).
  int EventDescriptor() const { return done_.Descriptor(); }
  bool CommandOutstanding() const;
  // Plain wait (no progress window) for the outstanding command; false after ms.
  bool WaitCommandDone(int ms) const;
  // Records that the last command was given up after its time-out.
  void NoteTimeOut(uint32_t timeout_ms);
  // Records that the last command succeeded but its answer cannot be used (reason says why);
  // LastErrorText then names the command and the reason.
  void NoteUnusableAnswer(const std::string& reason);

  const LSCSICommand& LastCommand() const { return last_command_; }
  const LSCSIResult& LastResult() const { return last_result_; }
  // "READ DISC INFORMATION (51 00 ...) failed: NOT READY: medium not present (02/3A/01)".
  std::string LastErrorText() const;
  // Why the last OpenDeviceNode failed ("cannot open /dev/sr0: Permission denied ..."); empty after
  // a successful open.
  const std::string& OpenErrorText() const { return open_error_; }

 private:
  void Close();
  void WorkerLoop();

  std::unique_ptr<LSCSITransport> transport_;
  LSignalObject done_;  // manual reset; signalled while no command is outstanding
  std::thread worker_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool job_pending_ = false;
  bool outstanding_ = false;
  bool examined_ = true;
  LSCSICommand job_;
  uint8_t* caller_buffer_ = nullptr;
  std::vector<uint8_t> buffer_;  // the worker's copy of the data
  LSCSIResult job_result_;
  LSCSICommand last_command_;
  LSCSIResult last_result_;
  std::string open_error_;
};

// Starts a command: 0 started, 2 failed at once. write: data flows host to drive.
// timeout_ms is handed to the transport (pass-through requests default to 200 s).
int ProcessSCSIExecuteCommandAsync(LSCSI& scsi, const uint8_t* cdb, bool write, uint32_t data_bytes,
                                   void* buffer, uint8_t cdb_bytes,
                                   uint32_t timeout_ms = kDefaultRequestTimeoutMs);
// The status step of a finished command: 0 success, 2 failed.
int ProcessSCSIExecuteCommandAsyncWait(LSCSI& scsi);
// Start, cancellable wait of timeout_ms, examine; a BUSY answer is retried every 500 ms
// while the budget (timeout_ms) lasts. 0 / 1 / 2.
int ProcessSCSIExecuteCommand(LProgressDialog& process, LSCSI& scsi, const uint8_t* cdb, bool write,
                              uint32_t timeout_ms, uint32_t data_bytes, void* buffer,
                              uint8_t cdb_bytes);
// As ProcessSCSIExecuteCommand with a plain wait (no progress window): 0 / 2.
int ExecuteSCSICommandPlain(LSCSI& scsi, const uint8_t* cdb, bool write, uint32_t timeout_ms,
                            uint32_t data_bytes, void* buffer, uint8_t cdb_bytes);

// Which way the tray of a drive moves.
enum class LTrayMove { kEject, kLoad };

// Opens its own drive object on drive_index and closes the tray (load) or ejects it.
// Nothing is reported; a drive that cannot be opened is left alone.
void LCDEject(uint8_t drive_index, LTrayMove move);

}  // namespace kelvane
