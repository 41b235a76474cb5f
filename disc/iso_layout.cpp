/*
 * Lays out the ISO 9660 and Joliet directory areas and the path tables of a data volume in two
 * runs over one LCDFile tree. The sizing run of BuildFolderDirectoryEntries and BuildPathTable
 * only advances offsets, while assigning each folder its extent location, size and directory
 * number. The writing run repeats the same walk and stores the records. Plan fixes the sector
 * counts, the table positions and the file locations. BuildAreas and WriteDirectoryArea re-run the
 * sizing walk and return false when it no longer matches Plan. Directory records stream out
 * through LDirectoryWindow.
 */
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

std::size_t RoundUpToSector(std::size_t bytes) {
  // For example, 1 rounds to 2048, 2048 stays 2048 and 0 stays 0.
  return (bytes + kCDDataBlockBytes - 1) / kCDDataBlockBytes * kCDDataBlockBytes;
}

// A zeroed area of whole sectors (at least one) for the directory or path-table buffer.
LAlignedBuffer AllocateSectorArea(uint32_t sectors) {
  // A count of 0 still gets one sector, so the buffer is never empty.
  return AllocateAlignedBuffer(std::max<std::size_t>(sectors, 1) * kCDDataBlockBytes);
}

// The date of a record: the one the plan read, else (a tree laid out without a plan, or a
// source that could not be examined then) read now; fallback when the path cannot be read (a
// folder made in the compilation only).
std::time_t SourceTime(const LCDFile& node, std::time_t fallback) {
  if (node.source_time != LCDFile::kUnknownTime) return node.source_time;
  const std::time_t time = ReadSourceTime(node.SourcePath());
  return time != kUnknownSourceTime ? time : fallback;
}

}  // namespace

std::string EncodedRecordName(const LCDFile& node, LIsoTree tree) {
  const bool joliet = tree == LIsoTree::kJoliet;
  const std::string& name = joliet ? node.JolietName() : node.IsoName();
  // The single-byte identifiers 0 and 1 (own and parent entry) pass through as they are, with no
  // ";1" and no UCS-2 form.
  if (name.size() == 1 && (name[0] == '\0' || name[0] == '\1')) return name;
  const std::string full = node.IsFolder() ? name : name + ";1";
  if (!joliet) return full;
  std::string encoded;
  // For Joliet, the whole name including ";1" becomes UCS-2 big-endian, two bytes per unit.
  AppendUcs2BigEndian(encoded, full);
  return encoded;
}

uint8_t* LDirectoryWindow::At(std::size_t offset) {
  const std::size_t sector = offset / kCDDataBlockBytes;
  while (sector >= std::size_t{first_} + sectors_) HandOn(sectors_);
  return window_ + (offset - std::size_t{first_} * kCDDataBlockBytes);
}

void LDirectoryWindow::HandOn(uint32_t sectors) {
  // Only the first failure code is kept. Later hand-overs skip the write but still zero the window
  // and advance, so offsets stay consistent.
  if (code_ == 0) code_ = write_(window_, sectors, first_);
  std::memset(window_, 0, std::size_t{sectors} * kCDDataBlockBytes);
  first_ += sectors;
}

int LDirectoryWindow::Finish(uint32_t area_sectors) {
  while (first_ < area_sectors) HandOn(std::min(sectors_, area_sectors - first_));
  return code_;
}

