// One running window per user: the first start listens on a Unix-domain socket in the
// program's private folder (GetPrivateTempFolder, mode 0700), a later start connects and hands
// its arguments over, and the installer asks the running window to close. Qt-free: the window
// watches the descriptors with its own notifiers.
//
// A connection carries one request; the sender then shuts its side for writing.
//   kind, 4 bytes, unsigned little-endian: 1 run arguments, 2 close without asking
//   kind 1: the hand-over record follows; kind 2: nothing follows
// The hand-over record: count (4 bytes, signed little-endian, 1...32, the program path
// included), then 32 slots of kMaxPathBytes bytes; argument i, zero-terminated, fills slot i
// from its start. Slots from count on are zero.
// The running window answers the single byte kHandOverTaken once it has taken a request, and
// closes a refused one without an answer. After a close request it keeps the connection open
// until its process ends, so the asker sees the end of the stream when the window has gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lfile.h"

namespace kelvane {

inline constexpr int kHandOverMaxArguments = 32;
inline constexpr std::size_t kHandOverSlotBytes = kMaxPathBytes;
inline constexpr std::size_t kHandOverRecordBytes = 4 + kHandOverMaxArguments * kHandOverSlotBytes;
inline constexpr std::size_t kHandOverKindBytes = 4;
inline constexpr std::size_t kHandOverRequestMaxBytes = kHandOverKindBytes + kHandOverRecordBytes;
inline constexpr char kHandOverTaken = 'K';

enum class LHandOverKind : uint32_t { kRunArguments = 1, kClose = 2 };

// The record of the first min(n, 32) arguments (the program path first). False, leaving record
// as it was, when there is no argument or one of those sent is longer than kMaxPathChars bytes
// (it cannot name a file, and a cut one would name another).
bool EncodeHandOverRecord(const std::vector<std::string>& arguments, std::string& record);

enum class LHandOverError { kNone, kSize, kCount, kUnterminated };
// The arguments of a record; anything but kNone rejects the record whole.
LHandOverError DecodeHandOverRecord(std::string_view record, std::vector<std::string>& arguments);
const char* HandOverErrorText(LHandOverError error);

// A whole request as the running window decides it.
struct LHandOverRequest {
  enum class State { kRunArguments, kClose, kRefused, kEmpty };
  State state = State::kEmpty;
  std::vector<std::string> arguments;  // kRunArguments
  std::string refusal;                 // kRefused: why
};
LHandOverRequest DecodeHandOverRequest(std::string_view bytes);

// Collects one connection's request without ever blocking.
class LHandOverReader {
 public:
  // Reads what the non-blocking descriptor holds now. True once the request is complete (the
  // end of the stream, or more bytes than a request has); Request() then says what it is.
  bool ReadFrom(int fd);
  const LHandOverRequest& Request() const { return request_; }

 private:
  std::string bytes_;
  LHandOverRequest request_;
};

// <private folder>/instance.socket; empty when there is no private folder.
std::string InstanceSocketPath();

// This start's place: the listener of the first start, or a connection to the running one.
class LInstanceSocket {
 public:
  enum class Role { kFirst, kRunning, kUnavailable };
  LInstanceSocket() = default;
  ~LInstanceSocket();
  LInstanceSocket(const LInstanceSocket&) = delete;
  LInstanceSocket& operator=(const LInstanceSocket&) = delete;

  // Under the start lock (a file lock beside the socket, so two starts at once end with one
  // listener): connects to a running instance of this user (kRunning), or else removes a
  // socket nobody listens on any more, binds (mode 0600) and listens (kFirst). kUnavailable,
  // with Error(), when neither works.
  Role Claim();
  // The listening socket (non-blocking) after kFirst, else -1.
  int Listener() const { return listener_; }
  // The connection after kRunning, else -1.
  int Connection() const { return connection_; }
  // Closes the connection; stops listening and removes the socket file while it is still
  // this start's.
  void Close();
  const std::string& Error() const { return error_; }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::string path_;
  uint64_t socket_device_ = 0;
  uint64_t socket_inode_ = 0;
  std::string error_;
};

// Sends the run-arguments request on a connection from Claim and waits (a few seconds at
// most) for the answer. True when the running window took it; otherwise error says why.
bool SendRunArguments(int connection, const std::vector<std::string>& arguments,
                      std::string& error);

// Accepts one pending connection: non-blocking, close-on-exec, and only from a process of
// this user. -1 when none is pending, or when the peer was refused (refusal then says why).
int AcceptHandOverConnection(int listener, std::string& refusal);

// Whether a window of this user listens now.
bool InstanceIsRunning();

// Asks the running window to close without asking (the installer's request). True when a
// window was running and has gone within timeout.
bool RequestRunningInstanceClose(std::chrono::milliseconds timeout);

}  // namespace kelvane
