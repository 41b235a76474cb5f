// The main window's command line: the start's own arguments and those handed over by a later
// start, run through the program's grammar (ui/command_line.h).
#include <sys/stat.h>

#include <QTimer>
#include <cerrno>

#include "core/lfile.h"
#include "core/lprogress.h"
#include "ui/command_line.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lteststate.h"

namespace kelvane {

namespace {

// After a start with arguments the window goes to the tray this long after it opened, even
// when "-show" asked for it.
constexpr int kStartHideMs = 10;
// Missing files named in one message, at most.
constexpr std::size_t kMissingShown = 20;

bool IsMissing(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The message for what the command line named but could not be added, or empty.
std::string ProblemsText(const std::vector<std::string>& missing, const LCommandLine& line) {
  std::string text;
  if (!missing.empty()) {
    text = "These files or folders were not found and were not added:\n";
    for (std::size_t i = 0; i < missing.size() && i < kMissingShown; ++i) {
      text += "\n" + missing[i];
    }
    if (missing.size() > kMissingShown) {
      text += "\n... and " + std::to_string(missing.size() - kMissingShown) + " more";
    }
  }
  for (const std::string& list : line.list_files) {
    text +=
        (text.empty() ? "" : "\n\n") + std::string("The list file ") + list + " could not be read.";
  }
  for (const std::string& list : line.long_lines) {
    text += (text.empty() ? "" : "\n\n") + std::string("The list file ") + list +
            " has a line longer than " + std::to_string(kMaxPathChars) + " bytes; it was left out.";
  }
  return text;
}

}  // namespace

void MainDialog::SetStartArguments(std::vector<std::string> arguments, std::string start_folder) {
  start_arguments_ = std::move(arguments);
  start_folder_ = std::move(start_folder);
}

void MainDialog::RunStartArguments() {
  if (start_arguments_.size() > 1) {
    std::vector<const char*> argv;
    for (const std::string& argument : start_arguments_) argv.push_back(argument.c_str());
    const bool was_open = IsOpen();
    // The start's own lists name their relative files from the folder it was started in.
    list_folder_ = start_folder_;
    EvRunArguments(static_cast<int>(argv.size()), argv.data());
    list_folder_.clear();
    if (was_open && !IsOpen()) return;  // "-exit" closed the window
    if (!start_hide_timer_) {
      start_hide_timer_ = new QTimer(this);
      start_hide_timer_->setSingleShot(true);
      connect(start_hide_timer_, &QTimer::timeout, this, [this] { HideWindow(); });
    }
    start_hide_timer_->start(kStartHideMs);
  }
  LTestState::Note(*this);
}

void MainDialog::EvRunArguments(int count, const char* const* arguments) {
  if (count <= 1) {
    RestoreFromTray();
    return;
  }
  const std::vector<std::string> args(arguments + 1, arguments + count);
  const LCommandLine line = ParseCommandLine(args, list_folder_);
  // The type applies before anything is added, as the toolbar buttons switch it.
  if (line.type == LCommandLine::Type::kAudio) SetAudioCD();
  if (line.type == LCommandLine::Type::kData) SetDataCD();

  // A name that does not exist is reported, never added (a data CD would get an empty folder
  // of that name).
  std::vector<std::string> found;
  std::vector<std::string> missing;
  for (const std::string& path : line.paths) (IsMissing(path) ? missing : found).push_back(path);
  CmAddFileFolder(found);
  if (const std::string problems = ProblemsText(missing, line); !problems.empty()) {
    LMessage message;
    message.text = problems;
    message.icon = LMessageIcon::kWarning;
    MessageBox(this, message);
  }

  if (line.window == LCommandLine::Window::kHide) HideWindow();
  if (line.window == LCommandLine::Window::kShow) ShowWindowNormal();
  if (line.burn) CmBurnCD(true);
  if (line.exit) CmExit();
  LTestState::Note(*this);
}

}  // namespace kelvane
