// The Qt progress window behind the process runner: what a step shows, waits that keep the
// window alive, every way of cancelling, messages, and worker notices on the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/lprogress.h"
#include "core/lthread.h"
#include "tests/common/test_util.h"
#include "ui/qt/lapplication.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lqtprogresswindow.h"

namespace kelvane {
namespace {

using test::LambdaProcess;
using Clock = std::chrono::steady_clock;

// The progress window open now, or null.
QDialog* OpenProgressWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "LProgressDialog" && widget->isVisible()) {
      return qobject_cast<QDialog*>(widget);
    }
  }
  return nullptr;
}

QString Text(QDialog* window, int id) {
  return window->findChild<QLabel*>(QString::number(id))->text();
}

int Bar(QDialog* window) {
  return window->findChild<QProgressBar*>("102")->value();
}

// Records the messages shown while it lives and answers OK.
class MessageLog {
 public:
  MessageLog() {
    SetMessageBoxHandler([this](QWidget* owner, const LMessage& message) {
      // The owner's name is kept, not the owner: a progress window is gone once its process
      // has ended.
      owner_names.push_back(owner ? owner->objectName() : QString());
      had_owner.push_back(owner != nullptr);
      messages.push_back(message);
      return kIdOk;
    });
  }
  ~MessageLog() { SetMessageBoxHandler({}); }
  std::vector<QString> owner_names;
  std::vector<bool> had_owner;
  std::vector<LMessage> messages;
};

TEST(QtProgressWindow, AStepShowsStatusAndProgressAndWaitsForAWorker) {
  LQtApplicationSetup setup;
  LSignalObject done;
  std::thread worker;
  LambdaProcess process(
      [&](LProgressDialog& p) {
        QDialog* window = OpenProgressWindow();
        EXPECT_NE(window, nullptr);
        if (!window) return 2;
        EXPECT_EQ(window->windowTitle(), "Writing the disc");
        EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(Bar(window), 0);
        p.SetStatus("Writing track 1", 0);
        p.SetStatus("of 3", 1);
        p.SetStatus("nowhere", 2);  // only two lines
        p.SetProgress(0.05);
        EXPECT_EQ(Text(window, 100), "Writing track 1");
        EXPECT_EQ(Text(window, 101), "of 3");
        EXPECT_EQ(Bar(window), 5);
        p.SetProgress(1.0);
        EXPECT_EQ(Bar(window), 100);

        // The worker signals the eventfd while the UI thread waits in a nested loop, in which a
        // timer of the UI thread still runs.
        bool timer_ran = false;
        QTimer::singleShot(10, [&] { timer_ran = true; });
        worker = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          done.Set();
        });
        EXPECT_EQ(p.WaitForObject(done.Descriptor(), 10000), 0);
        EXPECT_TRUE(timer_ran);
        // An fd never signalled: the time-out.
        LSignalObject never;
        EXPECT_EQ(p.WaitForObject(never.Descriptor(), 50), 2);
        EXPECT_EQ(p.Wait(20), 0);
        return 0;
      },
      "Writing the disc");
  EXPECT_TRUE(process.Run());  // the factory gives the Qt window
  worker.join();
  EXPECT_EQ(process.result, 0);
  EXPECT_EQ(OpenProgressWindow(), nullptr);
}

TEST(QtProgressWindow, EveryWayOfClosingTheWindowCancelsTheStep) {
  struct Case {
    const char* name;
    std::function<void(QDialog*)> close;
  } cases[] = {
      {"Cancel button",
       [](QDialog* w) {
         QTest::mouseClick(w->findChild<QPushButton*>(QString::number(kCmCancel)), Qt::LeftButton);
       }},
      {"close button", [](QDialog* w) { w->close(); }},
      {"Escape", [](QDialog* w) { QTest::keyClick(w, Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LQtProgressWindow window;
    LSignalObject never;
    Clock::time_point start;
    LambdaProcess process([&](LProgressDialog& p) {
      QTimer::singleShot(50, [&] {
        QDialog* open = window.Window();
        ASSERT_NE(open, nullptr);
        c.close(open);
      });
      start = Clock::now();
      const int waited = p.WaitForObject(never.Descriptor(), 20000);
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // at once, not at the time-out
      EXPECT_TRUE(p.PumpMessages());
      EXPECT_FALSE(p.HasWindow());
      p.SetStatus("after the cancel", 0);  // nothing happens without a window
      return waited;
    });
    EXPECT_FALSE(process.Run(window));
    EXPECT_EQ(process.result, kProcessCancelled);
    EXPECT_FALSE(window.Exists());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window can be made again for the next process.
    LambdaProcess next([](LProgressDialog&) { return 0; });
    EXPECT_TRUE(next.Run(window));
  }
}

TEST(QtProgressWindow, MessagesGoThroughTheFrameworkFunction) {
  LQtApplicationSetup setup;
  MessageLog log;
  LambdaProcess process([&](LProgressDialog& p) {
    p.ShowError("The disc could not be written.");
    return 2;
  });
  EXPECT_FALSE(process.Run());
  EXPECT_EQ(process.result, 2);
  // Outside a process, the engine's messages reach the same function.
  LMessage message;
  message.text = "The file a.wav is corrupt and cannot be opened.";
  message.icon = LMessageIcon::kError;
  ShowMessageBox(message);

  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0].text, "The disc could not be written.");
  EXPECT_EQ(log.messages[0].caption, "Error");
  EXPECT_EQ(log.messages[0].icon, LMessageIcon::kWarning);
  ASSERT_TRUE(log.had_owner[0]);
  EXPECT_EQ(log.owner_names[0], "LProgressDialog");
  EXPECT_EQ(log.messages[1].caption, "Kelvane");
  EXPECT_EQ(log.messages[1].icon, LMessageIcon::kError);
}

// A worker's notice, counted on the thread that runs it.
class CountingNotice : public LThreadQueuedNotify {
 public:
  std::vector<std::thread::id> threads;
  QEventLoop* loop = nullptr;

 protected:
  void EvNotify() override {
    threads.push_back(std::this_thread::get_id());
    if (threads.size() == 3 && loop) loop->quit();
  }
};

TEST(QtApplication, WorkerNoticesRunOnTheUserInterfaceThreadInTheEventLoop) {
  LQtApplicationSetup setup;
  CountingNotice notice;
  QEventLoop loop;
  notice.loop = &loop;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) notice.Post();
  });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // a stuck queue fails, not hangs
  loop.exec();
  worker.join();
  ASSERT_EQ(notice.threads.size(), 3u);
  for (const std::thread::id id : notice.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace kelvane
