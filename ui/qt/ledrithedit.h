// Edit (F8): the selected track opened in the sound editor "Edrith", waited for in the progress
// window ("Run Edrith") until the editor is closed, so that the window can measure the edited
// file again.
//
// The editor's command line is the template "RunEdit" under HKEY_LOCAL_MACHINE
// "Software\Tessaly\Edrith\Settings", "%s" standing for the file. Without the value, the
// component step "edrsetup" looks for a sound editor installed on this system and stores its
// template; without an editor, the user is told so and may open the editor's download page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/lprogress.h"

namespace kelvane {

inline constexpr const char* kEdrithSettingsKey = "Software\\Tessaly\\Edrith\\Settings";
inline constexpr const char* kEdrithRunEditValue = "RunEdit";
// The longest the window waits for the editor (one hour); the editor goes on running after it.
inline constexpr int kEdrithWaitMs = 3600000;

// The editor's arguments: the template split by the command-line quoting rules
// (SplitCommandLine), then every "%s" inside an argument replaced by path. The path is thus
// always part of one argument whatever it holds (blanks, quotes), and no shell ever reads it.
// A template without "%s" gives the editor's command without the path.
std::vector<std::string> EdrithCommandArguments(std::string_view command_template,
                                                const std::string& path);

// The component "edrsetup" on this system: looks on PATH for an installed sound editor
// (audacity, then tenacity); when one is found, stores "RunEdit" as its name followed by
// "%s" in quotes and answers that template (also when the store could not be written).
// Empty when no editor is installed.
std::string EdrithSetup();

class LEdrithEdit : public LProgressDialog {
 public:
  explicit LEdrithEdit(std::string path) : LProgressDialog("Run Edrith"), path_(std::move(path)) {}
  bool RunStep() override;
  int Result() const { return result_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int result_ = kProcessFailed;
};

// Starts the editor on the process's file and waits for it: 0 once the editor has ended, and
// also when the wait ends by Cancel (closing the progress window) or after kEdrithWaitMs, the
// editor then going on by itself. 2 when there is no editor (the user was told, and asked
// whether to open the download page) or it cannot be started (a message names the command).
int ProcessEdrithRunCommandLine(LEdrithEdit& process);

}  // namespace kelvane
