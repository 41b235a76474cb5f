#include "audio/laudiocompilation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "audio/lsoundopen.h"
#include "audio/lsoundtime.h"
#include "core/lfile.h"
#include "core/lprogress.h"
#include "core/tplprintf.h"

namespace kelvane {

struct LAudioCompilation::FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

namespace {

// The extensions the Add command's filter lists, then the formats that open through FFmpeg.
constexpr const char* kAudioExtensions[] = {
    "WAV", "MP3", "OGG", "WMA", "AIF", "AIFF", "AU",   "RA", "RAM", "FLAC", "AAC",
    "GSM", "VOX", "RAW", "DSS", "DCT", "M4A",  "OPUS", "WV", "MKA", "WEBM",
};

// Entry names of a folder in byte order ("." and ".." left out), so that a folder always adds
// its tracks in the same order whatever order the file system lists them in.
std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void ShowError(const std::string& text) {
  LMessage message;
  message.text = text;
  message.icon = LMessageIcon::kError;
  ShowMessageBox(message);
}

}  // namespace

LAudioCompilation::LAudioCompilation(Opener opener) : opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const std::string& path) { return LSoundSourceOpen(path); };
}

bool LAudioCompilation::IsAudioFileName(const std::string& path) {
  const std::string name = LFile::GetFileFromPath(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension;
  for (std::size_t i = dot + 1; i < name.size() && extension.size() < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isalnum(c) || c == '_') extension += static_cast<char>(std::toupper(c));
  }
  for (const char* known : kAudioExtensions) {
    if (extension == known) return true;
  }
  return false;
}

std::string LAudioCompilation::CorruptFileMessage(const std::string& path) {
  std::string text;
  tplprintf(text, "The file %s is corrupt and cannot be opened.", path);
  return text;
}

const char* LAudioCompilation::TooManyTracksMessage() {
  return "You have exceeded the maximum number of tracks for a CD (99). Please review your list.";
}

LAudioCompilation::AddResult LAudioCompilation::AddAudioFile(const std::string& path, int row) {
  if (!IsAudioFileName(path)) return AddResult::kNotAudio;
  LSoundSourcePtr source = opener_(path);
  if (source->IsError()) {
    ShowError(CorruptFileMessage(path));
    return AddResult::kCorrupt;
  }
  // Inserting at a row is held to the same limit as appending: a CD has no 100th track.
  if (IsFull()) {
    ShowError(TooManyTracksMessage());
    return AddResult::kFull;
  }
  if (row < 0 || row > Count()) row = Count();
  tracks_.insert(tracks_.begin() + row, Track{path, std::move(source)});
  modified_ = true;
  if (observer_) observer_->TrackAdded(row);
  return AddResult::kAdded;
}

int LAudioCompilation::AddFileFolder(const std::string& path, int row) {
  std::string clean = path;
  while (clean.size() > 1 && LFile::IsSeparator(clean.back())) clean.pop_back();
  std::vector<FolderId> ancestors;
  stopped_ = false;
  return AddFileFolderInner(clean, row, ancestors);
}

int LAudioCompilation::AddFileFolderInner(const std::string& path, int& row,
                                          std::vector<FolderId>& ancestors) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) {
    // Only regular files: opening a FIFO or a device could block.
    if (!S_ISREG(info.st_mode) || AddAudioFile(path, row) != AddResult::kAdded) return 0;
    if (row >= 0) ++row;  // the next file of a folder goes after this one
    return 1;
  }
  const std::string name = LFile::GetFileFromPath(path);
  if (name == "." || name == "..") return 0;
  const FolderId id{info.st_dev, info.st_ino};
  if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return 0;
  ancestors.push_back(id);
  int added = 0;
  for (const std::string& entry : SortedEntries(path)) {
    std::string entry_path = path;
    LFile::FilePathCat(entry_path, entry);
    if (on_folder_entry && !on_folder_entry(entry_path)) {
      stopped_ = true;
      break;
    }
    added += AddFileFolderInner(entry_path, row, ancestors);
    if (stopped_) break;
  }
  ancestors.pop_back();
  return added;
}

void LAudioCompilation::RemoveRows(const std::vector<bool>& selected) {
  for (int row = std::min(Count(), static_cast<int>(selected.size())) - 1; row >= 0; --row) {
    if (!selected[static_cast<std::size_t>(row)]) continue;
    tracks_.erase(tracks_.begin() + row);
    if (observer_) observer_->TrackRemoved(row);
  }
}

