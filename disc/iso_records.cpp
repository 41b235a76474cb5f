/*
 * Writes ISO 9660 and Joliet on-disc records into buffers the caller supplies: directory records,
 * path-table records, primary and supplementary volume descriptors, and the set terminator. Each
 * public writer first zeroes its whole span, then places values only through the field helpers
 * above it, whose static_asserts tie each write to the field's declared width. Record dates come
 * from RecordDateFromTime or UndatedRecord as seven binary bytes, while volume dates are written
 * as ASCII digits from a time_t. WriteVolumeDescriptor builds its embedded root record with
 * BuildDirectoryEntry, so both share one directory-record layout.
 */
#include "disc/iso_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "disc/disc_names.h"
#include "disc/lcdfile.h"

namespace kelvane {

namespace {

// The Joliet volume identifier field is 32 bytes, so 16 UCS-2 units fill it exactly.
constexpr std::size_t kJolietVolumeIdUnits = 16;
// In the flags byte, this bit marks a directory record; a file record gets 0.
constexpr uint8_t kFolderFlag = 2;
constexpr char kStandardId[] = "CD001";
constexpr uint8_t kDescriptorVersion = 1;

// Values go into a record only through its fields; each writer checks the field's size when
// it is compiled.
template <LIsoField kField>
void PutByte(uint8_t* record, uint8_t v) {
  static_assert(kField.bytes == 1);
  record[kField.offset] = v;
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
// Both byte orders: the little-endian copy, then the big-endian copy.
template <LIsoField kField>
void PutBoth16(uint8_t* record, uint16_t v) {
  static_assert(kField.bytes == 4);
  PutLe16(record + kField.offset, v);
  PutBe16(record + kField.offset + 2, v);
}
template <LIsoField kField>
void PutBoth32(uint8_t* record, uint32_t v) {
  static_assert(kField.bytes == 8);
  PutLe32(record + kField.offset, v);
  PutBe32(record + kField.offset + 4, v);
}
template <LIsoField kField>
void PutLittle32(uint8_t* record, uint32_t v) {
  static_assert(kField.bytes == 4);
  PutLe32(record + kField.offset, v);
}
template <LIsoField kField>
void PutBig32(uint8_t* record, uint32_t v) {
  static_assert(kField.bytes == 4);
  PutBe32(record + kField.offset, v);
}
// text at the start of the field; the rest of the field keeps what it holds.
template <LIsoField kField>
void PutText(uint8_t* record, std::string_view text) {
  // Text longer than the field is cut at the field's size. A shorter text leaves the tail as
  // pre-filled, for example a 10-unit Joliet label (20 bytes) keeps the UCS-2 spaces in bytes 20
  // to 31.
  std::memcpy(record + kField.offset, text.data(), std::min(text.size(), kField.bytes));
}
template <LIsoField kField>
void FillSpaces(uint8_t* record) {
  std::memset(record + kField.offset, ' ', kField.bytes);
}
// UCS-2 big-endian spaces over the field's whole code units.
template <LIsoField kField>
void FillUcs2Spaces(uint8_t* record) {
  // For an odd width such as 37, the last pair written starts at byte 34, so byte 36 is left
  // untouched; FillJolietFileId sets it afterwards.
  for (std::size_t i = 0; i + 1 < kField.bytes; i += 2) {
    record[kField.offset + i] = 0;
    record[kField.offset + i + 1] = ' ';
  }
}

// tm_gmtoff is in seconds, so dividing by 900 gives quarter hours; UTC+5:30 gives 19800 / 900 =
// 22. The clamp keeps the value in -48..52, that is -12h to +13h.
int8_t UtcOffsetQuarters(const std::tm& local) {
  return static_cast<int8_t>(std::clamp<long>(local.tm_gmtoff / 900, -48, 52));
}

template <LIsoField kField>
void PutRecordDate(uint8_t* record, const LRecordDate& date) {
  static_assert(kField.bytes == kIsoRecordDateBytes);
  // Bytes follow the record layout. The signed offset is stored as its two's-complement byte, so
  // -20 is written as 236.
  const uint8_t bytes[kIsoRecordDateBytes] = {date.years_since_1900,
                                              date.month,
                                              date.day,
                                              date.hour,
                                              date.minute,
                                              date.second,
                                              static_cast<uint8_t>(date.utc_offset_quarters)};
  std::memcpy(record + kField.offset, bytes, sizeof bytes);
}

// The volume date of now: 16 digits (hundredths "00") and the offset byte.
template <LIsoField kField>
void PutVolumeDate(uint8_t* record, std::time_t now) {
  static_assert(kField.bytes == kIsoVolumeDateBytes);
  std::tm local{};
  localtime_r(&now, &local);
  char digits[64];
  // Each clamp keeps its number within its digit count, so the text is always 4 + 5*2 + 2 = 16
  // characters. The copy of kField.bytes - 1 = 16 bytes therefore takes exactly the digits and
  // never the terminator.
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00",
                std::clamp(local.tm_year + 1900, 0, 9999), std::clamp(local.tm_mon + 1, 1, 12),
                std::clamp(local.tm_mday, 1, 31), std::clamp(local.tm_hour, 0, 23),
                std::clamp(local.tm_min, 0, 59), std::clamp(local.tm_sec, 0, 59));
  std::memcpy(record + kField.offset, digits, kField.bytes - 1);
  // The 17th byte carries the offset from UTC in quarter hours.
  record[kField.End() - 1] = static_cast<uint8_t>(UtcOffsetQuarters(local));
}

// A date that is not set: 16 characters "0" and a zero offset byte.
template <LIsoField kField>
void PutUnsetVolumeDate(uint8_t* record) {
  static_assert(kField.bytes == kIsoVolumeDateBytes);
  // The offset byte is not written here; it stays zero only because WriteVolumeDescriptor zeroed
  // the block first.
  std::memset(record + kField.offset, '0', kField.bytes - 1);
}

// A file identifier field of the supplementary descriptor: UCS-2 spaces, and a last odd
// byte that is an ordinary space.
template <LIsoField kField>
void FillJolietFileId(uint8_t* record) {
  FillUcs2Spaces<kField>(record);
  // In a 37-byte field, 18 UCS-2 spaces cover 36 bytes and this single-byte space completes it.
  record[kField.End() - 1] = ' ';
}

template <LIsoField... kFields>
void FillIdentifiers(uint8_t* record, LIsoTree tree) {
  // The fold expressions apply the same fill to every listed field, in order.
  if (tree == LIsoTree::kJoliet) {
    (FillUcs2Spaces<kFields>(record), ...);
  } else {
    (FillSpaces<kFields>(record), ...);
  }
}

template <LIsoField... kFields>
void FillFileIdentifiers(uint8_t* record, LIsoTree tree) {
  if (tree == LIsoTree::kJoliet) {
    (FillJolietFileId<kFields>(record), ...);
  } else {
    (FillSpaces<kFields>(record), ...);
  }
}

// This header is shared by every descriptor and the terminator. Byte 7 stays zero from the
// caller's memset.
void PutStandardHeader(uint8_t* out, uint8_t type) {
  using F = LIsoVolumeDescriptorFields;
  PutByte<F::kType>(out, type);
  PutText<F::kStandardId>(out, kStandardId);
  PutByte<F::kVersion>(out, kDescriptorVersion);
}

}  // namespace

LRecordDate RecordDateFromTime(std::time_t time) {
  LRecordDate date;
  std::tm local{};
  // If the conversion fails, the date stays all zero, the same as an undated record.
  if (!localtime_r(&time, &local)) return date;
  // One byte holds the years since 1900.
  if (local.tm_year < 0) {
    local = std::tm{};
    local.tm_mon = 0;
    local.tm_mday = 1;
  } else if (local.tm_year > 255) {
    local.tm_year = 255;
  }
  date.years_since_1900 = static_cast<uint8_t>(local.tm_year);
  date.month = static_cast<uint8_t>(local.tm_mon + 1);
  date.day = static_cast<uint8_t>(local.tm_mday);
  date.hour = static_cast<uint8_t>(local.tm_hour);
  date.minute = static_cast<uint8_t>(local.tm_min);
  // tm_sec may be 60 on a leap second; it is capped to 59.
  date.second = static_cast<uint8_t>(std::min(local.tm_sec, 59));
  date.utc_offset_quarters = UtcOffsetQuarters(local);
  return date;
}

LRecordDate UndatedRecord(std::time_t now) {
  LRecordDate date;
  std::tm local{};
  // Every calendar field stays zero; only the current offset from UTC is recorded.
  if (localtime_r(&now, &local)) date.utc_offset_quarters = UtcOffsetQuarters(local);
  return date;
}

std::size_t BuildDirectoryEntry(uint8_t* out, const LIsoDirectoryRecord& record) {
  using F = LIsoDirectoryRecordFields;
  // An 8-byte name gives 33 + 8 + 1 pad = 42 bytes; the single-byte own entry gives 34.
  const std::size_t length = DirectoryRecordBytes(record.name.size());
  // Zeroing supplies the pad byte and leaves the extended-attribute and interleave fields zero as
  // well.
  std::memset(out, 0, length);
  PutByte<F::kLength>(out, static_cast<uint8_t>(length));
  PutByte<F::kExtendedAttributeLength>(out, 0);
  PutBoth32<F::kExtent>(out, record.extent_sector);
  PutBoth32<F::kDataLength>(out, record.data_bytes);
  PutRecordDate<F::kRecordingDate>(out, record.date);
  PutByte<F::kFlags>(out, record.kind == LIsoDirectoryRecord::Kind::kFolder ? kFolderFlag : 0);
  PutByte<F::kFileUnitSize>(out, 0);
  PutByte<F::kInterleaveGap>(out, 0);
  PutBoth16<F::kVolumeSequence>(out, 1);
  // The name length excludes the pad byte.
  PutByte<F::kNameLength>(out, static_cast<uint8_t>(record.name.size()));
  std::memcpy(out + F::kFixedBytes, record.name.data(), record.name.size());
  return length;
}

std::size_t WritePathTableRecord(uint8_t* out, const LIsoPathTableRecord& record) {
  using F = LIsoPathTableRecordFields;
  static_assert(F::kExtent.bytes == 4 && F::kParentNumber.bytes == 2);
  // A 5-byte name gives 8 + 5 + 1 = 14 bytes; a 4-byte name gives 12.
  const std::size_t length = PathTableRecordBytes(record.name.size());
  std::memset(out, 0, length);
  PutByte<F::kNameLength>(out, static_cast<uint8_t>(record.name.size()));
  PutByte<F::kExtendedAttributeLength>(out, 0);
  // Both tables hold the same record. Only the byte order of the extent and the parent number
  // differs, so a caller writes each record twice, once with each Order.
  if (record.order == LIsoPathTableRecord::Order::kTypeM) {
    PutBe32(out + F::kExtent.offset, record.extent_sector);
    PutBe16(out + F::kParentNumber.offset, record.parent_number);
  } else {
    PutLe32(out + F::kExtent.offset, record.extent_sector);
    PutLe16(out + F::kParentNumber.offset, record.parent_number);
  }
  std::memcpy(out + F::kFixedBytes, record.name.data(), record.name.size());
  return length;
}

void WriteVolumeDescriptor(uint8_t* out, const LIsoVolumeDescriptor& descriptor) {
  using F = LIsoVolumeDescriptorFields;
  const LIsoTree tree = descriptor.tree;
  // Every unlisted byte must be zero, and the unset dates rely on this for their offset byte.
  std::memset(out, 0, F::kBytes);
  PutStandardHeader(
      out, tree == LIsoTree::kJoliet ? kIsoSupplementaryDescriptorType : kIsoPrimaryDescriptorType);
  if (tree == LIsoTree::kJoliet) {
    FillUcs2Spaces<F::kSystemId>(out);
    std::string name;
    // The label is cut to 16 units before encoding, so its UCS-2 bytes fit the 32-byte field.
    AppendUcs2BigEndian(name, CutUcs2Units(descriptor.label, kJolietVolumeIdUnits));
    FillUcs2Spaces<F::kVolumeId>(out);
    PutText<F::kVolumeId>(out, name);
    // Only the supplementary descriptor sets escape sequences; in the primary descriptor the field
    // stays zero.
    PutText<F::kEscapeSequences>(out, "%/E");  // UCS-2 level 3
  } else {
    FillSpaces<F::kSystemId>(out);
    FillSpaces<F::kVolumeId>(out);
    // The filtered label is at most the field's 32 bytes; the rest of the field keeps the spaces
    // written just above.
    PutText<F::kVolumeId>(out, IsoFilter(descriptor.label, F::kVolumeId.bytes, LIsoSpaces::kKeep));
  }
  PutBoth32<F::kVolumeSpaceSize>(out, descriptor.volume_sectors);
  PutBoth16<F::kVolumeSetSize>(out, 1);
  PutBoth16<F::kVolumeSequence>(out, 1);
  // The logical block size is one CD data block, the same size as this descriptor.
  PutBoth16<F::kLogicalBlockSize>(out, static_cast<uint16_t>(kCDDataBlockBytes));
  PutBoth32<F::kPathTableSize>(out, descriptor.path_table_bytes);
  // The type L table location is stored only little-endian and the type M location only
  // big-endian, each in 4 bytes.
  PutLittle32<F::kTypeLPathTable>(out, descriptor.type_l_path_table_sector);
  PutBig32<F::kTypeMPathTable>(out, descriptor.type_m_path_table_sector);
  const std::string_view own_entry = LCDFile::OwnEntryPath();
  // The root's name is the single byte 0, so DirectoryRecordBytes(1) = 34 matches the field
  // exactly.
  static_assert(F::kRootRecord.bytes == DirectoryRecordBytes(1));
  BuildDirectoryEntry(out + F::kRootRecord.offset, {.name = own_entry,
                                                    .extent_sector = descriptor.root_extent_sector,
                                                    .data_bytes = descriptor.root_bytes,
                                                    .kind = LIsoDirectoryRecord::Kind::kFolder,
                                                    .date = UndatedRecord(descriptor.now)});
  FillIdentifiers<F::kVolumeSetId, F::kPublisherId, F::kPreparerId, F::kApplicationId>(out, tree);
  FillFileIdentifiers<F::kCopyrightFileId, F::kAbstractFileId, F::kBibliographicFileId>(out, tree);
  // Creation and modification both take descriptor.now, while expiration and effective stay unset.
  PutVolumeDate<F::kCreationDate>(out, descriptor.now);
  PutVolumeDate<F::kModificationDate>(out, descriptor.now);
  PutUnsetVolumeDate<F::kExpirationDate>(out);
  PutUnsetVolumeDate<F::kEffectiveDate>(out);
  PutByte<F::kFileStructureVersion>(out, 1);
}

void WriteVolumeDescriptorTerminator(uint8_t* out) {
  // The terminator is a zeroed block carrying only the type 255 header.
  std::memset(out, 0, LIsoVolumeDescriptorFields::kBytes);
  PutStandardHeader(out, kIsoTerminatorType);
}

}  // namespace kelvane
