#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/lchildprocess.h"
#include "core/lprogress.h"
#include "core/lthread.h"
#include "core/scripted_progress_window.h"
#include "core/terminal_progress_window.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using test::LambdaProcess;

TEST(ProcessRunner, StatusProgressAndCancelAtAPump) {
  LScriptedProgressWindow window;
  window.cancel_at_pump = 3;
  LambdaProcess process(
      [](LProgressDialog& p) {
        p.SetStatus("first", 0);
        p.SetStatus("second", 1);
        p.SetStatus("ignored", 2);
        p.SetProgress(0.05);
        p.SetProgress(1.0);
        for (int unit = 0; unit < 10; ++unit) {
          if (p.PumpMessages()) return kProcessCancelled;
        }
        return kProcessSuccess;
      },
      "Test process");
  EXPECT_FALSE(process.Run(window));
  EXPECT_EQ(process.result, kProcessCancelled);
  EXPECT_EQ(window.pumps, 3);
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"create:Test process", "status0:first", "status1:second",
                                      "progress:5", "progress:100", "cancel"}));
  // Without a window, status and progress change nothing and pumping reports a cancel.
  process.SetStatus("late", 0);
  EXPECT_TRUE(process.PumpMessages());
  EXPECT_EQ(window.events.size(), 6u);
}

TEST(ProcessRunner, RunRefusesAWindowThatCannotBeCreatedOrIsOpen) {
  LScriptedProgressWindow failing;
  failing.fail_create = true;
  bool ran = false;
  LambdaProcess process([&](LProgressDialog&) {
    ran = true;
    return kProcessSuccess;
  });
  EXPECT_FALSE(process.Run(failing));
  EXPECT_FALSE(ran);

  LScriptedProgressWindow window;
  LambdaProcess outer([&](LProgressDialog& self) {
    LScriptedProgressWindow second;
    return self.Run(second) ? kProcessFailed : kProcessSuccess;  // a second Run is refused
  });
  EXPECT_TRUE(outer.Run(window));
  EXPECT_EQ(window.events.back(), "destroy");

  SetProgressWindowFactory([] { return std::make_unique<LScriptedProgressWindow>(); });
  LambdaProcess via_factory([](LProgressDialog& p) { return p.HasWindow() ? 0 : 2; });
  EXPECT_TRUE(via_factory.Run());
  SetProgressWindowFactory(nullptr);
}

TEST(ProcessRunner, WaitForObjectSignalTimeoutCancel) {
  LSignalObject event;
  struct Case {
    const char* name;
    int signal_after_ms;  // -1: never
    int cancel_at_pump;   // 0: never
    int wait_ms;
    int expected;
    int min_ms, max_ms;
  } cases[] = {
      {"signalled", 30, 0, 2000, 0, 20, 1000},
      {"time-out", -1, 0, 120, 2, 110, 1000},
      {"cancel at once", -1, 2, 5000, 1, 0, 1000},
      {"already signalled", 0, 0, 0, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    event.Reset();
    LScriptedProgressWindow window;
    window.cancel_at_pump = c.cancel_at_pump;
    int got = -1;
    int took = 0;
    LambdaProcess process([&](LProgressDialog& p) {
      std::thread signaller;
      if (c.signal_after_ms == 0) event.Set();
      if (c.signal_after_ms > 0) {
        signaller = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(c.signal_after_ms));
          event.Set();
        });
      }
      const auto start = Clock::now();
      got = p.WaitForObject(event.Descriptor(), c.wait_ms);
      took = ElapsedMs(start);
      if (signaller.joinable()) signaller.join();
      return 0;
    });
    process.Run(window);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_GE(took, c.min_ms) << c.name;
    EXPECT_LE(took, c.max_ms) << c.name;
  }
}

TEST(ProcessRunner, WaitPassesTimeOrCancels) {
  LScriptedProgressWindow window;
  int waited = -1, cancelled = -1;
  LambdaProcess process([&](LProgressDialog& p) {
    waited = p.Wait(50);
    p.Wait(0);
    LScriptedProgressWindow* w = &window;
    w->cancel_at_pump = w->pumps + 1;
    cancelled = p.Wait(10000);
    return 0;
  });
  const auto start = Clock::now();
  process.Run(window);
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(cancelled, 1);
  EXPECT_LT(ElapsedMs(start), 2000);
}

TEST(ProcessRunner, ShowErrorUsesTheErrorCaption) {
  LScriptedProgressWindow window;
  window.answers = {kIdOk, kIdNo};
  LMessageAnswer answer = kIdOk;
  LambdaProcess process([&](LProgressDialog& p) {
    p.ShowError("Write to CD FAILED");
    LMessage question;
    question.text = "Continue?";
    question.buttons = LMessageButtons::kYesNo;
    answer = p.ShowMessage(question);
    return 2;
  });
  EXPECT_FALSE(process.Run(window));
  ASSERT_EQ(window.messages.size(), 2u);
  EXPECT_EQ(window.messages[0].caption, "Error");
  EXPECT_EQ(window.messages[0].icon, LMessageIcon::kWarning);
  EXPECT_EQ(window.messages[1].caption, "Kelvane");
  EXPECT_EQ(answer, kIdNo);
}

