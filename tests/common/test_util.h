// Helpers shared by the test executables: temporary folders, a settings store of the test's
// own, and a process whose step is a function.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/lprogress.h"

namespace kelvane::testing {

// A fresh temporary folder, removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the settings store at a fresh folder for the life of the object.
class ScopedConfig {
 public:
  ScopedConfig() { setenv("KELVANE_CONFIG_DIR", folder_.path().c_str(), 1); }
  ~ScopedConfig() { unsetenv("KELVANE_CONFIG_DIR"); }
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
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

}  // namespace kelvane::testing
