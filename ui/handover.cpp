/*
 * Lets a later start of the program hand its arguments to a window that is already running,
 * through a Unix-domain stream socket. LInstanceSocket::Claim, under a file lock, either connects
 * to a live listener or removes a stale socket file and listens itself. A connecting start sends a
 * 4-byte kind and a fixed-size record through SendRunArguments, shuts its writing side and waits
 * for the one-byte answer. The listening side accepts with AcceptHandOverConnection, which checks
 * the peer's user id. It then gathers bytes with LHandOverReader until the stream ends and decodes
 * them with DecodeHandOverRequest. Close removes the socket file only while its device and inode
 * still match the ones recorded at bind time.
 */
#include "ui/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvane {

namespace {

constexpr const char* kSocketName = "instance.socket";
constexpr const char* kLockName = "instance.lock";
// How long a start waits for the running window to take its request.
constexpr int kAnswerTimeoutSeconds = 10;
constexpr int kListenBacklog = 16;

// Appends the low byte first; for example, 1 becomes the bytes 01 00 00 00.
void PutLe32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// Reads bytes[0..3] and so needs at least four bytes. For example, 02 00 00 00 yields 2, because
// byte 3 is shifted in first and byte 0 last.
uint32_t GetLe32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

LHandOverRequest Refused(std::string why) {
  LHandOverRequest request;
  request.state = LHandOverRequest::State::kRefused;
  request.refusal = std::move(why);
  return request;
}

std::string ErrorText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The start lock: held while a start decides between connecting and listening, and while the
// first start removes its socket file.
class StartLock {
 public:
  // Opening with O_NOFOLLOW rejects a symbolic link at the lock's name. flock blocks until any
  // other start releases the lock, and is retried after a signal. Any other failure closes the
  // file and leaves Held() false.
  explicit StartLock(const std::string& socket_path) {
    const std::string path = LFile::GetFolderFromPath(socket_path) + "/" + kLockName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Rejects a path whose length reaches sun_path's size, so the memset always leaves a terminating
// zero after the copied bytes.
bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Also returns false when the credentials cannot be read.
bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::geteuid();
}

// kNoListener means the path is free to be taken over; kFailed means it must not be touched.
enum class Connected { kYes, kNoListener, kFailed };

// Connects to the socket at path with the answer time-outs set.
Connected ConnectTo(const std::string& path, int& fd, std::string& error) {
  fd = -1;
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    error = "the socket path " + path + " is too long";
    return Connected::kFailed;
  }
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) {
    error = ErrorText("socket");
    return Connected::kFailed;
  }
  // These limits make the send and the later one-byte recv fail with EAGAIN after 10 seconds
  // instead of waiting forever on a window that has hung.
  const timeval limit{kAnswerTimeoutSeconds, 0};
  ::setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int result;
  do {
    result = ::connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // errno is saved before close can change it, then restored for ErrorText.
    const int connect_error = errno;
    ::close(socket_fd);
    // ECONNREFUSED means a socket file is left with nobody accepting on it; ENOENT means there is
    // no file at all.
    if (connect_error == ECONNREFUSED || connect_error == ENOENT) return Connected::kNoListener;
    errno = connect_error;
    error = ErrorText(("connect to " + path).c_str());
    return Connected::kFailed;
  }
  if (!PeerIsThisUser(socket_fd)) {
    ::close(socket_fd);
    error = "the process listening on " + path + " is not this user's";
    return Connected::kFailed;
  }
  fd = socket_fd;
  return Connected::kYes;
}

// Loops over partial sends. MSG_NOSIGNAL turns a peer that has closed into an error return instead
// of a SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string KindBytes(LHandOverKind kind) {
  std::string bytes;
  PutLe32(bytes, static_cast<uint32_t>(kind));
  return bytes;
}

}  // namespace

// Arguments after the 32nd are dropped without failing. For example, two arguments give count 2,
// slot 0 starting at byte 4 and slot 1 at byte 4 + kHandOverSlotBytes; every other byte stays
// zero.
bool EncodeHandOverRecord(const std::vector<std::string>& arguments, std::string& record) {
  const std::size_t count =
      std::min(arguments.size(), static_cast<std::size_t>(kHandOverMaxArguments));
  if (count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (arguments[i].size() > kMaxPathChars) return false;
  }
  std::string encoded;
  encoded.reserve(kHandOverRecordBytes);
  PutLe32(encoded, static_cast<uint32_t>(count));
  encoded.resize(kHandOverRecordBytes, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    encoded.replace(4 + i * kHandOverSlotBytes, arguments[i].size(), arguments[i]);
  }
  record = std::move(encoded);
  return true;
}