TEST(TerminalWindow, CtrlCCancelsAWait) {
  LTerminalProgressWindow window;
  int got = -1;
  LambdaProcess process([&](LProgressDialog& p) {
    std::thread interrupter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(getpid(), SIGINT);
    });
    got = p.Wait(10000);
    interrupter.join();
    return got;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(process.Run(window));
  EXPECT_EQ(got, 1);
  EXPECT_LT(ElapsedMs(start), 5000);
  // The previous SIGINT disposition is back (the test would die otherwise on a later SIGINT).
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

class Worker : public LThread {
 public:
  explicit Worker(bool obey) : obey_(obey) {}
  ~Worker() override { StopThreadTimed(1000); }
  std::atomic<int> starts{0};

 protected:
  void ThreadFunction() override {
    ++starts;
    while (!obey_ || !StopRequested()) {
      usleep(1000);  // a cancellation point
    }
  }

 private:
  bool obey_;
};

TEST(Threads, StartOnceStopAndTerminate) {
  Worker idle(true);
  idle.StopThreadTimed(5000);  // never started: returns at once
  EXPECT_FALSE(idle.IsRunning());

  Worker worker(true);
  ASSERT_TRUE(worker.Start(-1));
  ASSERT_TRUE(worker.Start());  // a second Start while running starts nothing
  EXPECT_TRUE(worker.IsRunning());
  worker.StopThreadTimed(5000);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.starts.load(), 1);

  Worker stubborn(false);
  ASSERT_TRUE(stubborn.Start());
  const auto start = Clock::now();
  stubborn.StopThreadTimed(100);
  EXPECT_GE(ElapsedMs(start), 90);
  EXPECT_FALSE(stubborn.IsRunning());
  ASSERT_TRUE(stubborn.Start());  // it can be started again
  stubborn.StopThreadTimed(50);
  EXPECT_EQ(stubborn.starts.load(), 2);
}

TEST(Threads, SignalObjectsAndDualWait) {
  LSignalObject a, b;
  EXPECT_FALSE(a.Wait(0));
  a.Set();
  EXPECT_TRUE(a.Wait(0));
  EXPECT_TRUE(a.Wait(0));  // manual reset: stays signalled
  a.Reset();
  EXPECT_FALSE(a.IsSet());
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.Set();
  });
  EXPECT_TRUE(a.WaitSignalDual(b, 5000));
  setter.join();
  a.Reset();
  b.Reset();
  EXPECT_FALSE(a.WaitSignalDual(b, 30));
}

class Counter : public LThreadQueuedNotify {
 public:
  std::vector<std::thread::id> threads;
  std::vector<int>* order = nullptr;
  int id = 0;

 protected:
  void EvNotify() override {
    threads.push_back(std::this_thread::get_id());
    if (order) order->push_back(id);
  }
};

TEST(Threads, NoticesRunOnTheDrainingThreadInOrder) {
  std::vector<int> order;
  Counter first, second;
  first.order = second.order = &order;
  first.id = 1;
  second.id = 2;
  std::thread poster([&] {
    first.Post();
    second.Post();
    first.Post();
  });
  poster.join();
  {
    Counter dropped;
    dropped.Post();  // destroyed before the drain: its notice is dropped
  }
  // The process runner's pump drains them on this thread.
  LScriptedProgressWindow window;
  LambdaProcess process([](LProgressDialog& p) {
    p.PumpMessages();
    return 0;
  });
  process.Run(window);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));
  for (auto id : first.threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(LNoticeQueue::Drain(), 0);
}

TEST(ChildProcess, SplitsByTheTemplateQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"(faad -o "C:\out dir\x.wav" "in.aac")", {"faad", "-o", "C:\\out dir\\x.wav", "in.aac"}},
      {R"(a\\\"b "c\\" d)", {"a\\\"b", "c\\", "d"}},
      {R"(  lead   trail  )", {"lead", "trail"}},
      {R"("say ""hi""" x)", {"say \"hi\"", "x"}},
      {R"(path\to\file "")", {"path\\to\\file", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(ChildProcess, EndsTimesOutCancelsAndFails) {
  test::TempFolder dir;
  struct Case {
    const char* name;
    std::string command;
    int timeout_ms;
    int cancel_at_pump;
    int expected;
    int min_ms, max_ms;
    int max_progress;
  } cases[] = {
      {"quick child", "true", 10000, 0, 0, 0, 450, 0},
      {"failing child still ended", "false", 10000, 0, 0, 0, 450, 0},
      {"time-out 1200 ms", "sleep 30", 1200, 0, 2, 1150, 3000, 5},
      {"missing program", "kelvane-no-such-program-x", 1000, 0, 2, 0, 450, 0},
      {"cancel", "sh -c \"sleep 1; touch '" + dir.path() + "/survived'\"", 10000, 2, 1, 0, 400, 0},
  };
  for (const Case& c : cases) {
    LScriptedProgressWindow window;
    window.cancel_at_pump = c.cancel_at_pump;
    int got = -1;
    LambdaProcess process([&](LProgressDialog& p) {
      got = ProcessRunCommandLineProcess(p, c.command, c.timeout_ms);
      return got;
    });
    const auto start = Clock::now();
    process.Run(window);
    const int took = ElapsedMs(start);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_GE(took, c.min_ms) << c.name;
    EXPECT_LE(took, c.max_ms) << c.name;
    EXPECT_LE(window.progress, c.max_progress) << c.name;
    if (c.expected == 2 && c.timeout_ms == 1200) {
      // Slices of 500, 500 and 200 ms: the bar creeps 3, 3 (3.97 truncated), 4.
      EXPECT_EQ(window.EventsStartingWith("progress:"),
                (std::vector<std::string>{"progress:3", "progress:3", "progress:4"}));
    }
  }
  // The cancelled child was left running and finished its work.
  for (int i = 0; i < 40 && access((dir / "survived").c_str(), F_OK) != 0; ++i) usleep(100000);
  EXPECT_EQ(access((dir / "survived").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kelvane
