// The one interface behind which a drive sits: the SG_IO transport for a real drive
// (device/sgio_transport.h) and the virtual recorder (device/virtual_transport.h).
#pragma once

#include <string>

#include "device/scsi_command.h"

namespace kelvane {

class LSCSITransport {
 public:
  virtual ~LSCSITransport() = default;

  // Runs one command to its end on the calling thread (the drive object's worker) and fills
  // result. command.data stays valid until it returns.
  virtual void Execute(const LSCSICommand& command, LSCSIResult& result) = 0;
  // Closes the tray (load) or opens it (eject); false when the drive refused.
  virtual bool LoadOrEject(bool load) = 0;
  // Asks a command blocked in Execute to end soon (called before the drive object closes);
  // a transport whose commands always end by themselves does nothing.
  virtual void Abort() {}
  // The device path or the virtual drive's name, for messages and logs.
  virtual std::string Describe() const = 0;
  // True for the virtual recorder.
  virtual bool IsVirtual() const { return false; }
};

}  // namespace kelvane