void BuildFolderDirectoryEntries(LCDFile& folder, LDirectoryWindow* out, std::size_t& offset,
                                 LIsoPass pass, LIsoTree tree, const LCDFile& parent,
                                 uint32_t base_sector, std::time_t now) {
  const bool write = pass == LIsoPass::kWrite;
  // Each folder's extent starts on a sector boundary.
  offset = RoundUpToSector(offset);
  const std::size_t start = offset;
  // The ISO tree is sized from offset 0 and the Joliet tree from after the ISO sectors, so one
  // base sector places both.
  folder.extent_location = base_sector + static_cast<uint32_t>(offset / kCDDataBlockBytes);

  const auto emit = [&](const LIsoDirectoryRecord& record) {
    const std::size_t length = DirectoryRecordBytes(record.name.size());
    // A record never crosses a sector boundary: it moves wholly to the next sector.
    if (offset % kCDDataBlockBytes + length > kCDDataBlockBytes) offset = RoundUpToSector(offset);
    if (write) BuildDirectoryEntry(out->At(offset), record);
    offset += length;
  };
  const auto kind_of = [](const LCDFile& node) {
    return node.IsFolder() ? LIsoDirectoryRecord::Kind::kFolder : LIsoDirectoryRecord::Kind::kFile;
  };
  const auto emit_child = [&](const LCDFile& child) {
    LRecordDate date;
    // Dates are computed only in the writing run. Record length depends on the name alone, so the
    // sizing run needs no date.
    if (write) {
      date = RecordDateFromTime(SourceTime(child, now));
    }
    const std::string name = EncodedRecordName(child, tree);
    emit({.name = name,
          .extent_sector = child.extent_location,
          .data_bytes = static_cast<uint32_t>(child.size_bytes),
          .kind = kind_of(child),
          .date = date});
  };

  const LRecordDate undated = write ? UndatedRecord(now) : LRecordDate{};
  // The own and parent records carry the sizes left by the last run over this tree, so a writing
  // run must follow a sizing run of the same tree.
  emit({.name = LCDFile::OwnEntryPath(),
        .extent_sector = folder.extent_location,
        .data_bytes = static_cast<uint32_t>(folder.size_bytes),
        .kind = LIsoDirectoryRecord::Kind::kFolder,
        .date = undated});
  // The root is passed as its own parent, so its parent record names the root extent.
  emit({.name = LCDFile::ParentEntryPath(),
        .extent_sector = parent.extent_location,
        .data_bytes = static_cast<uint32_t>(parent.size_bytes),
        .kind = LIsoDirectoryRecord::Kind::kFolder,
        .date = undated});
  // Files left out by the location pass get no record.
  if (tree == LIsoTree::kJoliet) {
    // The Joliet tree lists every subfolder first, then the files not left out. The ISO tree keeps
    // child order and skips left-out children.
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
  // Only this folder's own records count toward its size, rounded to whole sectors. Its
  // subfolders' extents come after it.
  if (!write) folder.size_bytes = RoundUpToSector(offset - start);

  // Subfolders are laid out depth-first after the whole of this folder, continuing the shared
  // offset.
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->IsFolder()) {
      BuildFolderDirectoryEntries(*child, out, offset, pass, tree, folder, base_sector, now);
    }
  }
}

void BuildPathTableEntry(uint8_t* out, std::size_t& offset, LIsoPass pass,
                         const LIsoPathTableRecord& record) {
  // The writing run advances by the bytes written, and the sizing run by the computed length. Both
  // must agree, or the checks in BuildAreas fail.
  if (pass == LIsoPass::kWrite) {
    offset += WritePathTableRecord(out + offset, record);
  } else {
    offset += PathTableRecordBytes(record.name.size());
  }
}

namespace {

// Emits the records of one folder's subfolders with the folder's number as their parent and
// numbers them in table order (appending them to order).
void BuildFolderPathTableEntries(LCDFile& folder, std::vector<LCDFile*>& numbered, uint8_t* out,
                                 std::size_t& offset, LIsoPass pass, LIsoTree tree,
                                 LIsoPathTableRecord::Order order) {
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (!child->IsFolder()) continue;
    // Pushing first makes the number the 1-based position in table order. The root, at index 0, is
    // 1.
    numbered.push_back(child);
    // The number is narrowed to 16 bits; Plan rejects trees with more than kMaxIsoFolders folders.
    child->directory_number = static_cast<uint16_t>(numbered.size());
    const std::string name = EncodedRecordName(*child, tree);
    BuildPathTableEntry(out, offset, pass,
                        {.name = name,
                         .extent_sector = child->extent_location,
                         .parent_number = folder.directory_number,
                         .order = order});
  }
}

}  // namespace

