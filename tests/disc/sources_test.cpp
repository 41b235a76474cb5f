// Every file the user added reaches the disc with its contents, or the user is told which did
// not and why: backslashes in names, "." and "..", paths past PATH_MAX, unreadable sources.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/data_compilation.h"
#include "disc/iso_layout.h"
#include "disc/lcdwritedatacd.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The path of the command-line tool, supplied by the build as a macro. The last test runs it as a
// separate process.
const std::string kTool = KELVANE_TOOL_PATH;

// Removes the entry name of the folder dirfd with everything below it, relative to each
// folder, so trees deeper than PATH_MAX go too.
void RemoveTreeAt(int dirfd, const char* name) {
  // O_DIRECTORY makes this fail for anything that is not a folder, and O_NOFOLLOW makes it fail
  // for a symlink, so those are unlinked as plain entries below instead of being descended into.
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::fchmod(fd, 0700);
    // Before listing, the folder's mode is set to 0700 so that a folder locked to mode 0 can still
    // be read and emptied.
    if (DIR* dir = ::fdopendir(fd)) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entry_name = entry->d_name;
        // Skipping "." and ".." keeps the recursion from reaching the folder itself or its parent.
        if (entry_name != "." && entry_name != "..") RemoveTreeAt(fd, entry->d_name);
      }
      ::closedir(dir);
    }
    ::unlinkat(dirfd, name, AT_REMOVEDIR);
    // The folder is removed only after its entries, since a folder must be empty before it can go.
    return;
  }
  ::unlinkat(dirfd, name, 0);
}

// Joliet names of a folder's records in the image (own and parent entries left out).
std::vector<IsoRecord> JolietChildren(const std::string& image, uint32_t extent, uint32_t bytes) {
  // The first two records of any directory are its own and parent entries; min keeps erase within
  // range if fewer than two were parsed.
  auto records = ParseDirectoryExtent(image, extent, bytes, true);
  records.erase(records.begin(), records.begin() + std::min<std::size_t>(2, records.size()));
  return records;
}

int WriteCompilation(LDataCompilation& compilation, const std::string& image,
                     LScriptedProgressWindow& window) {
  // Every image in this file carries the label "Sources", which the peer-read checks compare
  // against.
  return WriteImage(compilation.Root(), image, "Sources", window);
}

// Only '/' separates path components, so a backslash stays part of the name. Joliet turns it into
// '_', while the ISO name drops it. Of the dot-only names, only "." and ".." are replaced in
// Joliet; "..." keeps its dots.
TEST(SourceNames, BackslashIsACharacterAndDotNamesNeverReachTheDisc) {
  const struct Case {
    const char* source;
    bool folder;
    const char* joliet;
    const char* iso;
  } cases[] = {
      {"/t/dir\\", true, "dir_", "DIR"},
      {"/t/back\\slash.txt", false, "back_slash.txt", "BACKSLAS.TXT"},
      {"/t/x\\..", false, "x_..", "X."},
      {"/t/.", true, "_", "_"},
      {"/t/..", true, "__", "_."},
      {"/t/...", false, "...", "_."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const LCDFile node(c.source, c.folder ? LCDFileKind::kFolder : LCDFileKind::kFile);
    EXPECT_EQ(node.JolietName(), c.joliet);
    EXPECT_EQ(node.IsoName(), c.iso);
  }

  // Renaming to "." or ".." gives a name that readers do not take for the folder itself.
  LCDFile root("", LCDFileKind::kFolder);
  root.AddSubFile("/t/a", LCDFileKind::kFolder);
  root.AddSubFile("/t/b", LCDFileKind::kFolder);
  // Each rename must succeed; the point is the name that results, not a refusal.
  ASSERT_NE(root.RenameChild("a", "."), nullptr);
  ASSERT_NE(root.RenameChild("b", ".."), nullptr);
  std::vector<std::string> names;
  for (const LCDFile* child = root.children.head; child; child = child->next) {
    names.push_back(child->JolietName());
  }
  // The children are sorted by ISO name, not by Joliet name, so the names are sorted before being
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_", "__"}));
}

TEST(SourceFiles, BackslashAndDotNamesAreWrittenWithTheirContents) {
  TempFolder temp;
  const std::string src = temp / "src";
  const std::string expected = temp / "expected";
  // Source name, name on the disc (Joliet: the backslash is not a character readers keep).
  const struct {
    std::string path;
    std::string disc_path;
    std::size_t bytes;
  } files[] = {
      {"dir\\/inside.txt", "dir_/inside.txt", 3000},
      {"dir\\/more\\/deeper.bin", "dir_/more_/deeper.bin", 70000},
      {"back\\slash.txt", "back_slash.txt", 10},
      {"\\", "_", 7},
  };
  // A different seed for each file gives each one distinct contents, so a file written under the
  // wrong name would not match.
  uint32_t seed = 1;
  for (const auto& f : files) {
    const std::string bytes = PatternBytes(f.bytes, seed++);
    WriteFileBytes(src + "/" + f.path, bytes);
    WriteFileBytes(expected + "/" + f.disc_path, bytes);
  }
  LDataCompilation compilation;
  // Only the top level of src is added; AddFileFolder brings in each folder's contents.
  for (const auto& entry : fs::directory_iterator(src)) {
    ASSERT_NE(compilation.AddFileFolder(entry.path().string()), nullptr);
  }
  // A folder node named ".." (a caller adding the path as it is) never becomes a record.
  compilation.AddDataFile(src + "/..");

  const std::string image = temp / "names.iso";
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteCompilation(compilation, image, window), kProcessSuccess);
  // No message means that no source was reported as unreadable.
  EXPECT_TRUE(window.messages.empty());
  // The node added as src + "/.." is expected as an empty folder named "__", the Joliet name a
  // ".." folder takes in the first test.
  MakeFolders(expected + "/__");
  ExpectPeersRead(image, expected, "Sources");

  const std::string bytes = ReadFileBytes(image);
  const std::string_view svd = Sector(bytes, 17);
  // Offsets 158 and 166 of the supplementary descriptor at sector 17 are the extent and length
  // fields of its root directory record.
  for (const IsoRecord& record : JolietChildren(bytes, ReadLe32(svd, 158), ReadLe32(svd, 166))) {
    EXPECT_NE(record.name, ".");
    EXPECT_NE(record.name, "..");
  }
}

