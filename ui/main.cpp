// kelvane: the program's entry point. It decides from its own file whether it is the program
// (or an installer, which this build does not have). With a display it hands its arguments to
// the window already running, or opens the window itself; without one (or with --no-gui) it
// runs its command line headless.
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ui/handover.h"
#include "ui/headless_run.h"
#include "ui/program_start.h"
#include "ui/qt/desktop.h"

namespace {

using namespace kelvane;

// A start whose hand-over the running window did not take tries again this often: the window
// may be closing, and the next try then opens a window of its own.
constexpr int kHandOverTries = 3;
constexpr auto kHandOverRetryPause = std::chrono::milliseconds(200);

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
      "  -exit             exit afterwards (the window asks first when the compilation was\n"
      "                    not burned)\n"
      "  -hide, -show      hide the window to the tray, or show it\n"
      "  PATH              add a file or a folder\n\n"
      "  --no-gui          run without a window even when a display is available\n"
      "  --help            show this help\n"
      "  --version         show the version\n\n"
      "With a display, the first start opens the main window and runs the arguments in it;\n"
      "started with arguments, the window then goes to the tray (the panel's notification\n"
      "area; where there is none, it is minimised). While a window runs, a later start hands\n"
      "its arguments to that window (a path and its first 31 arguments) and ends at once;\n"
      "a later start without arguments brings the window back. Relative paths name files\n"
      "from the folder the command was typed in.\n\n"
      "Without a display, or with --no-gui, the program runs without a window: files that\n"
      "cannot be added are reported and the rest is kept, progress is drawn on the terminal,\n"
      "messages go to standard error, Ctrl+C cancels the burn, and the run ends when the\n"
      "arguments are done. Exit status: 0 success (or nothing asked to burn), 1 cancelled,\n"
      "2 failed or nothing to burn. Such a run never hands over to a window.\n");
}

// "-type", "-file" and "-list" take the next argument as their value, whatever it looks like.
bool TakesValue(const std::string& arg) {
  return strcasecmp(arg.c_str(), "-type") == 0 || strcasecmp(arg.c_str(), "-file") == 0 ||
         strcasecmp(arg.c_str(), "-list") == 0;
}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// A display to open windows on. Qt's offscreen platform needs none, and counts as one: tests
// run the real program's window with it.
bool HaveDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") ||
         (platform && std::strcmp(platform, "offscreen") == 0);
}

// With a display: hand the arguments to the running window, or be the first and open it.
int RunWithWindow(const std::string& program, const std::vector<std::string>& args,
                  const std::string& start_folder) {
  std::vector<std::string> arguments = {program};
  for (std::string& arg : MakeArgumentsAbsolute(args, start_folder)) {
    arguments.push_back(std::move(arg));
  }
  LInstanceSocket instance;
  LInstanceSocket::Role role = LInstanceSocket::Role::kUnavailable;
  for (int attempt = 1;; ++attempt) {
    role = instance.Claim();
    if (role != LInstanceSocket::Role::kRunning) break;
    std::string record;
    if (!EncodeHandOverRecord(arguments, record)) {
      std::fprintf(stderr,
                   "kelvane: nothing was handed to the running window: an argument is longer "
                   "than %zu bytes\n",
                   kMaxPathChars);
      return 2;
    }
    std::string error;
    if (SendRunArguments(instance.Connection(), arguments, error)) {
      if (arguments.size() > static_cast<std::size_t>(kHandOverMaxArguments)) {
        std::fprintf(stderr,
                     "kelvane: the running window takes %d arguments from a start; the last %zu "
                     "were left out\n",
                     kHandOverMaxArguments - 1, arguments.size() - kHandOverMaxArguments);
      }
      return 0;
    }
    instance.Close();
    if (attempt == kHandOverTries) {
      std::fprintf(stderr, "kelvane: nothing was handed to the running window: %s\n",
                   error.c_str());
      return 2;
    }
    std::this_thread::sleep_for(kHandOverRetryPause);
  }
  if (role == LInstanceSocket::Role::kUnavailable) {
    std::fprintf(stderr, "kelvane: %s; a later start will open a window of its own\n",
                 instance.Error().c_str());
  }
  // The program's folder becomes the current one; every path argument is absolute by now.
  const std::string folder = LFile::GetFolderFromPath(program);
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "kelvane: cannot change to the folder %s\n", folder.c_str());
  }
  LDesktopStart start;
  start.arguments = std::move(arguments);
  start.start_folder = start_folder;
  start.instance = role == LInstanceSocket::Role::kFirst ? &instance : nullptr;
  return RunDesktopApplication(start);
}

}  // namespace

int main(int argc, char** argv) {
  // Relative path arguments name files from here, whatever changes folder later.
  const std::string start_folder = CurrentFolder();
  const std::string program = ProgramFilePath(argc > 0 ? argv[0] : nullptr);

  bool no_gui = false;
  bool help = false;
  bool version = false;
  std::string unknown_option;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--no-gui") {
      no_gui = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // Only options of the program's own start are long; every other argument follows the
      // grammar ("-file --name" adds the file "--name").
      if (unknown_option.empty()) unknown_option = arg;
    } else {
      args.push_back(arg);
      if (TakesValue(arg) && i + 1 < argc) args.push_back(argv[++i]);
    }
  }
  const bool window = !no_gui && HaveDisplay();

  const LStartKind kind = DecideStart(program, ReadProgramTrailer());
  switch (kind) {
    case LStartKind::kCorruptInstaller:
      if (window) {
        ShowStartMessage(kCorruptInstallerCaption, kCorruptInstallerText);
      } else {
        std::fprintf(stderr, "kelvane: %s: %s\n", kCorruptInstallerCaption, kCorruptInstallerText);
      }
      return 2;
    case LStartKind::kInstall:
    case LStartKind::kUninstall:
      return RunInstallOrUninstall(kind);
    case LStartKind::kNormal:
      break;
  }

  if (help) {
    PrintHelp();
    return 0;
  }
  if (version) {
    std::printf("kelvane %s\n", KELVANE_VERSION);
    return 0;
  }
  if (!unknown_option.empty()) {
    std::fprintf(stderr, "kelvane: unknown option '%s' (kelvane --help lists the options)\n",
                 unknown_option.c_str());
    return 2;
  }
  if (window) return RunWithWindow(program, args, start_folder);
  if (args.empty()) {
    PrintHelp();
    return 0;
  }
  return RunHeadless(args, start_folder);
}
