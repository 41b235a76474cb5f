// The virtual recorder: an MMC CD writer emulated in software.
//
// It answers the commands the program sends as a real drive would, refuses what a real
// drive refuses (CHECK CONDITION with fixed-format sense data), writes track-at-once (2048-
// byte Mode 1 data blocks or 2352-byte audio blocks, a pregap before every track after the
// first), and when a session is closed saves the disc in its output folder: a data disc as
// NAME.iso, an audio disc as NAME.bin + NAME.cue. After an eject and a load a fresh blank
// disc is in the tray. Faults from its configuration make it fail on purpose, and every
// command can be appended to a trace file:
//
//   <CDB bytes in hex> | <none|in|out> <data bytes> | <GOOD|BUSY|CHECK k/aa/qq|HANG>
//   TRAY <load|eject> | GOOD
//
// One object stands for one drive for the life of the process; every drive object opened on
// it shares it, so a disc survives closing and reopening the drive. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "device/scsi_command.h"
#include "device/virtual_disc_image.h"
#include "device/virtual_drive_config.h"

namespace kelvane {

class LVirtualRecorder {
 public:
  explicit LVirtualRecorder(LVirtualDriveConfig config);
  ~LVirtualRecorder();
  LVirtualRecorder(const LVirtualRecorder&) = delete;
  LVirtualRecorder& operator=(const LVirtualRecorder&) = delete;

  const LVirtualDriveConfig& Config() const { return config_; }

  // Which way the data of the command with this CDB goes: for the commands the recorder
  // answers, as they define it (kNone for those without data); kIn for the others, which it
  // refuses without touching their data.
  static LDataDirection DataDirectionOf(const uint8_t* cdb);

  // Runs one command to its end. A command the configuration never answers blocks until
  // aborted becomes true (see Wake) or its time-out and 2 s more have passed, then fails as
  // undelivered.
  void Execute(const LSCSICommand& command, LSCSIResult& result, const std::atomic<bool>& aborted);
  // The tray request: load closes the tray (a fresh blank goes in after an eject), eject
  // opens it and takes the disc out (saving what was written and not yet saved).
  bool LoadOrEject(bool load);
  // Wakes commands blocked in Execute so they can look at their abort flag.
  void Wake();

  // The disc as the drive sees it now (kNone also while the tray is open).
  LVirtualDiscState DiscState() const;
  bool TrayOpen() const;
  // Every file saved so far (NAME.iso, or NAME.bin then NAME.cue), in order.
  std::vector<std::string> SavedFiles() const;
  // The last internal failure (a working file or image that could not be written).
  std::string LastError() const;

 private:
  struct Disc {
    bool present = false;
    bool erasable = false;
    uint32_t capacity = 0;              // lead-out start of the blank disc (LBA)
    std::vector<LVirtualTrack> tracks;  // closed tracks
    uint32_t closed_sessions = 0;
    bool complete = false;  // closed to further sessions
    bool open_track = false;
    LVirtualTrack current;  // the track being written while open_track
    int fd = -1;            // the image or the working file; -1: nothing stored
    bool from_image = false;
    bool audio_layout = false;  // the working file holds 2352-byte blocks from LBA -150
    std::string work_path;      // unsaved working file; empty once saved or when none
    bool unsaved = false;       // blocks written since the last save
  };
  struct Answer;

  void InsertDisc(LVirtualDiscState state);
  void RemoveDisc();
  LVirtualDiscState StateOf(const Disc& disc) const;
  int64_t InvisibleTrackStart() const;
  int64_t NextWritableAddress() const;
  bool OpenSessionHasTracks() const;
  uint32_t BlockBytes() const;
  bool AudioMode() const;
  bool Ready(Answer& answer);
  void StartBecomingReady(std::chrono::milliseconds timed_duration);
  void CloseOpenTrack();
  // Saves the written disc under the next free name (NAME.iso, or NAME.bin + NAME.cue). False
  // with a reason when it cannot; then no NAME.* file is left and the disc stays unsaved.
  bool SaveDisc(std::string& error);
  // Steps of saving that the fail_save fault makes fail as a full disk would.
  enum SaveStep {
    kSaveStepWriteCue = 1,
    kSaveStepSize = 2,
    kSaveStepRenameImage = 3,
    kSaveStepRenameCue = 4
  };
  bool SaveStepFails(int step) const;
  bool EnsureWorkingFile(bool audio, std::string& error);
  void SleepTimed(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration,
                  const std::atomic<bool>& aborted);
  void Trace(const std::string& line);

  void Dispatch(const LSCSICommand& command, Answer& answer, std::unique_lock<std::mutex>& lock,
                const std::atomic<bool>& aborted);
  void Inquiry(const LSCSICommand& command, Answer& answer);
  void RequestSense(const LSCSICommand& command, Answer& answer);
  void ModeSense(const LSCSICommand& command, Answer& answer);
  void ModeSelect(const LSCSICommand& command, Answer& answer);
  void SetCdSpeed(const LSCSICommand& command, Answer& answer);
  void ReadDiscInformation(const LSCSICommand& command, Answer& answer);
  void ReadTrackInformation(const LSCSICommand& command, Answer& answer);
  void ReadCapacity(const LSCSICommand& command, Answer& answer);
  void Read10(const LSCSICommand& command, Answer& answer);
  void Write10(const LSCSICommand& command, Answer& answer, std::unique_lock<std::mutex>& lock,
               const std::atomic<bool>& aborted);
  void SynchronizeCache(const LSCSICommand& command, Answer& answer);
  void CloseTrackSession(const LSCSICommand& command, Answer& answer,
                         std::unique_lock<std::mutex>& lock, const std::atomic<bool>& aborted);
  void Blank(const LSCSICommand& command, Answer& answer, std::unique_lock<std::mutex>& lock,
             const std::atomic<bool>& aborted);
  void StartStopUnit(const LSCSICommand& command, Answer& answer);
  // virtual_recorder_media.cpp: what the recorder tells burning programs about itself and its
  // disc, and the commands they send before writing that it has no use for.
  uint16_t CurrentProfile() const;
  bool WritableDisc() const;
  void GetConfiguration(const LSCSICommand& command, Answer& answer);
  void GetEventStatusNotification(const LSCSICommand& command, Answer& answer);
  void ReadTocPmaAtip(const LSCSICommand& command, Answer& answer);
  void ReadBufferCapacity(const LSCSICommand& command, Answer& answer);
  void SendOpcInformation(const LSCSICommand& command, Answer& answer);

  const LVirtualDriveConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Disc disc_;
  bool tray_open_ = false;
  bool disc_taken_out_ = false;  // an eject removed a disc; the next load puts a blank in
  bool media_rewritable_ = false;
  bool removal_prevented_ = false;
  uint8_t media_event_ = 0;  // media event not reported yet: 2 new medium, 3 medium removed
  uint8_t write_page_[52] = {};
  uint16_t write_speed_kBps_ = 0;
  uint16_t read_speed_kBps_ = 0;
  int not_ready_polls_left_ = 0;
  std::chrono::steady_clock::time_point not_ready_until_{};
  int busy_left_ = 0;
  int hang_left_ = -1;
  std::FILE* trace_ = nullptr;
  std::vector<std::string> saved_files_;
  std::string last_error_;
};

}  // namespace kelvane
