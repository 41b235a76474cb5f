// The records of an ISO 9660 volume with a Joliet supplement, each written from named
// values: the volume descriptors (primary, supplementary and the set terminator), directory
// records and path-table records, with the dates they carry. Every field's offset and size
// is listed once here; the writers in iso_records.cpp place values only through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "core/cd_format.h"

namespace kelvane {

// One field of an on-disc record: where it starts and how many bytes it takes.
struct LIsoField {
  std::size_t offset;
  std::size_t bytes;
  constexpr std::size_t End() const { return offset + bytes; }
};

// Which of the two directory trees a record, table or descriptor belongs to.
enum class LIsoTree { kIso, kJoliet };

// Recording date of a directory record (7 bytes): local time, and its offset from UTC in
// 15-minute units (east positive), the offset in effect at that time.
struct LRecordDate {
  uint8_t years_since_1900 = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  int8_t utc_offset_quarters = 0;
};
LRecordDate RecordDateFromTime(std::time_t time);
// Own-folder and parent records carry no date, only the current offset from UTC.
LRecordDate UndatedRecord(std::time_t now);

inline constexpr std::size_t kIsoRecordDateBytes = 7;
// A volume date: 16 digits (hundredths "00") and the offset from UTC.
inline constexpr std::size_t kIsoVolumeDateBytes = 17;

// Directory record: a fixed part, the identifier, and a pad byte when the identifier's length
// is even.
struct LIsoDirectoryRecordFields {
  static constexpr LIsoField kLength{0, 1};
  static constexpr LIsoField kExtendedAttributeLength{1, 1};
  static constexpr LIsoField kExtent{2, 8};       // both byte orders
  static constexpr LIsoField kDataLength{10, 8};  // both byte orders
  static constexpr LIsoField kRecordingDate{18, kIsoRecordDateBytes};
  static constexpr LIsoField kFlags{25, 1};
  static constexpr LIsoField kFileUnitSize{26, 1};
  static constexpr LIsoField kInterleaveGap{27, 1};
  static constexpr LIsoField kVolumeSequence{28, 4};  // both byte orders
  static constexpr LIsoField kNameLength{32, 1};
  static constexpr std::size_t kFixedBytes = kNameLength.End();  // 33; the name follows
};

// Path-table record: a fixed part, the identifier, and a pad byte when its length is odd.
struct LIsoPathTableRecordFields {
  static constexpr LIsoField kNameLength{0, 1};
  static constexpr LIsoField kExtendedAttributeLength{1, 1};
  static constexpr LIsoField kExtent{2, 4};                        // the table's byte order
  static constexpr LIsoField kParentNumber{6, 2};                  // the table's byte order
  static constexpr std::size_t kFixedBytes = kParentNumber.End();  // 8; the name follows
};

// Primary and supplementary volume descriptor; every byte not listed is zero.
struct LIsoVolumeDescriptorFields {
  static constexpr LIsoField kType{0, 1};
  static constexpr LIsoField kStandardId{1, 5};
  static constexpr LIsoField kVersion{6, 1};
  static constexpr LIsoField kSystemId{8, 32};
  static constexpr LIsoField kVolumeId{40, 32};
  static constexpr LIsoField kVolumeSpaceSize{80, 8};    // both byte orders
  static constexpr LIsoField kEscapeSequences{88, 32};   // supplementary only
  static constexpr LIsoField kVolumeSetSize{120, 4};     // both byte orders
  static constexpr LIsoField kVolumeSequence{124, 4};    // both byte orders
  static constexpr LIsoField kLogicalBlockSize{128, 4};  // both byte orders
  static constexpr LIsoField kPathTableSize{132, 8};     // both byte orders
  static constexpr LIsoField kTypeLPathTable{140, 4};    // little-endian
  static constexpr LIsoField kTypeMPathTable{148, 4};    // big-endian
  static constexpr LIsoField kRootRecord{156, 34};
  static constexpr LIsoField kVolumeSetId{190, 128};
  static constexpr LIsoField kPublisherId{318, 128};
  static constexpr LIsoField kPreparerId{446, 128};
  static constexpr LIsoField kApplicationId{574, 128};
  static constexpr LIsoField kCopyrightFileId{702, 37};
  static constexpr LIsoField kAbstractFileId{739, 37};
  static constexpr LIsoField kBibliographicFileId{776, 37};
  static constexpr LIsoField kCreationDate{813, kIsoVolumeDateBytes};
  static constexpr LIsoField kModificationDate{830, kIsoVolumeDateBytes};
  static constexpr LIsoField kExpirationDate{847, kIsoVolumeDateBytes};
  static constexpr LIsoField kEffectiveDate{864, kIsoVolumeDateBytes};
  static constexpr LIsoField kFileStructureVersion{881, 1};
  static constexpr std::size_t kBytes = kCDDataBlockBytes;
};

inline constexpr uint8_t kIsoPrimaryDescriptorType = 1;
inline constexpr uint8_t kIsoSupplementaryDescriptorType = 2;
inline constexpr uint8_t kIsoTerminatorType = 255;

// The bytes of a directory record with a name of name_bytes bytes.
constexpr std::size_t DirectoryRecordBytes(std::size_t name_bytes) {
  return LIsoDirectoryRecordFields::kFixedBytes + name_bytes + (name_bytes % 2 == 0 ? 1 : 0);
}
// The bytes of a path-table record with a name of name_bytes bytes.
constexpr std::size_t PathTableRecordBytes(std::size_t name_bytes) {
  return LIsoPathTableRecordFields::kFixedBytes + name_bytes + name_bytes % 2;
}

// What one directory record says. name is the encoded identifier (ISO characters, UCS-2
// big-endian, or the single byte 0 or 1).
struct LIsoDirectoryRecord {
  enum class Kind { kFile, kFolder };
  std::string_view name;
  uint32_t extent_sector = 0;
  uint32_t data_bytes = 0;
  Kind kind = Kind::kFile;
  LRecordDate date;
};
// Writes record at out (DirectoryRecordBytes(name) bytes) and returns its length.
std::size_t BuildDirectoryEntry(uint8_t* out, const LIsoDirectoryRecord& record);

// What one path-table record says, and the byte order of its table (type L little-endian,
// type M big-endian).
struct LIsoPathTableRecord {
  enum class Order { kTypeL, kTypeM };
  std::string_view name;
  uint32_t extent_sector = 0;
  uint16_t parent_number = 0;
  Order order = Order::kTypeL;
};
// Writes record at out (PathTableRecordBytes(name) bytes) and returns its length.
std::size_t WritePathTableRecord(uint8_t* out, const LIsoPathTableRecord& record);

// What a primary (tree kIso) or supplementary (tree kJoliet) volume descriptor says.
struct LIsoVolumeDescriptor {
  LIsoTree tree = LIsoTree::kIso;
  std::string_view label;  // as typed; filtered or encoded for the tree here
  uint32_t volume_sectors = 0;
  uint32_t path_table_bytes = 0;
  uint32_t type_l_path_table_sector = 0;
  uint32_t type_m_path_table_sector = 0;
  uint32_t root_extent_sector = 0;
  uint32_t root_bytes = 0;
  std::time_t now = 0;  // the volume dates and the root record's offset from UTC
};
// Writes the whole 2048-byte descriptor at out.
void WriteVolumeDescriptor(uint8_t* out, const LIsoVolumeDescriptor& descriptor);
// Writes the 2048-byte volume descriptor set terminator at out.
void WriteVolumeDescriptorTerminator(uint8_t* out);

}  // namespace kelvane
