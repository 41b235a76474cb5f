// Running an outside command-line program as a step of a process object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class LProgressDialog;

// Splits a command line by the quoting rules the command templates use: blanks separate
// arguments; "..." groups; 2n backslashes before a quote give n backslashes and the quote
// delimits, 2n+1 give n backslashes and a literal quote; other backslashes are literal; ""
// inside a quoted run gives a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// Finds program on PATH (a name with a '/' is taken as it stands; an empty entry of PATH is
// the current folder, and without PATH the usual program folders are searched); empty when
// it is not an executable regular file.
std::string FindProgramOnPath(const std::string& program);

// One child program started with standard input and output on /dev/null, in its own process
// group (Ctrl+C on our terminal is our Cancel, not the child's end).
class LChildProcess {
 public:
  LChildProcess() = default;
  // A child still running is left running and collected when it ends, so that it never
  // lingers as a zombie.
  ~LChildProcess();
  LChildProcess(const LChildProcess&) = delete;
  LChildProcess& operator=(const LChildProcess&) = delete;

  // Starts argv (argv[0] is looked up on PATH). False when it cannot be started.
  bool Start(const std::vector<std::string>& argv);
  // Waits up to ms for the child to end, through the process's cancellable wait: 0 ended,
  // 1 cancelled, 2 still running after ms.
  int Wait(LProgressDialog& process, int ms);
  bool Ended() const { return ended_; }
  // The wait status of an ended child (as waitpid gives it).
  int Status() const { return status_; }
  // The child ended by itself with exit status 0.
  bool Succeeded() const;

 private:
  bool TryReap();
  int pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Starts the command line (the first argument is looked up on PATH) with standard input and
// output on /dev/null, and waits for it in slices of 500 ms while the progress bar creeps
// from 3 % towards 100 %. 0: the child ended (whatever its exit code); 1: cancelled; 2: it
// could not be started or did not end within timeout_ms. On cancel or time-out the child is
// left running.
int ProcessRunCommandLineProcess(LProgressDialog& process, std::string_view command_line,
                                 int timeout_ms);

}  // namespace kelvane
