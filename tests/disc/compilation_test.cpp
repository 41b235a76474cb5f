// The data compilation as the main window's data mode and kelvane-tool build it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/data_compilation.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;

// "NAME" for files, "NAME/" for folders, depth-first in child order.
void Describe(const LCDFile& folder, const std::string& prefix, std::vector<std::string>& out) {
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    out.push_back(prefix + child->JolietName() + (child->IsFolder() ? "/" : ""));
    if (child->IsFolder()) Describe(*child, prefix + child->JolietName() + "/", out);
  }
}

std::vector<std::string> Describe(const LDataCompilation& compilation) {
  std::vector<std::string> out;
  Describe(compilation.Root(), "", out);
  return out;
}

TEST(DataCompilation, AddsFoldersRecursivelyAndCountsTheirBytes) {
  TempFolder temp;
  const std::string top = temp / "top";
  WriteFileBytes(top + "/b.txt", std::string(10, 'b'));
  WriteFileBytes(top + "/a.txt", std::string(5, 'a'));
  WriteFileBytes(top + "/sub/c.txt", std::string(7, 'c'));
  MakeFolders(top + "/empty");
  WriteFileBytes(temp / "loose.bin", std::string(3, 'x'));

  LDataCompilation compilation;
  std::vector<std::string> added;
  compilation.on_added = [&](LCDFile& parent, LCDFile& node) {
    added.push_back(parent.JolietName() + ">" + node.JolietName());
  };
  LCDFile* folder = compilation.AddFileFolder(top + "/");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->JolietName(), "top");
  EXPECT_NE(compilation.AddFileFolder(temp / "loose.bin"), nullptr);
  EXPECT_EQ(Describe(compilation),
            (std::vector<std::string>{"loose.bin", "top/", "top/a.txt", "top/b.txt", "top/empty/",
                                      "top/sub/", "top/sub/c.txt"}));
  // Entries come in byte order of their names, each folder before its contents.
  EXPECT_EQ(added, (std::vector<std::string>{"CDLabel>top", "top>a.txt", "top>b.txt", "top>empty",
                                             "top>sub", "sub>c.txt", "CDLabel>loose.bin"}));
  EXPECT_EQ(compilation.DataSizeBytes(), 25u);

  // A file as parent means its folder; removing a folder takes its files' bytes away.
  LCDFile* a = folder->children.head;
  ASSERT_NE(compilation.AddDataFile(temp / "loose.bin", a), nullptr);
  EXPECT_EQ(Describe(compilation)[5], "top/loose.bin");
  EXPECT_EQ(compilation.DataSizeBytes(), 28u);
  EXPECT_TRUE(compilation.Remove(folder));
  EXPECT_EQ(Describe(compilation), (std::vector<std::string>{"loose.bin"}));
  EXPECT_EQ(compilation.DataSizeBytes(), 3u);
  EXPECT_TRUE(compilation.Remove(&compilation.Root()));
  EXPECT_TRUE(compilation.Root().children.IsEmpty());
  EXPECT_EQ(compilation.DataSizeBytes(), 0u);
}

// Both names of every node and their order, depth-first.
std::vector<std::string> Names(const LCDFile& folder) {
  std::vector<std::string> out;
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    out.push_back(child->IsoName() + " | " + child->JolietName());
    for (const std::string& inner : Names(*child)) out.push_back("  " + inner);
  }
  return out;
}

