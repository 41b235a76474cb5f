// Reaching the user's files of a data compilation.
//
// On Linux only '/' separates the parts of a path: a backslash is an ordinary character of a
// file name ("dir\" is a folder of that name). Paths may be longer than PATH_MAX (deeply
// nested folders): such a path is opened folder by folder, relative to the folder reached so
// far (openat), so no call ever gets a path the kernel would refuse.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// The last part of a path (after the last '/'); the path itself when it has no '/'.
std::string_view SourceName(std::string_view path);
// path + '/' + name (no '/' doubled); never cut, however long.
std::string JoinSourcePath(std::string_view path, std::string_view name);

// An owned file descriptor.
class LSourceFd {
 public:
  LSourceFd() = default;
  explicit LSourceFd(int fd) : fd_(fd) {}
  ~LSourceFd() { Reset(); }
  LSourceFd(LSourceFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LSourceFd& operator=(LSourceFd&& other) noexcept;
  LSourceFd(const LSourceFd&) = delete;
  LSourceFd& operator=(const LSourceFd&) = delete;

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  // Closes the descriptor held and holds fd.
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens path with flags (O_CLOEXEC is added), following symbolic links as open does. Paths of
// PATH_MAX bytes or more are opened relative to their folders. Invalid on failure, errno set.
LSourceFd OpenSourcePath(const std::string& path, int flags);
// stat of path (links followed), for paths of any length. 0, or the errno value.
int StatSourcePath(const std::string& path, struct stat& info);
// statx of path (links followed) with the mask, for paths of any length. 0, or errno.
int StatxSourcePath(const std::string& path, unsigned mask, struct statx& info);

// Opens a regular file of the compilation for reading and gives its size. 0, or the errno
// value of the failure (EINVAL when it is not a regular file: a FIFO or a device could block
// or never end).
int OpenSourceFile(const std::string& path, LSourceFd& fd, uint64_t& size_bytes);
// As OpenSourceFile, but while the file is busy (EBUSY, ETXTBSY, EAGAIN) tries again within
// budget_ms, as the program's retrying open does.
int OpenSourceFileWithRetry(const std::string& path, int budget_ms, LSourceFd& fd,
                            uint64_t& size_bytes);
// Reads up to bytes, going on after short reads; the count read (short only at the end of the
// file or on an error, whose errno is then in error, else 0).
std::size_t ReadSourceBytes(int fd, void* buffer, std::size_t bytes, int& error);

}  // namespace kelvane
