// The widget tests run on Qt's offscreen platform, so they need no display. Each run gets a
// runtime folder of its own, so the program's private temporary folder (and the temporary WAV
// files the main window deletes there) is never the user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const char* tmp = std::getenv("TMPDIR");
  std::string runtime = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kelvane-ui-XXXXXX";
  if (!::mkdtemp(runtime.data())) return 2;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    QApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return result;
}
