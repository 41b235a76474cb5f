/*
 * Parses the program's argument list into an LCommandLine in two passes over the same vector. The
 * first pass only reads "-type", so the chosen compilation type is known before any path is
 * collected. The second pass handles every other option and collects paths in argument order. Each
 * collected path goes through AbsolutePath, against base_folder or, for the lines of a list file,
 * against that file's folder.
 */
#include "ui/command_line.h"

#include <strings.h>

#include "core/lfile.h"

namespace kelvane {

namespace {

// Compares case-insensitively, so "-FILE" and "-File" both match "-file".
bool Is(const std::string& arg, const char* option) {
  return strcasecmp(arg.c_str(), option) == 0;
}

}  // namespace

// Example: "a.wav" with "/home/u" or "/home/u/" gives "/home/u/a.wav", while "/x/a.wav" is
// returned as it is.
std::string AbsolutePath(const std::string& path, const std::string& folder) {
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  if (folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

LCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::string& base_folder) {
  LCommandLine result;
  auto add = [&](const std::string& path) {
    result.paths.push_back(AbsolutePath(path, base_folder));
  };
  // First pass: the compilation type applies before anything is added.
  for (std::size_t i = 0; i < args.size(); ++i) {
    // "audio" and "data" are matched case-insensitively too; with several "-type" options the last
    // recognised value wins.
    if (Is(args[i], "-type") && i + 1 < args.size()) {
      ++i;
      if (Is(args[i], "audio")) result.type = LCommandLine::Type::kAudio;
      if (Is(args[i], "data")) result.type = LCommandLine::Type::kData;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Skips the value the first pass already used; a trailing "-type" moves i to args.size() and
    // ends the loop.
    if (Is(arg, "-type")) {
      ++i;
    } else if (Is(arg, "-file")) {
      if (i + 1 < args.size()) add(args[++i]);
    } else if (Is(arg, "-list")) {
      if (i + 1 >= args.size()) continue;
      const std::string list = AbsolutePath(args[++i], base_folder);
      LFile file;
      if (!file.Open(list, LFile::Mode::kRead)) {
        // An unreadable list is only recorded, and the remaining arguments are still parsed.
        result.list_files.push_back(list);
        continue;
      }
      const std::string line_folder =
          base_folder.empty() ? LFile::GetFolderFromPath(list) : base_folder;
      bool long_line = false;
      std::string line;
      // One byte more than a path may have tells a line that was cut.
      while (file.ReadLine(line, kMaxPathChars + 1)) {
        // Several over-long lines in one list still name that list only once in long_lines,
        // because of the flag.
        if (line.size() > kMaxPathChars) {
          long_line = true;
        } else if (!line.empty()) {
          result.paths.push_back(AbsolutePath(line, line_folder));
        }
      }
      if (long_line) result.long_lines.push_back(list);
    } else if (Is(arg, "-exit")) {
      result.exit = true;
    } else if (Is(arg, "-burn")) {
      result.burn = true;
    } else if (Is(arg, "-hide")) {
      result.window = LCommandLine::Window::kHide;
    } else if (Is(arg, "-show")) {
      result.window = LCommandLine::Window::kShow;
    } else if (!arg.empty()) {
      add(arg);
    }
  }
  return result;
}

}  // namespace kelvane
