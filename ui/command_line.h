// The program's command-line grammar, shared by a first start, a hand-over from a second
// start, and the headless mode.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

struct LCommandLine {
  enum class Type { kUnchanged, kAudio, kData };
  Type type = Type::kUnchanged;
  std::vector<std::string> paths;       // "-file" values, "-list" lines and bare paths, in order
  std::vector<std::string> list_files;  // "-list" files that could not be read
  std::vector<std::string> long_lines;  // "-list" files with a line too long for a path
  bool burn = false;
  bool exit = false;
  // The last of "-hide" and "-show".
  enum class Window { kUnchanged, kHide, kShow };
  Window window = Window::kUnchanged;
};

// Parses arguments (without the program path). Option names compare without regard to case;
// "-type" takes "audio" or "data" (anything else selects nothing); "-type", "-file" and
// "-list" as the last argument are ignored. "-list F" adds every non-empty line of F; a line
// longer than kMaxPathChars bytes is left out and F is named in long_lines.
// A non-empty base_folder makes every relative path absolute against it: the "-file" values,
// the "-list" file and its lines, and bare paths (the program may change folder before it
// adds them, and a hand-over is added by another process). With an empty base_folder the
// relative lines of a list are taken from the list file's folder (a hand-over: its paths are
// absolute already, and the folder the sender was started in is not known).
LCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::string& base_folder = {});

// path made absolute against folder (unchanged when it already is, or when folder is empty).
std::string AbsolutePath(const std::string& path, const std::string& folder);

}  // namespace kelvane