// A folder's contents go in through an index of the folder's names; the names, their
// renumbering on clashes and the order must be exactly those of adding the same paths one
// by one, also when the folder changes between two entries (a removal, a rename).
TEST(DataCompilation, FolderContentsGetTheNamesAndOrderOfSingleAdds) {
  TempFolder temp;
  const std::string top = temp / "top";
  std::vector<std::string> names;
  // Clashing short names (renumbered up to SONG1234.MP3 and beyond), clashing long names cut
  // to 64 units, names that sort differently as ISO names, non-ASCII names.
  for (int i = 0; i < 150; ++i) names.push_back("song number " + std::to_string(i) + ".mp3");
  for (int i = 0; i < 30; ++i) {
    names.push_back(std::string(70, 'x') + std::to_string(i) + ".txt");
    names.push_back("Ünï " + std::to_string(i) + ".dat");
    names.push_back("b" + std::to_string(i));
    names.push_back("A" + std::to_string(i));
  }
  for (const std::string& name : names) WriteFileBytes(top + "/" + name, name);
  MakeFolders(top + "/song number 7.mp3 folder");

  for (const bool change_midway : {false, true}) {
    SCOPED_TRACE(change_midway ? "folder changed midway" : "plain");
    LDataCompilation fast;
    LCDFile* folder = nullptr;
    int entries = 0;
    fast.on_added = [&](LCDFile& parent, LCDFile& node) {
      if (!folder && &parent == &fast.Root()) folder = &node;
    };
    fast.on_folder_entry = [&](const std::string&) {
      // Remove the first child and rename another while the walk still adds to the folder.
      if (change_midway && ++entries == 100) {
        EXPECT_TRUE(fast.Remove(folder->children.head));
        EXPECT_NE(fast.Rename(folder->children.head->next, "renamed.mp3"), nullptr);
      }
      return true;
    };
    ASSERT_NE(fast.AddFileFolder(top), nullptr);

    // The same, one node at a time in the same order, with the same changes.
    LCDFile slow_root("", LCDFileKind::kFolder);
    LCDFile* slow = slow_root.AddSubFile(top, LCDFileKind::kFolder);
    std::vector<std::string> sorted = names;
    sorted.push_back("song number 7.mp3 folder");
    std::sort(sorted.begin(), sorted.end());
    int added = 0;
    for (const std::string& name : sorted) {
      if (change_midway && ++added == 100) {
        LListIterator<LCDFile> first(slow->children);
        slow->children.Delete(first);
        ASSERT_NE(slow->RenameChild(slow->children.head->next->JolietName(), "renamed.mp3"),
                  nullptr);
      }
      const bool is_folder = name == "song number 7.mp3 folder";
      slow->AddSubFile(top + "/" + name, is_folder ? LCDFileKind::kFolder : LCDFileKind::kFile);
    }
    EXPECT_EQ(Names(fast.Root()), Names(slow_root));
  }
}

TEST(DataCompilation, SymbolicLinkLoopsAndSpecialFilesAreNotFollowed) {
  TempFolder temp;
  const std::string top = temp / "top";
  WriteFileBytes(top + "/inner/file.txt", "x");
  ASSERT_EQ(::symlink("..", (top + "/inner/up").c_str()), 0);  // loop to top
  ASSERT_EQ(::symlink(".", (top + "/self").c_str()), 0);       // loop to itself
  ASSERT_EQ(::symlink("inner", (top + "/alias").c_str()), 0);  // not a loop
  ASSERT_EQ(::symlink("inner/file.txt", (top + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (top + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((top + "/pipe").c_str(), 0600), 0);

  LDataCompilation compilation;
  ASSERT_NE(compilation.AddFileFolder(top), nullptr);
  EXPECT_EQ(Describe(compilation),
            (std::vector<std::string>{"top/", "top/alias/", "top/alias/file.txt", "top/inner/",
                                      "top/inner/file.txt", "top/link.txt"}));
}

TEST(DataCompilation, DotEntriesAndMissingPaths) {
  TempFolder temp;
  MakeFolders(temp / "d");
  LDataCompilation compilation;
  EXPECT_EQ(compilation.AddFileFolder(temp / "d/.."), nullptr);
  EXPECT_EQ(compilation.AddFileFolder(temp / "d/."), nullptr);
  // A path that does not exist becomes an empty folder node, as a moved folder node does.
  LCDFile* missing = compilation.AddFileFolder(temp / "missing");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->IsFolder());
  LCDFile* made = compilation.AddFolder();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->JolietName(), "Folder");
  EXPECT_EQ(compilation.AddFolder()->JolietName(), "Folder~1");
}

TEST(DataCompilation, RenameAndLabel) {
  TempFolder temp;
  WriteFileBytes(temp / "a.txt", "a");
  LDataCompilation compilation;
  EXPECT_EQ(compilation.Label(), "CDLabel");
  LCDFile* a = compilation.AddFileFolder(temp / "a.txt");
  EXPECT_EQ(compilation.Rename(a, "renamed.txt"), a);
  EXPECT_EQ(a->JolietName(), "renamed.txt");
  EXPECT_EQ(compilation.Rename(&compilation.Root(), "Holiday 2024"), &compilation.Root());
  EXPECT_EQ(compilation.Label(), "Holiday 2024");
  EXPECT_EQ(compilation.Root().JolietName(), "Holiday 2024");
}

TEST(DataCompilation, SizeText) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Size:    0 bytes"},          {1023, "Size:  1023 bytes"},
      {1024, "Size:  1.00 Kb"},         {1048575, "Size:  1024.00 Kb"},
      {1048576, "Size:       1.00 Mb"}, {5368709120ull, "Size:    5120.00 Mb"},
  };
  for (const auto& c : cases) EXPECT_EQ(LDataCompilation::FormatDataSize(c.bytes), c.text);
}

}  // namespace
}  // namespace kelvane
