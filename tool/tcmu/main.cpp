// kelvane-recorder-tcmu: the virtual recorder as a CD writer that the kernel itself sees.
//
//   kelvane-recorder-tcmu DESCRIPTION-FILE [UIO-DEVICE]
//
// Serves the command ring of one device of the kernel's SCSI target user backstore (UIO-DEVICE,
// default /dev/uio0) with a virtual recorder made from the first drive of DESCRIPTION-FILE (the
// format of KELVANE_VIRTUAL_DRIVES, docs/DEVICE.md). Linked to a SCSI host (the loopback
// target), the device is attached by the kernel as a CD writer, /dev/srN and /dev/sgN, and every
// command any program sends it is answered by the recorder; finished discs are saved in the
// description's output folder. Runs in the foreground until SIGTERM or SIGINT, then saves a disc
// that was written and not closed, and exits 0. Exit 1: the device cannot be served; 2: bad
// arguments or description.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/lfile.h"
#include "device/virtual_drive_config.h"
#include "device/virtual_recorder.h"
#include "tool/tcmu/recorder_handler.h"
#include "tool/tcmu/tcmu_ring.h"
#include "tool/tcmu/uio_device.h"

namespace kelvane {

namespace {

constexpr const char* kProgram = "kelvane-recorder-tcmu";

int Fail(int code, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  return code;
}

// An eventfd closed with its owner.
class LEventFd {
 public:
  LEventFd() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~LEventFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  LEventFd(const LEventFd&) = delete;
  LEventFd& operator=(const LEventFd&) = delete;
  int fd() const { return fd_; }
  void Signal() const {
    const uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) < 0) std::perror(kProgram);
  }

 private:
  int fd_;
};

// Serves the ring until stop is signalled; false with a reason when the device fails.
bool Serve(LUioDevice& device, LTcmuRing& ring, LTcmuCommandHandler& handler, const LEventFd& stop,
           std::string& error) {
  for (;;) {
    bool stopped = false;
    if (!device.Wait(stop.fd(), stopped, error)) return stopped;
    if (!ring.ServePending(handler, error)) return false;
    if (!device.Notify(error)) return false;
  }
}

int Run(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s DESCRIPTION-FILE [UIO-DEVICE]\n", kProgram);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    return Fail(2, std::string("usage: ") + kProgram + " DESCRIPTION-FILE [UIO-DEVICE]");
  }
  const std::string description = argv[1];
  const std::string node = argc == 3 ? argv[2] : "/dev/uio0";
  std::string text;
  if (!ReadWholeFile(description, text, 1 << 20)) return Fail(2, "cannot read " + description);
  std::vector<LVirtualDriveConfig> drives;
  std::string error;
  if (!ParseVirtualDriveDescription(text, drives, error)) {
    return Fail(2, description + ": " + error);
  }
  if (drives.empty()) return Fail(2, description + " describes no drive");
  if (drives[0].output_folder.empty()) {
    return Fail(2, description + ": the drive has no output folder (\"output = FOLDER\")");
  }

  // Signals are taken by the main thread alone, through a descriptor, so that the serving
  // thread is never interrupted inside a command.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signal_fd < 0) return Fail(1, std::string("signalfd: ") + std::strerror(errno));

  LUioDevice device;
  if (!device.Open(node, error)) return Fail(1, error);
  LTcmuRing ring(device.Area(), device.Bytes());
  if (!ring.Check(error)) return Fail(1, node + ": " + error);

  LVirtualRecorder recorder(drives[0]);
  LTcmuRecorderHandler handler(recorder);
  if (ring.HasPending()) {
    const int failed = ring.FailPending(error);
    if (failed < 0 || !device.Notify(error)) return Fail(1, node + ": " + error);
    std::fprintf(stderr, "%s: %d command(s) left by an earlier handler were answered as failed\n",
                 kProgram, failed);
  }
  std::fprintf(stderr, "%s: serving \"%s\" (%s %s) on %s (%s)\n", kProgram, drives[0].name.c_str(),
               drives[0].vendor.c_str(), drives[0].model.c_str(), node.c_str(),
               device.Name().c_str());

  LEventFd stop, done;
  bool served = true;
  std::thread worker([&] {
    served = Serve(device, ring, handler, stop, error);
    done.Signal();
  });
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {done.fd(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      std::fprintf(stderr, "%s: stopping on %s\n", kProgram,
                   strsignal(static_cast<int>(info.ssi_signo)));
    }
    handler.Abort();
    stop.Signal();
  }
  worker.join();
  ::close(signal_fd);
  if (!served) return Fail(1, node + ": " + error);
  return 0;
}

}  // namespace

}  // namespace kelvane

int main(int argc, char** argv) {
  return kelvane::Run(argc, argv);
}
