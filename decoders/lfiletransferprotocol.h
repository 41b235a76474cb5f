// LFileTransferProtocol: the small FTP client that fetches install-on-demand installers.
// Log-on is anonymous, in passive mode, on port 21 unless another is given. Every network
// step runs on the connection's worker thread (decoders/lftpconnection.h); the caller waits
// through the process runner's cancellable wait, so the progress window stays alive and
// Cancel ends a step at once. There is no dial-up here: the machine always counts as
// connected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

class LFtpConnection;
class LProgressDialog;

inline constexpr int kFtpPort = 21;

class LFileTransferProtocol {
 public:
  // The network waits of Connect, LogOnServer and SetCurrentDirectory go through process
  // (a cancel there makes them fail at once); without one they simply block.
  explicit LFileTransferProtocol(LProgressDialog* process = nullptr);
  ~LFileTransferProtocol();  // disconnects
  LFileTransferProtocol(const LFileTransferProtocol&) = delete;
  LFileTransferProtocol& operator=(const LFileTransferProtocol&) = delete;

  // Sets up the client library (once per program). True when it can be used.
  bool Connect();
  // Closes the server connection, if any.
  void Disconnect();
  // Connects if needed, closes an earlier server connection and logs on to host anonymously.
  // True when the server accepted the log-on.
  bool LogOnServer(std::string_view host, int port = kFtpPort);
  // Changes the current folder on the server, relative to the current one. An empty name
  // succeeds at once; without a server connection: false.
  bool SetCurrentDirectory(std::string_view folder);
  // Logged on to a server.
  bool IsLoggedOn() const { return service_ != nullptr; }

  // For ProcessFtpDownload: the server connection (null when not logged on) and the path of
  // a file of the current folder.
  LFtpConnection* Connection() const { return service_.get(); }
  std::string RemotePath(std::string_view name) const;

 private:
  // Waits for the connection's running request: 0 ended, 1 cancelled (the request aborted).
  int WaitForRequest();

  LProgressDialog* process_;
  bool connected_ = false;
  std::unique_ptr<LFtpConnection> service_;
  std::string folder_;  // the current folder, relative to where the log-on put us
};

// Downloads a file of the current folder into local (created anew, mode 0700: installers are
// run directly) with progress: status lines "Downloading <remote>" and "Please wait...", the
// bar from 5 % (size asked) and 10 % to 100 % in steps of one 256-byte piece of the file
// (a file whose size the server does not tell counts as 1 byte). Cancel is looked for before
// every piece. 0 the whole file is saved; 1 cancelled; 2 not logged on, the server refused
// or broke off the transfer, or the local file could not be created or written. A cancelled
// or failed download leaves the partial local file for the caller to delete.
int ProcessFtpDownload(LProgressDialog& process, LFileTransferProtocol& ftp,
                       std::string_view remote, const std::string& local);

}  // namespace kelvane
