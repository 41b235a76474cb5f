// kelvane: the program's entry point. With a display it is the desktop application; without
// one (or with --no-gui) it runs its command line headless.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/headless_run.h"
#include "ui/qt/desktop.h"

namespace {

void PrintHelp() {
  std::printf(
      "Usage: kelvane [OPTIONS] [-type audio|data] [-file PATH] [-list FILE] [-burn] [-exit]\n"
      "               [-hide] [-show] [PATH...]\n"
      "Burns music and data CDs.\n\n"
      "  -type audio|data  burn an audio CD or a data CD (else the type last chosen)\n"
      "  -file PATH        add a file or a folder\n"
      "  -list FILE        add every non-empty line of a text file\n"
      "  -burn             burn without questions once everything is added, with the stored\n"
      "                    burn settings and drive\n"
      "  -exit             exit afterwards\n"
      "  -hide, -show      hide or show the window (nothing without one)\n"
      "  PATH              add a file or a folder\n\n"
      "  --no-gui          run without a window even when a display is available\n"
      "  --help            show this help\n"
      "  --version         show the version\n\n"
      "With arguments, or without a display, the program runs without a window: relative\n"
      "paths name files from the folder it was started in, files that cannot be added are\n"
      "reported and the rest is kept, progress is drawn on the terminal, messages go to\n"
      "standard error, Ctrl+C cancels the burn, and the run ends when the arguments are done.\n"
      "Exit status: 0 success (or nothing asked to burn), 1 cancelled, 2 failed or nothing\n"
      "to burn. Without arguments and with a display the main window opens.\n");
}

// "-type", "-file" and "-list" take the next argument as their value, whatever it looks like.
bool TakesValue(const std::string& arg) {
  return strcasecmp(arg.c_str(), "-type") == 0 || strcasecmp(arg.c_str(), "-file") == 0 ||
         strcasecmp(arg.c_str(), "-list") == 0;
}

// The folder the program was started in: relative path arguments name files from there.
std::string StartFolder() {
  char* folder = ::getcwd(nullptr, 0);
  if (!folder) return {};
  std::string result = folder;
  std::free(folder);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  bool no_gui = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::printf("kelvane %s\n", KELVANE_VERSION);
      return 0;
    }
    if (arg == "--no-gui") {
      no_gui = true;
      continue;
    }
    // Only options of the program's own start are long; every other argument follows the
    // grammar ("-file --name" adds the file "--name").
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "kelvane: unknown option '%s' (kelvane --help lists the options)\n",
                   arg.c_str());
      return 2;
    }
    args.push_back(arg);
    if (TakesValue(arg) && i + 1 < argc) args.push_back(argv[++i]);
  }
  auto is_set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  const bool has_display = is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
  // The window does not act on arguments yet: a start with arguments stays on the command
  // line's road below.
  if (has_display && !no_gui && args.empty()) {
    return kelvane::RunDesktopApplication(argc, argv, false);
  }
  if (args.empty()) {
    PrintHelp();
    return 0;
  }
  return kelvane::RunHeadless(args, StartFolder());
}