// 25 names of 202 bytes, plus their slashes, come to 5075 bytes of path components alone. This is
// why the tree is built and removed relative to each folder rather than by full path.
TEST(SourceFiles, PathsLongerThanPathMaxAreWrittenWhole) {
  TempFolder temp;
  constexpr int kLevels = 25;
  constexpr std::size_t kNameBytes = 202;
  // deep/N/N/... with a file in every folder; built relative to each folder.
  ASSERT_EQ(::mkdir((temp / "deep").c_str(), 0755), 0);
  // Each level is created and opened relative to the descriptor of the level above, because the
  // full path soon grows too long for calls that take a path.
  int dir = ::open((temp / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string path = temp / "deep";
  for (int level = 0; level < kLevels; ++level) {
    const std::string name(kNameBytes, static_cast<char>('a' + level));
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(sub, 0);
    dir = sub;
    path += "/" + name;
    // Each level's file is 2048 bytes longer than the last, so the files span different sector
    // counts.
    const std::string bytes = PatternBytes(1000 + level * 2048, level);
    const int file = ::openat(dir, "file.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
  }
  ::close(dir);
  ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));

  LDataCompilation compilation;
  ASSERT_NE(compilation.AddFileFolder(temp / "deep"), nullptr);
  uint64_t expected_bytes = 0;
  // 25 × 1000 + 2048 × (0 + 1 + … + 24) = 25000 + 614400 = 639400 bytes.
  for (int level = 0; level < kLevels; ++level) expected_bytes += 1000 + level * 2048;
  EXPECT_EQ(compilation.DataSizeBytes(), expected_bytes);

  const std::string image = temp / "deep.iso";
  LScriptedProgressWindow window;
  EXPECT_EQ(WriteCompilation(compilation, image, window), kProcessSuccess);
  EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
  const int root = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The deep tree goes through RemoveTreeAt, which works relative to each folder and so reaches
  // below PATH_MAX.
  RemoveTreeAt(root, "deep");
  ::close(root);

  // Extracted, the Joliet names are 58 characters: every file is there with its bytes.
  const std::string out = temp / "out";
  MakeFolders(out);
  const CommandResult extract = RunCommand("7z x -y -o" + Quote(out) + " " + Quote(image));
  ASSERT_EQ(extract.status, 0) << extract.output;
  std::string folder = out + "/deep";
  for (int level = 0; level < kLevels; ++level) {
    SCOPED_TRACE(level);
    // The path grows by one level per iteration, and each folder name is cut to the 58-character
    // Joliet title.
    folder += "/" + std::string(58, static_cast<char>('a' + level));
    const std::string bytes = ReadFileBytes(folder + "/file.bin");
    EXPECT_TRUE(bytes == PatternBytes(1000 + level * 2048, level)) << bytes.size() << " bytes";
  }
}

TEST(SourceFiles, FileMissingWhenPlannedIsLeftOutAndNamed) {
  TempFolder temp;
  WriteFileBytes(temp / "src/keep.txt", PatternBytes(3000, 1));
  WriteFileBytes(temp / "src/gone.bin", PatternBytes(5000, 2));
  WriteFileBytes(temp / "src/sub/also.txt", PatternBytes(100, 3));
  LDataCompilation compilation;
  ASSERT_NE(compilation.AddFileFolder(temp / "src"), nullptr);
  // The file is removed after the compilation was built but before the image is written.
  fs::remove(temp / "src/gone.bin");

  const std::string image = temp / "left.iso";
  LScriptedProgressWindow window;
  // A source that is missing when the image is planned does not fail the run; it is reported once,
  // with the system's error text.
  ASSERT_EQ(WriteCompilation(compilation, image, window), kProcessSuccess);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text,
            "These files and folders cannot be read and are left out of the disc:\n" +
                temp / "src/gone.bin" + " (No such file or directory)");
  // No record, no sector: the disc holds exactly the other files.
  WriteFileBytes(temp / "expected/src/keep.txt", PatternBytes(3000, 1));
  WriteFileBytes(temp / "expected/src/sub/also.txt", PatternBytes(100, 3));
  ExpectPeersRead(image, temp / "expected", "Sources");
}

