#include "disc/source_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "core/lfile.h"

namespace kelvane {

namespace {

// Splits a long path into a folder opened relative to the folders before it and the rest,
// which is shorter than PATH_MAX. A short path stays whole, relative to the current folder.
class PathWalk {
 public:
  explicit PathWalk(const std::string& path) {
    std::string_view rest = path;
    while (rest.size() >= static_cast<std::size_t>(PATH_MAX)) {
      // The longest prefix that ends at a '/' and that the kernel accepts.
      const std::size_t slash = rest.rfind('/', PATH_MAX - 1);
      if (slash == std::string_view::npos) {
        error_ = ENAMETOOLONG;  // one name longer than any file system allows
        return;
      }
      const std::string prefix = slash == 0 ? std::string("/") : std::string(rest.substr(0, slash));
      const int fd = ::openat(Dir(), prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        error_ = errno;
        return;
      }
      dir_.Reset(fd);
      rest = rest.substr(slash + 1);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
    rest_ = std::string(rest.empty() ? std::string_view(".") : rest);
  }

  // 0, or the errno value of the walk.
  int Error() const { return error_; }
  int Dir() const { return dir_.IsValid() ? dir_.Get() : AT_FDCWD; }
  const char* Rest() const { return rest_.c_str(); }

 private:
  LSourceFd dir_;
  std::string rest_;
  int error_ = 0;
};

}  // namespace

std::string_view SourceName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string JoinSourcePath(std::string_view path, std::string_view name) {
  std::string joined(path);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

LSourceFd& LSourceFd::operator=(LSourceFd&& other) noexcept {
  if (this != &other) {
    Reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

void LSourceFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

LSourceFd OpenSourcePath(const std::string& path, int flags) {
  const PathWalk walk(path);
  if (walk.Error() != 0) {
    errno = walk.Error();
    return LSourceFd();
  }
  return LSourceFd(::openat(walk.Dir(), walk.Rest(), flags | O_CLOEXEC));
}

int StatSourcePath(const std::string& path, struct stat& info) {
  const PathWalk walk(path);
  if (walk.Error() != 0) return walk.Error();
  return ::fstatat(walk.Dir(), walk.Rest(), &info, 0) == 0 ? 0 : errno;
}

int StatxSourcePath(const std::string& path, unsigned mask, struct statx& info) {
  const PathWalk walk(path);
  if (walk.Error() != 0) return walk.Error();
  return ::statx(walk.Dir(), walk.Rest(), 0, mask, &info) == 0 ? 0 : errno;
}

namespace {

// Non-blocking, so that a FIFO put in a file's place cannot hang the open; it is refused as
// not a regular file.
constexpr int kSourceOpenFlags = O_RDONLY | O_NONBLOCK;

// The checks of OpenSourceFile on a descriptor just opened (fd invalid: the open failed with
// errno): a regular file, made blocking again, and its size.
int FinishSourceOpen(LSourceFd& fd, uint64_t& size_bytes) {
  size_bytes = 0;
  if (!fd.IsValid()) return errno;
  struct stat info;
  if (::fstat(fd.Get(), &info) != 0) {
    const int error = errno;
    fd.Reset();
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    fd.Reset();
    return EINVAL;
  }
  // O_NONBLOCK is the only file status flag the open set.
  ::fcntl(fd.Get(), F_SETFL, 0);
  size_bytes = static_cast<uint64_t>(info.st_size);
  return 0;
}

template <typename Open>
int RetryOpen(Open open, int budget_ms) {
  int error = 0;
  RetryWhileBusy(
      [&] {
        error = open();
        errno = error;
        return error == 0;
      },
      budget_ms, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  return error;
}

}  // namespace

int OpenSourceFile(const std::string& path, LSourceFd& fd, uint64_t& size_bytes) {
  fd = OpenSourcePath(path, kSourceOpenFlags);
  return FinishSourceOpen(fd, size_bytes);
}

int OpenSourceFileWithRetry(const std::string& path, int budget_ms, LSourceFd& fd,
                            uint64_t& size_bytes) {
  return RetryOpen([&] { return OpenSourceFile(path, fd, size_bytes); }, budget_ms);
}

namespace {

std::time_t TimeOf(const struct statx& info) {
  if (info.stx_mask & STATX_BTIME) return static_cast<std::time_t>(info.stx_btime.tv_sec);
  if (info.stx_mask & STATX_MTIME) return static_cast<std::time_t>(info.stx_mtime.tv_sec);
  return kUnknownSourceTime;
}

}  // namespace

std::time_t ReadSourceTime(const std::string& path) {
  struct statx info;
  if (StatxSourcePath(path, STATX_BTIME | STATX_MTIME, info) != 0) return kUnknownSourceTime;
  return TimeOf(info);
}

int LSourceFolderCache::ReadFile(const std::string& path, uint64_t& size_bytes, std::time_t& time) {
  size_bytes = 0;
  time = kUnknownSourceTime;
  const LSourceFd fd = OpenForReading(path);
  if (!fd.IsValid()) return errno;
  struct statx info;
  if (::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME,
              &info) != 0) {
    return errno;
  }
  if (!S_ISREG(info.stx_mode)) return EINVAL;
  size_bytes = info.stx_size;
  time = TimeOf(info);
  return 0;
}

bool LSourceFolderCache::Reach(const std::string& path, int& dir, const char*& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = AT_FDCWD;
    name = path.c_str();
    return path.size() < static_cast<std::size_t>(PATH_MAX);
  }
  // "/" and names that end in '/' are left to the plain functions.
  if (slash == 0 || slash + 1 == path.size()) return false;
  const std::string_view folder(path.data(), slash);
  if (!dir_.IsValid() || folder != folder_) {
    dir_ = OpenSourcePath(std::string(folder), O_PATH | O_DIRECTORY);
    folder_.assign(folder);
    if (!dir_.IsValid()) return false;
  }
  dir = dir_.Get();
  name = path.c_str() + slash + 1;
  return true;
}

LSourceFd LSourceFolderCache::OpenForReading(const std::string& path) {
  int dir = AT_FDCWD;
  const char* name = nullptr;
  if (!Reach(path, dir, name)) return OpenSourcePath(path, kSourceOpenFlags);
  return LSourceFd(::openat(dir, name, kSourceOpenFlags | O_CLOEXEC));
}

int LSourceFolderCache::OpenFile(const std::string& path, LSourceFd& fd, uint64_t& size_bytes) {
  fd = OpenForReading(path);
  return FinishSourceOpen(fd, size_bytes);
}

int LSourceFolderCache::OpenFileWithRetry(const std::string& path, int budget_ms, LSourceFd& fd,
                                          uint64_t& size_bytes) {
  return RetryOpen([&] { return OpenFile(path, fd, size_bytes); }, budget_ms);
}

std::size_t ReadSourceBytes(int fd, void* buffer, std::size_t bytes, int& error) {
  error = 0;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, bytes - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  return done;
}

}  // namespace kelvane
