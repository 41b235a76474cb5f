#include "core/lchildprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// A child we stop waiting for is reaped by a detached thread when it ends, so that it never
// lingers as a zombie.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool Reaped(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

int ProcessRunCommandLineProcess(LProgressDialog& process, std::string_view command_line,
                                 int timeout_ms) {
  const std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty()) return kProcessFailed;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new process group: Ctrl+C on the terminal is our Cancel, not the child's end.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return kProcessFailed;

  const int pidfd = PidfdOpen(pid);
  int result = kProcessFailed;
  double r = 0.97;
  int remaining = std::max(timeout_ms, 0);
  for (;;) {
    const int slice = std::min(500, remaining);
    int wait;
    if (pidfd >= 0) {
      wait = process.WaitForObject(pidfd, slice);
    } else {
      // Without pidfds, look for the child's end in short waits.
      wait = 2;
      for (int waited = 0; waited < slice || slice == 0; waited += 20) {
        if (Reaped(pid)) {
          wait = 0;
          break;
        }
        if (slice == 0) break;
        const int w = process.Wait(std::min(20, slice - waited));
        if (w == kProcessCancelled) {
          wait = 1;
          break;
        }
      }
    }
    if (wait == 0) {
      result = process.HasWindow() ? kProcessSuccess : kProcessCancelled;
      break;
    }
    if (wait == kProcessCancelled) {
      result = kProcessCancelled;
      break;
    }
    process.SetProgress(1.0 - r);
    r *= 0.99;
    remaining -= slice;
    if (remaining <= 0) {
      result = kProcessFailed;
      break;
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (result == kProcessSuccess || (result == kProcessCancelled && Reaped(pid))) {
    // The child has ended: collect it.
    if (pidfd >= 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  } else {
    ReapLater(pid);
  }
  return result;
}

}  // namespace kelvane
