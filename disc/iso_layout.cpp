#include "disc/iso_layout.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/disc_names.h"
#include "disc/source_files.h"

namespace kelvane {

namespace {

constexpr std::size_t kRecordHeaderBytes = 33;
constexpr uint8_t kFolderFlag = 2;
constexpr std::size_t kPathTableHeaderBytes = 8;
constexpr std::size_t kIdentifierFieldBytes = 128;
constexpr std::size_t kFileIdentifierFieldBytes = 37;
constexpr std::size_t kVolumeIdBytes = 32;
constexpr std::size_t kJolietVolumeIdUnits = 16;

std::size_t RoundUpToSector(std::size_t bytes) {
  return (bytes + kCDDataBlockBytes - 1) / kCDDataBlockBytes * kCDDataBlockBytes;
}

// A zeroed area of whole sectors (at least one) for the directory or path-table buffer.
LAlignedBuffer AllocateSectorArea(uint32_t sectors) {
  return AllocateAlignedBuffer(std::max<std::size_t>(sectors, 1) * kCDDataBlockBytes);
}

void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
// Both-endian: little-endian copy, then big-endian copy.
void PutBoth16(uint8_t* p, uint16_t v) {
  PutLE16(p, v);
  PutBe16(p + 2, v);
}
void PutBoth32(uint8_t* p, uint32_t v) {
  PutLE32(p, v);
  PutBe32(p + 4, v);
}

int8_t UtcOffsetQuarters(const std::tm& local) {
  return static_cast<int8_t>(std::clamp<long>(local.tm_gmtoff / 900, -48, 52));
}

// Own-folder and parent records carry no date, only the current offset from UTC.
LRecordDate UndatedRecord(std::time_t now) {
  LRecordDate date;
  std::tm local{};
  if (localtime_r(&now, &local)) date.utc_offset_quarters = UtcOffsetQuarters(local);
  return date;
}

// The creation time of a file or folder where the file system keeps one, else its last
// modification time; fallback when the path cannot be read (a folder made in the
// compilation only).
std::time_t SourceTime(const std::string& path, std::time_t fallback) {
  struct statx info;
  if (StatxSourcePath(path, STATX_BTIME | STATX_MTIME, info) != 0) return fallback;
  if (info.stx_mask & STATX_BTIME) return static_cast<std::time_t>(info.stx_btime.tv_sec);
  if (info.stx_mask & STATX_MTIME) return static_cast<std::time_t>(info.stx_mtime.tv_sec);
  return fallback;
}

std::size_t RecordLength(std::size_t name_bytes) {
  return kRecordHeaderBytes + name_bytes + (name_bytes % 2 == 0 ? 1 : 0);
}

// The 17-byte volume date: 16 digits (hundredths "00") and the offset byte.
void PutVolumeDate(uint8_t* p, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00",
                std::clamp(local.tm_year + 1900, 0, 9999), std::clamp(local.tm_mon + 1, 1, 12),
                std::clamp(local.tm_mday, 1, 31), std::clamp(local.tm_hour, 0, 23),
                std::clamp(local.tm_min, 0, 59), std::clamp(local.tm_sec, 0, 59));
  std::memcpy(p, digits, 16);
  p[16] = static_cast<uint8_t>(UtcOffsetQuarters(local));
}

void FillSpaces(uint8_t* p, std::size_t bytes) {
  std::memset(p, ' ', bytes);
}

// count UCS-2 big-endian spaces.
void FillUcs2Spaces(uint8_t* p, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) {
    p[2 * i] = 0;
    p[2 * i + 1] = ' ';
  }
}

}  // namespace

LRecordDate RecordDateFromTime(std::time_t time) {
  LRecordDate date;
  std::tm local{};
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
  date.second = static_cast<uint8_t>(std::min(local.tm_sec, 59));
  date.utc_offset_quarters = UtcOffsetQuarters(local);
  return date;
}

std::size_t BuildDirectoryEntry(uint8_t* out, std::string_view name, uint32_t extent_sector,
                                uint32_t data_bytes, bool is_folder, const LRecordDate& date) {
  const std::size_t length = RecordLength(name.size());
  if (!out) return length;
  std::memset(out, 0, length);
  out[0] = static_cast<uint8_t>(length);
  out[1] = 0;  // extended attribute record length
  PutBoth32(out + 2, extent_sector);
  PutBoth32(out + 10, data_bytes);
  out[18] = date.years_since_1900;
  out[19] = date.month;
  out[20] = date.day;
  out[21] = date.hour;
  out[22] = date.minute;
  out[23] = date.second;
  out[24] = static_cast<uint8_t>(date.utc_offset_quarters);
  out[25] = is_folder ? kFolderFlag : 0;
  out[26] = 0;             // file unit size
  out[27] = 0;             // interleave gap
  PutBoth16(out + 28, 1);  // volume sequence number
  out[32] = static_cast<uint8_t>(name.size());
  std::memcpy(out + 33, name.data(), name.size());
  return length;
}

