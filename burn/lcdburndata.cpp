#include "burn/lcdburndata.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "burn/desktop_burner.h"
#include "core/lfile.h"
#include "core/settings.h"
#include "device/drive_list.h"
#include "device/drive_query.h"

namespace kelvane {

namespace {

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Names of the entries of folder, in byte order: those that do not begin with a dot, or
// with dot_files every one but "." and "..".
std::vector<std::string> ListFolder(const std::string& folder, bool dot_files = false) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (dot_files ? name == "." || name == ".." : name.front() == '.') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes the entries of folder whose names do not begin with a dot (files only; nothing
// below it is entered).
void DeleteFolderFiles(const std::string& folder) {
  for (const std::string& name : ListFolder(folder)) {
    std::string path = folder;
    LFile::FilePathCat(path, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  }
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = LFile::GetFolderFromPath(path);
  if (!parent.empty() && parent != path && !MakeFolders(parent)) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Copies a file, or a folder with everything below it, to destination. A folder replaces
// an entry of the same name there, so nothing of an earlier burn is mixed into it. 0 / 1 / 2
// as ProcessCopyFile.
int CopyEntry(LProgressDialog& process, const std::string& source, const std::string& destination) {
  struct stat st;
  const bool folder = ::lstat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  struct stat existing;
  std::error_code error;
  if (folder || (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))) {
    std::filesystem::remove_all(destination, error);
  }
  if (!folder) return error ? kProcessFailed : ProcessCopyFile(process, source, destination);
  if (error || ::mkdir(destination.c_str(), 0700) != 0) return kProcessFailed;
  for (const std::string& name : ListFolder(source, true)) {
    std::string from = source;
    LFile::FilePathCat(from, name);
    std::string to = destination;
    LFile::FilePathCat(to, name);
    const int copied = CopyEntry(process, from, to);
    if (copied != kProcessSuccess) return copied;
  }
  return kProcessSuccess;
}

// Removes a partly written destination.
int AbandonCopy(LFile& destination, const std::string& path, int result) {
  destination.Close();
  ::unlink(path.c_str());
  return result;
}

}  // namespace

std::string GetBurnStagingFolder() {
  std::string folder;
  RegistryReadString(LRegistryRoot::kCurrentUser, kShellFoldersKey, "CD Burning", folder, "");
  if (folder.empty() || !MakeFolders(folder)) return {};
  return folder;
}

bool HasRecordableDrive() {
  const std::size_t count = ListDrives().size();
  for (std::size_t i = 0; i < count && i <= 0xFF; ++i) {
    const LDriveSummary drive = QueryDrive(static_cast<uint8_t>(i));
    if (drive.opened && drive.capabilities_read && drive.writes_cdr) return true;
  }
  return false;
}

int ProcessCopyFile(LProgressDialog& process, const std::string& source,
                    const std::string& destination) {
  process.SetStatus("Copy File", 0);
  process.SetStatus(LFile::GetFileFromPath(destination), 1);
  process.SetProgress(0);

  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kProcessFailed;
  LFile in;
  if (!in.Open(source, LFile::Mode::kRead)) return kProcessFailed;
  LFile out;
  if (!out.Open(destination, LFile::Mode::kWrite)) return kProcessFailed;

  const uint64_t size = in.GetFileSizeBytes();
  const double step = static_cast<double>(kCopyPieceBytes) /
                      static_cast<double>(std::max<uint64_t>(size, kCopyPieceBytes));
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kCopyPieceBytes]);
  double progress = 0;
  for (uint64_t left = size; left > 0;) {
    if (process.PumpMessages()) return AbandonCopy(out, destination, kProcessCancelled);
    const std::size_t bytes = static_cast<std::size_t>(std::min<uint64_t>(left, kCopyPieceBytes));
    // A short read (an I/O error, or a file cut while it is copied) must not leave a
    // shorter copy that is then burned as if whole.
    if (in.Read(piece.get(), bytes) != bytes || out.Write(piece.get(), bytes) != bytes) {
      return AbandonCopy(out, destination, kProcessFailed);
    }
    left -= bytes;
    progress += step;
    process.SetProgress(progress);
  }
  in.Close();
  out.Close();
  return kProcessSuccess;
}

bool LProcessCopyFile::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LProcessCopyFile& process) {
  return ProcessCopyFile(process, process.source, process.destination);
}

int ProcessBurnData(LProgressDialog& process, const std::string& folder, LBurnDiscKind kind) {
  return ProcessBurnFiles(process, folder, ListFolder(folder), kind);
}

int ProcessBurnFiles(LProgressDialog& process, const std::string& folder,
                     const std::vector<std::string>& names, LBurnDiscKind kind) {
  // The application takes the place of the system's burning service: without one there is
  // nothing to hand the files to.
  if (!DesktopBurnerAvailable()) {
    process.ShowError(
        "No CD burning application was found. Install Brasero, K3b or Xfburn, or choose "
        "the program's own burner in the burn settings.");
    return kProcessFailed;
  }
  if (!HasRecordableDrive()) {
    process.ShowError("No recordable CD detected");
    return kProcessFailed;
  }
  const std::string staging = GetBurnStagingFolder();
  if (staging.empty()) return kProcessFailed;

  // Emptying the staging folder first would delete the very files to be burned when the
  // folder given is the staging folder itself; they are then burned where they are.
  const bool in_place = SameFolder(folder, staging);
  if (!in_place) DeleteFolderFiles(staging);
  std::vector<std::string> files;
  for (const std::string& name : names) {
    std::string to = staging;
    LFile::FilePathCat(to, name);
    if (!in_place) {
      std::string from = folder;
      LFile::FilePathCat(from, name);
      const int copied = CopyEntry(process, from, to);
      if (copied != kProcessSuccess) return copied;
    }
    files.push_back(std::move(to));
  }
  std::vector<std::string> argv;
  if (!BuildDesktopBurnerCommand(kind, staging, files, argv)) return kProcessFailed;
  process.SetStatus("Burning", 0);
  process.SetStatus("Please wait...", 1);
  process.SetProgress(0);
  return ProcessRunDesktopBurner(process, argv);
}

bool LCDBurnData::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LCDBurnData& process) {
  return ProcessBurnData(process, process.szFolderPath, process.kind);
}

}  // namespace kelvane