LHandOverError DecodeHandOverRecord(std::string_view record, std::vector<std::string>& arguments) {
  // The count is read as signed, so a value at or above 2^31 becomes negative and fails the count
  // < 1 test.
  if (record.size() != kHandOverRecordBytes) return LHandOverError::kSize;
  const auto count = static_cast<int32_t>(GetLe32(record));
  if (count < 1 || count > kHandOverMaxArguments) return LHandOverError::kCount;
  std::vector<std::string> decoded;
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view slot =
        record.substr(4 + static_cast<std::size_t>(i) * kHandOverSlotBytes, kHandOverSlotBytes);
    // Output is moved into arguments only after every slot is checked, so on any error arguments
    // is left unchanged.
    const std::size_t end = slot.find('\0');
    if (end == std::string_view::npos) return LHandOverError::kUnterminated;
    decoded.emplace_back(slot.substr(0, end));
  }
  arguments = std::move(decoded);
  return LHandOverError::kNone;
}

const char* HandOverErrorText(LHandOverError error) {
  switch (error) {
    case LHandOverError::kNone:
      return "a valid record";
    case LHandOverError::kSize:
      return "a record of the wrong size";
    case LHandOverError::kCount:
      return "an argument count outside 1 to 32";
    case LHandOverError::kUnterminated:
      return "an argument without its terminating zero";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

LHandOverRequest DecodeHandOverRequest(std::string_view bytes) {
  // A connection closed without sending anything decodes to the default state kEmpty rather than a
  // refusal.
  if (bytes.empty()) return {};
  // Both size checks come before GetLe32, which reads four bytes.
  if (bytes.size() < kHandOverKindBytes) return Refused("a request shorter than its kind");
  if (bytes.size() > kHandOverRequestMaxBytes) return Refused("a request longer than a record");
  const uint32_t kind = GetLe32(bytes);
  const std::string_view body = bytes.substr(kHandOverKindBytes);
  LHandOverRequest request;
  if (kind == static_cast<uint32_t>(LHandOverKind::kRunArguments)) {
    const LHandOverError error = DecodeHandOverRecord(body, request.arguments);
    if (error != LHandOverError::kNone) return Refused(HandOverErrorText(error));
    request.state = LHandOverRequest::State::kRunArguments;
    return request;
  }
  if (kind == static_cast<uint32_t>(LHandOverKind::kClose)) {
    // A close request must be exactly the 4 kind bytes.
    if (!body.empty()) return Refused("a close request with data after it");
    request.state = LHandOverRequest::State::kClose;
    return request;
  }
  return Refused("an unknown request kind " + std::to_string(kind));
}

// bytes_ accumulates across calls. Returning false means the descriptor is drained for now
// (EAGAIN), and the caller reads again when it is ready. An oversized request is refused at once,
// without waiting for the end of the stream.
bool LHandOverReader::ReadFrom(int fd) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes_.append(buffer, static_cast<std::size_t>(got));
      if (bytes_.size() > kHandOverRequestMaxBytes) {
        request_ = Refused("a request longer than a record");
        return true;
      }
      continue;
    }
    if (got == 0) {
      request_ = DecodeHandOverRequest(bytes_);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    request_ = Refused(ErrorText("read"));
    return true;
  }
}

std::string InstanceSocketPath() {
  return GetPrivateTempPath(kSocketName);
}

LInstanceSocket::~LInstanceSocket() {
  Close();
}

// Calls Close first, so a repeated Claim gives up earlier descriptors before it tries again.
LInstanceSocket::Role LInstanceSocket::Claim() {
  Close();
  error_.clear();
  path_ = InstanceSocketPath();
  if (path_.empty()) {
    error_ = "there is no private folder for the instance socket";
    return Role::kUnavailable;
  }
  sockaddr_un address;
  if (!FillAddress(path_, address)) {
    error_ = "the socket path " + path_ + " is too long";
    return Role::kUnavailable;
  }
  // The lock lasts until Claim returns, covering the connect, unlink, bind and listen, so two
  // starts at once cannot both bind.
  const StartLock lock(path_);
  if (!lock.Held()) {
    error_ = ErrorText("the start lock");
    return Role::kUnavailable;
  }
  int fd = -1;
  switch (ConnectTo(path_, fd, error_)) {
    case Connected::kYes:
      connection_ = fd;
      return Role::kRunning;
    case Connected::kFailed:
      return Role::kUnavailable;
    case Connected::kNoListener:
      break;
  }
  // Nobody listens: what is left is the socket of an instance that ended without removing it.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    error_ = ErrorText(("remove " + path_).c_str());
    return Role::kUnavailable;
  }
  // Non-blocking, so accept4 on an empty queue returns -1 instead of blocking the window.
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = ErrorText("socket");
    return Role::kUnavailable;
  }
  struct stat info;
  // The folder is 0700 already; the socket itself is 0600 before anyone may connect.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0 ||
      ::stat(path_.c_str(), &info) != 0) {
    error_ = ErrorText(("listen on " + path_).c_str());
    ::close(fd);
    return Role::kUnavailable;
  }
  // Recorded so Close can tell whether the file at path_ is still the one this start bound.
  socket_device_ = info.st_dev;
  socket_inode_ = info.st_ino;
  listener_ = fd;
  return Role::kFirst;
}

