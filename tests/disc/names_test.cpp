// The compilation tree: names at construction, uniqueness, order, rename, copy, locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/disc_names.h"
#include "disc/lcdfile.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using test::TempFolder;
using test::WriteFileBytes;

// Walks the folder's singly linked child list from head through next, so the names come out in
// list order; the tests below rely on that order being the sorted order of the children.
std::vector<std::string> IsoNames(const LCDFile& folder) {
  std::vector<std::string> names;
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    names.push_back(child->IsoName());
  }
  return names;
}

// Follows the same list as IsoNames, so the two vectors line up index by index for the same
// folder.
std::vector<std::string> JolietNames(const LCDFile& folder) {
  std::vector<std::string> names;
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    names.push_back(child->JolietName());
  }
  return names;
}

// A count of zero or less gives an empty string; the tests use it to build names past the length
// limits, for example Repeat("a", 66) + ".txt" is 70 characters.
std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Each node is built alone, with no parent and no siblings, so its names come from the path alone
// and no clash numbering applies. For example "archive.tar.gz" splits at the last dot: the title
// "archive.tar" loses its dot and is cut to 8 characters ("ARCHIVET"), and the extension keeps at
// most 3. In the last case, 32 characters outside the basic plane already take 2 units each (64
// units), so the extension is dropped entirely.
TEST(LCDFileNames, BuiltFromTheSourcePath) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, outside the basic plane
  struct Case {
    std::string path;
    bool folder;
    std::string iso;
    std::string joliet;
  } cases[] = {
      {"/music/song.mp3", false, "SONG.MP3", "song.mp3"},
      {"/docs/notes.old", true, "NOTES.OLD", "notes.old"},
      {"/tmp/archive.tar.gz", false, "ARCHIVET.GZ", "archive.tar.gz"},
      {"/x/Read Me-now!.Text", false, "READMENO.TEX", "Read Me-now!.Text"},
      {"/x/a_b.c_d", false, "A_B.C_D", "a_b.c_d"},
      // A leading dot starts the name, not an extension.
      {"/home/u/.profile", false, "PROFILE", ".profile"},
      {"/home/u/.config", true, "CONFIG", ".config"},
      // Non-ASCII letters drop out of the ISO name and stay in the Joliet name.
      {"/x/Café crème.jpeg", false, "CAFCRME.JPE", "Café crème.jpeg"},
      {"/x/日本語.txt", false, ".TXT", "日本語.txt"},
      {"/x/日本語", true, "_", "日本語"},
      // The dot stays when no extension character survives the filter.
      {"/x/file.日本", false, "FILE.", "file.日本"},
      {"/x/日本.日本", false, "_.", "日本.日本"},
      {"/x/" + emoji + ".png", false, ".PNG", emoji + ".png"},
      // A legacy 8-bit name: its bytes read as Latin-1 characters.
      {"/x/\xE9t\xE9.txt", false, "T.TXT", "été.txt"},
      // Long names: a 58-character title plus the extension.
      {"/x/" + Repeat("a", 66) + ".txt", false, "AAAAAAAA.TXT", Repeat("a", 58) + ".txt"},
      {"/x/" + Repeat("b", 60) + ".txt", false, "BBBBBBBB.TXT", Repeat("b", 58) + ".txt"},
      {"/x/" + Repeat("c", 64), false, "CCCCCCCC", Repeat("c", 58)},
      {"/x/" + Repeat("é", 70) + ".txt", false, ".TXT", Repeat("é", 58) + ".txt"},
      // The whole Joliet name never passes 64 UCS-2 units.
      {"/x/" + Repeat("d", 58) + "." + Repeat("e", 20), false, "DDDDDDDD.EEE",
       Repeat("d", 58) + "." + Repeat("e", 5)},
      {"/x/" + Repeat(emoji, 40) + ".txt", false, ".TXT", Repeat(emoji, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LCDFile node(c.path, c.folder ? LCDFileKind::kFolder : LCDFileKind::kFile);
    EXPECT_EQ(node.IsoName(), c.iso);
    EXPECT_EQ(node.JolietName(), c.joliet);
    // Counts UCS-2 units, where a character outside the basic plane counts as two, so this checks
    // the limit the way the Joliet encoding stores it.
    EXPECT_LE(CountUcs2Units(node.JolietName()), kJolietMaxUnits);
    EXPECT_EQ(node.IsFolder(), c.folder);
    // A fresh node has no directory number and no children until something is added to it.
    EXPECT_EQ(node.directory_number, 0);
    EXPECT_TRUE(node.children.IsEmpty());
  }
}

// The own-entry and parent-entry nodes use the one-byte identifiers that ISO 9660 gives these two
// directory records, and the same bytes serve as their Joliet names.
TEST(LCDFileNames, SpecialNodesTakeTheirByteAsBothNames) {
  const LCDFile own(LCDFile::OwnEntryPath(), LCDFileKind::kFolder);
  const LCDFile parent(LCDFile::ParentEntryPath(), LCDFileKind::kFolder);
  EXPECT_EQ(own.IsoName(), std::string(1, '\0'));
  EXPECT_EQ(own.JolietName(), std::string(1, '\0'));
  EXPECT_EQ(parent.IsoName(), std::string(1, '\1'));
  EXPECT_EQ(parent.JolietName(), std::string(1, '\1'));
}

// Each copy is added with the same path, so every new child clashes with the ones already there.
// The numbering adds to the previous name ("SONG1" then "SONG12", "~1" then "~1~2"). When the ISO
// title is already 8 characters, the digit replaces its last character: ABCDEFG1 and ABCDEFG2 sort
// before ABCDEFGH because the digits are lower bytes than 'H'. For that reason the unnumbered
// Joliet name comes last.
TEST(LCDFileNames, ClashesAreRenumberedFromTheLastRebuild) {
  struct Case {
    std::string path;
    int copies;
    std::vector<std::string> iso;     // in sorted order
    std::vector<std::string> joliet;  // in the same order
  } cases[] = {
      {"/m/song.mp3",
       3,
       {"SONG.MP3", "SONG1.MP3", "SONG12.MP3"},
       {"song.mp3", "song~1.mp3", "song~1~2.mp3"}},
      {"/f/file.txt",
       4,
       {"FILE.TXT", "FILE1.TXT", "FILE12.TXT", "FILE123.TXT"},
       {"file.txt", "file~1.txt", "file~1~2.txt", "file~1~2~3.txt"}},
      {"/l/abcdefghij.txt",
       3,
       {"ABCDEFG1.TXT", "ABCDEFG2.TXT", "ABCDEFGH.TXT"},
       {"abcdefghij~1.txt", "abcdefghij~1~2.txt", "abcdefghij.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LCDFile folder("/root", LCDFileKind::kFolder);
    // A folder returns the new child, so nullptr here would mean nothing was added.
    for (int i = 0; i < c.copies; ++i)
      ASSERT_NE(folder.AddSubFile(c.path, LCDFileKind::kFile), nullptr);
    EXPECT_EQ(IsoNames(folder), c.iso);
    EXPECT_EQ(JolietNames(folder), c.joliet);
  }
}

// The name is already past both the title and the Joliet limit. Each of the 12 renumberings must
// therefore stay within 64 units and still differ from every sibling.
TEST(LCDFileNames, ClashingLongNamesStayDistinctAndWithin64Units) {
  LCDFile folder("/root", LCDFileKind::kFolder);
  const std::string path = "/x/" + Repeat("t", 70) + "." + Repeat("e", 30);
  for (int i = 0; i < 12; ++i) folder.AddSubFile(path, LCDFileKind::kFile);
  std::vector<std::string> names = JolietNames(folder);
  // Sorting puts any duplicates next to each other, so adjacent_find finding nothing proves that
  // all names are unique.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const std::string& name : names) EXPECT_LE(CountUcs2Units(name), kJolietMaxUnits) << name;
  std::vector<std::string> iso = IsoNames(folder);
  // No sort is needed here because the child list is already kept in ISO-name order, so equal ISO
  // names would sit side by side.
  EXPECT_EQ(std::adjacent_find(iso.begin(), iso.end()), iso.end());
}

TEST(LCDFileTree, ChildrenSortedByIsoNameBytes) {
  LCDFile folder("/root", LCDFileKind::kFolder);
  for (const char* path : {"/x/b.txt", "/x/_a.txt", "/x/1.txt", "/x/A2.txt", "/x/a.txt"}) {
    folder.AddSubFile(path, LCDFileKind::kFile);
  }
  // The comparison is plain byte order after uppercasing: '1' (0x31) < 'A' (0x41) < '_' (0x5F).
  // "A.TXT" comes before "A2.TXT" because '.' (0x2E) < '2' (0x32).
  EXPECT_EQ(IsoNames(folder),
            (std::vector<std::string>{"1.TXT", "A.TXT", "A2.TXT", "B.TXT", "_A.TXT"}));
}

TEST(LCDFileTree, AddingIntoAFileGivesNothing) {
  LCDFile file("/x/a.txt", LCDFileKind::kFile);
  // A file node takes no children: the call returns nullptr and leaves the list as it was.
  EXPECT_EQ(file.AddSubFile("/x/b.txt", LCDFileKind::kFile), nullptr);
  EXPECT_TRUE(file.children.IsEmpty());
}

TEST(LCDFileTree, RenameChild) {
  LCDFile folder("/root", LCDFileKind::kFolder);
  LCDFile* song = folder.AddSubFile("/m/song.mp3", LCDFileKind::kFile);
  folder.AddSubFile("/m/other.mp3", LCDFileKind::kFile);

  // Unchanged: the child itself comes back, untouched.
  EXPECT_EQ(folder.RenameChild("song.mp3", "song.mp3"), song);
  // Children are looked up by their Joliet name; an unknown name gives nullptr.
  EXPECT_EQ(folder.RenameChild("missing.mp3", "x.mp3"), nullptr);
  // An empty new name is refused rather than applied.
  EXPECT_EQ(folder.RenameChild("song.mp3", ""), nullptr);

  LCDFile* renamed = folder.RenameChild("song.mp3", "My Song.mp3");
  ASSERT_EQ(renamed, song);
  EXPECT_EQ(renamed->JolietName(), "My Song.mp3");
  EXPECT_EQ(renamed->IsoName(), "SONG.MP3");  // the ISO name stays

  // A clash with a sibling is renumbered; a long name is cut; separators are replaced.
  EXPECT_EQ(folder.RenameChild("My Song.mp3", "other.mp3")->JolietName(), "other~1.mp3");
  const std::string long_name = Repeat("x", 70) + ".mp3";
  // The lookup uses the cut name, because the cut is what the child now holds.
  EXPECT_EQ(folder.RenameChild("other~1.mp3", long_name)->JolietName(), Repeat("x", 58) + ".mp3");
  EXPECT_EQ(folder.RenameChild(Repeat("x", 58) + ".mp3", "a/b.mp3")->JolietName(), "a_b.mp3");
  // Still exactly two children, still in ISO order.
  EXPECT_EQ(IsoNames(folder), (std::vector<std::string>{"OTHER.MP3", "SONG.MP3"}));
}

TEST(LCDFileTree, CopyIsDeepAndIndependent) {
  LCDFile root("/root", LCDFileKind::kFolder);
  LCDFile* sub = root.AddSubFile("/r/sub", LCDFileKind::kFolder);
  sub->AddSubFile("/r/sub/a.txt", LCDFileKind::kFile);
  sub->extent_location = 77;
  root.AddSubFile("/r/b.txt", LCDFileKind::kFile);

  LCDFile copy(root);
  // Clearing the original's children after the copy shows that the copy owns separate nodes rather
  // than sharing them.
  root.children.Clear();
  ASSERT_EQ(IsoNames(copy), (std::vector<std::string>{"B.TXT", "SUB"}));
  // The second child is SUB, because "B.TXT" sorts before "SUB".
  const LCDFile* copied_sub = copy.children.head->next;
  // Fields other than the names, such as the extent location, are carried into the copied subtree.
  EXPECT_EQ(copied_sub->extent_location, 77u);
  EXPECT_EQ(IsoNames(*copied_sub), (std::vector<std::string>{"A.TXT"}));
  // The copied root is detached from any sibling list the original was in.
  EXPECT_EQ(copy.next, nullptr);
}

// Sizes 0, 1, 2048 and 2049 bytes need 0, 1, 1 and 2 sectors of 2048 bytes.
TEST(LCDFileTree, LocationPassGivesEveryFileWholeSectors) {
  TempFolder temp;
  const struct {
    const char* name;
    std::size_t bytes;
  } files[] = {{"a", 0}, {"b", 1}, {"c", 2048}, {"d", 2049}, {"e", 0}};
  LCDFile root(temp.path(), LCDFileKind::kFolder);
  LCDFile* sub = root.AddSubFile(temp / "sub", LCDFileKind::kFolder);
  for (const auto& f : files) {
    WriteFileBytes(temp / f.name, std::string(f.bytes, 'x'));
    sub->AddSubFile(temp / f.name, LCDFileKind::kFile);
  }
  sub->AddSubFile(temp / "missing", LCDFileKind::kFile);  // cannot be opened: empty

  // Only file sectors are counted, so folders add nothing here. The result is the first free
  // sector after the last file: 100 + 4 = 104.
  EXPECT_EQ(root.LocationPass(100), 100u + 0 + 1 + 1 + 2 + 0);
  std::vector<uint32_t> locations;
  std::vector<uint64_t> sizes;
  for (const LCDFile* child = sub->children.head; child; child = child->next) {
    locations.push_back(child->extent_location);
    sizes.push_back(child->size_bytes);
  }
  // Sorted: A, B, C, D, E, MISSING. An empty file shares the next file's location.
  EXPECT_EQ(locations, (std::vector<uint32_t>{100, 100, 101, 102, 104, 104}));
  // The file that could not be opened is given a size of 0, the same as a real empty file.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{0, 1, 2048, 2049, 0, 0}));
  // With no sectors of its own in this pass, the folder gets the first location handed out, 100.
  EXPECT_EQ(sub->extent_location, 100u);
}

}  // namespace
}  // namespace kelvane
