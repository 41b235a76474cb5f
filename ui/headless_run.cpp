#include "ui/headless_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/laudiocompilation.h"
#include "burn/data_burn_params.h"
#include "burn/lcdburnaudio.h"
#include "core/lfile.h"
#include "core/lprogress.h"
#include "core/settings.h"
#include "device/drive_list.h"
#include "device/lcdaudioburnsettings.h"
#include "disc/data_compilation.h"
#include "disc/lcdwritedatacd.h"
#include "ui/command_line.h"

namespace kelvane {

namespace {

// The stored compilation type, as the main window keeps it.
constexpr const char* kSettingsSection = "Settings";
constexpr int kAudioCd = 0;
constexpr int kDataCd = 1;

void Report(const std::string& text) {
  std::fprintf(stderr, "kelvane: %s\n", text.c_str());
}

// False (reported) when nothing is found at path; the compilations report the rest.
bool PathExists(const std::string& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0) return true;
  Report("cannot read " + path + ": " + std::strerror(errno));
  return false;
}

void AddAudio(LAudioCompilation& compilation, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat info;
    if (!PathExists(path, info)) continue;
    // The list skips other files without a word; no window shows what was added, so the
    // run says it. A file that cannot be opened is reported by the list itself.
    if (!S_ISDIR(info.st_mode) && !LAudioCompilation::IsAudioFileName(path)) {
      Report("skipped " + path + ": not an audio file");
      continue;
    }
    const int added = compilation.AddFileFolder(path);
    if (S_ISDIR(info.st_mode) && added == 0) Report("no audio file added from " + path);
  }
}

void AddData(LDataCompilation& compilation, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat info;
    if (!PathExists(path, info)) continue;
    if (!compilation.AddFileFolder(path)) Report("skipped " + path + ": not a file or folder");
  }
}

int ReportBurnResult(int result, const LCDAudioBurnSettings& settings) {
  if (result == kProcessSuccess) {
    if (!settings.internal_burner) {
      Report("the burning application has finished with the compilation");
      return 0;
    }
    Report("Burn has Successfully Completed. The disk has been ejected");
    // A disc burned in a virtual recorder is an image file: say where it went.
    for (const std::string& file : SavedDiscFiles(settings.drive)) Report("saved " + file);
    return 0;
  }
  if (result == kProcessCancelled) {
    Report("the burn was cancelled");
    return 1;
  }
  Report("Burn has failed. Please try another disk or try a lower speed.");
  return 2;
}

int BurnAudio(LAudioCompilation& compilation) {
  if (compilation.Count() == 0) {
    Report("nothing to burn: no audio file was added");
    return 2;
  }
  const LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
  int result = kProcessFailed;
  {
    LCDBurnAudioSCSI burn(compilation.Sources(), settings);
    burn.Run();
    result = burn.Result();
  }
  if (result == kProcessSuccess) compilation.SetModified(false);
  return ReportBurnResult(result, settings);
}

int BurnData(LDataCompilation& compilation) {
  if (!compilation.Root().children.head) {
    Report("nothing to burn: no file or folder was added");
    return 2;
  }
  const LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
  LCDWriteDataCD process(DataDiscBurnParams(compilation.Root(), compilation.Label(), settings),
                         "Burn Data CD");
  process.Run();
  // The data compilation keeps its modified flag after a burn; there is no window to keep
  // open for it.
  return ReportBurnResult(process.Result(), settings);
}

}  // namespace

int RunHeadless(const std::vector<std::string>& args, const std::string& start_folder) {
  const LCommandLine command_line = ParseCommandLine(args, start_folder);
  for (const std::string& list : command_line.list_files) {
    Report("cannot read the list file " + list);
  }
  for (const std::string& list : command_line.long_lines) {
    Report("left out a line of " + list + ": longer than " + std::to_string(kMaxPathChars) +
           " bytes");
  }
  int type = SettingsReadInt(kSettingsSection, "CDType", kAudioCd) == kDataCd ? kDataCd : kAudioCd;
  if (command_line.type != LCommandLine::Type::kUnchanged) {
    type = command_line.type == LCommandLine::Type::kData ? kDataCd : kAudioCd;
    SettingsWriteInt(kSettingsSection, "CDType", type);
  }
  if (type == kAudioCd) {
    LAudioCompilation compilation;
    AddAudio(compilation, command_line.paths);
    if (command_line.burn) return BurnAudio(compilation);
    Report(std::to_string(compilation.Count()) + " tracks, " + compilation.TotalText() +
           "; nothing burned without -burn");
    return 0;
  }
  LDataCompilation compilation;
  AddData(compilation, command_line.paths);
  if (command_line.burn) return BurnData(compilation);
  Report(LDataCompilation::FormatDataSize(compilation.DataSizeBytes()) +
         " of data; nothing burned without -burn");
  return 0;
}

}  // namespace kelvane