void BuildPathTable(LCDFile& root, uint8_t* out, std::size_t& offset, LIsoPass pass, LIsoTree tree,
                    LIsoPathTableRecord::Order order) {
  // Each table starts on a sector boundary, so tables built one after another into one buffer each
  // begin at a sector.
  offset = RoundUpToSector(offset);
  // The root is number 1 and names itself as its parent.
  root.directory_number = 1;
  BuildPathTableEntry(out, offset, pass,
                      {.name = LCDFile::OwnEntryPath(),
                       .extent_sector = root.extent_location,
                       .parent_number = 1,
                       .order = order});
  // Breadth-first: by level, then by parent number, then by child order.
  std::vector<LCDFile*> numbered{&root};
  // An index is used because the vector grows while the loop walks it, and push_back may
  // reallocate.
  for (std::size_t i = 0; i < numbered.size(); ++i) {
    BuildFolderPathTableEntries(*numbered[i], numbered, out, offset, pass, tree, order);
  }
}

namespace {

struct TreeCheck {
  std::size_t folders = 0;
  const LCDFile* large_file = nullptr;
};

void CheckTree(const LCDFile& folder, TreeCheck& check) {
  // The root is counted as well.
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
  // Cleared so that a path from an earlier plan cannot outlive it.
  large_file_path_.clear();

  // The sizes first: a file that cannot be opened now is left out, so it takes no record.
  root.ReadSourceSizes();

  // Directory area: the ISO tree from sector 19, then the Joliet tree on a fresh sector.
  std::size_t offset = 0;
  // Dates do not change sizes, so now is 0 in the sizing runs.
  BuildFolderDirectoryEntries(root, nullptr, offset, LIsoPass::kSize, LIsoTree::kIso, root,
                              kFirstDirectorySector, 0);
  // The root's fields are shared by both trees, so the ISO size is saved before the Joliet run
  // overwrites it.
  iso_root_bytes_ = static_cast<uint32_t>(root.size_bytes);
  offset = RoundUpToSector(offset);
  iso_directory_sectors_ = static_cast<uint32_t>(offset / kCDDataBlockBytes);
  // The Joliet tree starts on the sector after the ISO tree. After this run, root.extent_location
  // holds the Joliet root, while the ISO root is always kFirstDirectorySector.
  BuildFolderDirectoryEntries(root, nullptr, offset, LIsoPass::kSize, LIsoTree::kJoliet, root,
                              kFirstDirectorySector, 0);
  joliet_root_bytes_ = static_cast<uint32_t>(root.size_bytes);
  joliet_root_sector_ = root.extent_location;
  directory_sectors_ = static_cast<uint32_t>(RoundUpToSector(offset) / kCDDataBlockBytes);

  // Path tables: their sizes do not depend on the locations.
  std::size_t table_bytes = 0;
  // Record length does not depend on byte order, so sizing with type L also gives the size of type
  // M.
  BuildPathTable(root, nullptr, table_bytes, LIsoPass::kSize, LIsoTree::kIso,
                 LIsoPathTableRecord::Order::kTypeL);
  iso_path_table_bytes_ = static_cast<uint32_t>(table_bytes);
  table_bytes = 0;
  BuildPathTable(root, nullptr, table_bytes, LIsoPass::kSize, LIsoTree::kJoliet,
                 LIsoPathTableRecord::Order::kTypeL);
  joliet_path_table_bytes_ = static_cast<uint32_t>(table_bytes);
  const uint32_t iso_table_sectors =
      static_cast<uint32_t>(RoundUpToSector(iso_path_table_bytes_) / kCDDataBlockBytes);
  const uint32_t joliet_table_sectors =
      static_cast<uint32_t>(RoundUpToSector(joliet_path_table_bytes_) / kCDDataBlockBytes);
  // Each tree has an L copy and an M copy.
  path_table_sectors_ = 2 * iso_table_sectors + 2 * joliet_table_sectors;
  const uint32_t first_table = kFirstDirectorySector + directory_sectors_;
  // For example, with D = 3 and one sector per table, the tables start at sectors 22, 23, 24 and
  // 25.
  path_table_sector_[0] = first_table;
  path_table_sector_[1] = first_table + iso_table_sectors;
  path_table_sector_[2] = first_table + 2 * iso_table_sectors;
  path_table_sector_[3] = first_table + 2 * iso_table_sectors + joliet_table_sectors;

  // The location pass places file data from the first file sector, and its result is kept as the
  // volume's sector count.
  const uint64_t volume_sectors = root.LocationPass(FirstFileSector(), LFileSizes::kKeep);

  TreeCheck check;
  CheckTree(root, check);
  // These checks run after the location pass, so a failing plan has still assigned locations and
  // sizes.
  if (check.large_file) {
    large_file_path_ = check.large_file->SourcePath();
    return PlanResult::kFileTooLarge;
  }
  if (check.folders > kMaxIsoFolders) return PlanResult::kTooManyFolders;
  // A volume must fit 32-bit sector addresses.
  if (volume_sectors > 0xFFFFFFFFull) return PlanResult::kVolumeTooLarge;
  volume_sectors_ = static_cast<uint32_t>(volume_sectors);
  return PlanResult::kOk;
}

LIsoVolumeDescriptor LIsoLayout::Descriptor(LIsoTree tree, std::string_view label,
                                            std::time_t now) const {
  const bool joliet = tree == LIsoTree::kJoliet;
  // The ISO fields come from Plan, the Joliet fields from the saved Joliet root and tables.
  return {.tree = tree,
          .label = label,
          .volume_sectors = volume_sectors_,
          .path_table_bytes = joliet ? joliet_path_table_bytes_ : iso_path_table_bytes_,
          .type_l_path_table_sector = path_table_sector_[joliet ? 2 : 0],
          .type_m_path_table_sector = path_table_sector_[joliet ? 3 : 1],
          .root_extent_sector = joliet ? joliet_root_sector_ : kFirstDirectorySector,
          .root_bytes = joliet ? joliet_root_bytes_ : iso_root_bytes_,
          .now = now};
}

void LIsoLayout::BuildDescriptors(std::string_view label, std::time_t now) {
  // The descriptors fill sectors 16, 17 and 18 in order, matching the indexing of
  // DescriptorSector.
  WriteVolumeDescriptor(descriptors_, Descriptor(LIsoTree::kIso, label, now));
  WriteVolumeDescriptor(descriptors_ + kCDDataBlockBytes,
                        Descriptor(LIsoTree::kJoliet, label, now));
  WriteVolumeDescriptorTerminator(descriptors_ + 2 * kCDDataBlockBytes);
}

bool LIsoLayout::BuildAreas(std::time_t now) {
  // Needs a tree from Plan.
  if (!root_) return false;
  LCDFile& root = *root_;
  path_table_area_ = AllocateSectorArea(path_table_sectors_);
  if (!path_table_area_) return false;
  uint8_t* tables = path_table_area_.get();

  // Each tree: a sizing run (its extents are those the tables name, and it must give the
  // planned sizes, or the writing run would not fill the planned sectors), then its two path
  // tables.
  std::size_t offset = 0;
  // Re-sizing puts the ISO extents back into the folders, so the ISO tables name ISO extents
  // rather than the Joliet ones left by Plan.
  BuildFolderDirectoryEntries(root, nullptr, offset, LIsoPass::kSize, LIsoTree::kIso, root,
                              kFirstDirectorySector, now);
  if (RoundUpToSector(offset) != std::size_t{iso_directory_sectors_} * kCDDataBlockBytes ||
      root.size_bytes != iso_root_bytes_) {
    return false;
  }
  std::size_t table_offset = 0;
  BuildPathTable(root, nullptr, table_offset, LIsoPass::kSize, LIsoTree::kIso,
                 LIsoPathTableRecord::Order::kTypeL);
  if (table_offset != iso_path_table_bytes_) return false;
  // The ISO L table is written from byte 0, and the M table follows on the next sector boundary.
  table_offset = 0;
  BuildPathTable(root, tables, table_offset, LIsoPass::kWrite, LIsoTree::kIso,
                 LIsoPathTableRecord::Order::kTypeL);
  BuildPathTable(root, tables, table_offset, LIsoPass::kWrite, LIsoTree::kIso,
                 LIsoPathTableRecord::Order::kTypeM);

  // Sizing the Joliet tree restores the Joliet extents before its tables are written.
  offset = std::size_t{iso_directory_sectors_} * kCDDataBlockBytes;
  BuildFolderDirectoryEntries(root, nullptr, offset, LIsoPass::kSize, LIsoTree::kJoliet, root,
                              kFirstDirectorySector, now);
  if (RoundUpToSector(offset) != std::size_t{directory_sectors_} * kCDDataBlockBytes ||
      root.size_bytes != joliet_root_bytes_ || root.extent_location != joliet_root_sector_) {
    return false;
  }
  // The sizing run works on a copy, because BuildPathTable rounds its start up. The difference
  // from the rounded start gives the table's size.
  std::size_t joliet_tables = table_offset;
  BuildPathTable(root, nullptr, joliet_tables, LIsoPass::kSize, LIsoTree::kJoliet,
                 LIsoPathTableRecord::Order::kTypeL);
  if (joliet_tables - RoundUpToSector(table_offset) != joliet_path_table_bytes_) return false;
  BuildPathTable(root, tables, table_offset, LIsoPass::kWrite, LIsoTree::kJoliet,
                 LIsoPathTableRecord::Order::kTypeL);
  BuildPathTable(root, tables, table_offset, LIsoPass::kWrite, LIsoTree::kJoliet,
                 LIsoPathTableRecord::Order::kTypeM);
  // All four tables together must fill exactly the planned sectors.
  return RoundUpToSector(table_offset) == std::size_t{path_table_sectors_} * kCDDataBlockBytes;
}

bool LIsoLayout::WriteDirectoryArea(std::time_t now, LDirectoryWindow& window) {
  if (!root_) return false;
  LCDFile& root = *root_;
  // Each tree: a sizing run (it assigns the extents its records name, and must give the planned
  // sizes, or the writing run would not fill the planned sectors), then the writing run.
  std::size_t offset = 0;
  // A sizing run comes before each writing run because the folders' extent fields are shared by
  // both trees. Without it, a writing run would name the other tree's extents.
  BuildFolderDirectoryEntries(root, nullptr, offset, LIsoPass::kSize, LIsoTree::kIso, root,
                              kFirstDirectorySector, now);
  if (RoundUpToSector(offset) != std::size_t{iso_directory_sectors_} * kCDDataBlockBytes ||
      root.size_bytes != iso_root_bytes_) {
    return false;
  }
  // The writing run restarts at 0, and the Joliet run then continues from where the ISO tree ends,
  // so the offsets reaching the window keep rising.
  offset = 0;
  BuildFolderDirectoryEntries(root, &window, offset, LIsoPass::kWrite, LIsoTree::kIso, root,
                              kFirstDirectorySector, now);
  const std::size_t joliet_start = std::size_t{iso_directory_sectors_} * kCDDataBlockBytes;
  offset = joliet_start;
  BuildFolderDirectoryEntries(root, nullptr, offset, LIsoPass::kSize, LIsoTree::kJoliet, root,
                              kFirstDirectorySector, now);
  if (RoundUpToSector(offset) != std::size_t{directory_sectors_} * kCDDataBlockBytes ||
      root.size_bytes != joliet_root_bytes_ || root.extent_location != joliet_root_sector_) {
    return false;
  }
  offset = joliet_start;
  BuildFolderDirectoryEntries(root, &window, offset, LIsoPass::kWrite, LIsoTree::kJoliet, root,
                              kFirstDirectorySector, now);
  return true;
}

}  // namespace kelvane
