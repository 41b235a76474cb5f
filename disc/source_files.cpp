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

int OpenSourceFile(const std::string& path, LSourceFd& fd, uint64_t& size_bytes) {
  size_bytes = 0;
  // Non-blocking, so that a FIFO put in a file's place cannot hang the open; it is refused
  // below as not a regular file.
  fd = OpenSourcePath(path, O_RDONLY | O_NONBLOCK);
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
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  size_bytes = static_cast<uint64_t>(info.st_size);
  return 0;
}

int OpenSourceFileWithRetry(const std::string& path, int budget_ms, LSourceFd& fd,
                            uint64_t& size_bytes) {
  int error = 0;
  RetryWhileBusy(
      [&] {
        error = OpenSourceFile(path, fd, size_bytes);
        errno = error;
        return error == 0;
      },
      budget_ms, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  return error;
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
