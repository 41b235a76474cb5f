#include "tool/tcmu/uio_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/lfile.h"

namespace kelvane {

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

LUioDevice::~LUioDevice() {
  if (area_ != nullptr) ::munmap(area_, bytes_);
  if (fd_ >= 0) ::close(fd_);
}

bool LUioDevice::Open(const std::string& node, std::string& error, const std::string& sysfs_root) {
  const std::size_t slash = node.find_last_of('/');
  const std::string base = slash == std::string::npos ? node : node.substr(slash + 1);
  const std::string sysfs = sysfs_root + "/class/uio/" + base;
  std::string name;
  if (base.rfind("uio", 0) != 0 || !ReadWholeFile(sysfs + "/name", name, 4096)) {
    error = node + " is not a UIO device (no " + sysfs + "/name)";
    return false;
  }
  name_ = Trimmed(name);
  if (name_.rfind("tcm-user/", 0) != 0) {
    error = node + " is \"" + name_ + "\", not a device of the SCSI target user backstore";
    return false;
  }
  std::string size_text;
  if (!ReadWholeFile(sysfs + "/maps/map0/size", size_text, 64)) {
    error = "cannot read the size of " + node + "'s shared memory";
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long size = std::strtoull(size_text.c_str(), &end, 0);
  if (errno != 0 || end == size_text.c_str() || size == 0) {
    error = "the size of " + node + "'s shared memory is not a number: " + Trimmed(size_text);
    return false;
  }
  fd_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + node + ": " + std::strerror(errno);
    return false;
  }
  void* area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (area == MAP_FAILED) {
    error = "cannot map " + node + "'s shared memory: " + std::strerror(errno);
    return false;
  }
  area_ = static_cast<uint8_t*>(area);
  bytes_ = static_cast<std::size_t>(size);
  return true;
}

bool LUioDevice::Wait(int stop_fd, bool& stopped, std::string& error) {
  stopped = false;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = std::string("waiting for commands failed: ") + std::strerror(errno);
      return false;
    }
    if (fds[1].revents != 0) {
      stopped = true;
      return false;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      error = "the device went away";
      return false;
    }
    if (fds[0].revents & POLLIN) break;
  }
  uint32_t events = 0;
  if (::read(fd_, &events, sizeof events) != static_cast<ssize_t>(sizeof events) &&
      errno != EINTR && errno != EAGAIN) {
    error = std::string("reading the device failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool LUioDevice::Notify(std::string& error) {
  const uint32_t one = 1;
  if (::write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    error = std::string("telling the kernel failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kelvane
