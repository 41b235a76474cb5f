/*
 * Test helpers for data-disc compilations: they build deterministic file contents and folder
 * trees, add a folder's entries to an LCDFile compilation in sorted order, and write an image
 * through LCDWriteDataCD. ExpectPeersRead checks an image from the outside. It runs isoinfo,
 * xorriso, bsdtar and 7z as shell commands, counts their output lines against CountTree of the
 * expected tree, and compares their extractions with ExpectSameTree, which is built on Snapshot.
 * Sector, ExpectBoth32 and ParseDirectoryExtent read raw ISO 9660 structures from a whole image
 * held in a string. Mismatches are reported as non-fatal gtest failures.
 */
#include "disc_test_util.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "disc/disc_names.h"
#include "disc/lcdwritedatacd.h"

namespace fs = std::filesystem;

namespace kelvane::test {

// Each byte is the top 8 bits of a linear congruential step, because the low bits of such a
// generator repeat with short periods. The seed is scrambled first so that neighbouring seeds
// start from unrelated states. The same size and seed always give the same bytes, so a test can
// rebuild expected content instead of storing it.
std::string PatternBytes(std::size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 12345u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Creates path together with any missing parents; a folder that already exists is not an error.
void MakeFolders(const std::string& path) {
  fs::create_directories(path);
}

// The compilation goes into the params by pointer, so root must stay alive while Run executes. The
// value returned is the process's Result() once Run has finished.
int WriteImage(LCDFile& root, const std::string& image, const std::string& label,
               LScriptedProgressWindow& window) {
  LCDWriteDataCDParams params;
  params.root = &root;
  params.label = label;
  params.image_file = image;
  LCDWriteDataCD process(std::move(params));
  process.Run(window);
  return process.Result();
}

// directory_iterator yields entries in no set order, so the names are collected and sorted
// byte-wise first; the child order of the compilation then depends only on the names. Each child
// gets its full on-disk path, and folders recurse so that their contents land under the new folder
// node, building the whole tree depth-first.
void AddFolderContents(LCDFile& root, const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (fs::is_directory(path)) {
      LCDFile* node = root.AddSubFile(path, LCDFileKind::kFolder);
      AddFolderContents(*node, path);
    } else {
      root.AddSubFile(path, LCDFileKind::kFile);
    }
  }
}

namespace {

// Relative path -> file bytes (folders map to a marker).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keys are relative to root, so two trees at different locations compare entry by entry. The
  // std::map keeps the keys sorted, and the folder marker lets an empty folder still count as an
  // entry.
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      items[relative] = "<folder>";
    } else {
      items[relative] = ReadFileBytes(entry.path().string());
    }
  }
  return items;
}

// rfind with start position 0 can only match at the very beginning, so this counts the lines that
// begin with prefix; an empty prefix counts every line.
std::size_t CountLinesStartingWith(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Lines of the form "  12: ...".
std::size_t CountNumberedLines(const std::string& text) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // For an empty or all-space line, at is npos; the next search then starts past the end and
    // also returns npos, and the at check rejects the line.
    std::size_t at = line.find_first_not_of(' ');
    // digits_end != at requires at least one digit, and the digits must be followed directly by
    // ':'. Example: "  12: x" gives at 2, digits_end 4 and line[4] ':', so it counts; "  ab: x"
    // gives digits_end equal to at and does not count.
    const std::size_t digits_end = line.find_first_not_of("0123456789", at);
    if (at != std::string::npos && digits_end != at && digits_end != std::string::npos &&
        line[digits_end] == ':') {
      ++count;
    }
  }
  return count;
}

// Fails, without stopping the test, on SORRY, FAILURE or FATAL found anywhere in the output, and
// labels each failure with what and the full output.
void ExpectNoSorryOrFailure(const CommandResult& result, const std::string& what) {
  EXPECT_EQ(result.output.find("SORRY"), std::string::npos) << what << "\n" << result.output;
  EXPECT_EQ(result.output.find("FAILURE"), std::string::npos) << what << "\n" << result.output;
  EXPECT_EQ(result.output.find("FATAL"), std::string::npos) << what << "\n" << result.output;
}

}  // namespace

// Checks both directions: names from expected that are missing or differ in actual, then names
// found only in actual. A folder set against a file differs through the marker value, and for
// differing files only the two sizes are printed.
void ExpectSameTree(const std::string& expected, const std::string& actual) {
  const auto want = Snapshot(expected);
  const auto got = Snapshot(actual);
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "missing from " << actual << ": " << name;
    } else if (it->second != bytes) {
      ADD_FAILURE() << "differs in " << actual << ": " << name << " (" << it->second.size()
                    << " bytes, expected " << bytes.size() << ")";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.count(name)) ADD_FAILURE() << "unexpected in " << actual << ": " << name;
  }
}

