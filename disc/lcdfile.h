// LCDFile: one node of a data compilation (the root folder, a folder or a file).
//
// Every node carries two disc names from the moment it is made: a short upper-case ISO 9660
// name ("SONG.MP3") and a long Joliet name ("song.mp3", UTF-8 here, UCS-2 on the disc). Names
// are made unique inside a folder when a node is inserted, and a folder keeps its children
// sorted by ISO name. The layout fields (extent location, directory number, size) are filled
// by the location pass and by the ISO layout builders (disc/iso_layout.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/cd_format.h"
#include "core/llist.h"
#include "disc/source_files.h"

namespace kelvane {

// What a node of the compilation is.
enum class LCDFileKind { kFile, kFolder };
// Whether the location pass reads the files' sizes first or takes the sizes already recorded.
enum class LFileSizes { kRead, kKeep };

class LCDFolderIndex;

class LCDFile {
 public:
  // source_time of a node whose source has not been examined (or could not be).
  static constexpr std::time_t kUnknownTime = kUnknownSourceTime;

  // Source paths of the two special nodes: the single byte 0 (a folder's own entry) and the
  // single byte 1 (the parent entry). Such a node takes that byte as both names.
  static std::string_view OwnEntryPath() { return std::string_view("\0", 1); }
  static std::string_view ParentEntryPath() { return std::string_view("\1", 1); }

  // Builds both names from the source path; children empty, directory number 0.
  LCDFile(std::string_view source_path, LCDFileKind kind);
  // Copies every field and deep-copies the children (the copy is not linked into any list).
  LCDFile(const LCDFile& other);
  LCDFile& operator=(const LCDFile&) = delete;
  ~LCDFile() = default;

  bool IsFolder() const { return is_folder_; }
  const std::string& SourcePath() const { return source_path_; }
  // Long name, valid UTF-8, at most 64 UCS-2 code units. Also the name shown to the user.
  const std::string& JolietName() const { return joliet_name_; }
  // 8.3 upper-case name (A-Z, 0-9, '_', one dot), without the ";1" version.
  const std::string& IsoName() const { return iso_name_; }

  // Creates a node and inserts it into this folder (unique names, sorted position). Returns
  // the new node, or null when this node is not a folder (the new node is then freed). An
  // index of this folder (LCDFolderIndex) makes the insert a look-up instead of a walk over
  // the children; the result is the same.
  LCDFile* AddSubFile(std::string_view source_path, LCDFileKind kind,
                      LCDFolderIndex* index = nullptr);
  // Renames the child whose Joliet name is exactly current_name: a new name of fewer than 64
  // characters is taken as it is, a longer one becomes its first 58 title characters plus its
  // extension (and never more than 64 UCS-2 units); '/' and '\\' become '_', and so do the
  // dots of a name "." or "..". The child is then
  // re-inserted like AddSubFile (unique names, sorted). The ISO name is not rebuilt. Returns
  // the child (also when the name is unchanged), or null when no child has that name or the
  // new name is empty.
  LCDFile* RenameChild(std::string_view current_name, std::string_view new_name);
  // To be called by whoever changes children other than through AddSubFile and RenameChild
  // (removing a node), so that an index of this folder knows it must start again.
  void NoteChildrenChanged() { ++child_changes_; }
  // Takes over the two names of another node (used to relabel the root).
  void CopyNamesFrom(const LCDFile& other);

  // Location pass from the first free sector, depth-first in child order: every node's extent
  // location becomes the current sector; a file advances by its size in whole sectors (read
  // here first, as ReadSourceSizes does, with LFileSizes::kRead). Returns the first sector after
  // all file data.
  uint64_t LocationPass(uint64_t first_free_sector, LFileSizes sizes = LFileSizes::kRead);
  // Records the size of every file below this node (this node, when a file), and the date of
  // every file and folder (source_time). A file that cannot be opened records the reason in
  // read_error and size 0: it is left out (LeftOut()).
  void ReadSourceSizes();
  void ReadSourceSizes(LSourceFolderCache& folders);

  // Sorted by ISO name, byte-wise.
  bool operator<(const LCDFile& other) const { return iso_name_ < other.iso_name_; }

  LCDFile* next = nullptr;  // link of the parent's child list
  uint32_t extent_location = 0;
  uint16_t directory_number = 0;
  // A file: its size in bytes as recorded by the location pass (or when it was added). A
  // folder: the size of its directory extent (set by the directory layout). Kept 64-bit so a
  // file too large for the disc format is seen as such.
  uint64_t size_bytes = 0;
  // errno of the last failed read of the source, else 0: a file that could not be opened by
  // the location pass, a folder whose entries could not be listed when it was added.
  int read_error = 0;
  // The source's creation time where its file system keeps one, else its modification time,
  // as read by ReadSourceSizes; kUnknownTime before that or when it could not be read.
  std::time_t source_time = kUnknownTime;
  // A file that could not be opened by the location pass: no record and no data on the disc.
  bool LeftOut() const { return !is_folder_ && read_error != 0; }
  LList<LCDFile> children;  // sorted by ISO name

 private:
  // Rebuilds node's names until neither clashes with a child of this folder.
  void MakeNamesUnique(LCDFile& node) const;
  // Uniqueness, then sorted insert (through the index when it is one of this folder).
  void Insert(LCDFile* node, LCDFolderIndex* index = nullptr);

  friend class LCDFolderIndex;
  bool is_folder_ = false;
  uint32_t child_changes_ = 0;  // counts inserts, renames and removals among the children
  std::string source_path_;
  std::string joliet_name_;
  std::string iso_name_;
};

// The names taken in one folder and where each ISO name sorts, for adding many nodes to that
// folder in a row (a folder's contents, thousands of files): each insert then costs a few
// look-ups instead of a walk over every child. Built from the children when first used, and
// again whenever the folder changed by other means since (LCDFile counts its changes).
class LCDFolderIndex {
 public:
  explicit LCDFolderIndex(LCDFile& folder) : folder_(folder) {}
  LCDFolderIndex(const LCDFolderIndex&) = delete;
  LCDFolderIndex& operator=(const LCDFolderIndex&) = delete;

 private:
  friend class LCDFile;
  // Rebuilds the index from the children when the folder changed without it.
  void Sync();
  // Records node, just inserted into the folder.
  void Added(LCDFile* node);

  LCDFile& folder_;
  bool built_ = false;
  uint32_t changes_ = 0;
  // ISO name -> the last child of that name (names are unique but for a rebuild that gave up).
  std::map<std::string_view, LCDFile*, std::less<>> iso_names_;
  std::unordered_set<std::string_view> joliet_names_;
};

// Size of a source file in bytes (paths of any length); 0 when it is not a regular file or
// cannot be opened.
uint64_t ReadSourceFileSize(const std::string& path);

}  // namespace kelvane