void LAudioCompilation::MoveOne(int from, int to) {
  if (from == to) return;
  Track track = std::move(tracks_[static_cast<std::size_t>(from)]);
  tracks_.erase(tracks_.begin() + from);
  tracks_.insert(tracks_.begin() + to, std::move(track));
  if (observer_) observer_->TrackMoved(from, to);
}

void LAudioCompilation::MoveRows(const std::vector<bool>& selected, int target) {
  const int count = Count();
  target = std::clamp(target, 0, count);
  auto is_selected = [&](int row) {
    return row < static_cast<int>(selected.size()) && selected[static_cast<std::size_t>(row)];
  };
  // The order wanted, as rows of the list now: the unselected rows before target, the
  // selected rows, the rest.
  std::vector<int> wanted;
  for (int row = 0; row < target; ++row) {
    if (!is_selected(row)) wanted.push_back(row);
  }
  for (int row = 0; row < count; ++row) {
    if (is_selected(row)) wanted.push_back(row);
  }
  for (int row = target; row < count; ++row) {
    if (!is_selected(row)) wanted.push_back(row);
  }
  // Fill the places from the top: each move takes a track from below the places already
  // filled, so those stay as they are.
  std::vector<int> now(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) now[static_cast<std::size_t>(row)] = row;
  for (int place = 0; place < count; ++place) {
    const auto found =
        std::find(now.begin() + place, now.end(), wanted[static_cast<std::size_t>(place)]);
    const int from = static_cast<int>(found - now.begin());
    if (from == place) continue;
    const int original = *found;
    now.erase(found);
    now.insert(now.begin() + place, original);
    MoveOne(from, place);
  }
}

void LAudioCompilation::Clear() {
  while (!tracks_.empty()) {
    tracks_.pop_back();
    if (observer_) observer_->TrackRemoved(Count());
  }
}

bool LAudioCompilation::ReopenTrack(int row) {
  if (row < 0 || row >= Count()) return false;
  Track& track = tracks_[static_cast<std::size_t>(row)];
  LSoundSourcePtr source = opener_(track.path);
  if (source->IsError()) {
    ShowError(CorruptFileMessage(track.path));
    return false;
  }
  track.source = std::move(source);
  modified_ = true;
  if (observer_) observer_->TrackChanged(row);
  return true;
}

LSoundSourcePtr LAudioCompilation::OpenPreviewSource(int row) const {
  if (row < 0 || row >= Count()) return LSoundSourcePtr();
  const Track& track = At(row);
  const std::string temporary = track.source->TemporaryFile();
  return opener_(temporary.empty() ? track.path : temporary);
}

std::vector<std::string> LAudioCompilation::TemporaryFiles() const {
  std::vector<std::string> files;
  for (const Track& track : tracks_) {
    std::string file = track.source->TemporaryFile();
    if (!file.empty()) files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::string> LAudioCompilation::Paths() const {
  std::vector<std::string> paths;
  for (const Track& track : tracks_) paths.push_back(track.path);
  return paths;
}

std::vector<LSoundSourcePtr> LAudioCompilation::Sources() const {
  std::vector<LSoundSourcePtr> sources;
  for (const Track& track : tracks_) sources.push_back(track.source);
  return sources;
}

int32_t LAudioCompilation::DurationMs(int row) const {
  const LSoundSourcePtr& source = At(row).source;
  if (source->IsError()) return 0;
  LSoundTime time;
  time.SetSamples(source->GetLength(), source->GetSampleRate());
  return time.GetMilliseconds();
}

std::string LAudioCompilation::DurationText(int row) const {
  return LSoundTime(std::max(DurationMs(row), kMinShownDurationMs)).FormatMinSec();
}

int64_t LAudioCompilation::TotalMs() const {
  int64_t total = 0;
  for (int row = 0; row < Count(); ++row) total += DurationMs(row);
  return total;
}

std::string LAudioCompilation::TotalText() const {
  // 99 tracks of the longest source fit; the clamp only guards the formatter's 32 bits.
  const int64_t total = std::min<int64_t>(TotalMs(), INT32_MAX);
  return "Total Time:  " + LSoundTime(static_cast<int32_t>(total)).FormatHourMinSec();
}

}  // namespace kelvane
