// The real kelvane as several processes, each with a window on Qt's offscreen platform and the
// test's own runtime folder, settings and state file (KELVANE_STATE_FILE: what the window
// holds and shows). A later start hands its arguments to the running window; bad requests and
// other users are refused while the window goes on; a killed instance does not block the
// next; the installer's close request ends the window. The start's road from its own file
// (corrupt installer, installer and uninstaller trailers) is checked on copies of the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_util.h"
#include "ui/handover.h"
#include "ui/program_start.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a test waits for a window to get somewhere: far more than it needs on a loaded
// machine, so that only a fault ends the wait.
constexpr auto kPatience = 60s;

// One kelvane process, started in folder; standard output and error go to log.
class Program {
 public:
  Program(const std::string& folder, const std::vector<std::string>& args, std::string log)
      : log_(std::move(log)) {
    std::vector<std::string> strings = {KELVANE_PROGRAM_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (null < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (status_ < 0 && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once the process has ended within limit; -1 while it still runs.
  int Wait(std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ < 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  bool Running() { return Wait(0ms) < 0; }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }
  std::string Log() const { return test::ReadFileBytes(log_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
};

// What the window wrote to its state file.
struct State {
  std::map<std::string, std::string> values;
  std::vector<std::string> entries;
  int Number(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? -1 : std::stoi(it->second);
  }
  bool Has(const std::string& entry) const {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
};

// A raw request from a test client: the bytes, then (unless stall) the end of the stream.
// Returns what the window answered before it closed the connection.
std::string SendRaw(const std::string& bytes, int* keep_open = nullptr) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  InstanceSocketPath().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the window refused before the end
    sent += static_cast<std::size_t>(n);
  }
  if (keep_open) {
    *keep_open = fd;
    return {};
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

std::string Le32(int32_t value) {
  return test::Le32(static_cast<uint32_t>(value));
}

// A run-arguments request with count and the given slot texts.
std::string Request(int32_t count, const std::vector<std::string>& slots, uint32_t kind = 1) {
  std::string record = Le32(count);
  for (std::string slot : slots) {
    slot.resize(kHandOverSlotBytes, '\0');
    record += slot;
  }
  record.resize(kHandOverRecordBytes, '\0');
  return test::Le32(kind) + record;
}

class InstanceTest : public ::testing::Test {
 protected:
  InstanceTest()
      : runtime_("XDG_RUNTIME_DIR", folder_ / "run"),
        config_("KELVANE_CONFIG_DIR", folder_ / "config"),
        state_file_("KELVANE_STATE_FILE", folder_ / "state"),
        platform_("QT_QPA_PLATFORM", "offscreen"),
        display_("DISPLAY", ""),
        wayland_("WAYLAND_DISPLAY", "") {
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
    fs::create_directories(folder_ / "config");
  }

  // A kelvane started in folder (the test's "files" folder when empty).
  std::unique_ptr<Program> Start(const std::vector<std::string>& args, std::string folder = {}) {
    if (folder.empty()) folder = Files("");
    fs::create_directories(folder);
    return std::make_unique<Program>(folder, args, folder_ / ("log" + std::to_string(++started_)));
  }
  std::string Files(const std::string& name) const { return folder_ / ("files/" + name); }
  std::string MakeFile(const std::string& name) const {
    test::WriteFileBytes(Files(name), name);
    return Files(name);
  }

  State ReadState() const {
    State state;
    for (const std::string& line : test::ReadLines(folder_ / "state")) {
      const std::size_t equal = line.find('=');
      if (equal == std::string::npos) continue;
      const std::string key = line.substr(0, equal);
      const std::string value = line.substr(equal + 1);
      if (key == "entry") {
        state.entries.push_back(value);
      } else {
        state.values[key] = value;
      }
    }
    return state;
  }
  // Waits until the window's state satisfies done; false after kPatience.
  bool WaitFor(const std::function<bool(const State&)>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(ReadState())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // A first instance started with "-type data" (hidden to the tray, which the offscreen
  // platform has not: minimised), ready for requests.
  std::unique_ptr<Program> StartFirst(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-type", "data"};
    args.insert(args.end(), more.begin(), more.end());
    auto first = Start(args);
    EXPECT_TRUE(WaitFor([](const State& s) { return s.Number("minimized") == 1; })) << first->Log();
    return first;
  }

  test::TempFolder folder_;
  test::ScopedEnv runtime_;
  test::ScopedEnv config_;
  test::ScopedEnv state_file_;
  test::ScopedEnv platform_;
  test::ScopedEnv display_;
  test::ScopedEnv wayland_;
  int started_ = 0;
};

// A relative "-file" names a file of the folder the command was typed in, for the first start
// and for a later one; the later start ends at once, its files in the first one's window.
TEST_F(InstanceTest, ALaterStartHandsItsArgumentsToTheRunningWindow) {
  test::WriteFileBytes(folder_ / "first/sub/inner.txt", "inner");
  test::WriteFileBytes(folder_ / "second/b.txt", "b");
  test::WriteFileBytes(folder_ / "second/c.txt", "c");
  auto first = Start({"-type", "data", "-file", "sub"}, folder_ / "first");
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("minimized") == 1; })) << first->Log();
  EXPECT_EQ(ReadState().entries,
            (std::vector<std::string>{folder_ / "first/sub", folder_ / "first/sub/inner.txt"}));

  auto second = Start({"-FILE", "b.txt", "c.txt"}, folder_ / "second");
  EXPECT_EQ(second->Wait(), 0) << second->Log();
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("requests") == 1; })) << first->Log();
  const State state = ReadState();
  EXPECT_TRUE(state.Has(folder_ / "second/b.txt"));
  EXPECT_TRUE(state.Has(folder_ / "second/c.txt"));
  EXPECT_EQ(state.Number("entries"), 4);
  EXPECT_TRUE(first->Running());
}

TEST_F(InstanceTest, FortyArgumentsHandOverThePathAndTheFirst31) {
  auto first = StartFirst();
  std::vector<std::string> args;
  for (int i = 1; i <= 39; ++i) args.push_back(MakeFile("f" + std::to_string(100 + i)));
  auto second = Start(args);
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_NE(second->Log().find("the last 8 were left out"), std::string::npos) << second->Log();
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("requests") == 1; })) << first->Log();
  const State state = ReadState();
  EXPECT_EQ(state.entries, std::vector<std::string>(args.begin(), args.begin() + 31));
}

