// The entry into the desktop program, kept free of Qt headers so that the program's main stays
// Qt-free.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

class LInstanceSocket;

struct LDesktopStart {
  // Element 0 the program file; the rest the start's arguments, paths made absolute.
  std::vector<std::string> arguments;
  // The folder the program was started in (relative lines of a "-list" file name files there).
  std::string start_folder;
  // The first start's listening socket, or null: the window then takes no hand-over.
  LInstanceSocket* instance = nullptr;
};

// Runs the Qt application with the main window until the window closes; returns the exit
// status. The window runs the start's arguments and, with a socket, takes the requests of
// later starts and of the installer. Qt is given only the program path: every argument is the
// program's own.
int RunDesktopApplication(const LDesktopStart& start);

// A message box without an owner, for the start before any window (the corrupt installer).
void ShowStartMessage(const std::string& caption, const std::string& text);

}  // namespace kelvane
