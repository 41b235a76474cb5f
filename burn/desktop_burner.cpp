/*
 * Chooses and runs the desktop burning application. BuildDesktopBurnerCommand prefers the
 * configured command, expanding its placeholders, and otherwise takes the first known program
 * found on PATH. DesktopBurnerAvailable calls it with no files to test for a program.
 * ProcessRunDesktopBurner starts a built command and waits until it exits or the user cancels.
 */
#include "burn/desktop_burner.h"

#include <cerrno>
#include <cstdlib>

#include "core/lchildprocess.h"
#include "core/lprogress.h"
#include "core/settings.h"
#include "device/lcdaudioburnsettings.h"

namespace kelvane {

namespace {

// The known applications and their options for a new data or audio project holding files.
struct KnownBurner {
  const char* program;
  const char* data_option;
  const char* audio_option;
};
constexpr KnownBurner kKnownBurners[] = {
    {"brasero", "--data", "--audio"},
    {"k3b", "--data", "--audiocd"},
    {"xfburn", "--data-composition", "--audio-composition"},
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from, such as a
  // folder path holding "%d", is not replaced again and cannot loop.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

bool BuildDesktopBurnerCommand(LBurnDiscKind kind, const std::string& folder,
                               const std::vector<std::string>& files,
                               std::vector<std::string>& argv) {
  argv.clear();
  const bool audio = kind == LBurnDiscKind::kAudio;
  const std::string configured =
      SettingsReadString(kBurnSettingsSection, kBurnApplicationValue, "");
  if (!configured.empty()) {
    const std::vector<std::string> words = SplitCommandLine(configured);
    // A setting that splits into no words fails here rather than falling back to the known
    // programs.
    if (words.empty()) return false;
    bool placed = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // The program word (index 0) is never expanded as "%f" and never counts as placing the
      // files.
      if (i > 0 && words[i] == "%f") {
        argv.insert(argv.end(), files.begin(), files.end());
        placed = true;
        continue;
      }
      std::string word = words[i];
      // A "%d" anywhere in an argument counts as placing the files: "burner --dir=%d" gives burner
      // and --dir=FOLDER, with no file arguments appended.
      if (i > 0 && word.find("%d") != std::string::npos) placed = true;
      // "%k" is replaced before "%d", so a "%k" inside the folder path is left untouched.
      ReplaceAll(word, "%k", audio ? "audio" : "data");
      ReplaceAll(word, "%d", folder);
      argv.push_back(std::move(word));
    }
    if (!placed) argv.insert(argv.end(), files.begin(), files.end());
    return true;
  }
  for (const KnownBurner& burner : kKnownBurners) {
    const std::string path = FindProgramOnPath(burner.program);
    if (path.empty()) continue;
    argv.push_back(path);
    argv.push_back(audio ? burner.audio_option : burner.data_option);
    argv.insert(argv.end(), files.begin(), files.end());
    return true;
  }
  return false;
}

bool DesktopBurnerAvailable() {
  std::vector<std::string> argv;
  // The first word is also checked on PATH, so a configured command naming a missing program
  // counts as unavailable.
  if (!BuildDesktopBurnerCommand(LBurnDiscKind::kData, "", {}, argv)) return false;
  return !FindProgramOnPath(argv[0]).empty();
}

int ProcessRunDesktopBurner(LProgressDialog& process, const std::vector<std::string>& argv) {
  if (argv.empty()) return kProcessFailed;
  std::vector<std::string> command = argv;
  command[0] = FindProgramOnPath(argv[0]);
  LChildProcess application;
  if (command[0].empty() || !application.Start(command)) return kProcessFailed;
  // The application's window is the user's: the wait has no time limit, only the cancel,
  // which leaves the application running for the user.
  constexpr int kSliceMs = 500;
  // Only a cancel or a 0 from Wait ends the loop; any other answer waits another slice.
  for (;;) {
    const int wait = application.Wait(process, kSliceMs);
    if (wait == kProcessCancelled) return kProcessCancelled;
    if (wait == 0) return application.Succeeded() ? kProcessSuccess : kProcessFailed;
  }
}

}  // namespace kelvane
