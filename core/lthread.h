// Worker threads, events and notices queued to the user-interface thread.
//
// LThread: a worker with a stop signal; the derived class supplies ThreadFunction.
// LSignalObject: a manual-reset event on an eventfd, waitable alone, paired, or by fd.
// LThreadQueuedNotify: a worker posts; EvNotify then runs on the user-interface thread, in
// the order posted, when that thread drains the notice queue (the front end's event loop
// through the queue's fd, or the process runner's pump, whose waits wake for that fd).
#pragma once

#include <pthread.h>

#include <atomic>
#include <initializer_list>

namespace kelvane {

class LSignalObject {
 public:
  LSignalObject();  // manual reset, not signalled
  ~LSignalObject();
  LSignalObject(const LSignalObject&) = delete;
  LSignalObject& operator=(const LSignalObject&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to ms (< 0: no limit) for the event; returns whether it is signalled.
  bool Wait(int ms) const;
  // Waits until either event is signalled or ms pass; returns whether one was signalled.
  bool WaitSignalDual(const LSignalObject& other, int ms) const;
  // Readable while the event is signalled (for the runner's WaitForObject).
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

class LThread {
 public:
  LThread() = default;
  virtual ~LThread();
  LThread(const LThread&) = delete;
  LThread& operator=(const LThread&) = delete;

  // Starts the worker unless one is still running (a finished one is joined first). priority
  // below 0 lowers the worker's scheduling priority (nice).
  bool Start(int priority = 0);
  bool IsRunning() const;
  // Sets the stop signal and waits up to ms for the worker to end; a worker still running
  // then is cancelled at its next cancellation point. Always leaves the object without a
  // thread, so it can be started again.
  void StopThreadTimed(int ms);

 protected:
  // The body, run on the worker; it checks StopRequested between units of work.
  virtual void ThreadFunction() = 0;
  bool StopRequested() const { return stop_.IsSet(); }
  const LSignalObject& StopSignal() const { return stop_; }

 private:
  static void* ThreadFunc(void* object);
  LSignalObject stop_;
  pthread_t handle_{};
  bool has_thread_ = false;
  std::atomic<bool> finished_{false};
  int priority_ = 0;
};

class LThreadQueuedNotify {
 public:
  LThreadQueuedNotify();
  virtual ~LThreadQueuedNotify();  // drops the object's pending notices
  LThreadQueuedNotify(const LThreadQueuedNotify&) = delete;
  LThreadQueuedNotify& operator=(const LThreadQueuedNotify&) = delete;

  // Queues one EvNotify call; returns at once; any thread may post.
  void Post();

 protected:
  // Runs on the user-interface thread, once per post, in the order posted.
  virtual void EvNotify() = 0;

 private:
  friend class LNoticeQueue;
};

// Waits up to timeout_ms (< 0: no limit) until any descriptor of wake_fds or object_fd is
// readable; negative descriptors are ignored. True when object_fd is readable (or hung up).
bool WaitForDescriptors(std::initializer_list<int> wake_fds, int object_fd, int timeout_ms);

// The queue of posted notices of the user-interface thread.
class LNoticeQueue {
 public:
  // Readable while notices are pending (a front end watches it in its event loop).
  static int Descriptor();
  // Runs every pending EvNotify on the calling thread, in order; returns how many ran.
  static int Drain();
};

}  // namespace kelvane