TEST_F(InstanceTest, ALaterStartWithoutArgumentsRestoresTheHiddenWindow) {
  auto first = StartFirst();
  auto second = Start({});
  EXPECT_EQ(second->Wait(), 0);
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("requests") == 1; })) << first->Log();
  EXPECT_EQ(ReadState().Number("minimized"), 0);
  EXPECT_EQ(ReadState().Number("visible"), 1);
}

// Each bad request is refused whole, unanswered; the window goes on reading while a client
// stalls half-way, and refuses that one when its time is up.
TEST_F(InstanceTest, BadRequestsAreRefusedAndTheWindowGoesOn) {
  auto first = StartFirst();
  const std::string x = MakeFile("x.txt");
  const std::string good = Request(2, {"/p", x});
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a short record", good.substr(0, good.size() - 1)},
      {"a byte more than a record", good + "!"},
      {"far more than a record", good + good},
      {"count 0", Request(0, {"/p", x})},
      {"count 33", Request(33, {"/p", x})},
      {"an unterminated argument", Request(2, {"/p", std::string(kHandOverSlotBytes, 'a')})},
      {"an unknown kind", Request(2, {"/p", x}, 9)},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendRaw(c.bytes), "");
    ++refused;
    ASSERT_TRUE(WaitFor([&](const State& s) { return s.Number("refused") == refused; }))
        << first->Log();
  }
  EXPECT_EQ(ReadState().Number("entries"), 0);

  int stalled = -1;
  SendRaw(good.substr(0, good.size() / 2), &stalled);
  EXPECT_EQ(SendRaw(good), std::string(1, kHandOverTaken));
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("requests") == 1; })) << first->Log();
  EXPECT_EQ(ReadState().entries, std::vector<std::string>{x});
  ASSERT_TRUE(WaitFor([&](const State& s) { return s.Number("refused") == refused + 1; }))
      << first->Log();
  close(stalled);
  EXPECT_TRUE(first->Running());
  EXPECT_NE(first->Log().find("a request not complete after 5 seconds"), std::string::npos);
}

