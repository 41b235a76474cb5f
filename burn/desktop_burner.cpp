#include "burn/desktop_burner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "burn/lcdaudioburnsettings.h"
#include "core/lchildprocess.h"
#include "core/lprogress.h"
#include "core/settings.h"

extern char** environ;

namespace kelvane {

namespace {

// The known applications and their options for a new data or audio project holding files.
struct KnownBurner {
  const char* program;
  const char* data_option;
  const char* audio_option;
};
constexpr KnownBurner kKnownBurners[] = {
    {"brasero", "--data", "--audio"},
    {"k3b", "--data", "--audiocd"},
    {"xfburn", "--data-composition", "--audio-composition"},
};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Collects the child's status without blocking; true once it has ended.
bool TryReap(pid_t pid, int& status) {
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid;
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

bool BuildDesktopBurnerCommand(LBurnDiscKind kind, const std::string& folder,
                               const std::vector<std::string>& files,
                               std::vector<std::string>& argv) {
  argv.clear();
  const bool audio = kind == LBurnDiscKind::kAudio;
  const std::string configured =
      SettingsReadString(kBurnSettingsSection, kBurnApplicationValue, "");
  if (!configured.empty()) {
    const std::vector<std::string> words = SplitCommandLine(configured);
    if (words.empty()) return false;
    bool placed = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0 && words[i] == "%f") {
        argv.insert(argv.end(), files.begin(), files.end());
        placed = true;
        continue;
      }
      std::string word = words[i];
      if (i > 0 && word.find("%d") != std::string::npos) placed = true;
      ReplaceAll(word, "%k", audio ? "audio" : "data");
      ReplaceAll(word, "%d", folder);
      argv.push_back(std::move(word));
    }
    if (!placed) argv.insert(argv.end(), files.begin(), files.end());
    return true;
  }
  for (const KnownBurner& burner : kKnownBurners) {
    const std::string path = FindProgramOnPath(burner.program);
    if (path.empty()) continue;
    argv.push_back(path);
    argv.push_back(audio ? burner.audio_option : burner.data_option);
    argv.insert(argv.end(), files.begin(), files.end());
    return true;
  }
  return false;
}

bool DesktopBurnerAvailable() {
  std::vector<std::string> argv;
  if (!BuildDesktopBurnerCommand(LBurnDiscKind::kData, "", {}, argv)) return false;
  return !FindProgramOnPath(argv[0]).empty();
}

int ProcessRunDesktopBurner(LProgressDialog& process, const std::vector<std::string>& argv) {
  if (argv.empty()) return kProcessFailed;
  const std::string program = FindProgramOnPath(argv[0]);
  if (program.empty()) return kProcessFailed;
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
  // Its own process group: Ctrl+C on our terminal is our Cancel, not the application's end.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return kProcessFailed;

  // The application's window is the user's: the wait has no time limit, only the cancel.
  const int pidfd = PidfdOpen(pid);
  constexpr int kSliceMs = 500;
  int status = 0;
  bool ended = false;
  bool cancelled = false;
  while (!ended) {
    int wait;
    if (pidfd >= 0) {
      wait = process.WaitForObject(pidfd, kSliceMs);
    } else {
      wait = process.Wait(20);  // without pidfds, look for the end in short waits
    }
    if (wait == kProcessCancelled) {
      cancelled = true;
      break;
    }
    ended = TryReap(pid, status);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (cancelled) {
    if (TryReap(pid, status)) return kProcessCancelled;
    // Left running for the user; collected when it ends so it never lingers as a zombie.
    std::thread([pid] {
      int s = 0;
      while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return kProcessCancelled;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kProcessSuccess : kProcessFailed;
}

}  // namespace kelvane
