/*
 * Decides at start-up which road the program takes and prepares its arguments. ReadProgramTrailer
 * gives the last four bytes of the program file as one number, and DecideStart weighs that number
 * together with the upper-cased file title. MakeArgumentsAbsolute rewrites path arguments against
 * the start folder. ProgramFilePath and CurrentFolder supply the path and folder these calls take.
 */
#include "ui/program_start.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/lfile.h"
#include "ui/command_line.h"

namespace kelvane {

namespace {

// Compares without regard to ASCII case, so "-FILE" and "-File" both match "-file".
bool Is(const std::string& arg, const char* option) {
  return strcasecmp(arg.c_str(), option) == 0;
}

// Options of the grammar that take no value and name no file.
bool IsFlag(const std::string& arg) {
  return Is(arg, "-burn") || Is(arg, "-exit") || Is(arg, "-hide") || Is(arg, "-show");
}

}  // namespace

uint32_t ReadProgramTrailer(const std::string& path) {
  LFile file;
  if (!file.Open(path, LFile::Mode::kRead)) return 0;
  const uint64_t size = file.GetFileSizeBytes();
  // A file shorter than four bytes yields 0, which matches neither trailer constant.
  if (size < 4) return 0;
  file.Seek(size - 4);
  unsigned char bytes[4];
  if (file.Read(bytes, sizeof bytes) != sizeof bytes) return 0;
  // The first byte goes to the high bits: bytes 12 34 56 78 give 0x12345678.
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::string ProgramTitleUpper(std::string_view path) {
  std::string title = LFile::GetFileTitle(LFile::GetFileFromPath(path));
  for (char& c : title) {
    // Only ASCII a to z change; every other byte, including parts of UTF-8 sequences, passes
    // through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return title;
}

LStartKind DecideStart(std::string_view program_path, uint32_t trailer) {
  // The name test comes first, so a "setup" file that carries the uninstaller trailer is still
  // reported as corrupt rather than uninstalling.
  if (ProgramTitleUpper(program_path).find("SETUP") != std::string::npos &&
      trailer != kInstallerTrailer) {
    return LStartKind::kCorruptInstaller;
  }
  if (trailer == kInstallerTrailer) return LStartKind::kInstall;
  if (trailer == kUninstallerTrailer) return LStartKind::kUninstall;
  return LStartKind::kNormal;
}

std::string ProgramFilePath(const char* argv0) {
  std::error_code error;
  // The error_code overload reports failure through error instead of throwing, so a missing /proc
  // falls back to argv0.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && !program.empty()) return program.string();
  return argv0 ? argv0 : "";
}

std::string CurrentFolder() {
  // With a null buffer and size 0, getcwd allocates the buffer itself, so the buffer must be freed
  // below.
  char* folder = ::getcwd(nullptr, 0);
  if (!folder) return {};
  std::string result = folder;
  std::free(folder);
  return result;
}

std::vector<std::string> MakeArgumentsAbsolute(const std::vector<std::string>& args,
                                               const std::string& start_folder) {
  std::vector<std::string> result;
  result.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    result.push_back(arg);
    if (Is(arg, "-type")) {
      // The value after -type is copied unchanged and skipped through ++i, so it is never made
      // absolute; a trailing -type with no value is kept alone.
      if (i + 1 < args.size()) result.push_back(args[++i]);
    } else if (Is(arg, "-file") || Is(arg, "-list")) {
      if (i + 1 < args.size()) result.push_back(AbsolutePath(args[++i], start_folder));
    } else if (!IsFlag(arg)) {
      // Any other argument was pushed as given and is replaced here by its absolute form.
      result.back() = AbsolutePath(arg, start_folder);
    }
  }
  return result;
}

int RunInstallOrUninstall(LStartKind kind) {
  std::fprintf(stderr, "kelvane: this build cannot %s yet\n",
               kind == LStartKind::kInstall ? "install" : "uninstall");
  return 2;
}

}  // namespace kelvane