std::string EncodedRecordName(const LCDFile& node, bool joliet) {
  const std::string& name = joliet ? node.JolietName() : node.IsoName();
  if (name.size() == 1 && (name[0] == '\0' || name[0] == '\1')) return name;
  const std::string full = node.IsFolder() ? name : name + ";1";
  if (!joliet) return full;
  std::string encoded;
  AppendUcs2BigEndian(encoded, full);
  return encoded;
}

void BuildFolderDirectoryEntries(LCDFile& folder, uint8_t* out, std::size_t& offset, bool write,
                                 bool joliet, const LCDFile& parent, uint32_t base_sector,
                                 std::time_t now) {
  offset = RoundUpToSector(offset);
  const std::size_t start = offset;
  folder.extent_location = base_sector + static_cast<uint32_t>(offset / kCDDataBlockBytes);

  const auto emit = [&](std::string_view name, uint32_t extent, uint64_t bytes, bool is_folder,
                        const LRecordDate& date) {
    const std::size_t length = RecordLength(name.size());
    // A record never crosses a sector boundary: it moves wholly to the next sector.
    if (offset % kCDDataBlockBytes + length > kCDDataBlockBytes) offset = RoundUpToSector(offset);
    if (write) {
      BuildDirectoryEntry(out + offset, name, extent, static_cast<uint32_t>(bytes), is_folder,
                          date);
    }
    offset += length;
  };
  const auto emit_child = [&](const LCDFile& child) {
    LRecordDate date;
    if (write) {
      date = RecordDateFromTime(SourceTime(child.SourcePath(), now));
    }
    emit(EncodedRecordName(child, joliet), child.extent_location, child.size_bytes,
         child.IsFolder(), date);
  };

  const LRecordDate undated = write ? UndatedRecord(now) : LRecordDate{};
  emit(LCDFile::OwnEntryPath(), folder.extent_location, folder.size_bytes, true, undated);
  emit(LCDFile::ParentEntryPath(), parent.extent_location, parent.size_bytes, true, undated);
  // Files left out by the location pass get no record.
  if (joliet) {
    for (const LCDFile* child = folder.children.head; child; child = child->next) {
      if (child->IsFolder()) emit_child(*child);
    }
    for (const LCDFile* child = folder.children.head; child; child = child->next) {
      if (!child->IsFolder() && !child->LeftOut()) emit_child(*child);
    }
  } else {
    for (const LCDFile* child = folder.children.head; child; child = child->next) {
      if (!child->LeftOut()) emit_child(*child);
    }
  }
  if (!write) folder.size_bytes = RoundUpToSector(offset - start);

  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->IsFolder()) {
      BuildFolderDirectoryEntries(*child, out, offset, write, joliet, folder, base_sector, now);
    }
  }
}

void BuildPathTableEntry(uint8_t* out, std::size_t& offset, bool write, std::string_view name,
                         uint32_t extent_sector, uint16_t parent_number, bool big_endian) {
  const std::size_t length = kPathTableHeaderBytes + name.size() + name.size() % 2;
  if (write) {
    uint8_t* p = out + offset;
    std::memset(p, 0, length);
    p[0] = static_cast<uint8_t>(name.size());
    p[1] = 0;  // extended attribute record length
    if (big_endian) {
      PutBe32(p + 2, extent_sector);
      PutBe16(p + 6, parent_number);
    } else {
      PutLE32(p + 2, extent_sector);
      PutLE16(p + 6, parent_number);
    }
    std::memcpy(p + 8, name.data(), name.size());
  }
  offset += length;
}

namespace {

// Emits the records of one folder's subfolders with the folder's number as their parent and
// numbers them in table order (appending them to order).
void BuildFolderPathTableEntries(LCDFile& folder, std::vector<LCDFile*>& order, uint8_t* out,
                                 std::size_t& offset, bool write, bool joliet, bool big_endian) {
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (!child->IsFolder()) continue;
    order.push_back(child);
    child->directory_number = static_cast<uint16_t>(order.size());
    BuildPathTableEntry(out, offset, write, EncodedRecordName(*child, joliet),
                        child->extent_location, folder.directory_number, big_endian);
  }
}

}  // namespace

