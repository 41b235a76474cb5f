// A real FTP server for the component download tests: pyftpdlib on loopback addresses, on a
// port the system chooses, serving folders the test made, stopped when the object ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane::test {

class LFtpTestServer {
 public:
  struct Options {
    // Loopback address ("127.0.0.1", "127.0.0.2", ...) and the folder served there; every
    // address answers on the same port.
    std::vector<std::pair<std::string, std::string>> folders;
    bool refuse_size = false;  // answers SIZE with "502 not implemented"
    int bytes_per_second = 0;  // 0: as fast as it goes
  };
  // log_folder receives the server's port file and its log.
  LFtpTestServer(const std::string& log_folder, const Options& options);
  ~LFtpTestServer();
  LFtpTestServer(const LFtpTestServer&) = delete;
  LFtpTestServer& operator=(const LFtpTestServer&) = delete;

  // The port once every address listens; 0 when the server did not start (see the log).
  int Port() const { return port_; }
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

// A python3 that can import pyftpdlib (the one on PATH, else the system's); empty when none.
std::string PythonWithFtpServer();

}  // namespace kelvane::test
