#include "disc/data_compilation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "disc/source_files.h"

namespace kelvane {

struct LDataCompilation::FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct LDataCompilation::PathState {
  int error;  // errno of the stat, else 0
  mode_t mode;
  FolderId id;
  uint64_t size_bytes;  // a regular file that opens: its size
};

namespace {

// An entry of a folder being added, examined through the folder's descriptor: what stat
// (links followed) found, or why it could not, and for a regular file whether it opens.
struct FolderEntry {
  std::string name;
  int error = 0;  // errno of the stat, else 0
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size_bytes = 0;  // a regular file that opens: its size; else 0
};

// The entries of a folder in byte order of their names ("." and ".." left out), so that the
// same tree always gives the same disc whatever order the file system lists it in, each
// examined relative to the folder (one name looked up, not the whole path). 0, or the errno
// value when the folder cannot be listed (wholly or in part).
int ReadFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  LSourceFd fd = OpenSourcePath(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.IsValid()) return errno;
  DIR* dir = ::fdopendir(fd.Get());
  if (!dir) return errno;
  fd.Release();  // now owned by dir
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({.name = std::string(name)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  const int dir_fd = ::dirfd(dir);
  for (FolderEntry& entry : entries) {
    struct stat info;
    if (::fstatat(dir_fd, entry.name.c_str(), &info, 0) != 0) {
      entry.error = errno;
      continue;
    }
    entry.mode = info.st_mode;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    // The size counts only for a file that can be read, as ReadSourceFileSize gives it.
    if (S_ISREG(info.st_mode)) {
      const LSourceFd file(::openat(dir_fd, entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (file.IsValid()) entry.size_bytes = static_cast<uint64_t>(info.st_size);
    }
  }
  ::closedir(dir);
  return error;
}

uint64_t SubtreeFileBytes(const LCDFile& node) {
  if (!node.IsFolder()) return node.size_bytes;
  uint64_t total = 0;
  for (const LCDFile* child = node.children.head; child; child = child->next) {
    total += SubtreeFileBytes(*child);
  }
  return total;
}

LCDFile* FindParent(LCDFile& folder, const LCDFile* node) {
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (child == node) return &folder;
    if (child->IsFolder()) {
      if (LCDFile* found = FindParent(*child, node)) return found;
    }
  }
  return nullptr;
}

int ChildRow(const LCDFile& folder, const LCDFile* node) {
  int row = 0;
  for (const LCDFile* child = folder.children.head; child; child = child->next, ++row) {
    if (child == node) return row;
  }
  return -1;
}

}  // namespace

LDataCompilation::LDataCompilation()
    : root_(kDefaultLabel, LCDFileKind::kFolder), label_(kDefaultLabel) {}

void LDataCompilation::SetLabel(std::string_view label) {
  const LCDFile named(label, LCDFileKind::kFolder);
  root_.CopyNamesFrom(named);
  label_ = std::string(label);
  if (observer_) observer_->NodeRenamed(nullptr, root_, 0);
}

LCDFile* LDataCompilation::ParentFor(LCDFile* parent) {
  if (!parent) return &root_;
  if (!parent->IsFolder()) {
    LCDFile* folder = ParentOf(parent);
    return folder ? folder : &root_;
  }
  return parent;
}

LCDFile* LDataCompilation::ParentOf(const LCDFile* node) {
  if (!node || node == &root_) return nullptr;
  return FindParent(root_, node);
}

LCDFile* LDataCompilation::AddDataFile(const std::string& path, LCDFile* parent) {
  struct stat info;
  const bool is_file = StatSourcePath(path, info) == 0 && !S_ISDIR(info.st_mode);
  return AddNode(path, ParentFor(parent), is_file, is_file ? ReadSourceFileSize(path) : 0, nullptr);
}

LCDFile* LDataCompilation::AddNode(const std::string& path, LCDFile* folder, bool is_file,
                                   uint64_t size_bytes, LCDFolderIndex* index) {
  LCDFile* node =
      folder->AddSubFile(path, is_file ? LCDFileKind::kFile : LCDFileKind::kFolder, index);
  if (!node) return nullptr;
  if (is_file) {
    node->size_bytes = size_bytes;
    data_size_bytes_ += node->size_bytes;
  }
  if (on_added) on_added(*folder, *node);
  if (observer_) observer_->NodeAdded(*folder, *node);
  return node;
}

LCDFile* LDataCompilation::AddFolder(LCDFile* parent) {
  LCDFile* folder = ParentFor(parent);
  LCDFile* node = folder->AddSubFile(kNewFolderName, LCDFileKind::kFolder);
  if (node && on_added) on_added(*folder, *node);
  if (node && observer_) observer_->NodeAdded(*folder, *node);
  return node;
}

LCDFile* LDataCompilation::AddFileFolder(const std::string& path, LCDFile* parent) {
  // "dir/" names the folder "dir" ("dir\\" is a name of its own).
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  std::vector<FolderId> ancestors;
  stopped_ = false;
  struct stat info;
  const int stat_error = StatSourcePath(clean, info);
  const uint64_t size_bytes =
      stat_error == 0 && S_ISREG(info.st_mode) ? ReadSourceFileSize(clean) : 0;
  const PathState state{
      .error = stat_error,
      .mode = info.st_mode,
      .id = {stat_error == 0 ? info.st_dev : 0, stat_error == 0 ? info.st_ino : 0},
      .size_bytes = size_bytes};
  return AddFileFolderInner(clean, ParentFor(parent), state, nullptr, ancestors);
}

LCDFile* LDataCompilation::AddFileFolderInner(const std::string& path, LCDFile* parent,
                                              const PathState& state, LCDFolderIndex* index,
                                              std::vector<FolderId>& ancestors) {
  const bool exists = state.error == 0;
  if (exists && S_ISREG(state.mode)) return AddNode(path, parent, true, state.size_bytes, index);
  // Only regular files and folders: reading a FIFO or a device could block or never end.
  if (exists && !S_ISDIR(state.mode)) return nullptr;
  const std::string_view name = SourceName(path);
  if (name == "." || name == "..") return nullptr;
  // A path that exists but cannot be examined (a folder above it denies access) is added
  // as a file that the writing process will name as left out, never as an empty folder.
  if (!exists && state.error != ENOENT && state.error != ENOTDIR && state.error != ELOOP) {
    LCDFile* folder = ParentFor(parent);
    LCDFile* node = folder->AddSubFile(path, LCDFileKind::kFile, index);
    if (node) {
      node->read_error = state.error;
      if (on_added) on_added(*folder, *node);
      if (observer_) observer_->NodeAdded(*folder, *node);
    }
    return node;
  }

  if (exists && std::find(ancestors.begin(), ancestors.end(), state.id) != ancestors.end()) {
    return nullptr;  // a symbolic link back to a folder being added: a loop
  }
  // A path that does not exist becomes an empty folder node (as a folder made in the
  // compilation is when it moves).
  LCDFile* node = AddNode(path, ParentFor(parent), false, 0, index);
  if (!node || !exists) return node;

  std::vector<FolderEntry> entries;
  // A folder that cannot be listed stays on the disc, empty; the writing process names it.
  node->read_error = ReadFolderEntries(path, entries);
  ancestors.push_back(state.id);
  // Thousands of entries go into this one folder: through its index.
  LCDFolderIndex node_index(*node);
  for (const FolderEntry& entry : entries) {
    // An entry that cannot be followed (a dangling link) has nothing to add.
    if (entry.error == ENOENT || entry.error == ELOOP) continue;
    const std::string entry_path = JoinSourcePath(path, entry.name);
    if (on_folder_entry && !on_folder_entry(entry_path)) {
      stopped_ = true;
      break;
    }
    const PathState entry_state{.error = entry.error,
                                .mode = entry.mode,
                                .id = {entry.device, entry.inode},
                                .size_bytes = entry.size_bytes};
    AddFileFolderInner(entry_path, node, entry_state, &node_index, ancestors);
    if (stopped_) break;
  }
  ancestors.pop_back();
  return node;
}

bool LDataCompilation::Remove(LCDFile* node) {
  if (node == &root_) {
    Reset();
    return true;
  }
  LCDFile* parent = ParentOf(node);
  if (!parent) return false;
  if (observer_) observer_->NodeRemoving(*parent, *node);
  const uint64_t bytes = SubtreeFileBytes(*node);
  data_size_bytes_ = data_size_bytes_ > bytes ? data_size_bytes_ - bytes : 0;
  LListIterator<LCDFile> it(parent->children);
  while (it.Get() != node) it.Next();
  parent->children.Delete(it);
  parent->NoteChildrenChanged();
  if (observer_) observer_->NodeRemoved(*parent);
  return true;
}

LCDFile* LDataCompilation::Rename(LCDFile* node, std::string_view new_name) {
  if (!node || new_name.empty()) return nullptr;
  if (node == &root_) {
    SetLabel(new_name);
    return &root_;
  }
  LCDFile* parent = ParentOf(node);
  if (!parent) return nullptr;
  const int old_row = ChildRow(*parent, node);
  LCDFile* renamed = parent->RenameChild(node->JolietName(), new_name);
  if (renamed && observer_) observer_->NodeRenamed(parent, *renamed, old_row);
  return renamed;
}

void LDataCompilation::Reset() {
  if (observer_) observer_->Resetting();
  root_.children.Clear();
  root_.NoteChildrenChanged();
  data_size_bytes_ = 0;
  if (observer_) observer_->ResetDone();
}

std::string LDataCompilation::FormatDataSize(uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "Size:  %3d bytes", static_cast<int>(bytes));
  } else if (bytes <= 1048575) {
    std::snprintf(text, sizeof text, "Size:  %3.2f Kb", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "Size:  %9.2f Mb", static_cast<double>(bytes) / 1048576);
  }
  return text;
}

}  // namespace kelvane
