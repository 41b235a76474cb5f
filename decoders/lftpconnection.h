// One anonymous FTP connection in passive mode, driven by a worker thread of its own, so that
// the caller never blocks in the network: it starts a request, then waits on Descriptor()
// through the process runner's cancellable wait, and Abort() ends a request at once. libcurl
// stands behind it (lftpconnection_curl.cpp); nothing else sees a libcurl header.
//
// Requests run one at a time, on the same connection while the server keeps it open. Paths
// are relative to the folder the server puts an anonymous user in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelvane {

class LFtpConnection {
 public:
  // host: a host name or an IPv4 address (a name with other characters is refused by every
  // request); port: the server's control port.
  LFtpConnection(std::string host, int port);
  // Aborts a running request and ends the worker; the connection is closed.
  ~LFtpConnection();
  LFtpConnection(const LFtpConnection&) = delete;
  LFtpConnection& operator=(const LFtpConnection&) = delete;

  // Each Start function begins one request on the worker; false when a request is still
  // running or the connection could not be set up.
  // Connects and logs on anonymously.
  bool StartLogOn();
  // Logs on if needed and changes to the folder (segments separated by '/').
  bool StartChangeFolder(const std::string& folder);
  // Asks the size of a file; Size() answers it when the request succeeds.
  bool StartSize(const std::string& path);
  // Retrieves a file in binary mode; its bytes arrive through TakeData while it runs.
  bool StartRetrieve(const std::string& path);

  // Readable while retrieved data waits to be taken or the request has ended.
  int Descriptor() const;
  // True once the request has ended. Data retrieved before the end is still there to take.
  bool Ended() const;
  // Appends the bytes retrieved so far to out and makes room for more (the worker holds at
  // most a small buffer and waits while it is full).
  void TakeData(std::string& out);
  // The ended request succeeded.
  bool Succeeded() const;
  // The size answered by the last size request; -1 when the server did not tell it.
  int64_t Size() const;
  // Why the ended request failed, for diagnosis.
  std::string ErrorText() const;
  // Ends the running request at once and waits for the worker to leave it; the connection
  // is closed. Nothing when no request runs.
  void Abort();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane
