// The volume layout, checked byte by byte: the one-file example, record placement, path
// tables, descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "disc/iso_layout.h"
#include "disc/lcdwritedatacd.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;

TEST(IsoLayout, OneFileVolumeHasTheExactLayout) {
  TempFolder temp;
  const std::string data = PatternBytes(1000, 7);
  WriteFileBytes(temp / "src/a.txt", data);
  LCDFile root("", LCDFileKind::kFolder);
  root.AddSubFile(temp / "src/a.txt", LCDFileKind::kFile);
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteImage(root, temp / "one.iso", "CDLabel", window), kProcessSuccess);
  const std::string image = ReadFileBytes(temp / "one.iso");

  // V = 26: 16 zero sectors, three descriptors, ISO root 19, Joliet root 20, path tables
  // 21 to 24, the file at 25.
  ASSERT_EQ(image.size(), 26u * 2048);
  // The 16-sector system area is all zeros.
  EXPECT_EQ(image.substr(0, 16 * 2048), std::string(16 * 2048, '\0'));

  // Primary descriptor: type 1, "CD001", version 1.
  const std::string_view pvd = Sector(image, 16);
  EXPECT_EQ(static_cast<uint8_t>(pvd[0]), 1);
  EXPECT_EQ(pvd.substr(1, 5), "CD001");
  EXPECT_EQ(pvd[6], 1);
  // The system id is left blank.
  EXPECT_EQ(pvd.substr(8, 32), std::string(32, ' '));
  // The ISO volume id is the label uppercased and padded with spaces to 32 bytes.
  EXPECT_EQ(pvd.substr(40, 32), "CDLABEL" + std::string(25, ' '));
  ExpectBoth32(pvd, 80, 26);
  // Volume set size 1 in both byte orders at 120 and 122, then volume sequence 1 at 124.
  EXPECT_EQ(ReadLe16(pvd, 120), 1);
  EXPECT_EQ(ReadBe16(pvd, 122), 1);
  EXPECT_EQ(ReadLe16(pvd, 124), 1);
  EXPECT_EQ(ReadLe16(pvd, 128), 2048);
  EXPECT_EQ(ReadBe16(pvd, 130), 2048);
  ExpectBoth32(pvd, 132, 10);  // one root record: 8 + 1 + pad
  // The type L path table sits at sector 21, the type M table at 22.
  EXPECT_EQ(ReadLe32(pvd, 140), 21u);
  EXPECT_EQ(ReadBe32(pvd, 148), 22u);
  // Root record length 34 is 33 + a one-byte name, with no pad because the name length is odd.
  EXPECT_EQ(static_cast<uint8_t>(pvd[156]), 34);
  ExpectBoth32(pvd, 158, 19);
  ExpectBoth32(pvd, 166, 2048);
  // Byte 25 of the root record (156 + 25) holds the flags; 2 marks a directory.
  EXPECT_EQ(pvd[181], 2);
  // Root name length 1 at 156 + 32, and the name is the single byte zero.
  EXPECT_EQ(pvd[188], 1);
  EXPECT_EQ(pvd[189], 0);
  // Volume set, publisher, preparer and application ids are 128 spaces each.
  for (std::size_t field : {190, 318, 446, 574}) {
    EXPECT_EQ(pvd.substr(field, 128), std::string(128, ' ')) << field;
  }
  for (std::size_t field : {702, 739, 776}) {
    EXPECT_EQ(pvd.substr(field, 37), std::string(37, ' ')) << field;
  }
  // The creation date is 16 digits, and the modification date repeats it.
  for (std::size_t i = 813; i < 829; ++i) EXPECT_TRUE(std::isdigit(pvd[i])) << i;
  EXPECT_EQ(pvd.substr(813, 17), pvd.substr(830, 17));
  // The expiration and effective dates are unset.
  EXPECT_EQ(pvd.substr(847, 17), std::string(16, '0') + '\0');
  EXPECT_EQ(pvd.substr(864, 17), std::string(16, '0') + '\0');
  // File structure version 1, then the rest of the sector is zero.
  EXPECT_EQ(pvd[881], 1);
  EXPECT_EQ(pvd.substr(882), std::string(2048 - 882, '\0'));

  // Supplementary descriptor, type 2. The escape sequence "%/E" at 88 marks the Joliet UCS-2
  // level.
  const std::string_view svd = Sector(image, 17);
  EXPECT_EQ(static_cast<uint8_t>(svd[0]), 2);
  EXPECT_EQ(svd.substr(1, 5), "CD001");
  EXPECT_EQ(svd.substr(88, 3), "%/E");
  // The Joliet label keeps its case. Each character is big-endian UCS-2 (a zero byte, then the
  // ASCII byte), padded with nine UCS-2 spaces to 16 characters, which is 32 bytes.
  std::string label_ucs2;
  for (char c : std::string("CDLabel")) label_ucs2 += std::string{'\0', c};
  for (int i = 0; i < 9; ++i) label_ucs2 += std::string{'\0', ' '};
  EXPECT_EQ(svd.substr(40, 32), label_ucs2);
  ExpectBoth32(svd, 80, 26);
  ExpectBoth32(svd, 132, 10);
  // The Joliet path tables follow the ISO ones at 23 and 24, and the Joliet root has its own
  // extent at 20.
  EXPECT_EQ(ReadLe32(svd, 140), 23u);
  EXPECT_EQ(ReadBe32(svd, 148), 24u);
  ExpectBoth32(svd, 158, 20);
  ExpectBoth32(svd, 166, 2048);
  // 64 UCS-2 spaces make 128 bytes, cut down for the shorter fields.
  std::string ucs2_spaces;
  for (int i = 0; i < 64; ++i) ucs2_spaces += std::string{'\0', ' '};
  EXPECT_EQ(svd.substr(8, 32), ucs2_spaces.substr(0, 32));
  EXPECT_EQ(svd.substr(190, 128), ucs2_spaces);
  // A 37-byte field holds 18 UCS-2 spaces and then one single-byte space for the odd last byte.
  EXPECT_EQ(svd.substr(702, 37), ucs2_spaces.substr(0, 36) + ' ');
  // Both descriptors carry the same creation date.
  EXPECT_EQ(svd.substr(813, 17), pvd.substr(813, 17));

  // The terminator has type 255, then "CD001" and version 1; the rest is zero.
  const std::string_view terminator = Sector(image, 18);
  EXPECT_EQ(static_cast<uint8_t>(terminator[0]), 255);
  EXPECT_EQ(terminator.substr(1, 6), std::string("CD001\1"));
  EXPECT_EQ(terminator.substr(7), std::string(2048 - 7, '\0'));

  // ISO root: own (34), parent (34), A.TXT;1 (33 + 7 = 40) at byte 68.
  const std::string_view iso_root = Sector(image, 19);
  EXPECT_EQ(static_cast<uint8_t>(iso_root[0]), 34);
  // The own entry has name length 1 and the name byte 0.
  EXPECT_EQ(iso_root[32], 1);
  EXPECT_EQ(iso_root[33], 0);
  EXPECT_EQ(iso_root.substr(18, 6), std::string(6, '\0'));  // own entry: no date
  EXPECT_EQ(static_cast<uint8_t>(iso_root[34]), 34);
  // The parent entry's name is the byte 1, and the root's parent is the root itself, at extent 19.
  EXPECT_EQ(iso_root[34 + 33], 1);
  ExpectBoth32(iso_root, 34 + 2, 19);
  // The file record at 68 is 33 + 7 = 40 bytes; the odd name needs no pad.
  EXPECT_EQ(static_cast<uint8_t>(iso_root[68]), 40);
  ExpectBoth32(iso_root, 68 + 2, 25);
  ExpectBoth32(iso_root, 68 + 10, 1000);
  // Flags 0 mark a plain file, and volume sequence 1 follows at 28 and 30.
  EXPECT_EQ(iso_root[68 + 25], 0);
  EXPECT_EQ(ReadLe16(iso_root, 68 + 28), 1);
  EXPECT_EQ(ReadBe16(iso_root, 68 + 30), 1);
  EXPECT_EQ(iso_root[68 + 32], 7);
  EXPECT_EQ(iso_root.substr(68 + 33, 7), "A.TXT;1");
  // The record date starts at byte 18 with years since 1900, so 100 or more means a year of 2000
  // or later.
  EXPECT_GE(static_cast<uint8_t>(iso_root[68 + 18]), 100);  // a date after 2000
  // Nothing follows the file record, which ends at 68 + 40 = 108.
  EXPECT_EQ(iso_root.substr(108), std::string(2048 - 108, '\0'));

  // Joliet root: a.txt;1 in UCS-2 (14 bytes, even: one pad byte).
  const std::string_view joliet_root = Sector(image, 20);
  // The Joliet own and parent entries both point at the Joliet root, at 20.
  ExpectBoth32(joliet_root, 2, 20);
  ExpectBoth32(joliet_root, 34 + 2, 20);
  // 33 + 14 + 1 pad = 48.
  EXPECT_EQ(static_cast<uint8_t>(joliet_root[68]), 48);
  // The same extent 25 as the ISO record, so the file's data is stored once for both trees.
  ExpectBoth32(joliet_root, 68 + 2, 25);
  EXPECT_EQ(joliet_root[68 + 32], 14);
  EXPECT_EQ(joliet_root.substr(68 + 33, 14), std::string("\0a\0.\0t\0x\0t\0;\0001", 14));
  EXPECT_EQ(joliet_root[68 + 47], 0);

  // Path tables: one root record each, 10 bytes.
  const std::string root_l("\1\0\x13\0\0\0\1\0\0\0", 10);
  const std::string root_m("\1\0\0\0\0\x13\0\1\0\0", 10);
  EXPECT_EQ(Sector(image, 21).substr(0, 10), root_l);
  EXPECT_EQ(Sector(image, 22).substr(0, 10), root_m);
  // The Joliet tables have the same form, pointing at the Joliet root.
  EXPECT_EQ(Sector(image, 23).substr(0, 10), std::string("\1\0\x14\0\0\0\1\0\0\0", 10));
  EXPECT_EQ(Sector(image, 24).substr(0, 10), std::string("\1\0\0\0\0\x14\0\1\0\0", 10));
  EXPECT_EQ(Sector(image, 21).substr(10), std::string(2038, '\0'));

  // The file fills the first 1000 bytes of sector 25, and 2048 − 1000 = 1048 zero bytes pad the
  // rest.
  EXPECT_EQ(Sector(image, 25).substr(0, 1000), data);
  EXPECT_EQ(Sector(image, 25).substr(1000), std::string(1048, '\0'));

  // One overall status line, then a start message and one line per file; progress ends at 100.
  EXPECT_EQ(window.EventsStartingWith("status0:"),
            (std::vector<std::string>{"status0:Writing CD Data"}));
  EXPECT_EQ(window.EventsStartingWith("status1:"),
            (std::vector<std::string>{"status1:Starting the Write", "status1:a.txt"}));
  EXPECT_EQ(window.progress, 100);
}