void BuildPathTable(LCDFile& root, uint8_t* out, std::size_t& offset, bool write, bool joliet,
                    bool big_endian) {
  offset = RoundUpToSector(offset);
  root.directory_number = 1;
  BuildPathTableEntry(out, offset, write, LCDFile::OwnEntryPath(), root.extent_location, 1,
                      big_endian);
  // Breadth-first: by level, then by parent number, then by child order.
  std::vector<LCDFile*> order{&root};
  for (std::size_t i = 0; i < order.size(); ++i) {
    BuildFolderPathTableEntries(*order[i], order, out, offset, write, joliet, big_endian);
  }
}

namespace {

struct TreeCheck {
  std::size_t folders = 0;
  const LCDFile* large_file = nullptr;
};

void CheckTree(const LCDFile& folder, TreeCheck& check) {
  ++check.folders;
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->IsFolder()) {
      CheckTree(*child, check);
    } else if (!check.large_file && child->size_bytes > kMaxIsoFileBytes) {
      check.large_file = child;
    }
  }
}

}  // namespace

LIsoLayout::PlanResult LIsoLayout::Plan(LCDFile& root) {
  root_ = &root;
  large_file_path_.clear();

  // The sizes first: a file that cannot be opened now is left out, so it takes no record.
  root.ReadSourceSizes();

  // Directory area: the ISO tree from sector 19, then the Joliet tree on a fresh sector.
  std::size_t offset = 0;
  BuildFolderDirectoryEntries(root, nullptr, offset, false, false, root, kFirstDirectorySector, 0);
  iso_root_bytes_ = static_cast<uint32_t>(root.size_bytes);
  offset = RoundUpToSector(offset);
  iso_directory_sectors_ = static_cast<uint32_t>(offset / kCDDataBlockBytes);
  BuildFolderDirectoryEntries(root, nullptr, offset, false, true, root, kFirstDirectorySector, 0);
  joliet_root_bytes_ = static_cast<uint32_t>(root.size_bytes);
  joliet_root_sector_ = root.extent_location;
  directory_sectors_ = static_cast<uint32_t>(RoundUpToSector(offset) / kCDDataBlockBytes);

  // Path tables: their sizes do not depend on the locations.
  std::size_t table_bytes = 0;
  BuildPathTable(root, nullptr, table_bytes, false, false, false);
  iso_path_table_bytes_ = static_cast<uint32_t>(table_bytes);
  table_bytes = 0;
  BuildPathTable(root, nullptr, table_bytes, false, true, false);
  joliet_path_table_bytes_ = static_cast<uint32_t>(table_bytes);
  const uint32_t iso_table_sectors =
      static_cast<uint32_t>(RoundUpToSector(iso_path_table_bytes_) / kCDDataBlockBytes);
  const uint32_t joliet_table_sectors =
      static_cast<uint32_t>(RoundUpToSector(joliet_path_table_bytes_) / kCDDataBlockBytes);
  path_table_sectors_ = 2 * iso_table_sectors + 2 * joliet_table_sectors;
  const uint32_t first_table = kFirstDirectorySector + directory_sectors_;
  path_table_sector_[0] = first_table;
  path_table_sector_[1] = first_table + iso_table_sectors;
  path_table_sector_[2] = first_table + 2 * iso_table_sectors;
  path_table_sector_[3] = first_table + 2 * iso_table_sectors + joliet_table_sectors;

  const uint64_t volume_sectors = root.LocationPass(FirstFileSector(), false);

  TreeCheck check;
  CheckTree(root, check);
  if (check.large_file) {
    large_file_path_ = check.large_file->SourcePath();
    return PlanResult::kFileTooLarge;
  }
  if (check.folders > kMaxIsoFolders) return PlanResult::kTooManyFolders;
  if (volume_sectors > 0xFFFFFFFFull) return PlanResult::kVolumeTooLarge;
  volume_sectors_ = static_cast<uint32_t>(volume_sectors);
  return PlanResult::kOk;
}