void LInstanceSocket::Close() {
  if (connection_ >= 0) {
    ::close(connection_);
    connection_ = -1;
  }
  if (listener_ < 0) return;
  {
    // Taken so a concurrent Claim cannot connect, unlink or bind while this start checks and
    // removes its file.
    const StartLock lock(path_);
    struct stat info;
    // A later start may have put its own socket there once this one stopped answering.
    if (::stat(path_.c_str(), &info) == 0 && info.st_dev == socket_device_ &&
        info.st_ino == socket_inode_) {
      ::unlink(path_.c_str());
    }
    ::close(listener_);
  }
  listener_ = -1;
}

// Sends the kind, then the record. Shutting the write side gives the reader the end of stream it
// waits for before decoding. The answer then arrives within the 10-second receive limit set in
// ConnectTo.
bool SendRunArguments(int connection, const std::vector<std::string>& arguments,
                      std::string& error) {
  std::string record;
  if (!EncodeHandOverRecord(arguments, record)) {
    error = "an argument is longer than " + std::to_string(kMaxPathChars) + " bytes";
    return false;
  }
  if (!SendAll(connection, KindBytes(LHandOverKind::kRunArguments)) ||
      !SendAll(connection, record)) {
    error = ErrorText("send");
    return false;
  }
  ::shutdown(connection, SHUT_WR);
  char answer = 0;
  ssize_t got;
  do {
    got = ::recv(connection, &answer, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got == 1 && answer == kHandOverTaken) return true;
  // An end of stream without the byte is how the window refuses a request.
  if (got == 0) {
    error = "the running window did not take the arguments";
  } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    error = "the running window did not answer";
  } else {
    error = got < 0 ? ErrorText("recv") : "the running window gave a wrong answer";
  }
  return false;
}

// When nothing is pending, accept4 fails with EAGAIN and -1 is returned with an empty refusal.
int AcceptHandOverConnection(int listener, std::string& refusal) {
  refusal.clear();
  int fd;
  do {
    fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    refusal = ErrorText("the peer's credentials");
    ::close(fd);
    return -1;
  }
  if (credentials.uid != ::geteuid()) {
    refusal = "a connection from user " + std::to_string(credentials.uid);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The connection is closed without sending anything, which DecodeHandOverRequest reads as kEmpty.
bool InstanceIsRunning() {
  const std::string path = InstanceSocketPath();
  if (path.empty()) return false;
  int fd = -1;
  std::string error;
  if (ConnectTo(path, fd, error) != Connected::kYes) return false;
  ::close(fd);
  return true;
}

// Succeeds only if 'K' is seen and the stream then ends before the deadline. For example, with a
// 5000 ms timeout, 'K' at 100 ms and the end of stream at 900 ms give true; an end of stream
// without 'K', or no end by 5000 ms, gives false.
bool RequestRunningInstanceClose(std::chrono::milliseconds timeout) {
  const std::string path = InstanceSocketPath();
  if (path.empty()) return false;
  int fd = -1;
  std::string error;
  if (ConnectTo(path, fd, error) != Connected::kYes) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool taken = false;
  bool gone = false;
  if (SendAll(fd, KindBytes(LHandOverKind::kClose))) {
    ::shutdown(fd, SHUT_WR);
    // The window answers that it took the request, and the stream ends with its process.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd watch{fd, POLLIN, 0};
      // Waits only for the time left, so the whole exchange stays within timeout.
      const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[16];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // A poll wake-up with no data yet is retried until the deadline.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        gone = taken && got == 0;
        break;
      }
      if (std::memchr(buffer, kHandOverTaken, static_cast<std::size_t>(got))) taken = true;
    }
  }
  ::close(fd);
  return gone;
}

}  // namespace kelvane
