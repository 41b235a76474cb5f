// Images written by the data-disc process, read back by independent readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "disc/iso_layout.h"
#include "disc/lcdwritedatacd.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Builds the over-long names of the "long" folder; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The ISO names of one directory extent (without the own and parent entries).
std::vector<std::string> IsoNamesOf(const std::string& image, const IsoRecord& folder) {
  std::vector<std::string> names;
  const auto records = ParseDirectoryExtent(image, folder.extent, folder.bytes, false);
  // ParseDirectoryExtent returns the own and parent entries first, so starting at index 2 keeps
  // only the real children, in the order they sit in the extent.
  for (std::size_t i = 2; i < records.size(); ++i) names.push_back(records[i].name);
  return names;
}

// Builds the root's record from the primary volume descriptor in sector 16. The root directory
// record starts at byte 156, so its little-endian extent sits at 158 and its little-endian data
// length at 166.
IsoRecord IsoRoot(const std::string& image) {
  IsoRecord root;
  root.extent = ReadLe32(Sector(image, 16), 158);
  root.bytes = ReadLe32(Sector(image, 16), 166);
  return root;
}

// Each source file is also written into an expected tree under the name a Joliet reader should
// show. The image must read back as exactly that tree, and its ISO names are checked directly
// afterwards.
TEST(DataImage, MixedTreeIsReadByEveryPeer) {
  TempFolder temp;
  const std::string src = temp / "src";
  const std::string expected = temp / "expected";
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Source path, name expected on the disc (Joliet), size.
  const struct {
    std::string path;
    std::string disc_path;
    std::size_t bytes;
  } files[] = {
      {"empty.txt", "empty.txt", 0},
      {"one.bin", "one.bin", 1},
      {"sector.bin", "sector.bin", 2048},
      {"sector+1.bin", "sector+1.bin", 2049},
      {"large.bin", "large.bin", 3 * 1024 * 1024 + 5},
      {"sub/.profile", "sub/.profile", 10},
      {"sub/Café crème.jpeg", "sub/Café crème.jpeg", 5000},
      {"sub/日本語のファイル.txt", "sub/日本語のファイル.txt", 77},
      {"sub/emoji " + emoji + ".txt", "sub/emoji " + emoji + ".txt", 12},
      {"notes.old/readme", "notes.old/readme", 100},
      {"long/" + Repeat("a", 66) + ".txt", "long/" + Repeat("a", 58) + ".txt", 70},
      {"long/" + Repeat("b", 60) + ".txt", "long/" + Repeat("b", 58) + ".txt", 64},
      {"long/" + Repeat("c", 64), "long/" + Repeat("c", 58), 3},
  };
  // The same seed feeds the source copy and the expected copy, so both hold identical bytes.
  uint32_t seed = 1;
  for (const auto& f : files) {
    const std::string bytes = PatternBytes(f.bytes, seed++);
    WriteFileBytes(src + "/" + f.path, bytes);
    WriteFileBytes(expected + "/" + f.disc_path, bytes);
  }
  // An empty folder two levels down must still appear on the disc, so both trees get it.
  MakeFolders(src + "/deep/empty folder");
  MakeFolders(expected + "/deep/empty folder");
  const std::string song = PatternBytes(4321, 99);
  WriteFileBytes(temp / "music/song.mp3", song);
  for (const char* name : {"song.mp3", "song~1.mp3", "song~1~2.mp3"}) {
    WriteFileBytes(expected + "/" + name, song);
  }

  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);
  // Added after AddFolderContents, so the three copies share the root with the folder's own
  // entries.
  for (int i = 0; i < 3; ++i) root.AddSubFile(temp / "music/song.mp3", LCDFileKind::kFile);
  LScriptedProgressWindow window;
  const std::string image_path = temp / "mixed.iso";
  ASSERT_EQ(WriteImage(root, image_path, "Mixed Disc 2024", window), kProcessSuccess);
  ExpectPeersRead(image_path, expected, "Mixed Disc 2024");

  const std::string image = ReadFileBytes(image_path);
  // The image must be a whole number of 2048-byte sectors, and that count must equal the volume
  // space size at byte 80 of the primary descriptor.
  EXPECT_EQ(image.size() % 2048, 0u);
  EXPECT_EQ(image.size() / 2048, ReadLe32(Sector(image, 16), 80));
  // ISO names are uppercased and sorted. Characters such as +, ~ and space are dropped, so
  // "sector+1.bin" becomes SECTOR1.BIN and "song~1~2.mp3" becomes SONG12.MP3. Only files get ";1".
  // The folder NOTES.OLD keeps its dot.
  const std::vector<std::string> root_names = IsoNamesOf(image, IsoRoot(image));
  EXPECT_EQ(root_names,
            (std::vector<std::string>{"DEEP", "EMPTY.TXT;1", "LARGE.BIN;1", "LONG", "NOTES.OLD",
                                      "ONE.BIN;1", "SECTOR.BIN;1", "SECTOR1.BIN;1", "SONG.MP3;1",
                                      "SONG1.MP3;1", "SONG12.MP3;1", "SUB"}));
  const auto records =
      ParseDirectoryExtent(image, IsoRoot(image).extent, IsoRoot(image).bytes, false);
  IsoRecord sub;
  for (const IsoRecord& r : records) {
    if (r.name == "SUB") sub = r;
  }
  // In SUB, ".profile" loses its leading dot and "Café crème.jpeg" loses its accents and space,
  // with the extension cut to three letters. The Japanese name keeps only ".TXT", and the emoji is
  // dropped.
  EXPECT_EQ(IsoNamesOf(image, sub),
            (std::vector<std::string>{".TXT;1", "CAFCRME.JPE;1", "EMOJI.TXT;1", "PROFILE;1"}));
}

