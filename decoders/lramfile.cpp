#include "decoders/lramfile.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <string_view>

#include "core/lfile.h"

namespace kelvane {

namespace {

// Lists are a few lines; anything larger is not one.
constexpr std::size_t kMaxListBytes = 65536;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The scheme of an address ("rtsp" of "rtsp://host/a"), empty for a plain path.
std::string_view Scheme(std::string_view line) {
  if (line.empty() || !std::isalpha(static_cast<unsigned char>(line.front()))) return {};
  for (std::size_t i = 1; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ':') return line.substr(0, i);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a '%' without two hex digits stays as it is. False when the result
// would hold a NUL, which no path can.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (c == '\0') return false;
      out.push_back(c);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

// The path of a local entry (relative paths as written), or false for an entry that names no
// local file.
bool LocalPath(std::string_view line, std::string& path) {
  const std::string_view scheme = Scheme(line);
  if (scheme.empty()) {
    path = std::string(line);
    return true;
  }
  if (scheme.size() != 4 || strncasecmp(scheme.data(), "file", 4) != 0) return false;
  std::string_view rest = line.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0)) {
      return false;  // a file on another machine
    }
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash);
  }
  return PercentDecode(rest, path) && !path.empty();
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string RamFileFirstLocalEntry(const std::string& ram_path) {
  if (!IsRegularFile(ram_path)) return {};
  std::string text;
  if (!ReadWholeFile(ram_path, text, kMaxListBytes + 1) || text.size() > kMaxListBytes) return {};
  std::string_view rest = text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);  // a UTF-8 mark
  const std::string folder = LFile::GetFolderFromPath(ram_path);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    std::string path;
    if (!LocalPath(line, path) || path.size() > kMaxPathChars ||
        path.find('\0') != std::string::npos) {
      continue;
    }
    if (path.front() != '/') {
      std::string joined = folder.empty() ? std::string(".") : folder;
      if (joined.size() + 1 + path.size() > kMaxPathChars) continue;  // never a cut path
      LFile::FilePathCat(joined, path);
      path = joined;
    }
    if (strcasecmp(LFile::GetFileExtension(path).c_str(), ".ram") == 0) continue;
    if (IsRegularFile(path)) return path;
  }
  return {};
}

}  // namespace kelvane
