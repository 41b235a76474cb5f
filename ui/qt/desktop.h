// The entry into the desktop program, kept free of Qt headers so that the program's main stays
// Qt-free.
#pragma once

namespace kelvane {

// Runs the Qt application with the main window until the window closes; returns the exit
// status. started_with_arguments: the program was given something to do (no splash then).
int RunDesktopApplication(int& argc, char** argv, bool started_with_arguments);

}  // namespace kelvane
