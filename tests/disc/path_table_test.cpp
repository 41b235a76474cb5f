// The four path tables match the directory trees they index: the Joliet tables hold the
// folders' UCS-2 names (not the ISO names), both byte orders, the same extents and parents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc/disc_names.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;

struct TableEntry {
  std::string name;  // decoded (UCS-2 to UTF-8 for Joliet); the root's is empty
  uint32_t extent = 0;
  uint16_t parent = 0;
  bool operator==(const TableEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TableEntry& entry) {
  return out << "{" << entry.name << ", " << entry.extent << ", " << entry.parent << "}";
}

std::string DecodeUcs2(std::string_view bytes) {
  std::u32string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit =
        (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                           static_cast<unsigned char>(bytes[i + 3]);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    text.push_back(unit);
  }
  return EncodeNameUtf8(text);
}

// One path table as stored: records of 8 bytes + the name + a pad byte for odd names.
std::vector<TableEntry> ParsePathTable(const std::string& image, uint32_t sector, uint32_t bytes,
                                       bool big_endian, bool joliet) {
  std::vector<TableEntry> entries;
  const std::string_view table = std::string_view(image).substr(std::size_t{sector} * 2048, bytes);
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t name_bytes = static_cast<unsigned char>(table[at]);
    if (name_bytes == 0 || at + 8 + name_bytes > table.size()) {
      ADD_FAILURE() << "bad record at " << at;
      break;
    }
    TableEntry entry;
    entry.extent = big_endian ? ReadBe32(table, at + 2) : ReadLe32(table, at + 2);
    entry.parent = big_endian ? ReadBe16(table, at + 6) : ReadLe16(table, at + 6);
    const std::string_view name = table.substr(at + 8, name_bytes);
    if (!(entries.empty() && name_bytes == 1 && name[0] == '\0')) {
      entry.name = joliet ? DecodeUcs2(name) : std::string(name);
    }
    entries.push_back(entry);
    at += 8 + name_bytes + name_bytes % 2;
  }
  return entries;
}

// The table the directory tree calls for: breadth-first, each folder's subfolders in the
// order of its records, numbered from 1 (the root).
std::vector<TableEntry> TableFromTree(const std::string& image, uint32_t root_extent,
                                      uint32_t root_bytes, bool joliet) {
  std::vector<TableEntry> entries = {{"", root_extent, 1}};
  std::vector<uint32_t> sizes = {root_bytes};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto records = ParseDirectoryExtent(image, entries[i].extent, sizes[i], joliet);
    for (std::size_t r = 2; r < records.size(); ++r) {
      if (!records[r].folder) continue;
      entries.push_back({records[r].name, records[r].extent, static_cast<uint16_t>(i + 1)});
      sizes.push_back(records[r].bytes);
    }
  }
  return entries;
}

TEST(PathTables, EveryTableMatchesItsTreeWithItsOwnNames) {
  TempFolder temp;
  const std::string src = temp / "src";
  for (const char* path : {"lower case/inner folder/leaf.txt", "Café au lait/x.txt",
                           "a very long folder name beyond eight characters/deeper/y.txt",
                           "Ünïcode/sub dir/z.txt", "日本/n.txt", "UPPER/u.txt", "plain/p.txt"}) {
    WriteFileBytes(src + "/" + path, PatternBytes(100, 1));
  }
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);
  LScriptedProgressWindow window;
  const std::string image_path = temp / "tables.iso";
  ASSERT_EQ(WriteImage(root, image_path, "Tables", window), kProcessSuccess);
  const std::string image = ReadFileBytes(image_path);

  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "ISO");
    const std::string_view descriptor = Sector(image, joliet ? 17 : 16);
    const std::vector<TableEntry> expected =
        TableFromTree(image, ReadLe32(descriptor, 158), ReadLe32(descriptor, 166), joliet);
    ASSERT_EQ(expected.size(), 11u);
    const uint32_t bytes = ReadLe32(descriptor, 132);
    EXPECT_EQ(ParsePathTable(image, ReadLe32(descriptor, 140), bytes, false, joliet), expected);
    EXPECT_EQ(ParsePathTable(image, ReadBe32(descriptor, 148), bytes, true, joliet), expected);
  }
  // The names themselves: the Joliet table keeps case, accents and length.
  const std::string_view svd = Sector(image, 17);
  const auto joliet_table =
      ParsePathTable(image, ReadLe32(svd, 140), ReadLe32(svd, 132), false, true);
  std::vector<std::string> names;
  for (const TableEntry& entry : joliet_table) names.push_back(entry.name);
  for (const char* name : {"lower case", "Café au lait", "Ünïcode", "sub dir", "日本",
                           "a very long folder name beyond eight characters"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }

  // A peer agrees: isoinfo lists the Joliet path table with the same names.
  const CommandResult listing = RunCommand("isoinfo -J -p -i " + Quote(image_path));
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("inner folder"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("a very long folder name beyond eight characters"),
            std::string::npos)
      << listing.output;
}

}  // namespace
}  // namespace kelvane
