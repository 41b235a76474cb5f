// LDataCompilation: the data CD being put together in the main window's data mode, kept in
// the engine so that the main window and kelvane-tool build the same tree from the same
// paths. It owns the root folder (whose names carry the volume label) and the total size of
// its files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/lcdfile.h"

namespace kelvane {

// Receives the changes of an LDataCompilation, so that a view can mirror the tree without
// searching it. A move inside the compilation is a removal followed by an addition.
class LDataCompilationObserver {
 public:
  virtual ~LDataCompilationObserver() = default;
  // node was added under parent (at its sorted place among parent's children).
  virtual void NodeAdded(LCDFile& parent, LCDFile& node) = 0;
  // node, still under parent, is about to be removed with everything below it.
  virtual void NodeRemoving(LCDFile& parent, LCDFile& node) = 0;
  // The node announced by NodeRemoving is gone.
  virtual void NodeRemoved(LCDFile& parent) = 0;
  // node under parent (null for the root, relabelled) carries its new name; it was child number
  // old_row of parent before and now sits at its sorted place.
  virtual void NodeRenamed(LCDFile* parent, LCDFile& node, int old_row) = 0;
  // Every node below the root is about to go (Reset, or removing the root).
  virtual void Resetting() = 0;
  // The compilation is empty again.
  virtual void ResetDone() = 0;
};

class LDataCompilation {
 public:
  static constexpr const char* kDefaultLabel = "CDLabel";
  // A folder node made by the Create Folder command.
  static constexpr const char* kNewFolderName = "Folder";

  LDataCompilation();
  LDataCompilation(const LDataCompilation&) = delete;
  LDataCompilation& operator=(const LDataCompilation&) = delete;

  LCDFile& Root() { return root_; }
  const LCDFile& Root() const { return root_; }
  // The volume label (the root's name).
  const std::string& Label() const { return label_; }
  void SetLabel(std::string_view label);
  // Sum of the sizes in bytes of every file in the compilation.
  uint64_t DataSizeBytes() const { return data_size_bytes_; }

  // Adds a file, or a folder with everything below it, under parent (the root when null; a
  // file's parent when parent is a file). Folder entries are added in byte order of their
  // names; "." and ".." are skipped; entries that are neither regular files nor folders
  // (FIFOs, sockets, devices, dangling links) are skipped; a folder reached again through a
  // symbolic link below itself (a loop) is not entered. Returns the node made for path, or
  // null when nothing was added.
  LCDFile* AddFileFolder(const std::string& path, LCDFile* parent = nullptr);
  // Adds one node for path under parent (as above): a folder node when path is not an
  // existing file. Its size is added to the data size. Returns the new node.
  LCDFile* AddDataFile(const std::string& path, LCDFile* parent = nullptr);
  // The Create Folder command: a folder node named "Folder" under parent.
  LCDFile* AddFolder(LCDFile* parent = nullptr);
  // Removes node and everything below it, subtracting their sizes. Removing the root empties
  // the compilation. False when node is not in the compilation.
  bool Remove(LCDFile* node);
  // Renames node (the root: relabels the compilation). Returns the renamed node, or null.
  LCDFile* Rename(LCDFile* node, std::string_view new_name);
  // Empties the compilation (the label stays).
  void Reset();
  // The folder holding node; null for the root or a node not in the compilation.
  LCDFile* ParentOf(const LCDFile* node);

  // The observer told of every change (none when null).
  void SetObserver(LDataCompilationObserver* observer) { observer_ = observer; }

  // Called for every node added (parent, node): the main window inserts its tree item here.
  std::function<void(LCDFile& parent, LCDFile& node)> on_added;
  // Asked by AddFileFolder before each entry of a folder is added (the window pumps its
  // progress window here); false stops the walk, leaving what was added so far. None: the
  // walk runs to its end.
  std::function<bool(const std::string& path)> on_folder_entry;

  // The status-bar text of a data size: "Size:  %3d bytes", "Size:  %3.2f Kb" or
  // "Size:  %9.2f Mb".
  static std::string FormatDataSize(uint64_t bytes);

 private:
  struct FolderId;
  struct PathState;
  // path as stat found it (state): a file, a folder with everything below it, or a node that
  // names what could not be read, under parent (through index when it is parent's).
  LCDFile* AddFileFolderInner(const std::string& path, LCDFile* parent, const PathState& state,
                              LCDFolderIndex* index, std::vector<FolderId>& ancestors);
  // A file (size_bytes added to the data size) or folder node for path under folder.
  LCDFile* AddNode(const std::string& path, LCDFile* folder, bool is_file, uint64_t size_bytes,
                   LCDFolderIndex* index);
  LCDFile* ParentFor(LCDFile* parent);

  LCDFile root_;
  std::string label_;
  uint64_t data_size_bytes_ = 0;
  bool stopped_ = false;  // on_folder_entry stopped the walk running now
  LDataCompilationObserver* observer_ = nullptr;
};

}  // namespace kelvane
