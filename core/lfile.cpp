#include "core/lfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/settings.h"

namespace kelvane {

namespace {

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::size_t LastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (LFile::IsSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

// Position of the extension's dot in path, or npos.
std::size_t ExtensionDot(std::string_view path) {
  const std::size_t sep = LastSeparator(path);
  const std::size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string_view::npos;
  return dot;
}

bool IsBusyError(int error) {
  return error == EBUSY || error == ETXTBSY || error == EAGAIN;
}

}  // namespace

std::string CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Step back over continuation bytes so that no sequence is cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

LFile& LFile::operator=(LFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool LFile::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kWrite:
    case Mode::kWriteSharedRead:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return false;
  if (mode == Mode::kRead) {
    struct stat st {};
    // A folder opens for reading on POSIX, but it is not a file.
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      Close();
      errno = EISDIR;
      return false;
    }
  }
  return true;
}

bool RetryWhileBusy(const std::function<bool()>& attempt, int budget_ms,
                    const std::function<void(int)>& sleep_ms_fn) {
  int sleep_ms = (std::max(budget_ms, 0) + 127) / 256;
  int remaining = std::max(budget_ms, 0);
  if (attempt()) return true;
  if (!IsBusyError(errno)) return false;
  for (;;) {
    sleep_ms_fn(sleep_ms);
    if (attempt()) return true;
    if (!IsBusyError(errno)) return false;
    if (remaining == 0) return false;
    remaining = std::max(0, remaining - sleep_ms);
    // A first sleep of 0 ms (budgets below 129) would double to 0 for ever and never spend
    // the budget: later sleeps are at least 1 ms.
    sleep_ms = std::max(1, sleep_ms * 2);
  }
}

bool LFile::OpenWithRetry(const std::string& path, Mode mode, int budget_ms) {
  return RetryWhileBusy([&] { return Open(path, mode); }, budget_ms,
                        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

void LFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

uint64_t LFile::GetFileSizeBytes() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void LFile::Seek(uint64_t position) {
  if (fd_ >= 0) lseek(fd_, static_cast<off_t>(position), SEEK_SET);
}

uint64_t LFile::Tell() const {
  if (fd_ < 0) return 0;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

bool LFile::Truncate() {
  if (fd_ < 0) return false;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  return pos >= 0 && ftruncate(fd_, pos) == 0;
}

std::size_t LFile::Read(void* buffer, std::size_t bytes) {
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < bytes) {
    const ssize_t n = ::read(fd_, out + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t LFile::Write(const void* buffer, std::size_t bytes) {
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < bytes) {
    const ssize_t n = ::write(fd_, in + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool LFile::ReadLine(std::string& line, std::size_t max_chars) {
  line.clear();
  char c = 0;
  bool any = false;
  for (;;) {
    if (Read(&c, 1) != 1) return any;
    any = true;
    if (c == '\r' || c == '\n') break;
    if (line.size() < max_chars) line.push_back(c);
  }
  // Swallow one following line-end byte when it differs from the first (CR LF, LF CR).
  char following = 0;
  const uint64_t pos = Tell();
  if (Read(&following, 1) == 1 && !((following == '\r' || following == '\n') && following != c)) {
    Seek(pos);
  }
  return true;
}

bool LFile::FileExistsButBusy(const std::string& path) {
  LFile file;
  if (file.Open(path, Mode::kRead)) return false;
  return errno != ENOENT && errno != ENOTDIR;
}

bool LFile::FileIsWritable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string LFile::GetFolderFromPath(std::string_view path) {
  const std::size_t sep = LastSeparator(path);
  if (sep == std::string_view::npos) return {};
  return CutUtf8(path.substr(0, sep), kMaxPathChars);
}

std::string LFile::GetFileFromPath(std::string_view path) {
  const std::size_t sep = LastSeparator(path);
  return CutUtf8(sep == std::string_view::npos ? path : path.substr(sep + 1), kMaxPathChars);
}

std::string LFile::GetFileExtension(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  if (dot == std::string_view::npos) return {};
  return CutUtf8(path.substr(dot), kMaxPathChars);
}

std::string LFile::GetFileTitle(std::string_view path) {
  std::string name = GetFileFromPath(path);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string LFile::ApplyNewFileExtension(std::string_view path, std::string_view ext) {
  const std::size_t dot = ExtensionDot(path);
  if (dot == std::string_view::npos) return CutUtf8(path, kMaxPathChars);
  std::string result(path.substr(0, dot));
  result.append(ext);
  return CutUtf8(result, kMaxPathChars);
}

void LFile::FilePathCat(std::string& dst, std::string_view name) {
  if (dst.size() >= kMaxPathChars) return;
  if (!dst.empty() && !IsSeparator(dst.back())) dst.push_back('/');
  dst.append(name);
  dst = CutUtf8(dst, kMaxPathChars);
}

void LFile::FilePathCat(std::string& dst, std::string_view name, std::string_view tail) {
  FilePathCat(dst, name);
  dst.append(tail);
  dst = CutUtf8(dst, kMaxPathChars);
}

std::string LFile::GetUserDataFolder() {
  std::string folder;
  if (RegistryReadString(LRegistryRoot::kCurrentUser, kShellFoldersKey, "AppData", folder, "") &&
      !folder.empty()) {
    return folder;
  }
  return GetSharedDataFolder();
}

std::string LFile::GetSharedDataFolder() {
  std::string folder;
  RegistryReadString(LRegistryRoot::kLocalMachine, kShellFoldersKey, "Common AppData", folder, "/");
  return folder;
}

bool LFile::DeleteFolderAndFiles(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = folder + "/" + entry->d_name;
      ::unlink(path.c_str());  // fails harmlessly on subfolders, which are not descended
    }
    closedir(dir);
  }
  ::rmdir(folder.c_str());
  struct stat st {};
  return lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

uint32_t LFile::GetDriveFreeSpaceKB(const std::string& path) {
  constexpr uint32_t kUnknownKB = 16777216;
  // The folder part of a file path is what is queried when the file does not exist yet.
  std::string probe = path.empty() ? std::string("/") : path;
  struct statvfs st {};
  while (statvfs(probe.c_str(), &st) != 0) {
    std::string parent = GetFolderFromPath(probe);
    if (parent == probe) return kUnknownKB;
    if (parent.empty()) {
      if (probe == "/" || probe == ".") return kUnknownKB;
      parent.assign(1, LFile::IsSeparator(probe.front()) ? '/' : '.');
    }
    probe = parent;
  }
  const uint64_t kb = static_cast<uint64_t>(st.f_bavail) * st.f_frsize / 1024;
  return static_cast<uint32_t>(std::min<uint64_t>(kb, UINT32_MAX));
}

namespace {

// Creates (or accepts) a folder that only we can use: a real folder, owned by us, with no
// access for others.
bool EnsurePrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

std::string GetPrivateTempFolder() {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    folder = std::string(runtime) + "/kelvane";
    if (EnsurePrivateFolder(folder)) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  folder = base + "/kelvane-" + std::to_string(geteuid());
  if (EnsurePrivateFolder(folder)) return folder;
  return {};
}

std::string GetPrivateTempPath(std::string_view name) {
  std::string path = GetPrivateTempFolder();
  if (path.empty()) return {};
  LFile::FilePathCat(path, name);
  return path;
}

std::string GetProgramFolder() {
  std::string target(kMaxPathBytes, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return LFile::GetFolderFromPath(target);
}

bool ReadWholeFile(const std::string& path, std::string& out, std::size_t max_bytes) {
  out.clear();
  LFile file;
  if (!file.Open(path, LFile::Mode::kRead)) return false;
  char buffer[65536];
  while (out.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes - out.size());
    const std::size_t got = file.Read(buffer, want);
    out.append(buffer, got);
    if (got < want) break;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  LFile file;
  if (!file.Open(path, LFile::Mode::kWrite)) return false;
  return file.Write(bytes.data(), bytes.size()) == bytes.size();
}

}  // namespace kelvane
