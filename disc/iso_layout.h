// The ISO 9660 level-1 volume with a Joliet supplement, laid out in memory.
//
// Sector plan (2048-byte sectors):
//   0-15            system area, zero
//   16, 17, 18      primary descriptor, Joliet supplementary descriptor, set terminator
//   19 .. 19+D-1    directory area: every ISO directory extent, then every Joliet extent
//   19+D .. +P-1    path tables: ISO L, ISO M, Joliet L, Joliet M, each on a sector boundary
//   19+D+P ..       file data in location-pass order, each file on a sector boundary
//
// The layout works in two steps, like every writer of this volume: Plan() sizes everything
// (D, P, the volume size V) and assigns every file and folder its sectors; Build...() then
// fills the descriptors, directory and path-table buffers and checks that what it built
// fills exactly the sectors planned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "disc/iso_records.h"
#include "disc/lcdfile.h"

namespace kelvane {

inline constexpr uint32_t kSystemAreaSectors = 16;
inline constexpr uint32_t kPrimaryDescriptorSector = 16;
inline constexpr uint32_t kSupplementaryDescriptorSector = 17;
inline constexpr uint32_t kTerminatorSector = 18;
inline constexpr uint32_t kFirstDirectorySector = 19;
// ISO 9660 sizes are 32-bit: a file must stay below 4 GiB.
inline constexpr uint64_t kMaxIsoFileBytes = 0xFFFFFFFFull;
// Directory numbers in the path tables are 16-bit.
inline constexpr std::size_t kMaxIsoFolders = 0xFFFF;

// The two runs over a tree: the sizing run only advances the offsets (and assigns locations
// and sizes), the writing run also stores the records.
enum class LIsoPass { kSize, kWrite };

// The directory area as the writing run fills it: a window of whole sectors that is handed on
// (write) each time the records move past it, so the area is never held whole in memory. Records
// arrive at rising offsets and never cross a sector, so every sector before the window is final.
// Each hand-over is one full window (the last one the rest), as when the area is written in
// chunks of the window's size from its first sector.
class LDirectoryWindow {
 public:
  // Writes sectors of the area: data, the count, the area-relative number of the first. 0, or
  // a failure code.
  using Write = std::function<int(const uint8_t* data, uint32_t sectors, uint32_t first)>;

  // window: window_sectors zeroed sectors owned by the caller.
  LDirectoryWindow(uint8_t* window, uint32_t window_sectors, Write write)
      : window_(window), sectors_(window_sectors), write_(std::move(write)) {}

  // Where the record at byte offset (area-relative) goes.
  uint8_t* At(std::size_t offset);
  // Hands on what is held, up to the end of the area (area_sectors). The first failure code
  // of any hand-over, else 0.
  int Finish(uint32_t area_sectors);

 private:
  void HandOn(uint32_t sectors);

  uint8_t* window_;
  uint32_t sectors_;
  Write write_;
  uint32_t first_ = 0;  // area-relative number of the window's first sector
  int code_ = 0;
};

// Lays out one folder's directory extent and, recursively, those of its subfolders, from the
// running byte offset of the directory area (rounded up to a sector). The sizing run (out may
// be null) assigns every folder its extent location and size; the writing run stores the
// records. Records never cross a sector boundary.
void BuildFolderDirectoryEntries(LCDFile& folder, LDirectoryWindow* out, std::size_t& offset,
                                 LIsoPass pass, LIsoTree tree, const LCDFile& parent,
                                 uint32_t base_sector, std::time_t now);

// Writes one path-table record at out + offset (in the writing run) and advances offset.
void BuildPathTableEntry(uint8_t* out, std::size_t& offset, LIsoPass pass,
                         const LIsoPathTableRecord& record);

// One path table of one tree in one byte order from the running offset rounded up to a
// sector: breadth-first, the root numbered 1 and every folder numbered in table order.
void BuildPathTable(LCDFile& root, uint8_t* out, std::size_t& offset, LIsoPass pass, LIsoTree tree,
                    LIsoPathTableRecord::Order order);

// The encoded directory identifier of a node in one tree (";1" added for files).
std::string EncodedRecordName(const LCDFile& node, LIsoTree tree);

class LIsoLayout {
 public:
  enum class PlanResult {
    kOk,
    kFileTooLarge,    // LargeFilePath() names the first file of 4 GiB or more
    kTooManyFolders,  // more folders than the path tables can number
    kVolumeTooLarge,  // more sectors than a 32-bit address can reach
  };

  LIsoLayout() = default;
  LIsoLayout(const LIsoLayout&) = delete;
  LIsoLayout& operator=(const LIsoLayout&) = delete;

  // Sizes both directory trees and the four path tables and runs the location pass.
  PlanResult Plan(LCDFile& root);
  const std::string& LargeFilePath() const { return large_file_path_; }

  uint32_t DirectorySectors() const { return directory_sectors_; }
  uint32_t PathTableSectors() const { return path_table_sectors_; }
  uint32_t FirstFileSector() const {
    return kFirstDirectorySector + directory_sectors_ + path_table_sectors_;
  }
  uint32_t VolumeSectors() const { return volume_sectors_; }
  uint32_t JolietRootSector() const { return joliet_root_sector_; }
  // First sectors of the path tables: 0 ISO L, 1 ISO M, 2 Joliet L, 3 Joliet M.
  uint32_t PathTableSector(int index) const { return path_table_sector_[index]; }

  // Builds the primary and supplementary descriptors and the terminator, dated now.
  void BuildDescriptors(std::string_view label, std::time_t now);
  // Builds the four path tables into their buffer, checking that both directory trees still
  // fill exactly their planned sectors. False when they do not (the tree changed since Plan).
  bool BuildAreas(std::time_t now);
  // Writes the records of both directory trees through window (the ISO tree, then the Joliet
  // tree); the caller then hands on the rest with window.Finish(DirectorySectors()), whose
  // code tells whether the writes succeeded. False when a tree no longer fills its planned
  // sectors (checked before its records are written).
  bool WriteDirectoryArea(std::time_t now, LDirectoryWindow& window);

  // Sector 16, 17 or 18 as built.
  const uint8_t* DescriptorSector(uint32_t sector) const {
    return descriptors_ + (sector - kPrimaryDescriptorSector) * kCDDataBlockBytes;
  }
  const uint8_t* PathTableArea() const { return path_table_area_.get(); }

 private:
  LIsoVolumeDescriptor Descriptor(LIsoTree tree, std::string_view label, std::time_t now) const;

  LCDFile* root_ = nullptr;
  std::string large_file_path_;
  uint32_t iso_directory_sectors_ = 0;
  uint32_t directory_sectors_ = 0;
  uint32_t path_table_sectors_ = 0;
  uint32_t volume_sectors_ = 0;
  uint32_t iso_root_bytes_ = 0;
  uint32_t joliet_root_bytes_ = 0;
  uint32_t joliet_root_sector_ = 0;
  uint32_t iso_path_table_bytes_ = 0;
  uint32_t joliet_path_table_bytes_ = 0;
  uint32_t path_table_sector_[4] = {};
  alignas(16) uint8_t descriptors_[3 * kCDDataBlockBytes] = {};
  LAlignedBuffer path_table_area_;
};

}  // namespace kelvane
