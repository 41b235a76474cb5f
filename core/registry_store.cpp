#include "core/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/lfile.h"
#include "core/settings.h"

namespace kelvane {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::size_t kMaxHiveBytes = LRegistryStore::kMaxHiveBytes;

std::atomic<LRegistryStore::WriteHook> g_write_hook{nullptr};

// Runs the test hook, if any, at one step of a write; false fails the write.
bool AtWriteStep(LRegistryStore::WriteStep step) {
  const LRegistryStore::WriteHook hook = g_write_hook.load();
  return hook == nullptr || hook(step);
}

// A key and value name as a message may show them: control characters as '?', cut short.
std::string ShownName(std::string_view key, std::string_view name) {
  constexpr std::size_t kShown = 120;
  std::string out;
  for (char c : std::string(key) + "\\" + std::string(name)) {
    if (out.size() == kShown) return out + "...";
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
  }
  return out;
}

const char* RootName(LRegistryRoot root) {
  switch (root) {
    case LRegistryRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case LRegistryRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case LRegistryRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return "HKEY_LOCAL_MACHINE";
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  out.clear();
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (++pos >= text.size()) return false;
      switch (text[pos]) {
        case '\\':
          out.push_back('\\');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        default:
          return false;
      }
      continue;
    }
    out.push_back(c);
  }
  return false;
}

enum class HiveState { kMissing, kRead, kDamaged, kUnreadable };

HiveState LoadHive(LRegistryRoot root, LRegistryStore::Hive& hive) {
  hive.clear();
  const std::string path = LRegistryStore::HivePath(root);
  std::string text;
  if (!ReadWholeFile(path, text, kMaxHiveBytes + 1)) {
    return errno == ENOENT ? HiveState::kMissing : HiveState::kUnreadable;
  }
  if (text.size() > kMaxHiveBytes) return HiveState::kDamaged;
  return LRegistryStore::Parse(text, root, hive) ? HiveState::kRead : HiveState::kDamaged;
}

bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = LFile::GetFolderFromPath(folder);
  if (!parent.empty() && parent != folder && !MakeFolders(parent)) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Links a damaged hive under the first free name of "<hive>.bad", "<hive>.bad.1", ...; the new
