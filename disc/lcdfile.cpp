#include "disc/lcdfile.h"

#include <iterator>
#include <string>
#include <unordered_set>

#include "disc/disc_names.h"
#include "disc/source_files.h"

namespace kelvane {

namespace {

// A name rebuild gives up once its counter reaches this value; the name then stays.
constexpr int kMaxNameRetries = 2000;

std::size_t DecimalDigits(int value) {
  return std::to_string(value).size();
}

bool IsSpecialPath(std::string_view path) {
  return path == LCDFile::OwnEntryPath() || path == LCDFile::ParentEntryPath();
}

std::string MakeIsoName(std::string_view title, std::string_view extension) {
  std::string base = IsoFilter(title, kIsoBaseChars);
  std::string ext;
  if (!extension.empty()) ext = "." + IsoFilter(extension.substr(1), kIsoExtensionChars);
  // A name whose characters all drop out of the filter would give an empty record name (or a
  // lone dot), which no reader accepts; '_' stands in for it.
  if (base.empty() && ext.size() <= 1) base = "_";
  return base + ext;
}

// A Joliet name may hold neither separator ('\\' is a character of a Linux name, but readers
// of the disc take it for a separator), and "." and ".." would be read as the folder itself
// and its parent (readers refuse such a tree): those characters become '_'.
void MakeJolietNameSafe(std::string& name) {
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (name == "." || name == "..") name.assign(name.size(), '_');
  if (name.empty()) name = "_";
}

std::string MakeJolietName(std::string_view title, std::string_view extension) {
  std::string name =
      CutNameChars(NormalizeNameUtf8(title), kJolietTitleChars) + NormalizeNameUtf8(extension);
  // A long extension would push the name past the 64 units a Joliet record may hold.
  name = CutUcs2Units(name, kJolietMaxUnits);
  MakeJolietNameSafe(name);
  return name;
}

// "NAME" + number + ".EXT", the name cut to make room for the number.
std::string RebuildIsoName(std::string_view name, int counter) {
  const std::string number = std::to_string(counter);
  std::string title(NameTitle(name).substr(0, kIsoBaseChars - number.size()));
  return title + number + std::string(NameExtension(name));
}

// "title~number.ext", kept within 64 units with the "~number" and (as far as it fits) the
// extension intact, so that every rebuild gives a different name.
std::string RebuildJolietName(std::string_view name, int counter) {
  const std::string suffix = "~" + std::to_string(counter);
  const std::size_t room = kJolietMaxUnits - suffix.size();
  const std::string ext = CutUcs2Units(NameExtension(name), room);
  std::string title = CutNameChars(NameTitle(name), kJolietTitleChars - DecimalDigits(counter));
  title = CutUcs2Units(title, room - CountUcs2Units(ext));
  return title + suffix + ext;
}

}  // namespace

LCDFile::LCDFile(std::string_view source_path, LCDFileKind kind)
    : is_folder_(kind == LCDFileKind::kFolder), source_path_(source_path) {
  if (IsSpecialPath(source_path)) {
    joliet_name_ = iso_name_ = std::string(source_path);
    return;
  }
  // Only '/' separates: "dir\\" names a folder "dir\\", not an empty name below "dir".
  const std::string_view name = SourceName(source_path);
  const std::string_view title = NameTitle(name);
  const std::string_view extension = NameExtension(name);
  iso_name_ = MakeIsoName(title, extension);
  joliet_name_ = MakeJolietName(title, extension);
}

LCDFile::LCDFile(const LCDFile& other)
    : extent_location(other.extent_location),
      directory_number(other.directory_number),
      size_bytes(other.size_bytes),
      read_error(other.read_error),
      source_time(other.source_time),
      children(other.children),
      is_folder_(other.is_folder_),
      source_path_(other.source_path_),
      joliet_name_(other.joliet_name_),
      iso_name_(other.iso_name_) {}

void LCDFile::MakeNamesUnique(LCDFile& node) const {
  std::unordered_set<std::string_view> iso_names;
  std::unordered_set<std::string_view> joliet_names;
  for (const LCDFile* child = children.head; child; child = child->next) {
    iso_names.insert(child->iso_name_);
    joliet_names.insert(child->joliet_name_);
  }
  for (int i = 1; i <= kMaxNameRetries && iso_names.count(node.iso_name_); ++i) {
    node.iso_name_ = RebuildIsoName(node.iso_name_, i);
  }
  for (int i = 1; i <= kMaxNameRetries && joliet_names.count(node.joliet_name_); ++i) {
    node.joliet_name_ = RebuildJolietName(node.joliet_name_, i);
  }
}

void LCDFile::Insert(LCDFile* node, LCDFolderIndex* index) {
  if (!index || &index->folder_ != this) {
    MakeNamesUnique(*node);
    children.AddSorted(node);
    ++child_changes_;
    return;
  }
  // The same renaming and the same place as without the index.
  index->Sync();
  const auto& iso_names = index->iso_names_;
  for (int i = 1; i <= kMaxNameRetries && iso_names.count(node->iso_name_); ++i) {
    node->iso_name_ = RebuildIsoName(node->iso_name_, i);
  }
  for (int i = 1; i <= kMaxNameRetries && index->joliet_names_.count(node->joliet_name_); ++i) {
    node->joliet_name_ = RebuildJolietName(node->joliet_name_, i);
  }
  // After the last child whose name is not greater (as AddSorted places it).
  const auto after = iso_names.upper_bound(std::string_view(node->iso_name_));
  if (after == iso_names.begin()) {
    children.AddHead(node);
  } else {
    LCDFile* prev = std::prev(after)->second;
    node->next = prev->next;
    prev->next = node;
  }
  ++child_changes_;
  index->Added(node);
}

void LCDFolderIndex::Sync() {
  if (built_ && changes_ == folder_.child_changes_) return;
  iso_names_.clear();
  joliet_names_.clear();
  for (LCDFile* child = folder_.children.head; child; child = child->next) {
    iso_names_.insert_or_assign(std::string_view(child->iso_name_), child);
    joliet_names_.insert(child->joliet_name_);
  }
  built_ = true;
  changes_ = folder_.child_changes_;
}

void LCDFolderIndex::Added(LCDFile* node) {
  iso_names_.insert_or_assign(std::string_view(node->iso_name_), node);
  joliet_names_.insert(node->joliet_name_);
  changes_ = folder_.child_changes_;
}

LCDFile* LCDFile::AddSubFile(std::string_view source_path, LCDFileKind kind,
                             LCDFolderIndex* index) {
  if (!is_folder_) return nullptr;
  auto* node = new LCDFile(source_path, kind);
  Insert(node, index);
  return node;
}

LCDFile* LCDFile::RenameChild(std::string_view current_name, std::string_view new_name) {
  LListIterator<LCDFile> it(children);
  while (it.IsValid() && it.Get()->joliet_name_ != current_name) it.Next();
  if (it.IsInvalid() || new_name.empty()) return nullptr;
  if (new_name == current_name) return it.Get();

  std::string name = NormalizeNameUtf8(new_name);
  MakeJolietNameSafe(name);
  if (CountNameChars(name) >= kJolietMaxUnits) {
    name = CutNameChars(NameTitle(name), kJolietTitleChars) + std::string(NameExtension(name));
  }
  name = CutUcs2Units(name, kJolietMaxUnits);

  LCDFile* child = children.Detach(it);
  ++child_changes_;
  child->joliet_name_ = name;
  Insert(child);
  return child;
}

void LCDFile::CopyNamesFrom(const LCDFile& other) {
  joliet_name_ = other.joliet_name_;
  iso_name_ = other.iso_name_;
}

uint64_t LCDFile::LocationPass(uint64_t first_free_sector, LFileSizes sizes) {
  extent_location = static_cast<uint32_t>(first_free_sector);
  if (is_folder_) {
    uint64_t sector = first_free_sector;
    for (LCDFile* child = children.head; child; child = child->next) {
      sector = child->LocationPass(sector, sizes);
    }
    return sector;
  }
  if (sizes == LFileSizes::kRead) ReadSourceSizes();
  return first_free_sector + (size_bytes + kCDDataBlockBytes - 1) / kCDDataBlockBytes;
}

void LCDFile::ReadSourceSizes() {
  LSourceFolderCache folders;
  ReadSourceSizes(folders);
}

void LCDFile::ReadSourceSizes(LSourceFolderCache& folders) {
  if (is_folder_) {
    source_time = ReadSourceTime(source_path_);
    for (LCDFile* child = children.head; child; child = child->next) {
      child->ReadSourceSizes(folders);
    }
    return;
  }
  read_error = folders.ReadFile(source_path_, size_bytes, source_time);
}

uint64_t ReadSourceFileSize(const std::string& path) {
  LSourceFd fd;
  uint64_t size_bytes = 0;
  return OpenSourceFile(path, fd, size_bytes) == 0 ? size_bytes : 0;
}

}  // namespace kelvane