void LIsoLayout::BuildDescriptor(uint8_t* out, bool joliet, std::string_view label,
                                 std::time_t now) const {
  std::memset(out, 0, kCDDataBlockBytes);
  out[0] = joliet ? 2 : 1;
  std::memcpy(out + 1, "CD001", 5);
  out[6] = 1;
  if (joliet) {
    FillUcs2Spaces(out + 8, 16);
    std::string name;
    AppendUcs2BigEndian(name, CutUcs2Units(label, kJolietVolumeIdUnits));
    FillUcs2Spaces(out + 40, kJolietVolumeIdUnits);
    std::memcpy(out + 40, name.data(), name.size());
    std::memcpy(out + 88, "%/E", 3);  // UCS-2 level 3
  } else {
    FillSpaces(out + 8, 32);
    const std::string name = IsoFilter(label, kVolumeIdBytes, true);
    FillSpaces(out + 40, kVolumeIdBytes);
    std::memcpy(out + 40, name.data(), name.size());
  }
  PutBoth32(out + 80, volume_sectors_);
  PutBoth16(out + 120, 1);  // volume set size
  PutBoth16(out + 124, 1);  // volume sequence number
  PutBoth16(out + 128, static_cast<uint16_t>(kCDDataBlockBytes));
  PutBoth32(out + 132, joliet ? joliet_path_table_bytes_ : iso_path_table_bytes_);
  PutLE32(out + 140, path_table_sector_[joliet ? 2 : 0]);
  PutBe32(out + 148, path_table_sector_[joliet ? 3 : 1]);
  BuildDirectoryEntry(out + 156, LCDFile::OwnEntryPath(),
                      joliet ? joliet_root_sector_ : kFirstDirectorySector,
                      joliet ? joliet_root_bytes_ : iso_root_bytes_, true, UndatedRecord(now));
  for (std::size_t field : {190, 318, 446, 574}) {
    if (joliet) {
      FillUcs2Spaces(out + field, kIdentifierFieldBytes / 2);
    } else {
      FillSpaces(out + field, kIdentifierFieldBytes);
    }
  }
  for (std::size_t field : {702, 739, 776}) {
    if (joliet) {
      FillUcs2Spaces(out + field, kFileIdentifierFieldBytes / 2);
      out[field + kFileIdentifierFieldBytes - 1] = ' ';
    } else {
      FillSpaces(out + field, kFileIdentifierFieldBytes);
    }
  }
  PutVolumeDate(out + 813, now);
  PutVolumeDate(out + 830, now);
  std::memset(out + 847, '0', 16);
  std::memset(out + 864, '0', 16);
  out[881] = 1;  // file structure version
}

void LIsoLayout::BuildDescriptors(std::string_view label, std::time_t now) {
  BuildDescriptor(descriptors_, false, label, now);
  BuildDescriptor(descriptors_ + kCDDataBlockBytes, true, label, now);
  uint8_t* terminator = descriptors_ + 2 * kCDDataBlockBytes;
  std::memset(terminator, 0, kCDDataBlockBytes);
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;
}

bool LIsoLayout::BuildAreas(std::time_t now) {
  if (!root_) return false;
  LCDFile& root = *root_;
  directory_area_ = AllocateSectorArea(directory_sectors_);
  path_table_area_ = AllocateSectorArea(path_table_sectors_);
  if (!directory_area_ || !path_table_area_) return false;
  uint8_t* directories = directory_area_.get();
  uint8_t* tables = path_table_area_.get();

  // Each tree: a sizing run (it must give the planned sizes, or the writing run could pass the
  // buffer's end), then the writing run, then its two path tables.
  std::size_t offset = 0;
  BuildFolderDirectoryEntries(root, nullptr, offset, false, false, root, kFirstDirectorySector,
                              now);
  if (RoundUpToSector(offset) != std::size_t{iso_directory_sectors_} * kCDDataBlockBytes ||
      root.size_bytes != iso_root_bytes_) {
    return false;
  }
  offset = 0;
  BuildFolderDirectoryEntries(root, directories, offset, true, false, root, kFirstDirectorySector,
                              now);
  std::size_t table_offset = 0;
  BuildPathTable(root, nullptr, table_offset, false, false, false);
  if (table_offset != iso_path_table_bytes_) return false;
  table_offset = 0;
  BuildPathTable(root, tables, table_offset, true, false, false);
  BuildPathTable(root, tables, table_offset, true, false, true);

  offset = std::size_t{iso_directory_sectors_} * kCDDataBlockBytes;
  const std::size_t joliet_start = offset;
  BuildFolderDirectoryEntries(root, nullptr, offset, false, true, root, kFirstDirectorySector, now);
  if (RoundUpToSector(offset) != std::size_t{directory_sectors_} * kCDDataBlockBytes ||
      root.size_bytes != joliet_root_bytes_ || root.extent_location != joliet_root_sector_) {
    return false;
  }
  offset = joliet_start;
  BuildFolderDirectoryEntries(root, directories, offset, true, true, root, kFirstDirectorySector,
                              now);
  std::size_t joliet_tables = table_offset;
  BuildPathTable(root, nullptr, joliet_tables, false, true, false);
  if (joliet_tables - RoundUpToSector(table_offset) != joliet_path_table_bytes_) return false;
  BuildPathTable(root, tables, table_offset, true, true, false);
  BuildPathTable(root, tables, table_offset, true, true, true);
  return RoundUpToSector(table_offset) == std::size_t{path_table_sectors_} * kCDDataBlockBytes;
}

}  // namespace kelvane
