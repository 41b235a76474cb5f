#include "tests/decoders/ftp_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/common/test_util.h"

extern char** environ;

namespace kelvane::test {

namespace {

// How long a server may take to listen.
constexpr auto kStartDeadline = std::chrono::seconds(20);

}  // namespace

std::string PythonWithFtpServer() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    if (RunShell(std::string(candidate) + " -c 'import pyftpdlib' >/dev/null 2>&1") == 0) {
      return candidate;
    }
  }
  return {};
}

LFtpTestServer::LFtpTestServer(const std::string& log_folder, const Options& options)
    : log_(log_folder + "/ftp-server.log") {
  const std::string python = PythonWithFtpServer();
  if (python.empty()) return;
  const std::string port_file = log_folder + "/ftp-server.port";
  ::unlink(port_file.c_str());  // an earlier server's
  std::vector<std::string> args = {python, KELVANE_SOURCE_DIR "/tests/decoders/ftp_server.py",
                                   "--port-file", port_file};
  for (const auto& [address, folder] : options.folders) {
    args.push_back("--serve");
    args.push_back(address + "=" + folder);
  }
  if (options.refuse_size) args.push_back("--no-size");
  if (options.bytes_per_second > 0) {
    args.push_back("--bytes-per-second");
    args.push_back(std::to_string(options.bytes_per_second));
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string port = ReadFileBytes(port_file);
    if (!port.empty()) {
      port_ = std::stoi(port);
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // it ended: its log says why
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

LFtpTestServer::~LFtpTestServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string LFtpTestServer::Log() const {
  return ReadFileBytes(log_);
}

}  // namespace kelvane::test
