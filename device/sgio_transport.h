// The Linux transport: SG_IO requests on a CD drive's block device node (/dev/srN), and the
// CDROMCLOSETRAY / CDROMEJECT ioctls for the tray.
#pragma once

#include <memory>
#include <string>

#include "device/scsi_transport.h"

struct sg_io_hdr;

namespace kelvane {

// The system calls the transport makes; tests give a recorder in their place.
class LSgIoSystem {
 public:
  virtual ~LSgIoSystem() = default;
  virtual int Open(const std::string& path, int flags) = 0;              // fd, or -1 with errno set
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;  // as ioctl(2)
  virtual void Close(int fd) = 0;
};

// The real system calls.
LSgIoSystem& RealSgIoSystem();

// Shortest time-out handed to the kernel: a command aborted by the kernel's error handling
// can reset the bus, which a drive in the middle of a write does not survive.
inline constexpr uint32_t kMinimumKernelTimeoutMs = 10000;

// Fills hdr for one command: interface 'S', direction, CDB, data buffer and length, the
// sense buffer (kSenseBufferBytes) and the command's time-out in ms (at least
// kMinimumKernelTimeoutMs).
void BuildSgIoRequest(const LSCSICommand& command, uint8_t* sense, sg_io_hdr& hdr);
// Turns a finished request into a result. ioctl_result and error_number are what the ioctl
// call returned and errno after it. Anything but a delivered command with a status byte
// (host or driver errors, time-outs) is a transport failure.
void ReadSgIoResult(const sg_io_hdr& hdr, int ioctl_result, int error_number, const uint8_t* sense,
                    LSCSIResult& result);

class LSgIoTransport : public LSCSITransport {
 public:
  explicit LSgIoTransport(LSgIoSystem& system = RealSgIoSystem());
  ~LSgIoTransport() override;
  LSgIoTransport(const LSgIoTransport&) = delete;
  LSgIoTransport& operator=(const LSgIoTransport&) = delete;

  // Opens the device node read-write without waiting for a medium; falls back to read-only
  // (enough for inquiries) when write access is refused. False when it cannot be opened.
  bool Open(const std::string& device_path);

  void Execute(const LSCSICommand& command, LSCSIResult& result) override;
  bool LoadOrEject(bool load) override;
  std::string Describe() const override { return path_; }

 private:
  LSgIoSystem& system_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace kelvane
