#include "tool/tool_shared.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/lfile.h"
#include "core/lprogress.h"
#include "device/drive_list.h"
#include "device/lcdaudioburnsettings.h"
#include "disc/data_compilation.h"

namespace kelvane::tool {

bool ParseWhole(const std::string& text, long low, long high, long& value) {
  // strtol alone would take " 5", "+5" and "-0".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

namespace {

// What a path that is not a regular file is, for messages.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool CheckInputFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
  UsageError("cannot read " + path + ": it is " + KindOf(info.st_mode) + ", not a regular file");
  return false;
}

bool LToolOutputFile::Check() {
  struct stat info;
  existed_ = ::stat(path_.c_str(), &info) == 0;
  if (existed_ && !S_ISREG(info.st_mode)) {
    UsageError("cannot write " + path_ + ": it is " + KindOf(info.st_mode) +
               ", not a regular file; choose a file name");
    return false;
  }
  checked_ = true;
  return true;
}

LToolOutputFile::~LToolOutputFile() {
  if (!checked_ || keep_ || (existed_ && !replaced_)) return;
  // Only a regular file is removed: never a device, FIFO or folder that took the path since,
  // nor a symbolic link the user made.
  struct stat info;
  if (::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path_.c_str());
}

bool ReadBurnSettings(const LParsedArgs& parsed, LCDAudioBurnSettings& settings) {
  settings = LCDAudioBurnSettings::Read();
  long value = 0;
  if (parsed.Has("drive")) {
    if (!ParseWhole(parsed.Get("drive"), 0, 255, value)) {
      UsageError("--drive must be a drive number from 0 to 255 (see kelvane-tool drives)");
      return false;
    }
    if (static_cast<std::size_t>(value) >= ListDrives().size()) {
      UsageError("--drive " + parsed.Get("drive") +
                 ": there is no such drive (kelvane-tool drives lists them)");
      return false;
    }
    settings.drive = static_cast<uint8_t>(value);
  }
  if (parsed.Has("speed")) {
    const std::string speed = parsed.Get("speed");
    if (speed == "max") {
      settings.speed = kSpeedMaximum;
    } else if (ParseWhole(speed, 1, 65535, value)) {
      settings.speed = static_cast<uint16_t>(value);
    } else {
      UsageError("--speed must be a speed factor from 1 to 65535, or max");
      return false;
    }
  }
  if (parsed.Has("overburn")) settings.overburn = 1;
  if (parsed.Has("no-erase")) settings.erase_cdrw = 0;
  return true;
}

bool AddCompilationPaths(LDataCompilation& compilation, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      UsageError("cannot read " + path + ": no such file or folder");
      return false;
    }
    // "." or ".." would name no folder: take the folder they stand for.
    std::string added = path;
    const std::string name = LFile::GetFileFromPath(path);
    if (name == "." || name == ".." || name.empty()) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        added = real;
        std::free(real);
      }
    }
    if (!compilation.AddFileFolder(added)) {
      std::fprintf(stderr, "kelvane-tool: skipped %s: not a regular file or folder\n",
                   path.c_str());
    }
  }
  return true;
}

const LCDFile* FindSameFile(const LCDFile& folder, const std::string& path) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) return nullptr;
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->IsFolder()) {
      if (const LCDFile* found = FindSameFile(*child, path)) return found;
      continue;
    }
    struct stat info;
    if (::stat(child->SourcePath().c_str(), &info) == 0 && info.st_dev == target.st_dev &&
        info.st_ino == target.st_ino) {
      return child;
    }
  }
  return nullptr;
}

int ExitCode(int result) {
  return result == kProcessSuccess || result == kProcessCancelled ? result : kProcessFailed;
}

int ReportBurnResult(int result, const LCDAudioBurnSettings& settings, const char* handed_over) {
  if (result == kProcessSuccess) {
    if (!settings.internal_burner) {
      std::printf("%s\n", handed_over);
      return 0;
    }
    std::printf("Burn has Successfully Completed. The disk has been ejected\n");
    // A disc burned in a virtual recorder is an image file: say where it went.
    PrintSavedImages(settings.drive);
    return 0;
  }
  if (result == kProcessCancelled) {
    std::fprintf(stderr, "kelvane-tool: the burn was cancelled\n");
    return 1;
  }
  std::fprintf(stderr, "Burn has failed. Please try another disk or try a lower speed.\n");
  return 2;
}

void PrintSavedImages(uint8_t drive) {
  for (const std::string& file : SavedDiscFiles(drive)) std::printf("saved %s\n", file.c_str());
}

}  // namespace kelvane::tool