TEST(SourceFiles, FileThatCannotBeReadWhileWrittenFailsTheRun) {
  const struct Case {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"deleted", [](const std::string& path) { fs::remove(path); }},
      {"shrunk", [](const std::string& path) { fs::resize_file(path, 2500); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    WriteFileBytes(temp / "src/before.txt", PatternBytes(3000, 1));
    WriteFileBytes(temp / "src/gone.bin", PatternBytes(5000, 2));
    WriteFileBytes(temp / "src/keep.txt", PatternBytes(6000, 3));
    LCDFile root("", LCDFileKind::kFolder);
    AddFolderContents(root, temp / "src");

    // The file changes after the layout was planned, before its data is read.
    LScriptedProgressWindow window;
    bool changed = false;
    window.cancel_when = [&](int) {
      // The progress callback runs during the write. The file is changed once, when the second
      // status line first reads "Starting the Write"; returning false means the run is never
      // cancelled.
      if (!changed && window.status[1] == "Starting the Write") {
        c.change(temp / "src/gone.bin");
        changed = true;
      }
      return false;
    };
    LCDWriteDataCDParams params;
    params.root = &root;
    params.image_file = temp / "zeros.iso";
    LCDWriteDataCD process(std::move(params));
    EXPECT_FALSE(process.Run(window));
    EXPECT_EQ(process.Result(), kProcessFailed);
    // The file is both kept in the result and named in the single message, and the whole run
    // fails.
    EXPECT_EQ(process.UnreadableFiles(), (std::vector<std::string>{temp / "src/gone.bin"}));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text,
              "Write failed because these files could not be read while the disc was written:\n" +
                  temp / "src/gone.bin");
  }
}

// chmod 000 denies nothing to root: as root, the tool runs as the user "nobody".
std::string AsUnprivileged() {
  // When the test runs as root, the tool is started through setpriv with user and group 65534 and
  // no extra groups; for other users the prefix is empty.
  return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

TEST(SourceFiles, ToolNamesUnreadableFilesAndFoldersAndWritesTheRest) {
  TempFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  WriteFileBytes(temp / "src/ok.txt", PatternBytes(4000, 1));
  WriteFileBytes(temp / "src/secret.txt", PatternBytes(5000, 2));
  WriteFileBytes(temp / "src/locked/hidden.txt", PatternBytes(10, 3));
  WriteFileBytes(temp / "src/open/fine.bin", PatternBytes(9000, 4));
  // Every mode is set to a known value first, so that only the two entries set to 0 below are
  // unreadable.
  for (const auto& entry : fs::recursive_directory_iterator(temp / "src")) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  ::chmod((temp / "src").c_str(), 0755);
  ::chmod((temp / "src/secret.txt").c_str(), 0);
  ::chmod((temp / "src/locked").c_str(), 0);
  // The output folder is opened to every user, so that the tool running unprivileged can write the
  // image into it.
  MakeFolders(temp / "out");
  ::chmod((temp / "out").c_str(), 0777);

  const std::string image = temp / "out/unreadable.iso";
  const CommandResult run = RunCommand(AsUnprivileged() + Quote(kTool) + " iso " + Quote(image) +
                                       " " + Quote(temp / "src"));
  ::chmod((temp / "src/locked").c_str(), 0755);
  // The locked folder was opened again just above, so that cleanup can enter it. A user who can
  // still read a mode-000 file cannot be used to test this, so the test is skipped.
  if (::geteuid() != 0 && ::access((temp / "src/secret.txt").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user reads files of mode 000";
  }
  // Unreadable sources do not fail the tool; the run succeeds and reports them.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("These files and folders cannot be read and are left out of the "
                            "disc:\n" +
                            temp / "src/locked" + "/ (its contents: Permission denied)\n" +
                            temp / "src/secret.txt" + " (Permission denied)"),
            std::string::npos)
      << run.output;

  const std::string expected = temp / "expected";
  WriteFileBytes(expected + "/src/ok.txt", PatternBytes(4000, 1));
  WriteFileBytes(expected + "/src/open/fine.bin", PatternBytes(9000, 4));
  // The locked folder still appears on the disc, as an empty folder.
  MakeFolders(expected + "/src/locked");
  // No label was passed on the command line, so the check expects the tool to write "CDLabel".
  ExpectPeersRead(image, expected, "CDLabel");
}

}  // namespace
}  // namespace kelvane
