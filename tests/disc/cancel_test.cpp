// A cancel while a data compilation is written is a cancel (1), wherever it comes, with no
// failure message; kelvane-tool iso ends with exit status 1 on Ctrl+C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/lcdwritedatacd.h"
#include "disc_test_util.h"

// The test's own environment, passed unchanged to the spawned tool by posix_spawn.
extern char** environ;

namespace kelvane {
namespace {

using namespace test;
namespace fs = std::filesystem;

const std::string kTool = KELVANE_TOOL_PATH;

// Returns 0 when stat fails, so before the image exists every size threshold reads as not yet
// reached.
uint64_t FileBytes(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

TEST(DataCancel, CancelAtEveryStageEndsAsCancelledWithoutAMessage) {
  TempFolder temp;
  // The size thresholds below count 2048-byte sectors: 4 sectors is 8192 bytes and 19 sectors is
  // 38912 bytes.
  WriteFileBytes(temp / "src/big.bin", PatternBytes(3 * 1024 * 1024, 1));
  for (int i = 0; i < 40; ++i) {
    // Forty folders give the directory stage enough records to be caught partway through.
    WriteFileBytes(temp / ("src/folder" + std::to_string(i) + "/file.txt"), PatternBytes(100, i));
  }
  const std::string image = temp / "cancel.iso";
  const struct Case {
    const char* stage;
    // Cancels at the first pump where this holds.
    std::function<bool(const LScriptedProgressWindow&)> when;
  } cases[] = {
      {"system area", [&](const LScriptedProgressWindow&) { return FileBytes(image) >= 4 * 2048; }},
      {"directories",
       [&](const LScriptedProgressWindow&) { return FileBytes(image) >= 19 * 2048; }},
      {"file data", [](const LScriptedProgressWindow& w) { return w.progress >= 30; }},
  };
  // Each case rebuilds the tree and writes a fresh image, so no state carries over from the
  // previous cancel.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    // Without this, the previous case's image would already pass the size threshold at the first
    // pump.
    fs::remove(image);
    LCDFile root("", LCDFileKind::kFolder);
    AddFolderContents(root, temp / "src");
    LScriptedProgressWindow window;
    // The pump's int argument is ignored; the case's predicate reads the window itself, so the
    // file-data case can test window.progress.
    window.cancel_when = [&](int) { return c.when(window); };
    EXPECT_EQ(WriteImage(root, image, "Cancel", window), kProcessCancelled);
    // The streamed operand is evaluated only when the expectation fails, that is, only when
    // messages is non-empty, so index 0 exists.
    EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
  }
}

TEST(DataCancel, CtrlCInToolIsoExitsAsCancelled) {
  TempFolder temp;
  // A file far larger than the point of the interrupt: the tool is still in its file data
  // when the image has grown past 4 MB and the test sends SIGINT.
  const std::string big = temp / "src/big.bin";
  // The truncate call extends the file to 1 GiB, and the added bytes read as zeros.
  WriteFileBytes(big, PatternBytes(1024 * 1024, 1));
  ASSERT_EQ(::truncate(big.c_str(), 1024ll * 1024 * 1024), 0);
  const std::string image = temp / "out.iso";
  const std::string log = temp / "log.txt";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin comes from /dev/null, so the tool can never wait on the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // This runs after stdout is opened on the log, so stderr goes to the same file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const std::string src = temp / "src";
  std::vector<char*> argv = {const_cast<char*>(kTool.c_str()), const_cast<char*>("iso"),
                             const_cast<char*>(image.c_str()), const_cast<char*>(src.c_str()),
                             nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  bool interrupted = false;
  uint64_t bytes_at_interrupt = 0;
  int status = 0;
  for (;;) {
    // With WNOHANG, waitpid returns 0 while the tool still runs, which lets the loop keep checking
    // the image size.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    ASSERT_GE(done, 0);
    if (done == pid) break;
    // SIGINT is sent only once, when the image passes 4 MiB, which is far below the 1 GiB source.
    if (!interrupted && FileBytes(image) >= 4 * 1024 * 1024) {
      bytes_at_interrupt = FileBytes(image);
      ::kill(pid, SIGINT);
      interrupted = true;
    }
    ::usleep(200);
  }
  const std::string output = ReadFileBytes(log);
  ASSERT_TRUE(interrupted) << output;
  // A size under 1 GiB shows the signal came before the file data could be finished.
  EXPECT_LT(bytes_at_interrupt, 1024ull * 1024 * 1024) << output;
  // The tool must catch SIGINT and exit normally; being killed by the signal fails this check.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("Cancelled."), std::string::npos) << output;
  EXPECT_EQ(output.find("failed"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(image)) << "a cancelled image this run created is removed";
}

}  // namespace
}  // namespace kelvane
