#include "core/lfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/tplprintf.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::TempFolder;

TEST(PathHelpers, CutAndJoin) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
    const char* extension;
    const char* title;
  } cases[] = {
      {"C:\\x\\", "C:\\x", "", "", ""},
      {"file.txt", "", "file.txt", ".txt", "file"},
      {"C:\\a.b\\file", "C:\\a.b", "file", "", "file"},
      {"/home/u/song.tar.gz", "/home/u", "song.tar.gz", ".gz", "song.tar"},
      {"/home/u/.profile", "/home/u", ".profile", "", ".profile"},
      {".hidden", "", ".hidden", "", ".hidden"},
      {"/mixed\\sep/x.mp3", "/mixed\\sep", "x.mp3", ".mp3", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LFile::GetFolderFromPath(c.path), c.folder) << c.path;
    EXPECT_EQ(LFile::GetFileFromPath(c.path), c.file) << c.path;
    EXPECT_EQ(LFile::GetFileExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(LFile::GetFileTitle(c.path), c.title) << c.path;
  }
}

TEST(PathHelpers, ApplyNewFileExtensionAndPathCat) {
  EXPECT_EQ(LFile::ApplyNewFileExtension("C:\\a.b\\file", ".wav"), "C:\\a.b\\file");
  EXPECT_EQ(LFile::ApplyNewFileExtension("C:\\dir\\song.mp3", ".wav"), "C:\\dir\\song.wav");
  EXPECT_EQ(LFile::ApplyNewFileExtension("/home/u/.profile", ".wav"), "/home/u/.profile");

  struct Case {
    const char* dst;
    const char* name;
    const char* result;
  } cases[] = {{"", "a", "a"}, {"C:\\", "a", "C:\\a"}, {"/t", "a", "/t/a"}, {"/t/", "a", "/t/a"}};
  for (const Case& c : cases) {
    std::string dst = c.dst;
    LFile::FilePathCat(dst, c.name);
    EXPECT_EQ(dst, c.result);
  }
  std::string dst = "/tmp";
  LFile::FilePathCat(dst, "Track ", "1.wav");
  EXPECT_EQ(dst, "/tmp/Track 1.wav");

  // A path already at the limit is left alone; a result is cut but never inside UTF-8.
  std::string full(kMaxPathChars, 'a');
  LFile::FilePathCat(full, "b");
  EXPECT_EQ(full.size(), kMaxPathChars);
  std::string near(kMaxPathChars - 2, 'a');
  LFile::FilePathCat(near, "\xC3\xA9\xC3\xA9");  // "/" + two 2-byte letters
  EXPECT_EQ(near.size(), kMaxPathChars - 1);
  EXPECT_EQ(near.back(), '/');
}

TEST(LFile, ReadLineHandlesEveryLineEnd) {
  TempFolder dir;
  const std::string path = dir / "lines.txt";
  ASSERT_TRUE(WriteWholeFile(path, "one\r\ntwo\n\rthree\n\nfour\rlong-line-here"));
  LFile file;
  ASSERT_TRUE(file.Open(path, LFile::Mode::kRead));
  std::vector<std::string> lines;
  std::string line;
  while (file.ReadLine(line, 8)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "four", "long-lin"}));
}

TEST(LFile, SizeSeekTellTruncate) {
  TempFolder dir;
  LFile file;
  EXPECT_EQ(file.GetFileSizeBytes(), 0u);
  EXPECT_EQ(file.Tell(), 0u);
  file.Seek(10);  // harmless on an invalid file
  ASSERT_TRUE(file.Open(dir / "f", LFile::Mode::kWrite));
  EXPECT_EQ(file.Write("0123456789", 10), 10u);
  file.Seek(4);
  EXPECT_EQ(file.Tell(), 4u);
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.GetFileSizeBytes(), 4u);
  EXPECT_FALSE(LFile().Open(dir.path(), LFile::Mode::kRead));  // a folder is not a file
}

TEST(LFile, RetryRuleCountsAttemptsAndSleeps) {
  struct Case {
    int budget_ms;
    std::vector<int> sleeps;
  } cases[] = {
      {0, {0}},  // exactly two tries, one sleep of 0 ms
      {1000, {4, 8, 16, 32, 64, 128, 256, 512, 1024}},
      // (100 + 127) / 256 = 0: a first sleep of 0 must still lead to an end.
      {100, {0, 1, 2, 4, 8, 16, 32, 64, 128}},
  };
  for (const Case& c : cases) {
    std::vector<int> sleeps;
    int attempts = 0;
    const int succeed_at = -1;
    const bool opened = RetryWhileBusy(
        [&] {
          ++attempts;
          if (attempts == succeed_at) return true;
          errno = EBUSY;
          return false;
        },
        c.budget_ms, [&](int ms) { sleeps.push_back(ms); });
    EXPECT_EQ(opened, succeed_at > 0) << c.budget_ms;
    EXPECT_EQ(sleeps, c.sleeps) << c.budget_ms;
    EXPECT_EQ(attempts, static_cast<int>(c.sleeps.size()) + 1) << c.budget_ms;
  }
  int attempts = 0;
  EXPECT_FALSE(RetryWhileBusy(
      [&] {
        ++attempts;
        errno = ENOENT;
        return false;
      },
      1000, [](int) {}));
  EXPECT_EQ(attempts, 1);  // any other error ends at once
}

