// Every record of the volume has its standard size: a volume descriptor fills one 2048-byte
// sector, a directory record is 33 bytes + the name + a pad byte for an even name, a
// path-table record 8 bytes + the name + a pad byte for an odd name, a record date 7 bytes
// and a volume date 17.
#include "disc/iso_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Fill byte for output buffers. A byte that still holds it after a write was not touched, which is
// how the tests catch writes past a record or sector.
constexpr uint8_t kUntouched = 0xEE;

// The fields in order must follow each other without overlap and end at end.
void ExpectFieldsInOrder(std::initializer_list<LIsoField> fields, std::size_t end) {
  // at is the end of the previous field. Gaps between fields are allowed, overlaps are not, and
  // the last field must end no later than end.
  std::size_t at = 0;
  for (const LIsoField& field : fields) {
    EXPECT_GE(field.offset, at) << "field at " << field.offset << " overlaps the one before";
    at = field.End();
  }
  EXPECT_LE(at, end);
}

TEST(IsoRecords, DirectoryRecordIs33BytesPlusNameAndPad) {
  using F = LIsoDirectoryRecordFields;
  EXPECT_EQ(F::kFixedBytes, 33u);
  ExpectFieldsInOrder(
      {F::kLength, F::kExtendedAttributeLength, F::kExtent, F::kDataLength, F::kRecordingDate,
       F::kFlags, F::kFileUnitSize, F::kInterleaveGap, F::kVolumeSequence, F::kNameLength},
      F::kFixedBytes);
  // The name length is the last fixed field and ends at byte 33, so the name starts right after
  // the fixed part.
  EXPECT_EQ(F::kNameLength.End(), F::kFixedBytes);
  struct Case {
    std::size_t name_bytes;
    std::size_t length;
  } cases[] = {{1, 34}, {2, 36}, {7, 40}, {8, 42}, {132, 166}};
  for (const Case& c : cases) {
    const std::string name(c.name_bytes, 'A');
    // 200 bytes leaves room past the largest case, a 166-byte record, for the untouched check.
    std::vector<uint8_t> out(200, kUntouched);
    LIsoDirectoryRecord record;
    record.name = name;
    const std::size_t length = BuildDirectoryEntry(out.data(), record);
    // Length is 33 + name + one pad byte when the name length is even: 1 gives 34, 2 gives 36, 8
    // gives 42 and 132 gives 166.
    EXPECT_EQ(length, c.length) << c.name_bytes;
    EXPECT_EQ(DirectoryRecordBytes(c.name_bytes), c.length) << c.name_bytes;
    // The first byte of a directory record is the record's own length.
    EXPECT_EQ(out[0], c.length) << c.name_bytes;
    EXPECT_EQ(out[c.length], kUntouched) << c.name_bytes << ": written past the record";
    // The last byte is the zero pad for an even name, or the name's last 'A' for an odd one.
    EXPECT_EQ(out[c.length - 1], c.name_bytes % 2 == 0 ? 0 : 'A') << c.name_bytes;
  }
}

TEST(IsoRecords, PathTableRecordIs8BytesPlusNameAndPad) {
  using F = LIsoPathTableRecordFields;
  EXPECT_EQ(F::kFixedBytes, 8u);
  ExpectFieldsInOrder({F::kNameLength, F::kExtendedAttributeLength, F::kExtent, F::kParentNumber},
                      F::kFixedBytes);
  struct Case {
    std::size_t name_bytes;
    std::size_t length;
  } cases[] = {{1, 10}, {2, 10}, {7, 16}, {8, 16}, {132, 140}};
  for (const Case& c : cases) {
    // Both byte orders must give the same length.
    for (const auto order :
         {LIsoPathTableRecord::Order::kTypeL, LIsoPathTableRecord::Order::kTypeM}) {
      const std::string name(c.name_bytes, 'B');
      std::vector<uint8_t> out(200, kUntouched);
      LIsoPathTableRecord record;
      record.name = name;
      record.order = order;
      const std::size_t length = WritePathTableRecord(out.data(), record);
      // Length is 8 + name + one pad byte when the name length is odd: 1 gives 10, 2 gives 10, 7
      // gives 16 and 132 gives 140.
      EXPECT_EQ(length, c.length) << c.name_bytes;
      EXPECT_EQ(PathTableRecordBytes(c.name_bytes), c.length) << c.name_bytes;
      // Unlike a directory record, a path-table record starts with its name length.
      EXPECT_EQ(out[0], c.name_bytes);
      EXPECT_EQ(out[c.length], kUntouched) << c.name_bytes << ": written past the record";
    }
  }
}