// hive then replaces the old name.
bool KeepAside(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    const std::string target = path + ".bad" + (i ? "." + std::to_string(i) : "");
    if (link(path.c_str(), target.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Holds the hive's lock file for one read-modify-write.
class HiveLock {
 public:
  explicit HiveLock(const std::string& hive_path) {
    fd_ = ::open((hive_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      int r;
      do {
        r = flock(fd_, LOCK_EX);
      } while (r != 0 && errno == EINTR);
      if (r != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Applies change to the hive under the lock and replaces the file atomically.
template <class Change>
bool ModifyHive(LRegistryRoot root, Change change) {
  const std::string folder = LRegistryStore::ConfigFolder();
  if (!MakeFolders(folder)) return false;
  const std::string path = LRegistryStore::HivePath(root);
  HiveLock lock(path);
  if (!lock.Held()) return false;
  LRegistryStore::Hive hive;
  bool damaged = false;
  switch (LoadHive(root, hive)) {
    case HiveState::kMissing:
    case HiveState::kRead:
      break;
    case HiveState::kDamaged:
      damaged = true;
      hive.clear();
      break;
    case HiveState::kUnreadable:
      return false;
  }
  if (!change(hive)) return false;
  const std::string text = LRegistryStore::Print(hive, root);
  // The file written must be one the next load accepts, or every setting would read as its
  // default and the next write would move the whole file aside.
  if (text.size() > kMaxHiveBytes) {
    std::fprintf(stderr, "kelvane: settings not written: %s would grow past %zu bytes\n",
                 path.c_str(), kMaxHiveBytes);
    return false;
  }
  LRegistryStore::Hive again;
  if (!LRegistryStore::Parse(text, root, again) || again.size() != hive.size()) {
    std::fprintf(stderr, "kelvane: settings not written: %s would not read back\n", path.c_str());
    return false;
  }
  if (damaged && !KeepAside(path)) return false;
  // Only the lock holder writes the temporary file, so a fixed name is safe; a writer killed
  // half-way leaves it behind and the next writer truncates it.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = AtWriteStep(LRegistryStore::WriteStep::kTempOpened) && WriteAll(fd, text) &&
                       AtWriteStep(LRegistryStore::WriteStep::kTempWritten) && fsync(fd) == 0;
  ::close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  AtWriteStep(LRegistryStore::WriteStep::kReplaced);
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

std::string LRegistryStore::ConfigFolder() {
  if (const char* dir = std::getenv("KELVANE_CONFIG_DIR"); dir && *dir) return dir;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::string(config) + "/kelvane";
  }
  return HomeFolder() + "/.config/kelvane";
}

std::string LRegistryStore::HivePath(LRegistryRoot root) {
  switch (root) {
    case LRegistryRoot::kLocalMachine:
      break;
    case LRegistryRoot::kCurrentUser:
      return ConfigFolder() + "/user.reg";
    case LRegistryRoot::kClassesRoot:
      return ConfigFolder() + "/classes.reg";
  }
  return ConfigFolder() + "/machine.reg";
}

bool LRegistryStore::Parse(std::string_view text, LRegistryRoot root, Hive& hive) {
  hive.clear();
  const std::string root_prefix = std::string(RootName(root)) + "\\";
  std::string key;
  bool have_key = false;
  bool have_header = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (!have_header) {
      if (line != kHeader) return false;
      have_header = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return false;
      const std::string_view full = line.substr(1, line.size() - 2);
      if (full.size() <= root_prefix.size() ||
          !EqualNoCase(full.substr(0, root_prefix.size()), root_prefix)) {
        return false;
      }
      key = std::string(full.substr(root_prefix.size()));
      have_key = true;
      continue;
    }
    if (!have_key) return false;
    std::size_t at = 0;
    Value value;
    value.key = key;
    if (line.front() == '@') {
      at = 1;  // the key's default value, named ""
    } else if (!ParseQuoted(line, at, value.name)) {
      return false;
    }
    if (at >= line.size() || line[at] != '=') return false;
    ++at;
    if (!ParseQuoted(line, at, value.text) || at != line.size()) return false;
    hive.push_back(std::move(value));
  }
  return have_header || text.empty();
}

std::string LRegistryStore::Print(const Hive& hive, LRegistryRoot root) {
  std::string out(kHeader);
  out += "\n";
  std::vector<bool> printed(hive.size(), false);
  for (std::size_t i = 0; i < hive.size(); ++i) {
    if (printed[i]) continue;
    out += "\n[";
    out += RootName(root);
    out += "\\" + hive[i].key + "]\n";
    for (std::size_t j = i; j < hive.size(); ++j) {
      if (printed[j] || !EqualNoCase(hive[j].key, hive[i].key)) continue;
      printed[j] = true;
      // The key's default value is written "@", as registry exports do.
      out += hive[j].name.empty() ? "@" : "\"" + Escape(hive[j].name) + "\"";
      out += "=\"" + Escape(hive[j].text) + "\"\n";
    }
  }
  return out;
}

std::optional<std::string> LRegistryStore::Read(LRegistryRoot root, std::string_view key,
                                                std::string_view name) {
  Hive hive;
  if (LoadHive(root, hive) != HiveState::kRead) return std::nullopt;
  for (const Value& value : hive) {
    if (EqualNoCase(value.key, key) && EqualNoCase(value.name, name)) return value.text;
  }
  return std::nullopt;
}

void LRegistryStore::SetWriteHookForTesting(WriteHook hook) {
  g_write_hook.store(hook);
}

bool LRegistryStore::Write(LRegistryRoot root, std::string_view key, std::string_view name,
                           std::string_view text) {
  // A key is printed raw on its own "[...]" line; names compare as C strings in places.
  const bool key_fits =
      !key.empty() && key.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
  if (!key_fits || name.find('\0') != std::string_view::npos) {
    std::fprintf(stderr,
                 "kelvane: setting %s not stored: its key or name cannot be stored in the "
                 "settings file\n",
                 ShownName(key, name).c_str());
    return false;
  }
  return ModifyHive(root, [&](Hive& hive) {
    for (Value& value : hive) {
      if (EqualNoCase(value.key, key) && EqualNoCase(value.name, name)) {
        value.text = std::string(text);
        return true;
      }
    }
    hive.push_back(Value{std::string(key), std::string(name), std::string(text)});
    return true;
  });
}

bool LRegistryStore::Delete(LRegistryRoot root, std::string_view key, std::string_view name) {
  return ModifyHive(root, [&](Hive& hive) {
    for (auto it = hive.begin(); it != hive.end(); ++it) {
      if (EqualNoCase(it->key, key) && EqualNoCase(it->name, name)) {
        hive.erase(it);
        return true;
      }
    }
    return false;
  });
}

std::vector<LRegistryStore::Value> LRegistryStore::List(LRegistryRoot root,
                                                        std::string_view key_prefix) {
  Hive hive;
  if (LoadHive(root, hive) != HiveState::kRead) return {};
  std::vector<Value> out;
  for (Value& value : hive) {
    if (value.key.size() >= key_prefix.size() &&
        EqualNoCase(std::string_view(value.key).substr(0, key_prefix.size()), key_prefix)) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

}  // namespace kelvane