TEST(LFile, FoldersFreeSpaceAndDeletion) {
  TempFolder dir;
  const std::string stage = dir / "CDDataBurn";
  ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
  ASSERT_TRUE(WriteWholeFile(stage + "/a.wav", "x"));
  ASSERT_TRUE(WriteWholeFile(stage + "/b", "y"));
  EXPECT_TRUE(LFile::DeleteFolderAndFiles(stage));

  const std::string keeps = dir / "keeps";
  ASSERT_EQ(mkdir(keeps.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((keeps + "/sub").c_str(), 0700), 0);
  ASSERT_TRUE(WriteWholeFile(keeps + "/.dot", "z"));
  EXPECT_FALSE(LFile::DeleteFolderAndFiles(keeps));  // subfolders and dot files stay
  EXPECT_TRUE(LFile().Open(keeps + "/.dot", LFile::Mode::kRead));

  const uint32_t kb = LFile::GetDriveFreeSpaceKB(dir / "not-yet/created.iso");
  EXPECT_GT(kb, 0u);
  EXPECT_NE(kb, 16777216u);
}

TEST(LFile, PrivateTempFolderIsOursOnly) {
  TempFolder dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  std::string folder = GetPrivateTempFolder();
  EXPECT_EQ(folder, dir / "kelvane");
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(GetPrivateTempPath("CDAudioBurn"), folder + "/CDAudioBurn");

  // A symbolic link planted in its place is refused; the fallback under TMPDIR is used.
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  ASSERT_EQ(symlink("/", folder.c_str()), 0);
  setenv("TMPDIR", dir.path().c_str(), 1);
  folder = GetPrivateTempFolder();
  EXPECT_EQ(folder, dir / ("kelvane-" + std::to_string(geteuid())));
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
}

TEST(WholeFile, ReadCapsAndWrite) {
  TempFolder dir;
  const std::string big(70000, 'q');
  ASSERT_TRUE(WriteWholeFile(dir / "big", big));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(dir / "big", text));
  EXPECT_EQ(text.size(), 65536u);
  ASSERT_TRUE(ReadWholeFile(dir / "big", text, SIZE_MAX));
  EXPECT_EQ(text, big);
  EXPECT_FALSE(ReadWholeFile(dir / "missing", text));
}

TEST(Tplprintf, Conversions) {
  struct Case {
    const char* format;
    std::string expected;
  };
  std::string out;
  const Case cases[] = {
      {"%.3d", "007"},      {"%d", "-42"}, {"%x", "x"},   {"%%", "%"},
      {"%.2.3d", "000007"}, {"%.1d", "7"}, {"%.zd", "7"},
  };
  for (const Case& c : cases) {
    const int value = std::string(c.format) == "%d" ? -42 : 7;
    EXPECT_EQ(tplprintf(out, c.format, value), static_cast<int>(c.expected.size())) << c.format;
    EXPECT_EQ(out, c.expected) << c.format;
  }
  tplprintf(out, "%.2d:%.2d", -5, 2147483647);
  EXPECT_EQ(out, "-05:2147483647");
  tplprintf(out, "%d", INT32_MIN);
  EXPECT_EQ(out, "-2147483648");
  tplprintf(out, "[%s]", static_cast<const char*>(nullptr));
  EXPECT_EQ(out, "[(null)]");
  EXPECT_EQ(tplprintf(out, nullptr), 0);
  EXPECT_EQ(out, "");
  tplprintf(out, "%s and %d", "missing");  // a missing argument is harmless
  EXPECT_EQ(out, "missing and 0");
  tplprintfAppend(out, "!");
  EXPECT_EQ(out, "missing and 0!");

  char buffer[6];
  EXPECT_EQ(tplprintf(buffer, sizeof buffer, "Track %d.wav", 12), 5);
  EXPECT_STREQ(buffer, "Track");

  TempFolder dir;
  LFile file;
  ASSERT_TRUE(file.Open(dir / "out", LFile::Mode::kWrite));
  EXPECT_EQ(tplprintf(file, "%s=%d\n", "n", 3), 4);
  file.Close();
  std::string text;
  ReadWholeFile(dir / "out", text);
  EXPECT_EQ(text, "n=3\n");
}

}  // namespace
}  // namespace kelvane