TEST(IsoLayout, RecordsNeverCrossASectorAndLargeFoldersSpanSectors) {
  // 8.3 names of 12 characters give 48-byte ISO records: after the 68 bytes of the own and
  // parent records, 41 fit in the first sector (ending at 2036) and the 42nd moves on.
  TempFolder temp;
  LCDFile root("", LCDFileKind::kFolder);
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%07d.TXT", i);
    WriteFileBytes(temp / name, std::string(static_cast<std::size_t>(i), 'a' + i % 26));
    root.AddSubFile(temp / name, LCDFileKind::kFile);
  }
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteImage(root, temp / "big.iso", "Big", window), kProcessSuccess);
  const std::string image = ReadFileBytes(temp / "big.iso");

  const std::string_view pvd = Sector(image, 16);
  const uint32_t iso_bytes = ReadLe32(pvd, 166);
  // 41 records fit in the first sector, 42 in the second (42 × 48 = 2016), and the last 17 in the
  // third, which makes three sectors.
  EXPECT_EQ(iso_bytes, 3u * 2048);
  const auto iso = ParseDirectoryExtent(image, ReadLe32(pvd, 158), iso_bytes, false);
  ASSERT_EQ(iso.size(), 102u);
  // iso[42] is the 41st file, at 68 + 40 × 48 = 1988, ending at 2036. The next record would end at
  // 2084, so it starts the second sector.
  EXPECT_EQ(iso[42].offset_in_extent, 68u + 40 * 48);
  EXPECT_EQ(iso[43].offset_in_extent, 2048u);  // moved wholly to the next sector
  EXPECT_EQ(iso[43].name, "F0000041.TXT;1");

  const std::string_view svd = Sector(image, 17);
  const auto joliet = ParseDirectoryExtent(image, ReadLe32(svd, 158), ReadLe32(svd, 166), true);
  ASSERT_EQ(joliet.size(), 102u);
  // UCS-2 names make the Joliet records longer, so that extent also spans more than one sector.
  EXPECT_GT(ReadLe32(svd, 166), 2048u);
  for (std::size_t i = 2; i < joliet.size(); ++i) {
    // Both trees point at the same data extents, and the file at index i is i − 2 bytes long. This
    // relies on both trees listing the files in the same order.
    EXPECT_EQ(joliet[i].extent, iso[i].extent);
    EXPECT_EQ(joliet[i].bytes, i - 2);
  }
}

