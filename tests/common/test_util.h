// Helpers shared by every test executable: temporary folders under TMPDIR, a settings store of
// the test's own, environment values set for one scope, virtual drives described per test, a
// process whose step is a function, the test-data folder, files as bytes and shell commands.
// What only one subsystem needs stays in that subsystem's tests/<folder>/*_test_util.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lprogress.h"
#include "core/scripted_progress_window.h"

namespace kelvane::test {

// A fresh folder under TMPDIR (else the system's default temporary folder), removed with
// everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string Path(const std::string& name) const { return *this / name; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object; then restores what it was before
// (or removes it when it was not set).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points the settings store (KELVANE_CONFIG_DIR) at a fresh folder for the life of the object.
class ScopedConfig {
 public:
  ScopedConfig() : env_("KELVANE_CONFIG_DIR", folder_.path()) {}
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

// A process whose step is a function.
class LambdaProcess : public LProgressDialog {
 public:
  explicit LambdaProcess(std::function<int(LProgressDialog&)> step, std::string title = "Test")
      : LProgressDialog(std::move(title)), step_(std::move(step)) {}
  bool RunStep() override {
    result = step_(*this);
    return result == 0;
  }
  int result = -1;

 private:
  std::function<int(LProgressDialog&)> step_;
};

// Runs step inside a scripted progress window and returns its result.
int RunInWindow(LScriptedProgressWindow& window, std::function<int(LProgressDialog&)> step);

// The lines of a text file (none when it cannot be read).
std::vector<std::string> ReadLines(const std::string& path);

// A fresh settings folder and a description of virtual drives (KELVANE_VIRTUAL_DRIVES) for one
// test. Every drive gets "output" and "trace" in the test's folder unless the description names
// its own.
class VirtualDrives {
 public:
  // description: the body of one or more "[drive]" sections. An empty string describes no
  // drive at all.
  explicit VirtualDrives(const std::string& description);
  ~VirtualDrives();
  std::string trace(int drive = 0) const { return folder_ / ("trace" + std::to_string(drive)); }
  std::string output(int drive = 0) const { return folder_ / ("out" + std::to_string(drive)); }
  std::vector<std::string> Trace(int drive = 0) const { return ReadLines(trace(drive)); }
  void ClearTrace(int drive = 0) const;
  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
};

// A file of the project's test data (tests/data/relative).
std::string TestDataPath(const std::string& relative);

// The whole file as bytes (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
// Creates the file (and its folders) with the bytes; expects the write to succeed.
void WriteFileBytes(const std::string& path, std::string_view bytes);

// Byte strings of a value in little- or big-endian order, for building file fixtures.
std::string Le16(uint32_t value);
std::string Le32(uint32_t value);
std::string Be16(uint32_t value);
std::string Be32(uint32_t value);
// Unsigned fields read from bytes at offset, in little- or big-endian order.
uint16_t ReadLe16(std::string_view bytes, std::size_t offset);
uint32_t ReadLe32(std::string_view bytes, std::size_t offset);
uint16_t ReadBe16(std::string_view bytes, std::size_t offset);
uint32_t ReadBe32(std::string_view bytes, std::size_t offset);

// A 16-bit PCM RIFF WAVE file (44-byte header) holding the interleaved little-endian samples.
std::string PcmWavBytes(uint32_t rate, uint16_t channels, std::string_view samples);

// Single-quotes text for the shell.
std::string Quote(const std::string& text);

// Runs a shell command line; returns its exit status (-1 when it did not exit normally). With
// output, standard output is collected there.
int RunShell(const std::string& command, std::string* output = nullptr);

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error
};
// Runs a shell command line, collecting standard output and standard error together.
CommandResult RunCommand(const std::string& command);

// True when the shell finds the program.
bool HaveProgram(const std::string& name);

}  // namespace kelvane::test
