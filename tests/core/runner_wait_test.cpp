// The process runner's waits wake for notices from worker threads by themselves: a progress
// window that waits only on the descriptor it is given still sees them at once.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/lprogress.h"
#include "core/lthread.h"
#include "core/silent_progress_window.h"

namespace kelvane {
namespace {

using Clock = std::chrono::steady_clock;

// A window that knows nothing of the notice queue: the silent window waits on the given fd
// alone. Its messages are answered here, never shown.
class FdOnlyWindow : public LSilentProgressWindow {
 public:
  LMessageAnswer ShowMessage(const LMessage&) override { return kIdOk; }
};

// A notice that closes the window when it runs on the user-interface thread.
class CloseWindowNotice : public LThreadQueuedNotify {
 public:
  explicit CloseWindowNotice(LProgressWindow& window) : window_(window) {}
  void EvNotify() override { window_.Destroy(); }

 private:
  LProgressWindow& window_;
};

class StepProcess : public LProgressDialog {
 public:
  explicit StepProcess(std::function<int(LProgressDialog&)> step)
      : LProgressDialog("Wait"), step_(std::move(step)) {}
  bool RunStep() override {
    result = step_(*this);
    return result == kProcessSuccess;
  }
  int result = -1;

 private:
  std::function<int(LProgressDialog&)> step_;
};

// Runs step in window while a worker posts the closing notice after 50 ms; answers the
// step's result and how long the run took.
std::pair<int, double> RunWithLateNotice(const std::function<int(LProgressDialog&)>& step) {
  FdOnlyWindow window;
  CloseWindowNotice notice(window);
  StepProcess process(step);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    notice.Post();
  });
  const Clock::time_point start = Clock::now();
  process.Run(window);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  poster.join();
  return {process.result, seconds};
}

TEST(RunnerWait, WaitWakesForANoticeWithoutTheWindowsHelp) {
  const auto [result, seconds] =
      RunWithLateNotice([](LProgressDialog& p) { return p.Wait(20000); });
  EXPECT_EQ(result, kProcessCancelled);
  EXPECT_LT(seconds, 5.0);
}

TEST(RunnerWait, WaitForObjectWakesForANoticeWithoutTheWindowsHelp) {
  const int never = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(never, 0);
  const auto [result, seconds] =
      RunWithLateNotice([never](LProgressDialog& p) { return p.WaitForObject(never, 20000); });
  close(never);
  EXPECT_EQ(result, kProcessCancelled);
  EXPECT_LT(seconds, 5.0);
}

// The object still ends the wait, and a notice alone does not pass for the object.
TEST(RunnerWait, WaitForObjectAnswersTheObjectNotTheNotice) {
  const int object = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(object, 0);
  struct Counter : LThreadQueuedNotify {
    void EvNotify() override { ++count; }
    int count = 0;
  } counter;
  FdOnlyWindow window;
  StepProcess process([&](LProgressDialog& p) { return p.WaitForObject(object, 20000); });
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    counter.Post();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(object, &one, sizeof one);
  });
  process.Run(window);
  worker.join();
  close(object);
  EXPECT_EQ(process.result, kProcessSuccess);
  EXPECT_EQ(counter.count, 1);
}

TEST(RunnerWait, WaitForObjectTimesOutWhenNothingComes) {
  const int never = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(never, 0);
  FdOnlyWindow window;
  StepProcess process([never](LProgressDialog& p) { return p.WaitForObject(never, 50); });
  process.Run(window);
  close(never);
  EXPECT_EQ(process.result, kProcessFailed);
}

}  // namespace
}  // namespace kelvane
