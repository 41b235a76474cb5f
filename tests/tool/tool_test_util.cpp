/*
 * Builds test inputs and runs kelvane-tool through the shell inside a per-test folder. The
 * ToolFolder members set the environment variables that point the tool at config and drives.txt
 * before the constructor body runs, and the body creates those paths before any run. Run builds
 * one shell line, waits for it, and reads the captured output files back.
 */
#include "tool_test_util.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvane::test {

namespace {

// Long enough for any command of these tests; a run that blocks ends here.
constexpr int kTimeLimitSeconds = 20;

}  // namespace

// Each frame is two 16-bit samples: left rises 0 to 1999 and right falls 2000 to 1 over each 2000
// frames, so frame 2500 gives 500 and 1500.
void WriteWav(const std::string& path, int frames) {
  std::string samples;
  for (int i = 0; i < frames; ++i) {
    samples += Le16(static_cast<uint32_t>(i % 2000));
    samples += Le16(static_cast<uint32_t>(2000 - i % 2000));
  }
  WriteFileBytes(path, PcmWavBytes(44100, 2, samples));
}

ToolFolder::ToolFolder(const std::string& drive_section) {
  std::filesystem::create_directories(temp_ / "config");
  std::filesystem::create_directories(temp_ / "drive-out");
  SetDrive(drive_section);
}

void ToolFolder::SetDrive(const std::string& drive_section) const {
  WriteFileBytes(temp_ / "drives.txt",
                 "[drive]\noutput = " + (temp_ / "drive-out") + "\n" +
                     (drive_section.empty() ? "disc = blank-cdr\n" : drive_section));
}

// The status comes from system's wait status, or -1 if the shell did not exit normally. timeout's
// kill two seconds after the limit ends a tool that ignores the first signal. Standard input is
// /dev/null so nothing waits for input. When stdout_to is given, out stays empty.
ToolRun ToolFolder::Run(const std::string& arguments, const std::string& stdout_to) const {
  const std::string out_file = temp_ / "run.out";
  const std::string err_file = temp_ / "run.err";
  std::ostringstream command;
  command << "cd " << Quote(temp_.path()) << " && timeout -k 2 " << kTimeLimitSeconds << " "
          << Quote(KELVANE_TOOL_PATH) << " " << arguments << " </dev/null >"
          << Quote(stdout_to.empty() ? out_file : stdout_to) << " 2>" << Quote(err_file);
  ToolRun run;
  const int status = std::system(command.str().c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdout_to.empty()) run.out = ReadFileBytes(out_file);
  run.err = ReadFileBytes(err_file);
  return run;
}

}  // namespace kelvane::test
