// Where the sectors of a data disc go: an image file, or (through the device layer) a
// recordable disc in a drive. The data-disc process writes the whole volume through this
// interface, strictly in sector order, from sector 0 to the last sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/cd_format.h"
#include "core/lfile.h"
#include "core/lprogress.h"

namespace kelvane {

class LSectorOutput {
 public:
  virtual ~LSectorOutput() = default;
  // Opens the output and checks it is ready (a drive: the disc check and the free capacity).
  // Shows its own message on failure. Returns a process result code (0 = ready).
  virtual int Open(LProgressDialog& process) = 0;
  // Free capacity in sectors, or -1 when the output has no fixed capacity (an image file).
  virtual int64_t CapacitySectors() const { return -1; }
  // Prepares the writing of the volume (a drive: the write parameters). 0 or a failure code.
  virtual int BeginWrite(LProgressDialog& process) { return 0; }
  // Largest sector count one WriteSectors call accepts.
  virtual uint32_t MaxSectorsPerWrite() const = 0;
  // Writes count 2048-byte sectors from data, the first of them at first_sector. Sectors
  // arrive strictly in order. 0, or a failure code.
  virtual int WriteSectors(LProgressDialog& process, const uint8_t* data, uint32_t count,
                           uint32_t first_sector) = 0;
  // Whether one write may hold the sectors of several files. A drive gets each file's data in
  // writes of its own.
  virtual bool WritesSpanFiles() const { return false; }
  // Called when writing stops on a failure before the file data (a drive: cache flush).
  virtual void AbandonWrite(LProgressDialog& process) {}
  // Ends the volume after the last sector or after a failure during the file data (a drive:
  // flush, "Writing Lead-in/Lead-out" on status line 2, close the track and session, flush,
  // and always eject). 0, or a failure code.
  virtual int Finish(LProgressDialog& process) { return 0; }
  // Releases the output; safe to call more than once.
  virtual void Close() = 0;
};

// An ISO image file: created or truncated by Open, written sequentially.
class LImageFileOutput : public LSectorOutput {
 public:
  // One write of up to 1 MiB: large blocks keep the system-call count low.
  static constexpr uint32_t kSectorsPerWrite = 512;

  explicit LImageFileOutput(std::string path) : path_(std::move(path)) {}
  ~LImageFileOutput() override { Close(); }

  int Open(LProgressDialog& process) override;
  uint32_t MaxSectorsPerWrite() const override { return kSectorsPerWrite; }
  bool WritesSpanFiles() const override { return true; }
  int WriteSectors(LProgressDialog& process, const uint8_t* data, uint32_t count,
                   uint32_t first_sector) override;
  void Close() override { file_.Close(); }

  uint64_t SectorsWritten() const { return sectors_written_; }

 private:
  int WriteFailed(LProgressDialog& process, int error);

  std::string path_;
  LFile file_;
  uint64_t sectors_written_ = 0;
  bool write_failed_ = false;
};

}  // namespace kelvane
