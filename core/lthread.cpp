#include "core/lthread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <mutex>

namespace kelvane {

namespace {

bool PollReadable(const int* fds, int count, int ms) {
  pollfd p[2];
  for (int i = 0; i < count; ++i) p[i] = {fds[i], POLLIN, 0};
  int r;
  do {
    r = poll(p, static_cast<nfds_t>(count), ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

bool WaitForDescriptors(std::initializer_list<int> wake_fds, int object_fd, int timeout_ms) {
  pollfd fds[8];
  nfds_t count = 0;
  for (int fd : wake_fds) {
    if (fd >= 0 && count < 7) fds[count++] = {fd, POLLIN, 0};
  }
  const nfds_t object = count;
  if (object_fd >= 0) fds[count++] = {object_fd, POLLIN, 0};
  int r;
  do {
    r = poll(fds, count, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return object_fd >= 0 && r > 0 && (fds[object].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

LSignalObject::LSignalObject() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LSignalObject::~LSignalObject() {
  if (fd_ >= 0) close(fd_);
}

void LSignalObject::Set() {
  // The counter stays non-zero (readable) until Reset: a manual-reset event.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void LSignalObject::Reset() {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

bool LSignalObject::IsSet() const {
  return PollReadable(&fd_, 1, 0);
}

bool LSignalObject::Wait(int ms) const {
  return PollReadable(&fd_, 1, ms);
}

bool LSignalObject::WaitSignalDual(const LSignalObject& other, int ms) const {
  const int fds[2] = {fd_, other.fd_};
  return PollReadable(fds, 2, ms);
}

LThread::~LThread() {
  // The derived part is gone already; a worker still running would call into it. Owners stop
  // their threads in their own destructors; this is the last line of defence.
  if (has_thread_) StopThreadTimed(0);
}

void* LThread::ThreadFunc(void* object) {
  auto* self = static_cast<LThread*>(object);
  if (self->priority_ < 0) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -self->priority_ * 5);
  }
  self->ThreadFunction();
  self->finished_.store(true);
  return nullptr;
}

bool LThread::IsRunning() const {
  return has_thread_ && !finished_.load();
}

bool LThread::Start(int priority) {
  if (IsRunning()) return true;
  if (has_thread_) {
    pthread_join(handle_, nullptr);
    has_thread_ = false;
  }
  stop_.Reset();
  finished_.store(false);
  priority_ = priority;
  if (pthread_create(&handle_, nullptr, &LThread::ThreadFunc, this) != 0) return false;
  has_thread_ = true;
  return true;
}

void LThread::StopThreadTimed(int ms) {
  if (!has_thread_) return;
  stop_.Set();
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(handle_, nullptr, &deadline) != 0) {
    // The worker ignored the stop signal: end it at its next cancellation point (a sleep, a
    // wait, a read). One that never reaches one is left detached rather than waited for.
    pthread_cancel(handle_);
    timespec grace{};
    clock_gettime(CLOCK_REALTIME, &grace);
    grace.tv_sec += 1;
    if (pthread_timedjoin_np(handle_, nullptr, &grace) != 0) pthread_detach(handle_);
  }
  has_thread_ = false;
  finished_.store(true);
}

namespace {

struct NoticeQueueState {
  std::mutex mutex;
  std::deque<LThreadQueuedNotify*> pending;
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool signalled = false;  // fd has been written since it was last reset
};

NoticeQueueState& Queue() {
  static NoticeQueueState state;
  return state;
}

}  // namespace

LThreadQueuedNotify::LThreadQueuedNotify() = default;

LThreadQueuedNotify::~LThreadQueuedNotify() {
  NoticeQueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  std::erase(q.pending, this);
}

void LThreadQueuedNotify::Post() {
  NoticeQueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  q.pending.push_back(this);
  q.signalled = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(q.fd, &one, sizeof one);
}

int LNoticeQueue::Descriptor() {
  return Queue().fd;
}

int LNoticeQueue::Drain() {
  NoticeQueueState& q = Queue();
  int ran = 0;
  for (;;) {
    LThreadQueuedNotify* target = nullptr;
    {
      std::lock_guard lock(q.mutex);
      if (q.pending.empty()) {
        // The runner pumps between every unit of work: reset the fd only when it was set.
        if (q.signalled) {
          uint64_t value = 0;
          [[maybe_unused]] ssize_t n = read(q.fd, &value, sizeof value);
          q.signalled = false;
        }
        return ran;
      }
      target = q.pending.front();
      q.pending.pop_front();
    }
    target->EvNotify();
    ++ran;
  }
}

}  // namespace kelvane
