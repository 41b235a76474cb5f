#include "tests/common/test_util.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvane::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr) << "cannot create a temporary folder " << pattern;
  path_ = made ? made : "";
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) old_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

int RunInWindow(LScriptedProgressWindow& window, std::function<int(LProgressDialog&)> step) {
  LambdaProcess process(std::move(step));
  EXPECT_TRUE(process.Run(window) || process.result != 0);
  return process.result;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

VirtualDrives::VirtualDrives(const std::string& description) {
  setenv("KELVANE_CONFIG_DIR", (folder_ / "config").c_str(), 1);
  std::filesystem::create_directories(folder_ / "config");
  std::string text;
  std::istringstream in(description);
  int index = 0;
  for (std::string line; std::getline(in, line);) {
    text += line + "\n";
    if (line == "[drive]") {
      text += "output = " + output(index) + "\n";
      text += "trace = " + trace(index) + "\n";
      ++index;
    }
  }
  std::ofstream(folder_ / "drives.txt") << text;
  setenv("KELVANE_VIRTUAL_DRIVES", (folder_ / "drives.txt").c_str(), 1);
}

VirtualDrives::~VirtualDrives() {
  unsetenv("KELVANE_VIRTUAL_DRIVES");
  unsetenv("KELVANE_CONFIG_DIR");
}

void VirtualDrives::ClearTrace(int drive) const {
  std::ofstream(trace(drive), std::ios::trunc);
}

std::string TestDataPath(const std::string& relative) {
  return std::string(KELVANE_SOURCE_DIR) + "/tests/data/" + relative;
}

std::string Le16(uint32_t value) {
  return std::string{static_cast<char>(value & 255), static_cast<char>((value >> 8) & 255)};
}
std::string Le32(uint32_t value) {
  return Le16(value & 0xFFFF) + Le16(value >> 16);
}
std::string Be16(uint32_t value) {
  return std::string{static_cast<char>((value >> 8) & 255), static_cast<char>(value & 255)};
}
std::string Be32(uint32_t value) {
  return Be16(value >> 16) + Be16(value & 0xFFFF);
}

uint16_t ReadLe16(std::string_view bytes, std::size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               static_cast<uint8_t>(bytes[offset + 1]) << 8);
}
uint32_t ReadLe32(std::string_view bytes, std::size_t offset) {
  return ReadLe16(bytes, offset) | static_cast<uint32_t>(ReadLe16(bytes, offset + 2)) << 16;
}
uint16_t ReadBe16(std::string_view bytes, std::size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) << 8 |
                               static_cast<uint8_t>(bytes[offset + 1]));
}
uint32_t ReadBe32(std::string_view bytes, std::size_t offset) {
  return static_cast<uint32_t>(ReadBe16(bytes, offset)) << 16 | ReadBe16(bytes, offset + 2);
}

std::string PcmWavBytes(uint32_t rate, uint16_t channels, std::string_view samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size());
  const uint16_t frame_bytes = static_cast<uint16_t>(channels * 2);
  return "RIFF" + Le32(36 + data_bytes) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(channels) +
         Le32(rate) + Le32(rate * frame_bytes) + Le16(frame_bytes) + Le16(16) + "data" +
         Le32(data_bytes) + std::string(samples);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    if (output) output->append(chunk, got);
  }
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  result.status = RunShell(command + " 2>&1", &result.output);
  return result;
}

bool HaveProgram(const std::string& name) {
  return RunShell("command -v " + Quote(name) + " >/dev/null 2>&1") == 0;
}

}  // namespace kelvane::test