// Empty files take no data sectors, so the image must end right after the last path table.
TEST(DataImage, EmptyFilesOnlyEndAfterThePathTables) {
  TempFolder temp;
  const std::string src = temp / "src";
  for (const char* name : {"a", "b.txt", "folder/c.dat"}) WriteFileBytes(src + "/" + name, "");
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteImage(root, temp / "empty.iso", "E", window), kProcessSuccess);
  const std::string image = ReadFileBytes(temp / "empty.iso");
  const std::string_view pvd = Sector(image, 16);
  // Four folder extents (two trees) and four one-sector path tables: V = 19 + 4 + 4.
  EXPECT_EQ(ReadLe32(pvd, 80), 27u);
  EXPECT_EQ(image.size(), 27u * 2048);
  ExpectPeersRead(temp / "empty.iso", src, "E");
}

TEST(DataImage, FoldersNestedBeyondEightLevelsAreListed) {
  // ISO 9660 allows eight levels; readers must still list every file below them.
  TempFolder temp;
  const std::string src = temp / "src";
  std::string folder = src;
  // Ten nested levels, each holding a file of 100 × level bytes, so files sit both above and below
  // the eighth level.
  for (int level = 1; level <= 10; ++level) {
    folder += "/level" + std::to_string(level);
    WriteFileBytes(folder + "/file" + std::to_string(level) + ".txt",
                   PatternBytes(100 * level, static_cast<uint32_t>(level)));
  }
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteImage(root, temp / "deep.iso", "Deep", window), kProcessSuccess);
  ExpectPeersRead(temp / "deep.iso", src, "Deep");
}

// 300 long names in one folder make its Joliet extent span several sectors. The label is longer
// than the 16 UCS-2 characters of the 32-byte volume id field.
TEST(DataImage, LargeFolderExtentsSpanSeveralSectors) {
  TempFolder temp;
  const std::string src = temp / "src";
  for (int i = 0; i < 300; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "a rather long file name number %04d for the folder.data", i);
    WriteFileBytes(src + "/many/" + name, PatternBytes(static_cast<std::size_t>(i * 7), i));
  }
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteImage(root, temp / "many.iso", "A label longer than sixteen", window),
            kProcessSuccess);
  const std::string image = ReadFileBytes(temp / "many.iso");
  const std::string_view svd = Sector(image, 17);
  const auto joliet_root =
      ParseDirectoryExtent(image, ReadLe32(svd, 158), ReadLe32(svd, 166), true);
  // The Joliet root holds only its own entry, its parent entry and the folder "many", which keeps
  // its lowercase name.
  ASSERT_EQ(joliet_root.size(), 3u);
  EXPECT_EQ(joliet_root[2].name, "many");
  EXPECT_GE(joliet_root[2].bytes, 10u * 2048);  // 300 records of about 140 bytes
  // 302 records are all 300 files plus own and parent, parsed across every sector of the extent.
  EXPECT_EQ(ParseDirectoryExtent(image, joliet_root[2].extent, joliet_root[2].bytes, true).size(),
            302u);
  ExpectPeersRead(temp / "many.iso", src, "A label longer than sixteen");
}