// Counts every entry below folder recursively. The folder itself is not counted, and anything that
// is not a directory counts as a file. Both outputs are zeroed first, so values the caller left in
// them do not carry over.
void CountTree(const std::string& folder, int& files, int& folders) {
  files = folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) {
      ++folders;
    } else {
      ++files;
    }
  }
}

void ExpectPeersRead(const std::string& image, const std::string& expected_tree,
                     const std::string& label) {
  // Every failure below, including those raised inside ExpectSameTree, is tagged with the image
  // name.
  SCOPED_TRACE("image " + image);
  int files = 0, folders = 0;
  CountTree(expected_tree, files, folders);
  const std::string img = Quote(image);

  // Descriptors: the ISO label upper-cased and filtered, a Joliet supplement present.
  const CommandResult descriptors = RunCommand("isoinfo -d -i " + img);
  EXPECT_EQ(descriptors.status, 0) << descriptors.output;
  // Trailing spaces are removed so that the expected "Volume id:" line ends at the last visible
  // character, followed directly by the newline.
  std::string iso_label = IsoFilter(label, 32, LIsoSpaces::kKeep);
  while (!iso_label.empty() && iso_label.back() == ' ') iso_label.pop_back();
  EXPECT_NE(descriptors.output.find("Volume id: " + iso_label + "\n"), std::string::npos)
      << descriptors.output;
  EXPECT_NE(descriptors.output.find("Joliet with UCS level 3 found"), std::string::npos)
      << descriptors.output;
  EXPECT_NE(descriptors.output.find("Logical block size is: 2048"), std::string::npos);

  // The Joliet descriptor carries the label as typed, at most 16 UCS-2 units.
  const std::string bytes = ReadFileBytes(image);
  std::string joliet_label;
  // The expected field is the label cut to 16 UCS-2 units in big-endian order, then filled with
  // the byte pair 0x00 0x20 (a UCS-2 space) up to 32 bytes. It is compared with the 32 bytes at
  // offset 40 of sector 17. Example: "My Files" fills 16 bytes, followed by 8 space pairs.
  AppendUcs2BigEndian(joliet_label, CutUcs2Units(label, 16));
  while (joliet_label.size() < 32) joliet_label += std::string{'\0', ' '};
  EXPECT_EQ(Sector(bytes, 17).substr(40, 32), joliet_label);

  // Listings of both trees: every file and folder (with its "." and ".." entries).
  for (const std::string& joliet : {std::string(""), std::string("-J ")}) {
    const CommandResult listing = RunCommand("isoinfo " + joliet + "-l -i " + img);
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(CountLinesStartingWith(listing.output, "----------"), std::size_t(files))
        << joliet << listing.output;
    EXPECT_EQ(CountLinesStartingWith(listing.output, "Directory listing of "),
              std::size_t(folders + 1))
        << joliet << listing.output;
    const CommandResult tables = RunCommand("isoinfo " + joliet + "-p -i " + img);
    EXPECT_EQ(tables.status, 0) << tables.output;
    EXPECT_EQ(CountLinesStartingWith(tables.output, "Path table starts at block"), 1u);
    // One numbered line per folder plus the root.
    EXPECT_EQ(CountNumberedLines(tables.output), std::size_t(folders + 1)) << tables.output;
  }

  // In xorriso's long listing, lines starting with "-r" are taken as files and lines starting with
  // "dr" as folders, the root included. The counts are therefore checked against the same
  // CountTree totals.
  const CommandResult listing =
      RunCommand("xorriso -abort_on NEVER -indev " + img + " -find / -exec lsdl --");
  EXPECT_EQ(listing.status, 0) << listing.output;
  ExpectNoSorryOrFailure(listing, "xorriso -find");
  EXPECT_EQ(CountLinesStartingWith(listing.output, "-r"), std::size_t(files)) << listing.output;
  EXPECT_EQ(CountLinesStartingWith(listing.output, "dr"), std::size_t(folders + 1))
      << listing.output;

  const CommandResult media =
      RunCommand("xorriso -abort_on NEVER -indev " + img + " -check_media --");
  EXPECT_EQ(media.status, 0) << media.output;
  ExpectNoSorryOrFailure(media, "xorriso -check_media");
  // Besides the absence of error lines, the check_media report must contain "+ good".
  EXPECT_NE(media.output.find("+ good"), std::string::npos) << media.output;

  // Each extraction goes to its own temporary folder and must match expected_tree byte for byte;
  // 7z's standard output is discarded.
  TempFolder bsdtar_out;
  const CommandResult bsdtar = RunCommand("bsdtar -xf " + img + " -C " + Quote(bsdtar_out.path()));
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.output;
  ExpectSameTree(expected_tree, bsdtar_out.path());

  TempFolder sevenzip_out;
  const CommandResult sevenzip =
      RunCommand("7z x -y -o" + Quote(sevenzip_out.path()) + " " + img + " >/dev/null");
  EXPECT_EQ(sevenzip.status, 0) << sevenzip.output;
  ExpectSameTree(expected_tree, sevenzip_out.path());
}