// Only the same user reaches the socket: the folder is 0700 and the socket 0600. As root the
// test also tries as "nobody": refused by the folder, and, with the modes opened up on
// purpose, by the window's check of the peer's user.
TEST_F(InstanceTest, OtherUsersCannotHandOver) {
  auto first = StartFirst();
  const std::string socket_path = InstanceSocketPath();
  struct stat info;
  ASSERT_EQ(stat(socket_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(fs::path(socket_path).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());

  if (geteuid() != 0 || !test::HaveProgram("setpriv") || access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "trying another user needs root, setpriv and /usr/bin/python3";
  }
  const std::string x = MakeFile("x.txt");
  test::WriteFileBytes(folder_ / "request", Request(2, {"/p", x}));
  // Exit 0: taken; 3: no connection; 4: connected and refused.
  const std::string client =
      "import socket, sys\n"
      "data = open(sys.argv[2], 'rb').read()\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "try:\n"
      "    s.connect(sys.argv[1])\n"
      "except OSError:\n"
      "    sys.exit(3)\n"
      "try:\n"
      "    s.sendall(data)\n"
      "    s.shutdown(socket.SHUT_WR)\n"
      "    sys.exit(0 if s.recv(1) == b'K' else 4)\n"
      "except OSError:\n"
      "    sys.exit(4)\n";
  test::WriteFileBytes(folder_ / "client.py", client);
  const std::string as_nobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
      test::Quote(folder_ / "client.py") + " " + test::Quote(socket_path) + " " +
      test::Quote(folder_ / "request");
  // The files the other user reads, and the folders on the way to them.
  fs::permissions(folder_ / "client.py", fs::perms::others_read, fs::perm_options::add);
  fs::permissions(folder_ / "request", fs::perms::others_read, fs::perm_options::add);
  fs::permissions(folder_.path(), fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(test::RunShell(as_nobody), 3) << "the private folder lets another user in";

  // Opened up on purpose: the window itself must still refuse the stranger.
  for (const std::string& path : {folder_ / "run", fs::path(socket_path).parent_path().string()}) {
    fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(socket_path, fs::perms::all);
  const int status = test::RunShell(as_nobody);
  if (status == 3) GTEST_SKIP() << "a folder above the test's own is closed to other users";
  EXPECT_EQ(status, 4);
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("refused") == 1; })) << first->Log();
  EXPECT_EQ(ReadState().Number("entries"), 0);
  EXPECT_NE(first->Log().find("a connection from user 65534"), std::string::npos) << first->Log();
  EXPECT_TRUE(first->Running());
}

TEST_F(InstanceTest, AKilledInstanceDoesNotBlockTheNextStart) {
  auto killed = StartFirst();
  killed->Kill();
  EXPECT_TRUE(fs::exists(InstanceSocketPath())) << "the killed window left its socket";
  fs::remove(folder_ / "state");
  const std::string x = MakeFile("x.txt");
  auto next = Start({"-type", "data", x});
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("minimized") == 1; })) << next->Log();
  EXPECT_EQ(ReadState().entries, std::vector<std::string>{x});
  const std::string y = MakeFile("y.txt");
  auto later = Start({y});
  EXPECT_EQ(later->Wait(), 0);
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("requests") == 1; })) << next->Log();
  EXPECT_TRUE(ReadState().Has(y));
}