TEST(IsoLayout, PathTablesAreBreadthFirstWithParentNumbers) {
  // root -> B -> (D, E), root -> A -> C; listed by level, then parent, then name: A, B, C, D, E.
  TempFolder temp;
  LCDFile root("", LCDFileKind::kFolder);
  // Folders are added out of order (b before a, e before d), so sorting by name rather than
  // insertion is what gets tested. The plain file added at 590 must not appear in the tables.
  LCDFile* b = root.AddSubFile(temp / "b", LCDFileKind::kFolder);
  LCDFile* a = root.AddSubFile(temp / "a", LCDFileKind::kFolder);
  a->AddSubFile(temp / "c", LCDFileKind::kFolder);
  b->AddSubFile(temp / "e", LCDFileKind::kFolder);
  b->AddSubFile(temp / "d", LCDFileKind::kFolder);
  root.AddSubFile(temp / "file", LCDFileKind::kFile);
  LScriptedProgressWindow window;
  ASSERT_EQ(WriteImage(root, temp / "tables.iso", "T", window), kProcessSuccess);
  const std::string image = ReadFileBytes(temp / "tables.iso");
  const std::string_view pvd = Sector(image, 16);
  const std::string_view table_l = Sector(image, ReadLe32(pvd, 140));
  const std::string_view table_m = Sector(image, ReadBe32(pvd, 148));

  struct Entry {
    std::string name;
    uint16_t parent;
  } expected[] = {{std::string(1, '\0'), 1}, {"A", 1}, {"B", 1}, {"C", 2}, {"D", 3}, {"E", 3}};
  std::size_t at = 0;
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.name);
    const std::size_t n = static_cast<uint8_t>(table_l[at]);
    EXPECT_EQ(table_l.substr(at + 8, n), e.name);
    EXPECT_EQ(ReadLe16(table_l, at + 6), e.parent);
    EXPECT_EQ(ReadBe16(table_m, at + 6), e.parent);
    // Each record holds the same extent in both tables, in that table's byte order.
    EXPECT_EQ(ReadLe32(table_l, at + 2), ReadBe32(table_m, at + 2));
    // Odd names are padded to even, so every record here, all with one-byte names, is 8 + 1 + 1 =
    // 10 bytes.
    at += 8 + n + n % 2;
  }
  // The summed record lengths, six × 10 = 60, must equal the path table size stored at byte 132.
  EXPECT_EQ(ReadLe32(pvd, 132), at);
}

