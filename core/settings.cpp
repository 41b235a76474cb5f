#include "core/settings.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/lfile.h"
#include "core/registry_store.h"
#include "core/tplprintf.h"

namespace kelvane {

namespace {

constexpr std::string_view kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::string_view kCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

std::string XdgFolder(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  return Home() + "/" + fallback_below_home;
}

// The desktop folder from user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else ~/Desktop.
std::string DesktopFolder() {
  std::string text;
  if (ReadWholeFile(XdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs", text)) {
    const std::string_view tag = "XDG_DESKTOP_DIR=\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      pos = end + 1;
      if (line.substr(0, tag.size()) != tag || line.back() != '"') continue;
      std::string value(line.substr(tag.size(), line.size() - tag.size() - 1));
      if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
      if (!value.empty() && value.front() == '/') return value;
    }
  }
  return Home() + "/Desktop";
}

// The answers of the shell-folder values that have not been stored, from the XDG folders.
bool AnswerFromXdg(LRegistryRoot root, std::string_view key, std::string_view name,
                   std::string& out) {
  if (EqualNoCase(key, kShellFoldersKey)) {
    if (root == LRegistryRoot::kCurrentUser && EqualNoCase(name, "AppData")) {
      out = XdgFolder("XDG_CONFIG_HOME", ".config");
    } else if (root == LRegistryRoot::kLocalMachine && EqualNoCase(name, "Common AppData")) {
      out = XdgFolder("XDG_DATA_HOME", ".local/share");
    } else if (root == LRegistryRoot::kCurrentUser && EqualNoCase(name, "Desktop")) {
      out = DesktopFolder();
    } else if (root == LRegistryRoot::kCurrentUser && EqualNoCase(name, "Programs")) {
      out = XdgFolder("XDG_DATA_HOME", ".local/share") + "/applications";
    } else if (root == LRegistryRoot::kCurrentUser && EqualNoCase(name, "CD Burning")) {
      out = XdgFolder("XDG_CACHE_HOME", ".cache") + "/kelvane/cd-burning";
    } else {
      return false;
    }
    return true;
  }
  if (root == LRegistryRoot::kLocalMachine && EqualNoCase(key, kCurrentVersionKey) &&
      EqualNoCase(name, "ProgramFilesDir")) {
    out = geteuid() == 0 ? "/opt" : Home() + "/.local/opt";
    return true;
  }
  return false;
}

// The stored text of a product-key value, if it can be read within the path limit.
bool ReadProductValue(std::string_view section, std::string_view name, std::string& out) {
  return RegistryReadString(LRegistryRoot::kLocalMachine, SettingsKeyPath(section), name, out, "");
}

}  // namespace

std::string SettingsKeyPath(std::string_view section) {
  std::string key;
  tplprintf(key, kProductKeyFormat, std::string(section));
  return key;
}

bool RegistryReadString(LRegistryRoot root, std::string_view key, std::string_view name,
                        std::string& out, std::string_view default_text) {
  out = std::string(default_text);
  std::optional<std::string> stored = LRegistryStore::Read(root, key, name);
  if (!stored) {
    std::string answer;
    if (!AnswerFromXdg(root, key, name, answer)) return false;
    stored = std::move(answer);
  }
  // A value too long for a path buffer is not read.
  if (stored->size() >= kMaxPathBytes) return false;
  out = std::move(*stored);
  return true;
}

bool RegistryWriteString(LRegistryRoot root, std::string_view key, std::string_view name,
                         std::string_view text) {
  // What a read cannot return is not stored: it would read as "not set".
  if (text.size() >= kMaxPathBytes) {
    std::fprintf(stderr, "kelvane: setting not stored: its text is %zu bytes, at most %zu fit\n",
                 text.size(), kMaxPathBytes - 1);
    return false;
  }
  return LRegistryStore::Write(root, key, name, text);
}

std::string SettingsReadString(std::string_view section, std::string_view name,
                               std::string_view default_text) {
  std::string value;
  if (!ReadProductValue(section, name, value)) return std::string(default_text);
  return value;
}

bool SettingsWriteString(std::string_view section, std::string_view name, std::string_view text) {
  return RegistryWriteString(LRegistryRoot::kLocalMachine, SettingsKeyPath(section), name, text);
}

int SettingsReadInt(std::string_view section, std::string_view name, int default_value) {
  std::string value;
  if (!ReadProductValue(section, name, value) || value.empty()) return default_value;
  // Leading blanks, an optional sign, then the leading digits; no digits gives 0.
  const char* p = value.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t result = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    result = result * 10 + (*p - '0');
    if (result > INT32_MAX) result = INT64_C(1) + INT32_MAX;  // saturate, as a C parser does
  }
  if (negative) result = -result;
  if (result > INT32_MAX) return INT32_MAX;
  if (result < INT32_MIN) return INT32_MIN;
  return static_cast<int>(result);
}

bool SettingsWriteInt(std::string_view section, std::string_view name, int value) {
  std::string text;
  tplprintf(text, "%d", value);
  return SettingsWriteString(section, name, text);
}

bool SettingsReadBool(std::string_view section, std::string_view name, bool default_value) {
  std::string value;
  if (!ReadProductValue(section, name, value) || value.empty()) return default_value;
  return value[0] != '0';
}

bool SettingsWriteBool(std::string_view section, std::string_view name, bool value) {
  return SettingsWriteString(section, name, value ? "1" : "0");
}

namespace {

std::vector<std::span<const LSettingsKey>>& KeyTables() {
  static std::vector<std::span<const LSettingsKey>> tables;
  return tables;
}

}  // namespace

LSettingsKeysRegistration::LSettingsKeysRegistration(std::span<const LSettingsKey> keys) {
  KeyTables().push_back(keys);
}

std::vector<LSettingsKey> SettingsKnownKeys() {
  std::vector<LSettingsKey> keys;
  for (const auto& table : KeyTables()) keys.insert(keys.end(), table.begin(), table.end());
  return keys;
}

std::optional<std::string> SettingsKnownDefault(std::string_view section, std::string_view name) {
  for (const auto& table : KeyTables()) {
    for (const LSettingsKey& key : table) {
      if (EqualNoCase(section, key.section) && EqualNoCase(name, key.name)) {
        return std::string(key.default_text);
      }
    }
  }
  return std::nullopt;
}

bool SettingsDeleteValue(std::string_view section, std::string_view name) {
  return LRegistryStore::Delete(LRegistryRoot::kLocalMachine, SettingsKeyPath(section), name);
}

}  // namespace kelvane
