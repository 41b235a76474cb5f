/*
 * Emulates a CD recorder that answers MMC commands: Execute takes each command under one mutex,
 * applies the injected faults (hang, busy, data direction, CDB length, failing opcode) in that
 * order, and hands the rest to Dispatch, whose handlers fill an Answer that Execute turns into
 * status, residual and fixed-format sense. The disc lives in disc_ as closed tracks, an optional
 * open track and a count of closed sessions. Written blocks go to a hidden working file in the
 * output folder. Tracks open at the first WRITE(10) at the next writable address and close on
 * SYNCHRONIZE CACHE or CLOSE TRACK. Closing a session, or taking out a disc still unsaved, renames
 * the working file to a free image name under a folder lock. In timed mode the long operations
 * wait on wake_ with the mutex released, and an abort ends the wait.
 */
#include "device/virtual_recorder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "device/mmc_opcodes.h"
#include "device/virtual_recorder_answer.h"

namespace kelvane {

namespace {

// Both the read speed reported in the capabilities page and the ceiling SET CD SPEED clamps read
// requests to.
constexpr uint16_t kMaxReadSpeedKBps = 7056;  // 40 x
// A new session starts after the previous one's lead-out (6750 blocks) and its own lead-in
// (4500 blocks).
constexpr int64_t kSessionGapBlocks = 6750 + 4500;
// Blocks of the tracks that a pre-written test disc holds.
constexpr int64_t kPrewrittenTrackBlocks = 1000;
// Time a real drive needs, for timed mode.
constexpr std::chrono::milliseconds kTimedBlank{20000};
constexpr std::chrono::milliseconds kTimedClose{10000};

// Fills a fixed-width INQUIRY field with spaces and copies at most size bytes of text, with no
// terminator: "KELVANE" in 8 bytes becomes "KELVANE " and a longer name is cut.
void PadCopy(uint8_t* out, std::size_t size, const std::string& text) {
  std::memset(out, ' ', size);
  std::memcpy(out, text.data(), std::min(size, text.size()));
}

// The data direction of a command the recorder knows; false for the others.
bool KnownDirection(uint8_t opcode, LDataDirection& direction) {
  switch (opcode) {
    case kOpRequestSense:
    case kOpInquiry:
    case kOpReadCapacity:
    case kOpRead10:
    case kOpReadDiscInformation:
    case kOpReadTrackInformation:
    case kOpModeSense10:
    case kOpReadTocPmaAtip:
    case kOpGetConfiguration:
    case kOpGetEventStatusNotification:
    case kOpReadBufferCapacity:
      direction = LDataDirection::kIn;
      return true;
    case kOpWrite10:
    case kOpModeSelect10:
    case kOpSendOpcInformation:  // its parameter list is optional
      direction = LDataDirection::kOut;
      return true;
    case kOpTestUnitReady:
    case kOpStartStopUnit:
    case kOpPreventAllowRemoval:
    case kOpSynchronizeCache:
    case kOpCloseTrackSession:
    case kOpBlank:
    case kOpSetCDSpeed:
      direction = LDataDirection::kNone;
      return true;
    // Unknown opcodes leave direction exactly as the caller set it, which both callers rely on for
    // their own default.
    default:
      return false;
  }
}

// The data direction a command needs: kNone for commands without data, and for commands
// the recorder does not know (they are refused whatever their direction).
LDataDirection ExpectedDirection(uint8_t opcode, LDataDirection given) {
  // Starting from the given direction makes an unknown opcode match whatever direction it arrived
  // with, so it passes the direction check in Execute and is refused afterwards as an unknown
  // command.
  LDataDirection direction = given;
  KnownDirection(opcode, direction);
  return direction;
}

// Sizes follow the opcode group: below 20h six bytes, 20h–5Fh ten, A0h–BFh twelve; 0 marks any
// other group, which Execute answers with invalid opcode (20h). A READ(10) CDB must therefore be
// at least 10 bytes.
uint8_t CdbLengthOf(uint8_t opcode) {
  if (opcode < 0x20) return 6;
  if (opcode < 0x60) return 10;
  if (opcode >= 0xA0 && opcode < 0xC0) return 12;
  return 0;
}

// Loops until every byte is written, retrying EINTR; a pwrite returning 0 counts as failure so the
// loop cannot spin. On a failure errno holds the cause only when pwrite returned -1.
bool WriteAll(int fd, const uint8_t* data, std::size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, data, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    bytes -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Reads bytes at offset; what lies beyond the end of the file reads as zeros.
bool ReadPadded(int fd, uint8_t* data, std::size_t bytes, off_t offset) {
  // Zeroing first means a short read, or a read wholly past the end of the file, leaves the
  // missing bytes as zeros.
  std::memset(data, 0, bytes);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, data, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file: the rest of the buffer keeps the zeros written above and the read still
    // succeeds.
    if (n == 0) return true;
    data += n;
    bytes -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Working files: hidden, in the output folder, named a prefix and six random characters.
constexpr std::string_view kWorkingDiscPrefix = ".kelvane-disc-";
constexpr std::string_view kWorkingCuePrefix = ".kelvane-cue-";
// Must match the six trailing X characters that mkostemp replaces, or IsWorkingFileName would not
// recognise the files it creates.
constexpr std::size_t kWorkingSuffixBytes = 6;

// Returns 0 once the lock is taken, or -1 with errno set for any error other than an interrupted
// call, which is retried.
int FlockRetry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// An exclusive lock on a folder, held for the life of the object. Recorders sharing an output
// folder, in this process or in others, take turns under it to create and sweep working files
// and to give saved discs their names. Where the file system offers no locks the folder is
// used unlocked: the renames still never replace a file.
class LFolderLock {
 public:
  // The folder itself is opened as the lock object. If open fails, fd_ stays negative and Held
  // reports false; a failing flock is ignored, so Held reflects only the open.
  explicit LFolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) FlockRetry(fd_, LOCK_EX);
  }
  // Closing the descriptor drops the flock, so the lock lasts exactly as long as the object.
  ~LFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LFolderLock(const LFolderLock&) = delete;
  LFolderLock& operator=(const LFolderLock&) = delete;
  // False when the folder cannot be opened (errno set).
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Creates a working file in folder (the caller holds the folder lock) and locks it for as long
// as it stays open, so the sweep of another recorder leaves it alone (a file that cannot be
// locked is never swept). -1 with errno set.
int CreateWorkingFile(const std::string& folder, std::string_view prefix, std::string& path) {
  // mkostemp replaces the X characters in place, so path ends up holding the real name of the
  // created file.
  path = folder + "/" + std::string(prefix) + std::string(kWorkingSuffixBytes, 'X');
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  // The lock is taken right after creation while the caller holds the folder lock, so a sweep,
  // which also needs the folder lock, never finds the new file unlocked.
  if (fd >= 0) FlockRetry(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// A name matches only when it has exactly one of the prefixes followed by six characters:
// ".kelvane-disc-" plus six gives 20 characters, and saved discs never match.
bool IsWorkingFileName(std::string_view name) {
  for (const std::string_view prefix : {kWorkingDiscPrefix, kWorkingCuePrefix}) {
    if (name.size() == prefix.size() + kWorkingSuffixBytes &&
        name.substr(0, prefix.size()) == prefix) {
      return true;
    }
  }
  return false;
}

// Removes the working files in folder that no recorder holds open: those a killed run left.
// Saved discs and every other file are left alone.
void SweepWorkingFiles(const std::string& folder) {
  // Holding the folder lock keeps other recorders from creating a working file during the sweep,
  // before that file has its own lock.
  LFolderLock lock(folder);
  if (!lock.Held()) return;
  std::error_code ec;
  // Uses the error_code overloads, so iteration stops quietly at the first error instead of
  // throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only regular files with a working-file name are considered; symlinks are skipped, and
    // O_NOFOLLOW below refuses one that appears after this check.
    if (!IsWorkingFileName(name) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string path = it->path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A non-blocking lock succeeds only when no open descriptor still holds one, meaning no
    // running recorder owns the file, so it is a leftover and is removed.
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
}

// Unlinks a working file when it goes out of scope unless released.
class LWorkingFile {
 public:
  // Owns a working file's descriptor and path. Clearing path before destruction keeps the file on
  // disk, and the descriptor is still closed.
  LWorkingFile() = default;
  ~LWorkingFile() { Discard(); }
  LWorkingFile(const LWorkingFile&) = delete;
  LWorkingFile& operator=(const LWorkingFile&) = delete;
  int fd = -1;
  std::string path;
  // Unlinks before closing, so no other process can lock and adopt the file in between; both
  // members are reset so a second call does nothing.
  void Discard() {
    if (!path.empty()) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
    fd = -1;
    path.clear();
  }
};

}  // namespace

// Default write parameters are track at once, data track, Mode 1, with the pregap length at bytes
// 14–15, where NextWritableAddress reads it.
LVirtualRecorder::LVirtualRecorder(LVirtualDriveConfig config) : config_(std::move(config)) {
  write_page_[0] = kModePageWriteParameters;
  write_page_[1] = 0x32;
  write_page_[2] = 0x01;  // track at once
  write_page_[3] = 0x04;  // data track
  write_page_[4] = 0x08;  // Mode 1, 2048 bytes
  PutBe16(write_page_ + 14, kCDPregapBlocks);
  write_speed_kBps_ = config_.max_write_speed_kBps;
  read_speed_kBps_ = kMaxReadSpeedKBps;
  // The fault counters are copied from the config, so each recorder counts its own busy and hang
  // answers down from the configured numbers.
  busy_left_ = config_.faults.busy_count;
  hang_left_ = config_.faults.hang_count;
  // "a" appends to an existing trace; "e" is the glibc flag that opens the file close-on-exec.
  if (!config_.trace_path.empty()) trace_ = std::fopen(config_.trace_path.c_str(), "ae");
  // Leftover working files are removed before the first disc can create a new one.
  if (!config_.output_folder.empty()) SweepWorkingFiles(config_.output_folder);
  InsertDisc(config_.disc);
}

// RemoveDisc saves a disc that holds unsaved written tracks before the recorder goes away.
LVirtualRecorder::~LVirtualRecorder() {
  RemoveDisc();
  if (trace_) std::fclose(trace_);
}

// Resets disc_ completely; media_rewritable_ is set even for kNone and is what StartStopUnit later
// reloads a blank of.
void LVirtualRecorder::InsertDisc(LVirtualDiscState state) {
  disc_ = Disc{};
  media_rewritable_ =
      state == LVirtualDiscState::kBlankCDRW || state == LVirtualDiscState::kWrittenCDRW;
  if (state == LVirtualDiscState::kNone) return;
  disc_.present = true;
  disc_.erasable = media_rewritable_;
  disc_.capacity = config_.capacity_sectors;
  // The image is used only for the first disc: once a disc has been taken out, a reload gives the
  // configured kind of blank instead.
  if (!config_.image_path.empty() && !disc_taken_out_) {
    // A disc read from an ISO image: one closed data track.
    disc_.fd = ::open(config_.image_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (disc_.fd < 0 || ::fstat(disc_.fd, &st) != 0) {
      last_error_ = "cannot open the image " + config_.image_path + ": " + std::strerror(errno);
      if (disc_.fd >= 0) ::close(disc_.fd);
      // On failure the drive is left empty, with the reason in last_error_.
      disc_ = Disc{};
      return;
    }
    disc_.from_image = true;
    disc_.erasable = false;
    // Rounds up to whole blocks: a 5000-byte image gives (5000 + 2047) / 2048 = 3 blocks.
    const int64_t blocks = (st.st_size + kCDDataBlockBytes - 1) / kCDDataBlockBytes;
    // Fields in order: track number, session, start, data start and end block, audio flag.
    disc_.tracks.push_back(LVirtualTrack{1, 1, 0, 0, blocks, false});
    disc_.closed_sessions = 1;
    disc_.complete = true;
    // Capacity grows to at least the image's size, so the track never lies beyond the lead-out.
    disc_.capacity = static_cast<uint32_t>(std::max<int64_t>(blocks, disc_.capacity));
    return;
  }
  switch (state) {
    case LVirtualDiscState::kAppendableCDR:
      // Pre-written tracks have no working file behind them, so Read10 returns zeros for their
      // blocks.
      disc_.tracks.push_back(LVirtualTrack{1, 1, 0, 0, kPrewrittenTrackBlocks, false});
      disc_.closed_sessions = 1;
      break;
    case LVirtualDiscState::kCompleteCDR:
    case LVirtualDiscState::kWrittenCDRW:
      disc_.tracks.push_back(LVirtualTrack{1, 1, 0, 0, kPrewrittenTrackBlocks, false});
      disc_.closed_sessions = 1;
      disc_.complete = true;
      break;
    default:
      break;
  }
}

// Written tracks that no CLOSE SESSION has saved are kept: the open track is closed and the disc
// saved, and a failure is reported only through last_error_.
void LVirtualRecorder::RemoveDisc() {
  if (disc_.unsaved) {
    // Taken out before its session was closed: keep what was written.
    CloseOpenTrack();
    std::string error;
    if (!SaveDisc(error)) last_error_ = error;
  }
  if (disc_.fd >= 0) ::close(disc_.fd);
  // A successful save clears work_path, so this removes only a working file that is still unsaved.
  if (!disc_.work_path.empty()) ::unlink(disc_.work_path.c_str());
  disc_ = Disc{};
}

// An open tray hides the disc entirely; erasable discs are reported as CD-RW states whatever their
// session state.
LVirtualDiscState LVirtualRecorder::StateOf(const Disc& disc) const {
  if (!disc.present || tray_open_) return LVirtualDiscState::kNone;
  const bool blank = disc.tracks.empty() && !disc.open_track;
  if (disc.erasable) return blank ? LVirtualDiscState::kBlankCDRW : LVirtualDiscState::kWrittenCDRW;
  if (blank) return LVirtualDiscState::kBlankCDR;
  return disc.complete ? LVirtualDiscState::kCompleteCDR : LVirtualDiscState::kAppendableCDR;
}

LVirtualDiscState LVirtualRecorder::DiscState() const {
  std::lock_guard lock(mutex_);
  return StateOf(disc_);
}

bool LVirtualRecorder::TrayOpen() const {
  std::lock_guard lock(mutex_);
  return tray_open_;
}

std::vector<std::string> LVirtualRecorder::SavedFiles() const {
  std::lock_guard lock(mutex_);
  return saved_files_;
}

std::string LVirtualRecorder::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

// A track whose session number is above the count of closed sessions belongs to the session still
// open.
bool LVirtualRecorder::OpenSessionHasTracks() const {
  if (disc_.open_track) return true;
  for (const LVirtualTrack& t : disc_.tracks) {
    if (t.session > disc_.closed_sessions) return true;
  }
  return false;
}

// The open session continues right after the last track, and a new session starts past the gap: an
// appendable disc whose only track ends at 1000 gives 1000 + 11250 = 12250.
int64_t LVirtualRecorder::InvisibleTrackStart() const {
  if (disc_.open_track) return disc_.current.start;
  if (disc_.tracks.empty()) return 0;
  const int64_t end = disc_.tracks.back().end;
  return OpenSessionHasTracks() ? end : end + kSessionGapBlocks;
}

// While a track is open, writing continues at its end block.
int64_t LVirtualRecorder::NextWritableAddress() const {
  if (disc_.open_track) return disc_.current.end;
  const int64_t start = InvisibleTrackStart();
  // Every track but the disc's first gets its pregap (the audio pause length) first.
  return start == 0 ? 0 : start + GetBe16(write_page_ + 14);
}

// A data block type of 0 means raw audio blocks; ModeSelect admits only 0 and 8, so any other
// value here is Mode 1.
uint32_t LVirtualRecorder::BlockBytes() const {
  return (write_page_[4] & 0x0F) == 0 ? kCDAudioBlockBytes : kCDDataBlockBytes;
}

// Bit 2 of the track mode byte set means a data track; clear means audio.
bool LVirtualRecorder::AudioMode() const {
  return (write_page_[3] & 0x04) == 0;
}

// The checks run in this order: tray open (3A/02), no disc (3A/01), then becoming ready (04/07).
bool LVirtualRecorder::Ready(Answer& answer) {
  if (tray_open_) {
    answer.Check(kNotReady, 0x3A, 0x02);
    return false;
  }
  if (!disc_.present) {
    answer.Check(kNotReady, 0x3A, 0x01);
    return false;
  }
  // Instant mode counts down polls and timed mode waits for a deadline. Each refused call here
  // uses up one poll, and that includes the readiness check made by REQUEST SENSE.
  if (not_ready_polls_left_ > 0 || std::chrono::steady_clock::now() < not_ready_until_) {
    if (not_ready_polls_left_ > 0) --not_ready_polls_left_;
    answer.Check(kNotReady, 0x04, 0x07);
    return false;
  }
  return true;
}

// Called after an immediate BLANK or CLOSE SESSION: the drive stays not ready either for the
// configured number of polls or for the real drive's duration.
void LVirtualRecorder::StartBecomingReady(std::chrono::milliseconds timed_duration) {
  if (config_.timed) {
    not_ready_until_ = std::chrono::steady_clock::now() + timed_duration;
  } else {
    not_ready_polls_left_ = config_.not_ready_polls;
  }
}

// wait_for releases the mutex while waiting, so other calls can take it. The predicate checks only
// aborted, so a wake without an abort goes back to waiting until the duration has passed.
void LVirtualRecorder::SleepTimed(std::unique_lock<std::mutex>& lock,
                                  std::chrono::milliseconds duration,
                                  const std::atomic<bool>& aborted) {
  if (!config_.timed || duration.count() <= 0) return;
  wake_.wait_for(lock, duration, [&] { return aborted.load(); });
}

// Moves the open track into the list of closed tracks; calling it with no open track does nothing.
void LVirtualRecorder::CloseOpenTrack() {
  if (!disc_.open_track) return;
  disc_.tracks.push_back(disc_.current);
  disc_.open_track = false;
}

// An existing working file is reused. An image-backed disc's descriptor is the read-only image, so
// it never counts as a working file.
bool LVirtualRecorder::EnsureWorkingFile(bool audio, std::string& error) {
  if (disc_.fd >= 0 && !disc_.from_image) return true;
  std::error_code ec;
  // An error creating the folder is ignored here; it shows up as a failure to open the lock or
  // create the file, with errno from that call.
  std::filesystem::create_directories(config_.output_folder, ec);
  std::string path;
  int fd = -1;
  {
    LFolderLock lock(config_.output_folder);
    if (lock.Held()) fd = CreateWorkingFile(config_.output_folder, kWorkingDiscPrefix, path);
  }
  if (fd < 0) {
    error =
        "cannot create a working file in " + config_.output_folder + ": " + std::strerror(errno);
    return false;
  }
  disc_.fd = fd;
  disc_.work_path = path;
  disc_.audio_layout = audio;
  return true;
}

// Reports ENOSPC through errno, so the injected failure produces the same message as a full disk.
bool LVirtualRecorder::SaveStepFails(int step) const {
  if (config_.faults.fail_save_step != step) return false;
  errno = ENOSPC;
  return true;
}

// With nothing written there is nothing to save: the disc is marked saved and the call succeeds.
bool LVirtualRecorder::SaveDisc(std::string& error) {
  if (disc_.fd < 0 || disc_.work_path.empty() || disc_.tracks.empty()) {
    disc_.unsaved = false;
    return true;
  }
  const std::string& folder = config_.output_folder;
  const bool audio = disc_.audio_layout;
  const int64_t end = disc_.tracks.back().end;
  // Audio images keep the pregap ahead of LBA 0, matching the offsets used by Write10; a data disc
  // ending at block 1000 gives 1000 × 2048 = 2048000 bytes.
  const off_t image_bytes =
      audio ? (end + kCDPregapBlocks) * kCDAudioBlockBytes : end * kCDDataBlockBytes;
  if (SaveStepFails(kSaveStepSize) || ::ftruncate(disc_.fd, image_bytes) != 0) {
    error = "cannot size the image in " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Recorders saving into the same folder take turns; the renames never replace a file, so a
  // name someone else took meanwhile is passed over. On any failure the image stays in its
  // working file and no NAME.* file is left.
  LFolderLock lock(folder);
  if (!lock.Held()) {
    error = "cannot lock " + folder + ": " + std::strerror(errno);
    return false;
  }
  LWorkingFile cue;
  const std::string stem = ImageNameStem(config_.disc_name);
  // Tries candidate names in turn; a name already taken, or one that another process takes just
  // before the rename (EEXIST), moves the loop on to the next candidate.
  for (int n = 1; n <= kMaxImageNames; ++n) {
    const std::string name = ImageNameCandidate(stem, n);
    if (ImageNameTaken(folder, name)) continue;
    const std::string base = folder + "/" + name;
    const std::string image = base + (audio ? ".bin" : ".iso");
    if (audio) {
      // The cue sheet names its bin, so it is written for each name tried.
      const std::string text = BuildCueSheet(name + ".bin", disc_.tracks);
      // The cue working file is created once and then truncated and rewritten for each name tried;
      // it is fsynced before it can be renamed.
      if (cue.fd < 0) cue.fd = CreateWorkingFile(folder, kWorkingCuePrefix, cue.path);
      const bool written =
          cue.fd >= 0 && !SaveStepFails(kSaveStepWriteCue) && ::ftruncate(cue.fd, 0) == 0 &&
          WriteAll(cue.fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0) &&
          ::fsync(cue.fd) == 0;
      if (!written) {
        error = "cannot write " + base + ".cue: " + std::strerror(errno);
        return false;
      }
    }
    // RENAME_NOREPLACE refuses to overwrite an existing image, so a race on the same name ends in
    // EEXIST instead of lost data.
    if (SaveStepFails(kSaveStepRenameImage) ||
        ::renameat2(AT_FDCWD, disc_.work_path.c_str(), AT_FDCWD, image.c_str(), RENAME_NOREPLACE) !=
            0) {
      if (errno == EEXIST) continue;
      error = "cannot save " + image + ": " + std::strerror(errno);
      return false;
    }
    if (audio && (SaveStepFails(kSaveStepRenameCue) ||
                  ::renameat2(AT_FDCWD, cue.path.c_str(), AT_FDCWD, (base + ".cue").c_str(),
                              RENAME_NOREPLACE) != 0)) {
      // errno is saved because the rename back below may overwrite it.
      const int cause = errno;
      // Give the name back: the bin returns to its working file.
      if (::renameat2(AT_FDCWD, image.c_str(), AT_FDCWD, disc_.work_path.c_str(),
                      RENAME_NOREPLACE) != 0) {
        error = "cannot save " + base + ".cue, and " + image +
                " stays without it: " + std::strerror(errno);
        // The bin could not go back, so work_path now names the saved image.
        disc_.work_path = image;
        return false;
      }
      if (cause == EEXIST) continue;
      error = "cannot save " + base + ".cue: " + std::strerror(cause);
      return false;
    }
    // Clearing the path keeps LWorkingFile from unlinking the renamed cue sheet; its descriptor is
    // still closed on return.
    if (audio) cue.path.clear();  // renamed: the cue sheet is saved
    ::fchmod(disc_.fd, 0644);
    if (cue.fd >= 0) ::fchmod(cue.fd, 0644);
    // The image is complete in the page cache; flushing a whole disc to storage takes
    // seconds, longer than a drive may take to answer CLOSE SESSION, so it happens behind
    // the answer.
    if (const int flush_fd = ::dup(disc_.fd); flush_fd >= 0) {
      std::thread([flush_fd] {
        ::fsync(flush_fd);
        ::close(flush_fd);
      }).detach();
    }
    // disc_.fd stays open on the renamed image, so the saved tracks can still be read back through
    // Read10.
    disc_.work_path.clear();
    disc_.unsaved = false;
    saved_files_.push_back(image);
    if (audio) saved_files_.push_back(base + ".cue");
    return true;
  }
  // Every candidate up to kMaxImageNames was taken; the working file and its data stay in place.
  error = "no free image name in " + folder;
  return false;
}

// Each line is flushed at once, so it reaches the file before a hanging command starts its wait.
void LVirtualRecorder::Trace(const std::string& line) {
  if (!trace_) return;
  std::fputs(line.c_str(), trace_);
  std::fputc('\n', trace_);
  std::fflush(trace_);
}

// Notifying under the mutex means a waiter that has just checked aborted cannot miss the wake. The
// caller must set aborted first, since the waits test only that flag.
void LVirtualRecorder::Wake() {
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

// Fault checks run in a fixed order: hang, busy, data direction, CDB length, then the failing
// opcode; only a command that passes all of them reaches Dispatch.
void LVirtualRecorder::Execute(const LSCSICommand& command, LSCSIResult& result,
                               const std::atomic<bool>& aborted) {
  std::unique_lock lock(mutex_);
  result = LSCSIResult{};
  const uint8_t opcode = command.Opcode();
  std::string line =
      CdbToHex(command) + " | " + DirectionName(command.direction) + " " +
      std::to_string(command.direction == LDataDirection::kNone ? 0u : command.data_bytes) + " | ";
  const LVirtualDriveFaults& faults = config_.faults;
  // A hang_left_ of -1 is never decremented, so every matching command hangs; a count of 0 turns
  // hanging off.
  if (faults.hang_opcode == opcode && hang_left_ != 0) {
    if (hang_left_ > 0) --hang_left_;
    Trace(line + "HANG");
    // Waits for the command's timeout plus two seconds with the mutex released, then reports a
    // transport error; nothing counts as delivered.
    wake_.wait_for(lock, std::chrono::milliseconds(command.timeout_ms) + std::chrono::seconds(2),
                   [&] { return aborted.load(); });
    result.transport_error = "command timed out (the drive did not answer)";
    return;
  }
  // BUSY is delivered without sense data and takes precedence over every later check.
  if (busy_left_ > 0 && (faults.busy_opcode < 0 || faults.busy_opcode == opcode)) {
    --busy_left_;
    result.delivered = true;
    result.status = kScsiStatusBusy;
    Trace(line + "BUSY");
    return;
  }
  const LDataDirection expected = ExpectedDirection(opcode, command.direction);
  // A command sent with no data buffer always passes, whatever direction its opcode expects.
  if (command.direction != LDataDirection::kNone && command.direction != expected) {
    result.transport_error = "data direction does not match the command";
    Trace(line + "BAD DIRECTION");
    return;
  }
  Answer answer;
  answer.command = &command;
  const uint8_t cdb_bytes = CdbLengthOf(opcode);
  // An unknown opcode group gives invalid opcode (20h), and a CDB shorter than its group needs
  // gives invalid field (24h).
  if (cdb_bytes == 0 || command.cdb_bytes < cdb_bytes) {
    answer.Check(kIllegalRequest, cdb_bytes == 0 ? 0x20 : 0x24, 0x00);
  } else if (faults.fail_opcode == opcode) {
    // An erase that fails reports ERASE FAILURE; any other command a hardware fault.
    if (opcode == kOpBlank) {
      answer.Check(kMediumError, 0x51, 0x00);
    } else {
      // Sense key 4 is hardware error.
      answer.Check(0x04, 0x44, 0x00);
    }
  } else {
    Dispatch(command, answer, lock, aborted);
  }
  result.delivered = true;
  result.status = answer.status;
  // Residual is the part of the data-in buffer the answer did not fill, and it is reported only
  // for data-in commands.
  if (command.direction == LDataDirection::kIn) {
    result.residual_bytes = command.data_bytes - answer.transferred;
  }
  char outcome[32];
  if (answer.status == kScsiStatusCheckCondition) {
    uint8_t* s = result.sense.data();
    // Fixed-format sense: 70h marks a current error and an additional length of 10 gives 18 bytes
    // in all.
    s[0] = 0x70;
    s[2] = answer.key;
    s[7] = 10;
    s[12] = answer.asc;
    s[13] = answer.ascq;
    result.sense_bytes = 18;
    std::snprintf(outcome, sizeof(outcome), "CHECK %02X/%02X/%02X", answer.key, answer.asc,
                  answer.ascq);
  } else {
    std::snprintf(outcome, sizeof(outcome), "GOOD");
  }
  Trace(line + outcome);
}

// Unlike ExpectedDirection, an unknown opcode defaults to data-in here.
LDataDirection LVirtualRecorder::DataDirectionOf(const uint8_t* cdb) {
  LDataDirection direction = LDataDirection::kIn;
  KnownDirection(cdb[0], direction);
  return direction;
}

void LVirtualRecorder::Dispatch(const LSCSICommand& command, Answer& answer,
                                std::unique_lock<std::mutex>& lock,
                                const std::atomic<bool>& aborted) {
  switch (command.Opcode()) {
    case kOpTestUnitReady:
      Ready(answer);
      break;
    case kOpRequestSense:
      RequestSense(command, answer);
      break;
    case kOpInquiry:
      Inquiry(command, answer);
      break;
    case kOpStartStopUnit:
      StartStopUnit(command, answer);
      break;
    case kOpPreventAllowRemoval:
      // Bit 0 of byte 4 prevents removal; StartStopUnit refuses an eject while it is set.
      removal_prevented_ = (command.cdb[4] & 0x01) != 0;
      break;
    case kOpReadCapacity:
      ReadCapacity(command, answer);
      break;
    case kOpRead10:
      Read10(command, answer);
      break;
    case kOpWrite10:
      Write10(command, answer, lock, aborted);
      break;
    case kOpSynchronizeCache:
      SynchronizeCache(command, answer);
      break;
    case kOpReadDiscInformation:
      ReadDiscInformation(command, answer);
      break;
    case kOpReadTrackInformation:
      ReadTrackInformation(command, answer);
      break;
    case kOpModeSelect10:
      ModeSelect(command, answer);
      break;
    case kOpModeSense10:
      ModeSense(command, answer);
      break;
    case kOpCloseTrackSession:
      CloseTrackSession(command, answer, lock, aborted);
      break;
    case kOpBlank:
      Blank(command, answer, lock, aborted);
      break;
    case kOpSetCDSpeed:
      SetCdSpeed(command, answer);
      break;
    case kOpGetConfiguration:
      GetConfiguration(command, answer);
      break;
    case kOpGetEventStatusNotification:
      GetEventStatusNotification(command, answer);
      break;
    case kOpReadTocPmaAtip:
      ReadTocPmaAtip(command, answer);
      break;
    case kOpReadBufferCapacity:
      ReadBufferCapacity(command, answer);
      break;
    case kOpSendOpcInformation:
      SendOpcInformation(command, answer);
      break;
    // Reached by opcodes that have a valid CDB length but no handler.
    default:
      answer.Check(kIllegalRequest, 0x20, 0x00);
      break;
  }
}

void LVirtualRecorder::Inquiry(const LSCSICommand& command, Answer& answer) {
  // The EVPD bit asks for a vital product data page, which is refused with invalid field.
  if (command.cdb[1] & 0x01) {  // vital product data pages are not offered
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  uint8_t reply[36] = {};
  reply[0] = 0x05;  // CD/DVD device
  reply[1] = 0x80;  // removable medium
  reply[2] = 0x00;
  reply[3] = 0x02;  // response data format
  // The additional length counts the bytes after byte 4: 36 − 5 = 31.
  reply[4] = sizeof(reply) - 5;
  PadCopy(reply + 8, 8, config_.vendor);
  PadCopy(reply + 16, 16, config_.model);
  PadCopy(reply + 32, 4, config_.revision);
  answer.Reply(reply, sizeof(reply), GetBe16(&command.cdb[3]));
}

// Reports the current readiness, not the sense of the previous command, and its readiness check
// uses up a not-ready poll just as TEST UNIT READY does.
void LVirtualRecorder::RequestSense(const LSCSICommand& command, Answer& answer) {
  Answer state;
  Ready(state);
  uint8_t reply[18] = {};
  reply[0] = 0x70;
  reply[2] = state.key;
  reply[7] = 10;
  reply[12] = state.asc;
  reply[13] = state.ascq;
  answer.Reply(reply, sizeof(reply), command.cdb[4]);
}

void LVirtualRecorder::ModeSense(const LSCSICommand& command, Answer& answer) {
  const uint8_t page = command.cdb[2] & 0x3F;
  const uint8_t control = command.cdb[2] >> 6;
  // Page control 3 (saved values) gives saving parameters not supported (39h).
  if (control == 3) {
    answer.Check(kIllegalRequest, 0x39, 0x00);
    return;
  }
  // Refusing the capabilities page still lets a request for all pages through; the capabilities
  // page is then left out below.
  if (page == config_.faults.refuse_page ||
      (page != kModePageCapabilities && page != kModePageWriteParameters && page != kModePageAll)) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  // The 8-byte mode parameter header; its length bytes are filled in at the end.
  std::vector<uint8_t> reply(8, 0);
  if (config_.block_descriptor && (command.cdb[1] & 0x08) == 0) {
    // One descriptor: density code 0, number of blocks 0 (all), block length 2048.
    const uint8_t descriptor[8] = {0, 0, 0, 0, 0, 0, 0x08, 0x00};
    reply.insert(reply.end(), descriptor, descriptor + sizeof(descriptor));
    // Bytes 6–7 of the header give the block descriptor length; bit 3 of CDB byte 1 (DBD)
    // suppresses the descriptor.
    PutBe16(&reply[6], sizeof(descriptor));
  }
  const bool changeable = control == 1;
  if (page == kModePageWriteParameters || page == kModePageAll) {
    const std::size_t at = reply.size();
    reply.insert(reply.end(), write_page_, write_page_ + sizeof(write_page_));
    if (changeable) {
      // Changeable values: everything after the page header is cleared, then the fields ModeSelect
      // accepts are set as masks.
      std::fill(reply.begin() + static_cast<long>(at) + 2, reply.end(), 0);
      reply[at + 2] = 0x0F;  // write type
      reply[at + 3] = 0xCF;  // multi-session, track mode
      reply[at + 4] = 0x0F;  // data block type
      reply[at + 14] = reply[at + 15] = 0xFF;
    }
  }
  if ((page == kModePageCapabilities || page == kModePageAll) &&
      config_.faults.refuse_page != kModePageCapabilities) {
    // With the default length 1Ch the page is 30 bytes, so the fields at 28 and later are left
    // out; 32 bytes add the current write speed at 28 and 36 bytes add one speed descriptor at 34.
    std::vector<uint8_t> p(config_.caps_page_length + 2u, 0);
    p[0] = kModePageCapabilities;
    p[1] = config_.caps_page_length;
    if (!changeable) {
      p[2] = 0x03;  // reads CD-R and CD-RW
      p[3] = (config_.writes_cdr ? 0x01 : 0) | (config_.writes_cdrw ? 0x02 : 0);
      p[4] = 0x41;  // audio play, multi-session
      p[5] = 0x03;  // CD-DA commands, accurate stream
      p[6] = 0x29;  // tray loading mechanism, eject, lock
      PutBe16(&p[8], kMaxReadSpeedKBps);
      PutBe16(&p[10], 256);
      PutBe16(&p[12], 2048);
      PutBe16(&p[14], read_speed_kBps_);
      PutBe16(&p[18], config_.max_write_speed_kBps);
      PutBe16(&p[20], write_speed_kBps_);
      if (p.size() >= 32) {
        PutBe16(&p[28], write_speed_kBps_);
        PutBe16(&p[30], p.size() >= 36 ? 1 : 0);
      }
      if (p.size() >= 36) PutBe16(&p[34], config_.max_write_speed_kBps);
    }
    reply.insert(reply.end(), p.begin(), p.end());
  }
  // The mode data length excludes its own two bytes.
  PutBe16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
  answer.Reply(reply.data(), reply.size(), GetBe16(&command.cdb[7]));
}

void LVirtualRecorder::ModeSelect(const LSCSICommand& command, Answer& answer) {
  // The PF bit must be set and the SP bit clear.
  if ((command.cdb[1] & 0x10) == 0 || (command.cdb[1] & 0x01) != 0) {
    answer.Check(kIllegalRequest, 0x24, 0x00);  // page format required; no saving
    return;
  }
  // The list is limited to both the CDB's parameter list length and the buffer actually supplied.
  const std::size_t length = std::min<std::size_t>(GetBe16(&command.cdb[7]), command.data_bytes);
  const uint8_t* list = command.data;
  if (length < 8 || list == nullptr) {
    answer.Check(kIllegalRequest, 0x1A, 0x00);
    return;
  }
  // The page starts after the 8-byte header and the block descriptors, whose length is given in
  // bytes 6–7.
  const std::size_t at = 8u + GetBe16(list + 6);
  if (at > length) {
    answer.Check(kIllegalRequest, 0x1A, 0x00);
    return;
  }
  // Block descriptors (8 bytes each) may only set the one block length the drive has.
  for (std::size_t d = 8; d + 8 <= at; d += 8) {
    // Bytes 5–7 of each descriptor give its block length, which must be 2048.
    if (GetBe24(list + d + 5) != kCDDataBlockBytes) {
      answer.Check(kIllegalRequest, 0x26, 0x00);
      return;
    }
  }
  if (at == length) return;  // no page: only the block length was set
  // The page header, and the whole page as its length byte gives it, must fit within the list.
  if (at + 2 > length || at + 2u + list[at + 1] > length) {
    answer.Check(kIllegalRequest, 0x1A, 0x00);
    return;
  }
  const uint8_t* page = list + at;
  const uint8_t code = page[0] & 0x3F;
  const std::size_t page_bytes = page[1] + 2u;
  // Only the write parameters page is accepted, and it must be at least 16 bytes so that it covers
  // the pregap field at bytes 14–15.
  if (code != kModePageWriteParameters || code == config_.faults.refuse_page || page_bytes < 16) {
    answer.Check(kIllegalRequest, 0x26, 0x00);
    return;
  }
  const uint8_t write_type = page[2] & 0x0F;
  const bool test_write = (page[2] & 0x10) != 0;
  const uint8_t block_type = page[4] & 0x0F;
  const bool audio = (page[3] & 0x04) == 0;
  // Track at once only; no test writes (not offered in the capabilities); raw audio blocks
  // go with an audio track mode and Mode 1 blocks with a data track mode.
  if (write_type != 1 || test_write || (block_type != 0 && block_type != 8) ||
      audio != (block_type == 0)) {
    answer.Check(kIllegalRequest, 0x26, 0x00);
    return;
  }
  // Clearing first means a shorter page leaves the rest zeroed; the code and length are restored
  // so that MODE SENSE returns the full page with the PS bit clear. Bits 6–7 of byte 3 are kept
  // here for CloseTrackSession.
  std::memset(write_page_, 0, sizeof(write_page_));
  std::memcpy(write_page_, page, std::min(page_bytes, sizeof(write_page_)));
  write_page_[0] = kModePageWriteParameters;
  write_page_[1] = 0x32;
}

void LVirtualRecorder::SetCdSpeed(const LSCSICommand& command, Answer& answer) {
  const uint16_t read = GetBe16(&command.cdb[2]);
  const uint16_t write = GetBe16(&command.cdb[4]);
  // A read speed of 0 (or FFFFh, which is above the maximum) selects the maximum.
  read_speed_kBps_ = read == 0 || read > kMaxReadSpeedKBps ? kMaxReadSpeedKBps : read;
  const uint16_t max = config_.max_write_speed_kBps;
  // With a maximum of 8467, a request of 20000 gives 8467, while a request below single speed is
  // raised to kCDSingleSpeedKBps.
  write_speed_kBps_ = write == 0 || write > max ? max : std::max(write, kCDSingleSpeedKBps);
  // Keeps the speed within the maximum when single speed itself is above it.
  if (write_speed_kBps_ > max) write_speed_kBps_ = max;
}

void LVirtualRecorder::ReadDiscInformation(const LSCSICommand& command, Answer& answer) {
  // Only the standard disc information block (data type 0) is offered.
  if ((command.cdb[1] & 0x07) != 0) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  if (!Ready(answer)) return;
  uint8_t reply[34] = {};
  // A configured length shorter than the block truncates it, and the length field still matches
  // what is sent.
  const std::size_t reply_bytes = std::min<std::size_t>(config_.disc_info_bytes, sizeof(reply));
  PutBe16(reply, static_cast<uint32_t>(reply_bytes - 2));
  const bool blank = disc_.tracks.empty() && !disc_.open_track;
  // Disc status 0 blank, 1 appendable, 2 complete; session state 0 empty, 1 incomplete, 3
  // complete.
  const uint8_t status = disc_.complete ? 2 : blank ? 0 : 1;
  const uint8_t session_state = disc_.complete ? 3 : OpenSessionHasTracks() ? 1 : 0;
  reply[2] = static_cast<uint8_t>((disc_.erasable ? 0x10 : 0) | session_state << 2 | status);
  reply[3] = 1;
  // A disc that is not complete also counts its open session, even while that session is empty.
  const uint32_t sessions = disc_.complete ? disc_.closed_sessions : disc_.closed_sessions + 1;
  const uint32_t next_track = static_cast<uint32_t>(disc_.tracks.size()) + 1;
  // Worked through for an appendable disc with track 1 in closed session 1: sessions = 2, last
  // session 2 holds no track, so first = last = 2. For a complete disc with that track, both are
  // 1.
  uint32_t first_in_last = next_track;
  uint32_t last_in_last = next_track;
  const uint32_t last_session = disc_.complete ? disc_.closed_sessions : sessions;
  for (const LVirtualTrack& t : disc_.tracks) {
    if (t.session == last_session) {
      first_in_last = std::min(first_in_last, t.number);
      if (disc_.complete) last_in_last = t.number;
    }
  }
  reply[4] = static_cast<uint8_t>(sessions);
  reply[5] = static_cast<uint8_t>(first_in_last);
  reply[6] = static_cast<uint8_t>(last_in_last);
  reply[7] = 0x20;  // unrestricted use
  reply[9] = static_cast<uint8_t>(sessions >> 8);
  reply[10] = static_cast<uint8_t>(first_in_last >> 8);
  reply[11] = static_cast<uint8_t>(last_in_last >> 8);
  if (disc_.complete) {
    // A complete disc has no next lead-in and no last possible lead-out, so both fields are all
    // ones.
    PutBe32(reply + 16, 0xFFFFFFFF);
    PutBe32(reply + 20, 0xFFFFFFFF);
  } else {
    const int64_t start = InvisibleTrackStart();
    // The next session's lead-in starts 4500 blocks before its first track.
    PutBe32(reply + 16, blank ? kBlankLeadInMsf : LbaToMsf(start - 4500));
    PutBe32(reply + 20, LbaToMsf(disc_.capacity));
  }
  answer.Reply(reply, reply_bytes, GetBe16(&command.cdb[7]));
}

void LVirtualRecorder::ReadTrackInformation(const LSCSICommand& command, Answer& answer) {
  if (!Ready(answer)) return;
  // Address type 1 is a track number, with FFh meaning the invisible track; type 0 is an LBA. Any
  // other type leaves number at 0 and is refused.
  const uint8_t type = command.cdb[1] & 0x03;
  const uint32_t value = GetBe32(&command.cdb[2]);
  const uint32_t invisible = static_cast<uint32_t>(disc_.tracks.size()) + 1;
  uint32_t number = 0;
  if (type == 1) {
    number = value == 0xFF && !disc_.complete ? invisible : value;
  } else if (type == 0) {
    for (const LVirtualTrack& t : disc_.tracks) {
      // Ranges start at the track start, so an LBA in a pregap belongs to its track.
      if (value >= t.start && value < t.end) number = t.number;
    }
    // Any LBA at or past the invisible track's start maps to it, even one beyond the capacity.
    if (number == 0 && !disc_.complete && value >= InvisibleTrackStart()) number = invisible;
  }
  const bool is_invisible = number == invisible && !disc_.complete;
  if (number == 0 || (number > disc_.tracks.size() && !is_invisible)) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  uint8_t reply[48] = {};
  const std::size_t reply_bytes = std::min<std::size_t>(config_.track_info_bytes, sizeof(reply));
  PutBe16(reply, static_cast<uint32_t>(reply_bytes - 2));
  reply[2] = static_cast<uint8_t>(number);
  if (is_invisible) {
    const int64_t start = InvisibleTrackStart();
    const int64_t nwa = NextWritableAddress();
    const int64_t capacity = disc_.capacity;
    reply[3] =
        static_cast<uint8_t>(disc_.complete ? disc_.closed_sessions : disc_.closed_sessions + 1);
    reply[5] = disc_.open_track ? (disc_.current.audio ? 0x00 : 0x04) : 0x04;
    reply[6] = disc_.open_track ? (disc_.current.audio ? 0x00 : 0x01) : 0x4F;  // blank
    // 01h marks the next writable address as valid; 03h also marks the last recorded address,
    // which is present only while a track is open.
    reply[7] = disc_.open_track ? 0x03 : 0x01;  // next writable address valid
    PutBe32(reply + 8, static_cast<uint32_t>(start));
    PutBe32(reply + 12, static_cast<uint32_t>(nwa));
    // Free blocks run from the next writable address to the lead-out, and the track size from the
    // track start; neither goes below 0.
    PutBe32(reply + 16, static_cast<uint32_t>(std::max<int64_t>(capacity - nwa, 0)));
    PutBe32(reply + 24, static_cast<uint32_t>(std::max<int64_t>(capacity - start, 0)));
    if (disc_.open_track) PutBe32(reply + 28, static_cast<uint32_t>(disc_.current.end - 1));
  } else {
    // Tracks are numbered 1, 2, … in order, so number − 1 indexes them.
    const LVirtualTrack& t = disc_.tracks[number - 1];
    reply[3] = static_cast<uint8_t>(t.session);
    reply[5] = t.audio ? 0x00 : 0x04;
    reply[6] = t.audio ? 0x00 : 0x01;
    reply[7] = 0x02;  // last recorded address valid
    PutBe32(reply + 8, static_cast<uint32_t>(t.start));
    PutBe32(reply + 24, static_cast<uint32_t>(t.end - t.start));
    PutBe32(reply + 28, static_cast<uint32_t>(t.end - 1));
  }
  answer.Reply(reply, reply_bytes, GetBe16(&command.cdb[7]));
}

void LVirtualRecorder::ReadCapacity(const LSCSICommand& command, Answer& answer) {
  if (!Ready(answer)) return;
  // The last recorded block of the disc, or 0 when nothing is written; the allocation length is
  // not consulted.
  int64_t last = 0;
  if (disc_.open_track) {
    last = disc_.current.end - 1;
  } else if (!disc_.tracks.empty()) {
    last = disc_.tracks.back().end - 1;
  }
  uint8_t reply[8] = {};
  PutBe32(reply, static_cast<uint32_t>(std::max<int64_t>(last, 0)));
  PutBe32(reply + 4, kCDDataBlockBytes);
  answer.Reply(reply, sizeof(reply), sizeof(reply));
}

void LVirtualRecorder::Read10(const LSCSICommand& command, Answer& answer) {
  if (!Ready(answer)) return;
  const int64_t lba = GetBe32(&command.cdb[2]);
  const uint32_t count = GetBe16(&command.cdb[7]);
  // The buffer must hold every requested block in full before any block is read.
  if (command.data_bytes < static_cast<uint64_t>(count) * kCDDataBlockBytes) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t block = lba + i;
    const LVirtualTrack* track = nullptr;
    for (const LVirtualTrack& t : disc_.tracks) {
      // Only blocks from data_start on count as readable, so pregap blocks give 21h (LBA out of
      // range).
      if (block >= t.data_start && block < t.end) track = &t;
    }
    if (disc_.open_track && block >= disc_.current.data_start && block < disc_.current.end) {
      track = &disc_.current;
    }
    if (track == nullptr) {
      answer.Check(kIllegalRequest, 0x21, 0x00);
      return;
    }
    if (track->audio) {
      answer.Check(kIllegalRequest, 0x64, 0x00);
      return;
    }
    if (block == config_.faults.fail_read_lba) {
      answer.Check(kMediumError, 0x11, 0x00);
      return;
    }
    uint8_t* out = command.data + static_cast<std::size_t>(i) * kCDDataBlockBytes;
    // Only data-layout files are read; with no working file behind the disc the block reads as
    // zeros.
    if (disc_.fd >= 0 && !disc_.audio_layout) {
      if (!ReadPadded(disc_.fd, out, kCDDataBlockBytes, block * kCDDataBlockBytes)) {
        answer.Check(kMediumError, 0x11, 0x00);
        return;
      }
    } else {
      std::memset(out, 0, kCDDataBlockBytes);
    }
    // On a failure part way through, transferred counts only the blocks before it, and the
    // residual in Execute covers the rest.
    answer.transferred += kCDDataBlockBytes;
  }
}

void LVirtualRecorder::Write10(const LSCSICommand& command, Answer& answer,
                               std::unique_lock<std::mutex>& lock,
                               const std::atomic<bool>& aborted) {
  if (!Ready(answer)) return;
  const int64_t lba = GetBe32(&command.cdb[2]);
  const uint32_t count = GetBe16(&command.cdb[7]);
  // Whether the drive may write depends on the media kind and on the matching writer capability.
  const bool writable = media_rewritable_ ? config_.writes_cdrw : config_.writes_cdr;
  if (!writable) {
    answer.Check(kIllegalRequest, 0x30, 0x05);
    return;
  }
  if (disc_.complete || disc_.from_image) {
    answer.Check(kIllegalRequest, 0x21, 0x02);
    return;
  }
  // A zero-length write succeeds before the address check, so it is accepted at any LBA.
  if (count == 0) return;
  const bool audio = AudioMode();
  const uint32_t block_bytes = BlockBytes();
  // The data must be whole blocks of the current write parameters, and a track (and this
  // recorder's disc) holds one kind of block only.
  bool mixed = disc_.open_track && disc_.current.audio != audio;
  for (const LVirtualTrack& t : disc_.tracks) mixed = mixed || t.audio != audio;
  if (command.data_bytes != static_cast<uint64_t>(count) * block_bytes || mixed) {
    answer.Check(kIllegalRequest, 0x64, 0x00);
    return;
  }
  // Writes must be sequential: on a blank disc the first goes to LBA 0, and after 100 blocks the
  // next must go to 100.
  if (lba != NextWritableAddress()) {
    answer.Check(kIllegalRequest, 0x21, 0x02);
    return;
  }
  if (lba + count > disc_.capacity) {
    answer.Check(kIllegalRequest, 0x21, 0x00);
    return;
  }
  std::string error;
  if (!EnsureWorkingFile(audio, error)) {
    last_error_ = error;
    answer.Check(kMediumError, 0x0C, 0x00);
    return;
  }
  if (!disc_.open_track) {
    // The new track starts at the invisible track start, which includes the pregap, while its data
    // starts at this LBA.
    disc_.current = LVirtualTrack{static_cast<uint32_t>(disc_.tracks.size()) + 1,
                                  disc_.closed_sessions + 1,
                                  InvisibleTrackStart(),
                                  lba,
                                  lba,
                                  audio};
    disc_.open_track = true;
  }
  uint32_t good = count;
  const int64_t fail = config_.faults.fail_write_lba;
  // A fault inside the range writes only the blocks before it: LBA 100, 32 blocks, fault at 110
  // gives 10 good blocks, and the track then ends at 110.
  if (fail >= lba && fail < lba + count) good = static_cast<uint32_t>(fail - lba);
  const off_t offset =
      audio ? (lba + kCDPregapBlocks) * kCDAudioBlockBytes : lba * kCDDataBlockBytes;
  if (!WriteAll(disc_.fd, command.data, static_cast<std::size_t>(good) * block_bytes, offset)) {
    last_error_ = std::string("cannot write the working file: ") + std::strerror(errno);
    answer.Check(kMediumError, 0x0C, 0x00);
    return;
  }
  // The track end advances over the good blocks even when the answer is a medium error.
  disc_.current.end = lba + good;
  disc_.unsaved = true;
  if (good < count) {
    answer.Check(kMediumError, 0x0C, 0x00);
    return;
  }
  // Timed mode: as long as the current write speed needs (kB/s = 1000 bytes per second).
  const auto ms = std::chrono::milliseconds(static_cast<int64_t>(count) * block_bytes /
                                            std::max<uint16_t>(write_speed_kBps_, 1));
  SleepTimed(lock, ms, aborted);
}

void LVirtualRecorder::SynchronizeCache(const LSCSICommand& command, Answer& answer) {
  if (!Ready(answer)) return;
  // The open track is closed; with none open the command simply succeeds.
  CloseOpenTrack();  // track at once: the track ends here
}

void LVirtualRecorder::CloseTrackSession(const LSCSICommand& command, Answer& answer,
                                         std::unique_lock<std::mutex>& lock,
                                         const std::atomic<bool>& aborted) {
  if (!Ready(answer)) return;
  const bool immediate = (command.cdb[1] & 0x01) != 0;
  // Function 1 closes the track and function 2 the session; any other is refused.
  const uint8_t function = command.cdb[2] & 0x07;
  if (function == 1) {
    CloseOpenTrack();
    return;
  }
  if (function != 2) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  CloseOpenTrack();
  // Closing a complete disc, or a session with no tracks, is a command sequence error (2Ch).
  if (disc_.complete || !OpenSessionHasTracks()) {
    answer.Check(kIllegalRequest, 0x2C, 0x00);
    return;
  }
  std::string error;
  // The disc is saved before the session count changes, so a failed save leaves the session open
  // and writable.
  if (!SaveDisc(error)) {
    // The disc could not be kept: fail the fixation so the burn is not reported as done.
    last_error_ = error;
    answer.Check(kMediumError, 0x72, 0x00);
    return;
  }
  ++disc_.closed_sessions;
  // A multi-session field of 3 in bits 6–7 of byte 3 keeps the disc appendable; the default write
  // page leaves it 0, which completes the disc.
  disc_.complete = (write_page_[3] >> 6) != 3;
  if (immediate) {
    StartBecomingReady(kTimedClose);
  } else {
    // Waits with the mutex released.
    SleepTimed(lock, kTimedClose, aborted);
  }
}

void LVirtualRecorder::Blank(const LSCSICommand& command, Answer& answer,
                             std::unique_lock<std::mutex>& lock, const std::atomic<bool>& aborted) {
  if (!Ready(answer)) return;
  // Blanking type 0 is the full disc and 1 is minimal; both empty the disc the same way.
  const uint8_t type = command.cdb[1] & 0x07;
  const bool immediate = (command.cdb[1] & 0x10) != 0;
  if (type > 1) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  // Any disc that is not erasable is refused, and so is a drive that cannot write CD-RW, with
  // 30/05.
  if (!disc_.erasable || !config_.writes_cdrw) {
    answer.Check(kIllegalRequest, 0x30, 0x05);
    return;
  }
  // Unsaved data is dropped without saving. After a save work_path is empty, so a saved image is
  // closed here but not deleted.
  if (disc_.fd >= 0) ::close(disc_.fd);
  if (!disc_.work_path.empty()) ::unlink(disc_.work_path.c_str());
  const uint32_t capacity = disc_.capacity;
  disc_ = Disc{};
  disc_.present = true;
  disc_.erasable = true;
  disc_.capacity = capacity;
  if (immediate) {
    StartBecomingReady(kTimedBlank);
  } else {
    SleepTimed(lock, kTimedBlank, aborted);
  }
}

void LVirtualRecorder::StartStopUnit(const LSCSICommand& command, Answer& answer) {
  // Only the LoEj bit acts; START alone does nothing. Start with LoEj loads, and its absence
  // ejects.
  const bool load_eject = (command.cdb[4] & 0x02) != 0;
  const bool start = (command.cdb[4] & 0x01) != 0;
  if (!load_eject) return;
  // An eject while removal is prevented gives 53/02, and the tray stays shut.
  if (!start && removal_prevented_) {
    answer.Check(kIllegalRequest, 0x53, 0x02);
    return;
  }
  if (start) {
    // A load with the tray already closed changes nothing.
    if (tray_open_) {
      tray_open_ = false;
      // The reloaded blank matches media_rewritable_, the kind from the last InsertDisc. With
      // reload_blank off the tray closes empty.
      if (disc_taken_out_ && config_.reload_blank && config_.disc != LVirtualDiscState::kNone) {
        InsertDisc(media_rewritable_ ? LVirtualDiscState::kBlankCDRW
                                     : LVirtualDiscState::kBlankCDR);
      }
      if (disc_.present) media_event_ = kMediaEventNew;
    }
  } else if (!tray_open_) {
    // RemoveDisc saves any unsaved tracks, and disc_taken_out_ keeps the configured image from
    // coming back on the next load.
    if (disc_.present) {
      RemoveDisc();
      disc_taken_out_ = true;
      media_event_ = kMediaEventRemoved;
    }
    tray_open_ = true;
  }
}

bool LVirtualRecorder::LoadOrEject(bool load) {
  LSCSICommand command;
  // Byte 4: 03h is LoEj with Start (load), 02h is LoEj alone (eject).
  command.cdb = {kOpStartStopUnit, 0, 0, 0, static_cast<uint8_t>(load ? 0x03 : 0x02), 0};
  command.cdb_bytes = 6;
  Answer answer;
  answer.command = &command;
  // Bypasses Execute, so no injected fault applies to a tray request.
  std::lock_guard lock(mutex_);
  const bool prevented = removal_prevented_;
  removal_prevented_ = false;  // the system's tray request unlocks the door first
  StartStopUnit(command, answer);
  // The previous prevention comes back only after a load; an eject leaves the door unlocked.
  removal_prevented_ = prevented && load;
  Trace(std::string("TRAY ") + (load ? "load" : "eject") + " | " +
        (answer.Failed() ? "FAILED" : "GOOD"));
  return !answer.Failed();
}

}  // namespace kelvane