TEST(IsoRecords, VolumeDescriptorsFillOneSector) {
  using F = LIsoVolumeDescriptorFields;
  EXPECT_EQ(F::kBytes, 2048u);
  ExpectFieldsInOrder({F::kType,
                       F::kStandardId,
                       F::kVersion,
                       F::kSystemId,
                       F::kVolumeId,
                       F::kVolumeSpaceSize,
                       F::kEscapeSequences,
                       F::kVolumeSetSize,
                       F::kVolumeSequence,
                       F::kLogicalBlockSize,
                       F::kPathTableSize,
                       F::kTypeLPathTable,
                       F::kTypeMPathTable,
                       F::kRootRecord,
                       F::kVolumeSetId,
                       F::kPublisherId,
                       F::kPreparerId,
                       F::kApplicationId,
                       F::kCopyrightFileId,
                       F::kAbstractFileId,
                       F::kBibliographicFileId,
                       F::kCreationDate,
                       F::kModificationDate,
                       F::kExpirationDate,
                       F::kEffectiveDate,
                       F::kFileStructureVersion},
                      F::kBytes);
  // The root record is the own-folder form: a one-byte name.
  EXPECT_EQ(F::kRootRecord.bytes, DirectoryRecordBytes(1));
  // Both the ISO and the Joliet descriptor must stay within one sector, end in a zero byte, and
  // carry "CD001" at byte 1.
  for (const LIsoTree tree : {LIsoTree::kIso, LIsoTree::kJoliet}) {
    std::vector<uint8_t> out(F::kBytes + 16, kUntouched);
    LIsoVolumeDescriptor descriptor;
    descriptor.tree = tree;
    descriptor.label = "Label";
    // A fixed time makes the written dates independent of the clock.
    descriptor.now = 1720000000;
    WriteVolumeDescriptor(out.data(), descriptor);
    EXPECT_EQ(out[F::kBytes], kUntouched) << "written past the sector";
    EXPECT_EQ(out[F::kBytes - 1], 0);
    EXPECT_EQ(std::memcmp(out.data() + 1, "CD001", 5), 0);
  }
  // The terminator also fills exactly one sector and carries type 255.
  std::vector<uint8_t> terminator(F::kBytes + 16, kUntouched);
  WriteVolumeDescriptorTerminator(terminator.data());
  EXPECT_EQ(terminator[F::kBytes], kUntouched) << "written past the sector";
  EXPECT_EQ(terminator[0], 255);
}

TEST(IsoRecords, DatesAre7And17Bytes) {
  using D = LIsoDirectoryRecordFields;
  using V = LIsoVolumeDescriptorFields;
  EXPECT_EQ(kIsoRecordDateBytes, 7u);
  EXPECT_EQ(D::kRecordingDate.bytes, 7u);
  EXPECT_EQ(D::kRecordingDate.End(), D::kFlags.offset);
  EXPECT_EQ(kIsoVolumeDateBytes, 17u);
  // All four volume dates use the 17-byte form.
  for (const LIsoField field :
       {V::kCreationDate, V::kModificationDate, V::kExpirationDate, V::kEffectiveDate}) {
    EXPECT_EQ(field.bytes, 17u) << field.offset;
  }
  // A written volume date: 16 digits, then the offset byte.
  std::vector<uint8_t> out(V::kBytes, 0);
  LIsoVolumeDescriptor descriptor;
  descriptor.now = 1720000000;
  WriteVolumeDescriptor(out.data(), descriptor);
  // Only the digit form of the creation date is checked, not its value.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_TRUE(out[V::kCreationDate.offset + i] >= '0' && out[V::kCreationDate.offset + i] <= '9')
        << i;
  }
  // The expiration date is written as unset: sixteen '0' digits and a zero offset byte.
  EXPECT_EQ(std::memcmp(out.data() + V::kExpirationDate.offset, "0000000000000000", 16), 0);
  EXPECT_EQ(out[V::kExpirationDate.End() - 1], 0);
}

}  // namespace
}  // namespace kelvane