TEST(IsoLayout, RecordDatesCarryTheOffsetInEffectAtTheirTime) {
  const char* old_tz = std::getenv("TZ");
  // TZ is saved so it can be restored at the end; an unset TZ is told apart from an empty one by
  // old_tz.
  const std::string saved = old_tz ? old_tz : "";
  const struct {
    const char* tz;
    std::time_t time;
    uint8_t hour;
    // quarters is the UTC offset in 15-minute units: +2 h gives 8, +5:30 gives 22 and −5 h gives
    // −20.
    int8_t quarters;
  } cases[] = {
      {"UTC", 1720000000, 9, 0},             // 2024-07-03 09:46:40 UTC
      {"Europe/Berlin", 1720000000, 11, 8},  // summer time, UTC+2
      {"Europe/Berlin", 1704067200, 1, 4},   // 2024-01-01 00:00 UTC: UTC+1
      {"Asia/Kolkata", 1720000000, 15, 22},  // UTC+5:30
      {"America/New_York", 1704067200, 19, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // setenv only changes the environment; tzset makes the C library's local-time conversion pick
    // up the new zone.
    setenv("TZ", c.tz, 1);
    tzset();
    const LRecordDate date = RecordDateFromTime(c.time);
    // The hour is local time. 09:46 UTC becomes 11 in Berlin summer time and 15:16 in Kolkata, so
    // the hour there is 15.
    EXPECT_EQ(date.hour, c.hour);
    EXPECT_EQ(date.utc_offset_quarters, c.quarters);
  }
  // Still in the New York zone from the last case, where this time is 05:46:40 on the same day. So
  // day, minute and second match the UTC reading, the month is stored 1-based and the year as
  // years since 1900.
  const LRecordDate date = RecordDateFromTime(1720000000);
  EXPECT_EQ(date.years_since_1900, 124);
  EXPECT_EQ(date.month, 7);
  EXPECT_EQ(date.day, 3);
  EXPECT_EQ(date.minute, 46);
  EXPECT_EQ(date.second, 40);
  // Restores the caller's TZ, or unsets it if it was unset, then re-reads it with tzset.
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace kelvane
