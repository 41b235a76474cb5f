#include "device/sgio_transport.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvane {

namespace {

class LRealSgIoSystem : public LSgIoSystem {
 public:
  int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  void Close(int fd) override { ::close(fd); }
};

// Host and driver status values of the Linux SCSI midlayer that the transport names.
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDriverTimeOut = 0x06;

}  // namespace

LSgIoSystem& RealSgIoSystem() {
  static LRealSgIoSystem system;
  return system;
}

void BuildSgIoRequest(const LSCSICommand& command, uint8_t* sense, sg_io_hdr& hdr) {
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.interface_id = 'S';
  switch (command.direction) {
    case LDataDirection::kIn:
      hdr.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case LDataDirection::kOut:
      hdr.dxfer_direction = SG_DXFER_TO_DEV;
      break;
    case LDataDirection::kNone:
      hdr.dxfer_direction = SG_DXFER_NONE;
      break;
  }
  hdr.cmd_len = command.cdb_bytes;
  hdr.cmdp = const_cast<unsigned char*>(command.cdb.data());
  hdr.mx_sb_len = kSenseBufferBytes;
  hdr.sbp = sense;
  if (command.direction != LDataDirection::kNone) {
    hdr.dxfer_len = command.data_bytes;
    hdr.dxferp = command.data;
  }
  // The kernel aborts a command (and may reset the drive) when this passes, so it is never
  // shorter than kMinimumKernelTimeoutMs; the caller's own wait still ends at the command's
  // time-out.
  hdr.timeout =
      command.timeout_ms < kMinimumKernelTimeoutMs ? kMinimumKernelTimeoutMs : command.timeout_ms;
}

void ReadSgIoResult(const sg_io_hdr& hdr, int ioctl_result, int error_number, const uint8_t* sense,
                    LSCSIResult& result) {
  result = LSCSIResult{};
  if (ioctl_result < 0) {
    result.transport_error = std::string("SG_IO failed: ") + std::strerror(error_number);
    return;
  }
  if (hdr.host_status != 0) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s (host status %02Xh)",
                  hdr.host_status == kHostTimeOut ? "command timed out" : "host adapter error",
                  hdr.host_status);
    result.transport_error = text;
    return;
  }
  const uint16_t driver = hdr.driver_status & 0x0F;
  if (driver != 0 && driver != kDriverSense) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s (driver status %02Xh)",
                  driver == kDriverTimeOut ? "command timed out" : "driver error",
                  hdr.driver_status);
    result.transport_error = text;
    return;
  }
  result.delivered = true;
  result.status = hdr.status;
  result.residual_bytes = hdr.resid > 0 ? static_cast<uint32_t>(hdr.resid) : 0;
  const uint8_t sense_bytes = hdr.sb_len_wr > kSenseBufferBytes ? kSenseBufferBytes : hdr.sb_len_wr;
  if (sense != nullptr && sense_bytes > 0) {
    std::memcpy(result.sense.data(), sense, sense_bytes);
    result.sense_bytes = sense_bytes;
    // A drive may report sense with a status the midlayer masked; sense means it refused.
    if (result.status == kScsiStatusGood && (hdr.driver_status & kDriverSense) != 0) {
      result.status = kScsiStatusCheckCondition;
    }
  }
}

LSgIoTransport::LSgIoTransport(LSgIoSystem& system) : system_(system) {}

LSgIoTransport::~LSgIoTransport() {
  if (fd_ >= 0) system_.Close(fd_);
}

bool LSgIoTransport::Open(const std::string& device_path) {
  if (fd_ >= 0) {
    system_.Close(fd_);
    fd_ = -1;
  }
  path_ = device_path;
  // O_NONBLOCK: the sr driver otherwise refuses to open a drive without a disc.
  fd_ = system_.Open(device_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd_ = system_.Open(device_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  return fd_ >= 0;
}

void LSgIoTransport::Execute(const LSCSICommand& command, LSCSIResult& result) {
  if (fd_ < 0) {
    result = LSCSIResult{};
    result.transport_error = "device not open";
    return;
  }
  uint8_t sense[kSenseBufferBytes] = {};
  sg_io_hdr hdr;
  BuildSgIoRequest(command, sense, hdr);
  const int rc = system_.Ioctl(fd_, SG_IO, &hdr);
  ReadSgIoResult(hdr, rc, rc < 0 ? errno : 0, sense, result);
}

bool LSgIoTransport::LoadOrEject(bool load) {
  if (fd_ < 0) return false;
  return system_.Ioctl(fd_, load ? CDROMCLOSETRAY : CDROMEJECT, nullptr) == 0;
}

}  // namespace kelvane