// Two starts at the same moment: one window, holding both starts' files.
TEST_F(InstanceTest, TwoFirstStartsAtOnceEndWithOneWindow) {
  const std::string a = MakeFile("a.txt");
  const std::string b = MakeFile("b.txt");
  auto one = Start({"-type", "data", a});
  auto two = Start({"-type", "data", b});
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("entries") == 2; }));
  const State state = ReadState();
  EXPECT_TRUE(state.Has(a) && state.Has(b));
  // The one that handed over has ended; the window goes on.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (one->Running() == two->Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(one->Running(), two->Running());
  EXPECT_EQ((one->Running() ? two : one)->Wait(), 0);
  EXPECT_TRUE(InstanceIsRunning());
}

TEST_F(InstanceTest, TheInstallersCloseRequestEndsTheWindow) {
  const std::string x = MakeFile("x.txt");
  auto first = StartFirst({x});  // unburned files: Exit would ask, the close does not
  EXPECT_TRUE(RequestRunningInstanceClose(kPatience));
  EXPECT_EQ(first->Wait(), 0) << first->Log();
  EXPECT_FALSE(InstanceIsRunning());
  EXPECT_FALSE(fs::exists(InstanceSocketPath()));
  EXPECT_FALSE(RequestRunningInstanceClose(100ms));
}

// "x.wav -burn -exit", given to a first start or handed to the running window: the window
// burns to the virtual recorder without a dialog and exits without asking, as the audio burn
// has succeeded.
TEST_F(InstanceTest, BurnAndExitFromTheCommandLineBurnsAndEnds) {
  test::VirtualDrives drives(
      "[drive]\n"
      "name = Test Writer\n"
      "disc = blank-cdr\n"
      "disc_name = burn\n");
  const std::string wav = Files("x.wav");
  test::WriteFileBytes(wav, test::PcmWavBytes(44100, 2, std::string(588 * 4 * 10, '\1')));

  auto alone = Start({"-type", "audio", "x.wav", "-burn", "-exit"});
  EXPECT_EQ(alone->Wait(), 0) << alone->Log();
  EXPECT_TRUE(fs::exists(drives.output() + "/burn.bin")) << alone->Log();
  EXPECT_FALSE(InstanceIsRunning());

  fs::remove_all(drives.output());
  auto first = Start({"-type", "audio"});
  ASSERT_TRUE(WaitFor([](const State& s) { return s.Number("minimized") == 1; })) << first->Log();
  auto second = Start({"-file", "x.wav", "-burn", "-exit"});
  EXPECT_EQ(second->Wait(), 0) << second->Log();
  EXPECT_EQ(first->Wait(), 0) << first->Log();
  EXPECT_TRUE(fs::exists(drives.output() + "/burn.bin")) << first->Log();
  EXPECT_TRUE(fs::exists(drives.output() + "/burn.cue"));
}

// The road from the program's own file, on copies of it, without a display.
TEST(ProgramRoad, CorruptInstallerInstallerAndUninstaller) {
  const test::TempFolder folder;
  const std::string program = test::ReadFileBytes(KELVANE_PROGRAM_PATH);
  ASSERT_FALSE(program.empty());
  const struct Case {
    const char* name;
    std::string trailer;
    const char* says;
  } cases[] = {
      {"mysetup", "", "Install Error: Installation file corrupt."},
      {"kelvane", "\xF0\xF0\x0F\x0F", "this build cannot install yet"},
      {"MySetup.exe", "\xF0\xF0\x0F\x0F", "this build cannot install yet"},
      {"kelvane", "\x0F\x0F\xF0\xF0", "this build cannot uninstall yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.trailer.size()));
    const std::string copy = folder / c.name;
    test::WriteFileBytes(copy, program + c.trailer);
    fs::permissions(copy, fs::perms::owner_all);
    const test::CommandResult run =
        test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                         test::Quote(copy) + " </dev/null");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  // Without a trailer a name without "SETUP" starts normally.
  const std::string plain = folder / "kelvane-copy";
  test::WriteFileBytes(plain, program);
  fs::permissions(plain, fs::perms::owner_all);
  const test::CommandResult normal = test::RunCommand(test::Quote(plain) + " --version");
  EXPECT_EQ(normal.status, 0) << normal.output;
  EXPECT_EQ(normal.output.rfind("kelvane ", 0), 0u) << normal.output;
}

}  // namespace
}  // namespace kelvane
