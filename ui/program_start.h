// The program's start, before any window: which road this start takes (from the program
// file's own name and the four bytes at its end), the start's arguments made absolute, and the
// road of the installer and uninstaller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The last four bytes of the program file, read in file order (the first byte highest).
inline constexpr uint32_t kInstallerTrailer = 0xF0F00F0Fu;    // F0 F0 0F 0F
inline constexpr uint32_t kUninstallerTrailer = 0x0F0FF0F0u;  // 0F 0F F0 F0

enum class LStartKind {
  kNormal,            // the program itself
  kInstall,           // an installer: the file carries the install payload
  kUninstall,         // the uninstaller's copy
  kCorruptInstaller,  // named like an installer, without the installer trailer
};

inline constexpr const char* kCorruptInstallerCaption = "Install Error";
inline constexpr const char* kCorruptInstallerText =
    "Installation file corrupt.\n\nA checksum error was detected in your install file, please "
    "redownload file and install again.";

// The trailer of the file at path; 0 when the file cannot be read or is shorter than 4 bytes.
uint32_t ReadProgramTrailer(const std::string& path = "/proc/self/exe");

// The file name of path without its folder and extension, upper-cased (ASCII letters only):
// "/opt/x/mysetup.bin" gives "MYSETUP".
std::string ProgramTitleUpper(std::string_view path);

// The road of a start: a name containing "SETUP" without the installer trailer is a corrupt
// installer (whatever else the trailer says); then the installer and uninstaller trailers;
// anything else is the program.
LStartKind DecideStart(std::string_view program_path, uint32_t trailer);

// The running program's file (/proc/self/exe), else argv0 as given.
std::string ProgramFilePath(const char* argv0);

// The current folder; empty when it cannot be read.
std::string CurrentFolder();

// The arguments of a start (without the program path) with every path made absolute against
// start_folder: the values of "-file" and "-list" and every other non-empty argument that is
// not an option of the grammar. "-type" keeps its value; option names compare without regard
// to case. The lines inside a list file are not touched here.
std::vector<std::string> MakeArgumentsAbsolute(const std::vector<std::string>& args,
                                               const std::string& start_folder);

// The installer's and the uninstaller's road. This build has neither: it says so on standard
// error and returns the exit status 2.
int RunInstallOrUninstall(LStartKind kind);

}  // namespace kelvane