// The start offset is computed in size_t so that a large sector number cannot wrap in 32 bits. A
// sector that does not fit completely returns an empty view: with an image of 10 blocks, sector 9
// is returned and sector 10 is empty. The view points into image, so image must outlive it.
std::string_view Sector(const std::string& image, uint32_t sector) {
  const std::size_t start = std::size_t{sector} * kCDDataBlockBytes;
  if (start + kCDDataBlockBytes > image.size()) return {};
  return std::string_view(image).substr(start, kCDDataBlockBytes);
}

// An ISO 9660 both-byte-order field stores its value twice: four little-endian bytes at offset,
// then four big-endian bytes at offset + 4. Each half is checked and reported separately.
void ExpectBoth32(std::string_view bytes, std::size_t offset, uint32_t value) {
  EXPECT_EQ(ReadLe32(bytes, offset), value) << "little-endian at " << offset;
  EXPECT_EQ(ReadBe32(bytes, offset + 4), value) << "big-endian at " << offset + 4;
}

std::vector<IsoRecord> ParseDirectoryExtent(const std::string& image, uint32_t extent,
                                            uint32_t bytes, bool joliet) {
  std::vector<IsoRecord> records;
  // bytes must be a whole number of sectors. Each sector of the extent is then walked record by
  // record.
  EXPECT_EQ(bytes % kCDDataBlockBytes, 0u);
  for (uint32_t s = 0; s < bytes / kCDDataBlockBytes; ++s) {
    const std::string_view sector = Sector(image, extent + s);
    if (sector.empty()) {
      ADD_FAILURE() << "directory extent past the image end";
      return records;
    }
    std::size_t at = 0;
    // A zero length byte marks the padding after the last record of a sector.
    while (at < kCDDataBlockBytes && sector[at] != 0) {
      const std::size_t length = static_cast<uint8_t>(sector[at]);
      EXPECT_LE(at + length, kCDDataBlockBytes) << "record crosses a sector boundary";
      // Parsing stops for the whole extent at a record that crosses the sector end or is shorter
      // than 34 bytes, the size of a record with a one-byte name; reading on would take fields
      // from the wrong offsets.
      if (at + length > kCDDataBlockBytes || length < 34) return records;
      IsoRecord record;
      record.length = length;
      record.offset_in_extent = s * kCDDataBlockBytes + at;
      // Fixed record offsets: the extent at 2 and the data length at 10, both little-endian and
      // each repeated big-endian four bytes later. Flag bit 2 at 25 marks a folder, the name
      // length is at 32 and the name starts at 33.
      record.extent = ReadLe32(sector, at + 2);
      EXPECT_EQ(ReadBe32(sector, at + 6), record.extent);
      record.bytes = ReadLe32(sector, at + 10);
      EXPECT_EQ(ReadBe32(sector, at + 14), record.bytes);
      record.folder = (sector[at + 25] & 2) != 0;
      const std::size_t n = static_cast<uint8_t>(sector[at + 32]);
      // An even name length gets one pad byte so that the record length stays even: n 1 gives 34,
      // n 10 gives 44, n 11 gives 44.
      EXPECT_EQ(length, 33 + n + (n % 2 == 0 ? 1 : 0));
      const std::string_view raw = sector.substr(at + 33, n);
      // One-byte names (the 0 and 1 bytes of the current and parent folder entries) stay raw even
      // in Joliet. Longer names are read as big-endian units, and a high surrogate with room for
      // another unit after it is combined with that unit: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. An odd trailing byte is ignored.
      if (joliet && n > 1) {
        std::u32string text;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
          char32_t unit = ReadBe16(raw, i);
          if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < n) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (ReadBe16(raw, i + 2) - 0xDC00);
            i += 2;
          }
          text.push_back(unit);
        }
        record.name = EncodeNameUtf8(text);
      } else {
        record.name = std::string(raw);
      }
      records.push_back(record);
      at += length;
    }
    // Everything after the last record of a sector must be zero, and only the first offending
    // offset of each sector is reported.
    for (std::size_t rest = at; rest < kCDDataBlockBytes; ++rest) {
      if (sector[rest] != 0) {
        ADD_FAILURE() << "non-zero byte after the last record at " << rest;
        break;
      }
    }
  }
  return records;
}

}  // namespace kelvane::test
