// kelvane: the program's entry point. With a display it is the desktop application; without
// one (or with --no-gui) it runs its command line headless.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/command_line.h"
#include "ui/qt/desktop.h"

namespace {

void PrintHelp() {
  std::printf(
      "Usage: kelvane [OPTIONS] [-type audio|data] [-file PATH] [-list FILE] [-burn] [-exit]\n"
      "               [-hide] [-show] [PATH...]\n"
      "Burns music and data CDs.\n\n"
      "  -type audio|data  choose an audio CD or a data CD before anything is added\n"
      "  -file PATH        add a file or a folder\n"
      "  -list FILE        add every non-empty line of a text file\n"
      "  -burn             burn without questions once everything is added\n"
      "  -exit             exit afterwards\n"
      "  -hide, -show      hide or show the window\n"
      "  PATH              add a file or a folder\n\n"
      "  --no-gui          run without a window even when a display is available\n"
      "  --help            show this help\n"
      "  --version         show the version\n\n"
      "Without a display the command line runs without a window: progress is drawn on the\n"
      "terminal, messages go to standard error, Ctrl+C cancels, and the exit status is 0\n"
      "(success), 1 (cancelled) or 2 (failed).\n");
}

bool IsGrammarOption(const std::string& arg) {
  static const char* const kOptions[] = {"-type", "-file", "-list", "-burn",
                                         "-exit", "-hide", "-show"};
  for (const char* option : kOptions) {
    if (strcasecmp(arg.c_str(), option) == 0) return true;
  }
  return false;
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
    if (arg.size() > 1 && arg[0] == '-' && !IsGrammarOption(arg)) {
      std::fprintf(stderr, "kelvane: unknown option '%s' (kelvane --help lists the options)\n",
                   arg.c_str());
      return 2;
    }
    args.push_back(arg);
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
  const kelvane::LCommandLine command_line = kelvane::ParseCommandLine(args);
  for (const std::string& list : command_line.list_files) {
    std::fprintf(stderr, "kelvane: cannot read the list file %s\n", list.c_str());
  }
  if (command_line.paths.empty() && !command_line.burn) {
    PrintHelp();
    return 0;
  }
  // Compilations and burning join the program with the data-disc and audio-burning work.
  std::fprintf(stderr, "kelvane: this build cannot compile or burn discs yet\n");
  return 2;
}
