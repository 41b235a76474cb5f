// Pieces that several kelvane-tool commands share: burn options, data compilations from
// paths, exit codes, saved images of the virtual recorder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tool/tool.h"

namespace kelvane {
struct LCDAudioBurnSettings;
class LCDFile;
class LDataCompilation;
}  // namespace kelvane

namespace kelvane::tool {

// A whole decimal number from low to high: digits only (no sign, no spaces).
bool ParseWhole(const std::string& text, long low, long high, long& value);

// The stored burn settings with this run's --drive (a drive that exists), --speed (1 to 65535
// or "max"), --overburn and --no-erase in their place; false after a usage error has been
// printed.
bool ReadBurnSettings(const LParsedArgs& parsed, LCDAudioBurnSettings& settings);

// Adds files and folders as the main window's data mode does; "." and ".." name the folder
// they stand for. False after a usage error (a path that does not exist); entries that are
// neither files nor folders are reported and skipped.
bool AddCompilationPaths(LDataCompilation& compilation, const std::vector<std::string>& paths);

// The compilation's file that is the same file as path (same device and inode), or null.
const LCDFile* FindSameFile(const LCDFile& folder, const std::string& path);

// The tool's exit status for a process result: 0, 1, or 2 for every failure code.
int ExitCode(int result);

// Reports the end of a burn (audio or data) and gives the exit status: the success text (or,
// when the desktop burning application took the burn, handed_over), the images a virtual
// recorder saved, the cancel, or the burn's failure text.
int ReportBurnResult(int result, const LCDAudioBurnSettings& settings, const char* handed_over);

// Prints "saved PATH" for each image a virtual recorder saved the disc as.
void PrintSavedImages(uint8_t drive);

// An input file that is opened whole: it must be a regular file. A FIFO would block the open
// for ever, a device or folder is no image. A path that does not exist passes (the command
// reports it as it opens it). False after a message.
bool CheckInputFile(const std::string& path);

// The output file a command writes. Check() refuses, before anything is written, an output
// that exists and is not a regular file: a FIFO would block the run, and a device node or a
// folder must never be written over nor removed after a failure. Unless the run keeps it,
// the destructor removes the output when this run created it, or replaced an older file's
// content (Replaced()), and the path still names a regular file (never a symbolic link).
class LToolOutputFile {
 public:
  explicit LToolOutputFile(std::string path) : path_(std::move(path)) {}
  ~LToolOutputFile();
  LToolOutputFile(const LToolOutputFile&) = delete;
  LToolOutputFile& operator=(const LToolOutputFile&) = delete;

  // False after a usage message: the output exists and is not a regular file.
  bool Check();
  // The run has opened the output for writing: an older file's content is gone.
  void Replaced() { replaced_ = true; }
  // The run succeeded, or its output is left as the command's design says.
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool checked_ = false;
  bool existed_ = false;
  bool replaced_ = false;
  bool keep_ = false;
};

}  // namespace kelvane::tool
