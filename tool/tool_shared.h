// Pieces that several kelvane-tool commands share: burn options, data compilations from
// paths, exit codes, saved images of the virtual recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/tool.h"

namespace kelvane {
struct LCDAudioBurnSettings;
class LCDFile;
class LDataCompilation;
}  // namespace kelvane

namespace kelvane::tool {

// A whole decimal number from low to high.
bool ParseWhole(const std::string& text, long low, long high, long& value);

// The stored burn settings with this run's --drive, --speed (1 to 65535 or "max"),
// --overburn and --no-erase in their place; false after a usage error has been printed.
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

}  // namespace kelvane::tool
