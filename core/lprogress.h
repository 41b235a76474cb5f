// Process objects and the progress window.
//
// Every long operation is a process object derived from LProgressDialog. Run() opens a
// progress window (title, two status lines, a bar, Cancel) and calls the run step on the
// calling (user-interface) thread. The step keeps the window alive by pumping between units
// of work and by waiting through Wait / WaitForObject; closing the window is the cancel.
// Every pump runs the notices queued by worker threads (LNoticeQueue), and every wait wakes
// for them as well as for its object.
//
// The engine never draws: it talks to an LProgressWindow. The terminal window serves headless
// runs, the scripted window serves tests, and the Qt window serves the desktop program.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kelvane {

// Results of a process's Process function. Other non-zero values are failure codes passed up
// from a device step and count as failure.
inline constexpr int kProcessSuccess = 0;
inline constexpr int kProcessCancelled = 1;
inline constexpr int kProcessFailed = 2;

// Message box kinds and answers (the answers keep the classic dialog ids).
enum class LMessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class LMessageIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum LMessageAnswer : int { kIdOk = 1, kIdCancel = 2, kIdRetry = 4, kIdYes = 6, kIdNo = 7 };

struct LMessage {
  std::string text;
  std::string caption = "Kelvane";
  LMessageButtons buttons = LMessageButtons::kOk;
  LMessageIcon icon = LMessageIcon::kNone;
};

// The window side of a process: one implementation per front end.
class LProgressWindow {
 public:
  virtual ~LProgressWindow() = default;
  // Creates the window with its caption, status lines empty and the bar at 0. False when it
  // cannot be created.
  virtual bool Create(const std::string& title) = 0;
  // Destroys the window if it still exists.
  virtual void Destroy() = 0;
  // True from Create until Destroy or until the user closes the window (the cancel).
  virtual bool Exists() const = 0;
  // Shows text on status line 0 or 1.
  virtual void SetStatusText(int line, const std::string& text) = 0;
  // Moves the bar to percent (0 to 100).
  virtual void SetProgressPos(int percent) = 0;
  // Handles every pending input event without blocking (a close request destroys the window).
  virtual void ProcessPendingInput() = 0;
  // Blocks until input for the window arrives, fd (when >= 0) becomes readable, or timeout_ms
  // pass (< 0: no limit). Returns true when fd is readable. The runner's waits fold the
  // notice queue into fd, so a window watches only its own input and the fd it is given.
  virtual bool WaitForInputOrFd(int fd, int timeout_ms) = 0;
  // A message box owned by the window; returns the answer.
  virtual LMessageAnswer ShowMessage(const LMessage& message) = 0;
};

// Makes the window for a process that is run without one given: installed by the program
// (terminal or Qt) or by a test (scripted). Without a factory a terminal window is made.
using LProgressWindowFactory = std::function<std::unique_ptr<LProgressWindow>()>;
void SetProgressWindowFactory(LProgressWindowFactory factory);
std::unique_ptr<LProgressWindow> CreateProgressWindow();

class LProgressDialog {
 public:
  explicit LProgressDialog(std::string title);
  virtual ~LProgressDialog();
  LProgressDialog(const LProgressDialog&) = delete;
  LProgressDialog& operator=(const LProgressDialog&) = delete;

  // The run step: performs the operation; true on success. Concrete processes call their
  // Process function and answer whether it gave 0.
  virtual bool RunStep() = 0;

  // Opens a window (from the factory, or the one given), runs the step and closes the window.
  // False at once when a window is already open for this object or cannot be created;
  // otherwise the step's result.
  bool Run();
  bool Run(LProgressWindow& window);

  // Handles pending input and notices without blocking. True (cancelled) when the window no
  // longer exists.
  bool PumpMessages();
  // Waits for ms, pumping after each wake-up: 1 if cancelled, 0 when the time has passed.
  int Wait(int ms);
  // Waits for fd to become readable (an eventfd, a pidfd) or ms to pass, pumping after each
  // wake-up: 0 when fd is readable, 2 on time-out, 1 if cancelled (at once).
  int WaitForObject(int fd, int ms);
  // A message box owned by the progress window: caption "Error", warning icon.
  void ShowError(const std::string& text);
  // A message box owned by the progress window (or printed, without a window).
  LMessageAnswer ShowMessage(const LMessage& message);
  // Line 0 or 1; other lines and calls without a window change nothing.
  void SetStatus(const std::string& text, int line);
  // fraction 0.0 to 1.0 puts the bar at fraction * 100 (truncated); nothing without a window.
  void SetProgress(double fraction);

  const std::string& Title() const { return title_; }
  // True while the window exists.
  bool HasWindow() const { return window_ && window_->Exists(); }

 private:
  std::string title_;
  LProgressWindow* window_ = nullptr;
};

// One rule for the answer of a step run inside process: success stays success; a step that
// answered cancelled, or that failed after the window was closed (a wait gives up at once
// then), was cancelled; any other answer is the failure code it is.
int StepOutcome(const LProgressDialog& process, int code);

// Shows a message box without a progress window, through the installed handler (the main
// window's dialog framework, a test, or standard error when none is installed).
using LMessageHandler = std::function<LMessageAnswer(const LMessage&)>;
void SetMessageHandler(LMessageHandler handler);
LMessageAnswer ShowMessageBox(const LMessage& message);

}  // namespace kelvane
