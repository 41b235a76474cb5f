// Helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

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

}  // namespace kelvane::testing
