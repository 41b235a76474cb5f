// LAudioCompilation: the audio CD being put together in the main window's audio mode, kept in
// the engine so that the window, the headless mode and the tests share one list. It holds up
// to 99 tracks in order, each an opened sound source with the path it came from, and the
// modified flag. Every change is announced to an observer, so a view can mirror the list row
// by row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane {

// Receives the changes of an LAudioCompilation, after each one has happened.
class LAudioCompilationObserver {
 public:
  virtual ~LAudioCompilationObserver() = default;
  // A track was inserted at row.
  virtual void TrackAdded(int row) = 0;
  // The track at row was removed; the rows after it moved up one place.
  virtual void TrackRemoved(int row) = 0;
  // The track at from was taken out and put back so that it is now at row to (both indexes
  // of the list as it is before and after this one move).
  virtual void TrackMoved(int from, int to) = 0;
  // The track at row has a new source (its file was opened again); its length may differ.
  virtual void TrackChanged(int row) = 0;
};

class LAudioCompilation {
 public:
  // The most tracks an audio CD holds.
  static constexpr int kMaxTracks = 99;
  // The Duration column shows at least this much; the total counts the true length.
  static constexpr int32_t kMinShownDurationMs = 4000;

  struct Track {
    std::string path;
    LSoundSourcePtr source;
  };

  // Why AddAudioFile added nothing, or that it did.
  enum class AddResult {
    kAdded,
    kNotAudio,  // the extension is not one of the audio file extensions: skipped silently
    kCorrupt,   // the source could not be opened: reported
    kFull,      // the list already holds 99 tracks: reported
  };

  using Opener = std::function<LSoundSourcePtr(const std::string& path)>;

  // Sources are opened with LSoundSourceOpen unless another opener is given.
  explicit LAudioCompilation(Opener opener = {});
  LAudioCompilation(const LAudioCompilation&) = delete;
  LAudioCompilation& operator=(const LAudioCompilation&) = delete;

  void SetObserver(LAudioCompilationObserver* observer) { observer_ = observer; }

  // Asked by AddFileFolder before each entry of a folder is added (the window pumps its
  // progress window here); false stops the walk, leaving what was added so far. None: the
  // walk runs to its end.
  std::function<bool(const std::string& path)> on_folder_entry;

  // True when the extension of path (the text after the last '.' of the file name, upper-cased,
  // only letters, digits and '_' kept, at most 4 characters) is one of the audio extensions:
  // WAV MP3 OGG WMA AIF AIFF AU RA RAM FLAC AAC GSM VOX RAW DSS DCT, and the formats that
  // open through FFmpeg, M4A OPUS WV MKA WEBM. ".Wav" passes, ".wave" does not.
  static bool IsAudioFileName(const std::string& path);

  // Adds one file: checks the extension, opens the source and inserts it at row (appended when
  // row is negative or past the end). A file that cannot be opened is reported with "The file
  // %s is corrupt and cannot be opened."; a 100th track with the 99-track message; both
  // through ShowMessageBox (caption "Kelvane", error icon). Sets the modified flag when a
  // track is added.
  AddResult AddAudioFile(const std::string& path, int row = -1);
  // Adds a file, or every audio file below a folder (any depth, entries in byte order of their
  // names, a folder reached again through a symbolic link not entered twice). Returns how many
  // tracks were added.
  int AddFileFolder(const std::string& path, int row = -1);

  // Removes the rows whose flag is set (rows past the end of selected stay). The sources are
  // released when no one else holds them.
  void RemoveRows(const std::vector<bool>& selected);
  // Moves the selected rows, keeping their order, to the place before target row (target at
  // or past the end: after the last row). Each track keeps its source.
  void MoveRows(const std::vector<bool>& selected, int target);
  // Removes every track.
  void Clear();
  // Opens the file of the track at row again (after it was edited) and gives the track the new
  // source, sets the modified flag and announces TrackChanged. A file that cannot be opened any
  // more is reported with the corrupt-file message and the track keeps its source: false.
  bool ReopenTrack(int row);

  // A source of its own for the sound of the track at row, from its start, for a preview:
  // the temporary WAV file an outside decoder made of it, or else its file, opened through the
  // opener. It never shares the track's source, which a burn reads.
  LSoundSourcePtr OpenPreviewSource(int row) const;
  // The temporary files the tracks' sources read (LSoundSourceBase::TemporaryFile), in track
  // order; tracks without one are left out.
  std::vector<std::string> TemporaryFiles() const;

  int Count() const { return static_cast<int>(tracks_.size()); }
  bool IsFull() const { return Count() >= kMaxTracks; }
  const Track& At(int row) const { return tracks_.at(static_cast<std::size_t>(row)); }
  const std::vector<Track>& Tracks() const { return tracks_; }
  std::vector<std::string> Paths() const;
  // The sources in track order, for a burn.
  std::vector<LSoundSourcePtr> Sources() const;

  // Length of a track in whole milliseconds (truncated); 0 for a source in error.
  int32_t DurationMs(int row) const;
  // The Duration column: the length, at least 4000 ms, as "MM:SS".
  std::string DurationText(int row) const;
  // Sum of the lengths of the tracks whose source did not fail (no 4-second minimum).
  int64_t TotalMs() const;
  // The status-bar text "Total Time:  H:MM:SS".
  std::string TotalText() const;

  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // The texts the additions report.
  static std::string CorruptFileMessage(const std::string& path);
  static const char* TooManyTracksMessage();

 private:
  struct FolderId;
  int AddFileFolderInner(const std::string& path, int& row, std::vector<FolderId>& ancestors);
  void MoveOne(int from, int to);

  Opener opener_;
  std::vector<Track> tracks_;
  bool modified_ = false;
  bool stopped_ = false;  // on_folder_entry stopped the walk running now
  LAudioCompilationObserver* observer_ = nullptr;
};

}  // namespace kelvane
