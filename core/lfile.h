// LFile: the program's file handle, path helpers, data folders, free space and folder removal.
//
// Paths are UTF-8 strings. Helpers accept both '/' and '\' as separators and write '/'.
// A path is at most kMaxPathChars bytes; helpers cut longer results at that length (never
// inside a UTF-8 sequence) instead of failing.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvane {

// The platform's path limit replaces the 260-byte buffers of the original design.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX;
inline constexpr std::size_t kMaxPathChars = kMaxPathBytes - 1;

class LFile {
 public:
  enum class Mode {
    kRead,             // existing file, read access, others may read and write
    kWrite,            // create or truncate, read and write access
    kWriteSharedRead,  // as kWrite; others may read (audio file writers)
  };

  LFile() = default;
  ~LFile() { Close(); }
  LFile(const LFile&) = delete;
  LFile& operator=(const LFile&) = delete;
  LFile(LFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LFile& operator=(LFile&& other) noexcept;

  bool Open(const std::string& path, Mode mode);
  // As Open, but while the file is busy (EBUSY, ETXTBSY, EAGAIN) sleeps and tries again: the
  // first sleep is (budget + 127) / 256 ms, each later sleep doubles (at least 1 ms); after a
  // failed retry it gives up when the remaining budget is 0, else subtracts the last sleep
  // (not below 0).
  bool OpenWithRetry(const std::string& path, Mode mode, int budget_ms);
  void Close();
  bool IsValid() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // Size in bytes; 0 when it cannot be read.
  uint64_t GetFileSizeBytes() const;
  // Moves to an absolute byte position; nothing on an invalid file.
  void Seek(uint64_t position);
  // Current position; 0 when it cannot be read.
  uint64_t Tell() const;
  // Cuts the file at the current position.
  bool Truncate();
  // Raw transfer; returns the count transferred (short only at end of file or on error).
  std::size_t Read(void* buffer, std::size_t bytes);
  std::size_t Write(const void* buffer, std::size_t bytes);
  // Reads up to CR or LF, keeps at most max_chars characters, swallows one following CR or
  // LF that differs from the first. False only at end of file with nothing read.
  bool ReadLine(std::string& line, std::size_t max_chars = kMaxPathChars);

  // Opening the file for reading fails for a reason other than "not found".
  static bool FileExistsButBusy(const std::string& path);
  // The existing file can be opened for writing.
  static bool FileIsWritable(const std::string& path);

  // Path helpers. Each result is cut at kMaxPathChars.
  // Folder part without the trailing separator; empty when the path has no separator.
  static std::string GetFolderFromPath(std::string_view path);
  // The part after the last separator.
  static std::string GetFileFromPath(std::string_view path);
  // From the last '.' of the file name, dot included; empty when there is none or when the
  // dot is the first character of the file name (".profile" has no extension).
  static std::string GetFileExtension(std::string_view path);
  // The file name with everything from its last '.' removed (a leading dot is kept).
  static std::string GetFileTitle(std::string_view path);
  // Replaces an existing extension (from its dot on) by ext, which carries its own dot; a
  // path without an extension is returned unchanged.
  static std::string ApplyNewFileExtension(std::string_view path, std::string_view ext);
  // Appends name with one '/' between unless dst is empty or ends in a separator; a dst of
  // kMaxPathChars or more is left alone. The second form appends tail directly afterwards.
  static void FilePathCat(std::string& dst, std::string_view name);
  static void FilePathCat(std::string& dst, std::string_view name, std::string_view tail);
  static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

  // Per-user data folder ("AppData"; falls back to the shared folder).
  static std::string GetUserDataFolder();
  // Machine-wide data folder ("Common AppData").
  static std::string GetSharedDataFolder();
  // Deletes every entry of the folder whose name does not begin with '.', without descending
  // into subfolders and ignoring errors, then removes the folder. True when it is gone.
  static bool DeleteFolderAndFiles(const std::string& folder);
  // Free space available to the caller on the file system holding path, in KB, capped to 32
  // bits; 16777216 when it cannot be read.
  static uint32_t GetDriveFreeSpaceKB(const std::string& path);

 private:
  int fd_ = -1;
};

// The retry rule of LFile::OpenWithRetry over any attempt that sets errno on failure; sleep
// is called with each pause in milliseconds. Exposed for tests.
bool RetryWhileBusy(const std::function<bool()>& attempt, int budget_ms,
                    const std::function<void(int)>& sleep);

// Cuts text to at most max_bytes bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string_view text, std::size_t max_bytes);

// The program's private temporary folder: $XDG_RUNTIME_DIR/kelvane, else
// ${TMPDIR:-/tmp}/kelvane-<uid>; created with mode 0700 and checked to be ours (a real
// folder, not a symbolic link, owned by us, not open to others). Empty when that fails.
std::string GetPrivateTempFolder();
// The private temporary folder joined with name (for staging folders such as "CDDataBurn").
std::string GetPrivateTempPath(std::string_view name);

// The folder that holds the running program's file (/proc/self/exe), without a trailing
// separator; empty when it cannot be read.
std::string GetProgramFolder();

// Whole-file helpers.
// Reads at most max_bytes of a file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& out, std::size_t max_bytes = 65536);
// Creates or truncates the file and writes the bytes; true when all were written.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace kelvane
