#include "core/lchildprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/lprogress.h"

extern char** environ;

namespace kelvane {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg.push_back('"');
            ++i;
          }
          // An even count leaves the quote to delimit.
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');  // "" inside a quoted run is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i++]);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgramOnPath(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) {
    return IsExecutableFile(program) ? program : std::string();
  }
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

LChildProcess::~LChildProcess() {
  if (pidfd_ >= 0) close(pidfd_);
  if (pid_ > 0 && !ended_ && !TryReap()) {
    const pid_t pid = pid_;
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

bool LChildProcess::Start(const std::vector<std::string>& argv) {
  if (pid_ > 0 || argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  pid_ = pid;
  pidfd_ = PidfdOpen(pid);
  return true;
}

bool LChildProcess::TryReap() {
  if (ended_) return true;
  pid_t r;
  do {
    r = waitpid(pid_, &status_, WNOHANG);
  } while (r < 0 && errno == EINTR);
  ended_ = r == pid_ || (r < 0 && errno == ECHILD);
  return ended_;
}

int LChildProcess::Wait(LProgressDialog& process, int ms) {
  if (pid_ <= 0 || TryReap()) return 0;
  if (pidfd_ >= 0) {
    const int wait = process.WaitForObject(pidfd_, ms);
    if (wait == 0) {
      TryReap();
      return 0;
    }
    return wait;
  }
  // Without pidfds, look for the child's end in short waits.
  for (int waited = 0;; waited += 20) {
    if (TryReap()) return 0;
    if (waited >= ms) return kProcessFailed;
    if (process.Wait(std::min(20, ms - waited)) == kProcessCancelled) return kProcessCancelled;
  }
}

bool LChildProcess::Succeeded() const {
  return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

int ProcessRunCommandLineProcess(LProgressDialog& process, std::string_view command_line,
                                 int timeout_ms) {
  LChildProcess child;
  if (!child.Start(SplitCommandLine(command_line))) return kProcessFailed;
  double r = 0.97;
  int remaining = std::max(timeout_ms, 0);
  for (;;) {
    const int slice = std::min(500, remaining);
    const int wait = child.Wait(process, slice);
    if (wait == 0) return process.HasWindow() ? kProcessSuccess : kProcessCancelled;
    if (wait == kProcessCancelled) return kProcessCancelled;
    process.SetProgress(1.0 - r);
    r *= 0.99;
    remaining -= slice;
    if (remaining <= 0) return kProcessFailed;
  }
}

}  // namespace kelvane