TEST(DataImage, SourcesOnAnotherFileSystemAreCopiedThroughMemory) {
  // The in-kernel copy refuses files of another file system; those go through the buffer.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  std::string pattern = "/dev/shm/kelvane-disc-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path; nullptr
  // means creation failed.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string src = pattern;
  WriteFileBytes(src + "/a.bin", PatternBytes(3 * 1024 * 1024 + 100, 5));
  WriteFileBytes(src + "/b/c.txt", PatternBytes(10, 6));
  TempFolder temp;
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);
  LScriptedProgressWindow window;
  EXPECT_EQ(WriteImage(root, temp / "cross.iso", "Cross", window), kProcessSuccess);
  ExpectPeersRead(temp / "cross.iso", src, "Cross");
  // Removed by hand, because this folder is not a TempFolder.
  fs::remove_all(src);
}

TEST(DataImage, CancelDuringTheSystemAreaStopsWriting) {
  TempFolder temp;
  WriteFileBytes(temp / "a.txt", "data");
  LCDFile root("", LCDFileKind::kFolder);
  root.AddSubFile(temp / "a.txt", LCDFileKind::kFile);
  const std::string image = temp / "cancel.iso";
  LScriptedProgressWindow window;
  uint64_t size_at_cancel = 0;
  // The size of the image on disk is the trigger, which ties the cancel to a known number of
  // written sectors.
  window.cancel_when = [&](int) {
    struct stat info;
    // Cancel once the fourth zero sector is written.
    if (::stat(image.c_str(), &info) == 0 && info.st_size >= 4 * 2048) {
      size_at_cancel = static_cast<uint64_t>(info.st_size);
      return true;
    }
    return false;
  };
  EXPECT_EQ(WriteImage(root, image, "C", window), kProcessCancelled);
  // Exactly four sectors means the cancel took effect right after the fourth zero sector, before
  // anything more was written.
  EXPECT_EQ(size_at_cancel, 4u * 2048);
  // The partial image stays on disk at that size: cancelling neither removes it nor pads it.
  EXPECT_EQ(fs::file_size(image), size_at_cancel);  // nothing more was written
  // A cancel shows no message.
  EXPECT_TRUE(window.messages.empty());
}

TEST(DataImage, RefusedOrFailedWritesShowTheirMessage) {
  TempFolder temp;
  WriteFileBytes(temp / "small.txt", "x");
  // A sparse file of exactly 4 GiB: one byte too many for a 32-bit size.
  const std::string huge = temp / "huge.bin";
  WriteFileBytes(huge, "");
  // resize_file extends the file without writing data. 4 << 30 is 4294967296, one past the largest
  // 32-bit value.
  fs::resize_file(huge, 4ull << 30);
  WriteFileBytes(temp / "existing.iso", "previous image");

  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string image;
    std::string message;
  } cases[] = {
      {"empty", {}, temp / "out.iso", "Write failed because there are no files to write."},
      {"unwritable",
       {temp / "small.txt"},
       temp / "no/such/folder/out.iso",
       "Cannot open the ISO file to write \"" + temp / "no/such/folder/out.iso" + "\"."},
      {"disk full",
       {temp / "small.txt"},
       "/dev/full",
       "Cannot write the ISO file \"/dev/full\" (No space left on device)."},
      {"4 GiB",
       {temp / "small.txt", huge},
       temp / "existing.iso",
       "Write failed because the file \"" + huge +
           "\" is 4 GB or larger. An ISO 9660 disc cannot hold a file of that size."},
  };
  // Every case must fail with exactly one message, with the expected text and the caption "Error".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LCDFile root("", LCDFileKind::kFolder);
    for (const std::string& file : c.files) root.AddSubFile(file, LCDFileKind::kFile);
    LScriptedProgressWindow window;
    EXPECT_EQ(WriteImage(root, c.image, "L", window), kProcessFailed);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, c.message);
    EXPECT_EQ(window.messages[0].caption, "Error");
  }
  // The empty case fails before its output file is created.
  EXPECT_FALSE(fs::exists(temp / "out.iso"));
  // The size check must happen before the image is opened for writing, or this file would be
  // truncated.
  EXPECT_EQ(ReadFileBytes(temp / "existing.iso"), "previous image");  // left as it was
}

}  // namespace
}  // namespace kelvane
