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

// Starts the command line (the first argument is looked up on PATH) with standard input and
// output on /dev/null, and waits for it in slices of 500 ms while the progress bar creeps
// from 3 % towards 100 %. 0: the child ended (whatever its exit code); 1: cancelled; 2: it
// could not be started or did not end within timeout_ms. On cancel or time-out the child is
// left running.
int ProcessRunCommandLineProcess(LProgressDialog& process, std::string_view command_line,
                                 int timeout_ms);

}  // namespace kelvane
