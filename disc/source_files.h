// Reaching the user's files of a data compilation.
//
// On Linux only '/' separates the parts of a path: a backslash is an ordinary character of a
// file name ("dir\" is a folder of that name). Paths may be longer than PATH_MAX (deeply
// nested folders): such a path is opened folder by folder, relative to the folder reached so
// far (openat), so no call ever gets a path the kernel would refuse.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <limits>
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

// A date that could not be read.
inline constexpr std::time_t kUnknownSourceTime = std::numeric_limits<std::time_t>::min();
// The creation time of a file or folder (links followed) where the file system keeps one,
// else its modification time; kUnknownSourceTime when the path cannot be examined.
std::time_t ReadSourceTime(const std::string& path);

// Opens a regular file of the compilation for reading and gives its size. 0, or the errno
// value of the failure (EINVAL when it is not a regular file: a FIFO or a device could block
// or never end).
int OpenSourceFile(const std::string& path, LSourceFd& fd, uint64_t& size_bytes);
// As OpenSourceFile, but while the file is busy (EBUSY, ETXTBSY, EAGAIN) tries again within
// budget_ms, as the program's retrying open does.
int OpenSourceFileWithRetry(const std::string& path, int budget_ms, LSourceFd& fd,
                            uint64_t& size_bytes);
// Opens the files of the compilation relative to their folders: the folder of the last file
// reached is kept open (O_PATH), so a run over the files of one folder looks up one name per
// file instead of walking its whole path again. Results and errors are those of the plain
// functions above.
class LSourceFolderCache {
 public:
  // As OpenSourceFile.
  int OpenFile(const std::string& path, LSourceFd& fd, uint64_t& size_bytes);
  // Opens the file as OpenFile does and reads its size and date (ReadSourceTime's rule) from
  // the open file, then closes it. 0, or the errno value of the failure (size 0 then).
  int ReadFile(const std::string& path, uint64_t& size_bytes, std::time_t& time);
  // As OpenSourceFileWithRetry.
  int OpenFileWithRetry(const std::string& path, int budget_ms, LSourceFd& fd,
                        uint64_t& size_bytes);
  // Opens path for reading (non-blocking, O_CLOEXEC) relative to its folder. Invalid on
  // failure, errno set.
  LSourceFd OpenForReading(const std::string& path);

 private:
  // The descriptor of path's folder (AT_FDCWD for a path without '/') and the name in it;
  // false when the folder cannot be opened (the caller then takes the whole path).
  bool Reach(const std::string& path, int& dir, const char*& name);

  std::string folder_;  // the folder held, as it stands in the paths
  LSourceFd dir_;
};

// Reads up to bytes, going on after short reads; the count read (short only at the end of the
// file or on an error, whose errno is then in error, else 0).
std::size_t ReadSourceBytes(int fd, void* buffer, std::size_t bytes, int& error);

}  // namespace kelvane
