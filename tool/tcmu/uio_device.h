// A device of the kernel's SCSI target user backstore, as its handler sees it: the UIO node
// (/dev/uioN), whose first map is the memory shared with the kernel (the mailbox, the command
// ring and the data area). Reading the node waits for the kernel to queue commands; writing it
// tells the kernel that commands were completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

class LUioDevice {
 public:
  LUioDevice() = default;
  ~LUioDevice();
  LUioDevice(const LUioDevice&) = delete;
  LUioDevice& operator=(const LUioDevice&) = delete;

  // Opens the node and maps its shared memory. The node must belong to the target user
  // backstore: its name in /sys/class/uio (under sysfs_root) starts with "tcm-user/". False
  // with a reason.
  bool Open(const std::string& node, std::string& error, const std::string& sysfs_root = "/sys");

  uint8_t* Area() const { return area_; }
  std::size_t Bytes() const { return bytes_; }
  // The device's name, "tcm-user/HBA/DEVICE/CONFIG".
  const std::string& Name() const { return name_; }

  // Waits until the kernel has queued commands (true) or stop_fd is readable (false, stopped
  // set). False with a reason, stopped clear, when the wait fails.
  bool Wait(int stop_fd, bool& stopped, std::string& error);
  // Tells the kernel to collect the completed commands.
  bool Notify(std::string& error);

 private:
  int fd_ = -1;
  uint8_t* area_ = nullptr;
  std::size_t bytes_ = 0;
  std::string name_;
};

}  // namespace kelvane
