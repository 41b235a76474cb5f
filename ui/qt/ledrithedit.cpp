/*
 * Opens a track in an external sound editor. The command line comes from a stored template in
 * which %s stands for the track's path; when none is stored, EdrithSetup looks for a known editor
 * on PATH and stores a template for it. ProcessEdrithRunCommandLine builds the argument list,
 * starts the editor as a child process and waits on it, reporting through the LEdrithEdit it is
 * given.
 */
#include "ui/qt/ledrithedit.h"

#include <unistd.h>

#include <cstdlib>

#include "core/lchildprocess.h"
#include "core/settings.h"
#include "core/tplprintf.h"
#include "ui/qt/lwebpage.h"

namespace kelvane {

namespace {

// The sound editors edrsetup looks for, in order of preference.
constexpr const char* kKnownEditors[] = {"audacity", "tenacity"};

// Walks PATH entry by entry, split at ':', and the file must be executable for the user. Example:
// "/usr/bin::/bin" tries /usr/bin, skips the empty entry, then tries /bin.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry is the current folder, which is not where an installed editor lives.
    if (folder.empty()) continue;
    const std::string file = folder + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> EdrithCommandArguments(std::string_view command_template,
                                                const std::string& path) {
  std::vector<std::string> arguments = SplitCommandLine(command_template);
  for (std::string& argument : arguments) {
    for (std::size_t at = argument.find("%s"); at != std::string::npos;
         at = argument.find("%s", at + path.size())) {
      argument.replace(at, 2, path);
    }
  }
  return arguments;
}

std::string EdrithSetup() {
  // The first editor found on PATH wins and is written as the stored template; the result is empty
  // when none is found.
  for (const char* editor : kKnownEditors) {
    if (!OnPath(editor)) continue;
    const std::string command = std::string(editor) + " \"%s\"";
    RegistryWriteString(LRegistryRoot::kLocalMachine, kEdrithSettingsKey, kEdrithRunEditValue,
                        command);
    return command;
  }
  return {};
}

bool LEdrithEdit::RunStep() {
  result_ = ProcessEdrithRunCommandLine(*this);
  // The result is kept in result_, and only kProcessSuccess lets the step succeed.
  return result_ == kProcessSuccess;
}

int ProcessEdrithRunCommandLine(LEdrithEdit& process) {
  std::string command;
  if (!RegistryReadString(LRegistryRoot::kLocalMachine, kEdrithSettingsKey, kEdrithRunEditValue,
                          command, "")) {
    const std::string found = EdrithSetup();
    if (found.empty()) {
      process.ShowError(
          "No sound editor is installed. Kelvane opens tracks in Audacity or Tenacity: install "
          "one of them with your system's package manager (for example the Debian package "
          "audacity).");
    }
    // A store that cannot be written must not hide the editor just found.
    if (!RegistryReadString(LRegistryRoot::kLocalMachine, kEdrithSettingsKey, kEdrithRunEditValue,
                            command, "")) {
      command = found;
    }
  }
  // An empty command, whether none was found or an empty template is stored, ends in the download
  // question and a failed result whatever the answer.
  if (command.empty()) {
    LMessage question;
    question.text =
        "The free plugin \"Edrith\" is required to edit files. Do you want to download it now?";
    question.caption = "Edrith Required";
    question.buttons = LMessageButtons::kYesNoCancel;
    question.icon = LMessageIcon::kQuestion;
    if (process.ShowMessage(question) == kIdYes) {
      OpenWebPage(WebPageAddress(LWebPage::kEditorDownload));
    }
    return kProcessFailed;
  }

  const std::vector<std::string> arguments = EdrithCommandArguments(command, process.Path());
  LChildProcess editor;
  // An empty argument list counts as a failure to start.
  if (arguments.empty() || !editor.Start(arguments)) {
    std::string text;
    tplprintf(text, "Cannot start the sound editor with the command line \"%s\".", command);
    process.ShowError(text);
    return kProcessFailed;
  }
  process.SetStatus("Please exit Edrith", 0);
  process.SetStatus("to continue...", 1);
  // The editor's end, a Cancel and the time-out all end the wait the same way: an editor that
  // is still running is left running.
  editor.Wait(process, kEdrithWaitMs);
  // Success is returned once the wait is over, however it ended.
  return kProcessSuccess;
}

}  // namespace kelvane
