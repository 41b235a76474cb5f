// The program without a window: the command-line grammar run on the engine's compilations,
// the burn drawn by the terminal progress window. Used for "--no-gui" and for a start with
// arguments where there is no display. It neither listens for nor hands over to a running
// window: a script gets exactly what its arguments ask for.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// Runs the grammar over args (without the program path); relative paths are made absolute
// against start_folder. "-type" chooses the compilation (and is stored as "CDType", as the
// window's toolbar buttons store it), otherwise the stored "CDType" holds. Paths that cannot
// be added are reported on standard error and the rest is kept. "-burn" burns the compilation
// with the stored burn settings, asking nothing; "-hide" and "-show" have no window to act on;
// the run always ends when the arguments are done, "-exit" or not.
// Returns the exit status: 0 success (or nothing asked to burn), 1 the burn was cancelled
// (Ctrl+C), 2 the burn failed or there was nothing to burn.
int RunHeadless(const std::vector<std::string>& args, const std::string& start_folder);

}  // namespace kelvane
