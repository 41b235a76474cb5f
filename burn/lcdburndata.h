// The desktop burning road: a folder of staged files is copied into the burning staging
// folder and handed to the desktop's own burning application, which burns it with its own
// user interface while the process waits for it.
//
// Used by the audio burn (its "Track N.wav" files, burned as an audio disc) and by the data
// burn (its copied files, burned as a data disc) when the own drive layer is switched off
// ("Internal" = 0 in the burn settings).
//
// Results: 0 success, 1 cancelled by the user, 2 failed. The only message shown here is
// "No recordable CD detected"; every other failure is silent and the caller shows its own
// failure text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lprogress.h"

namespace kelvane {

// What the burning application is asked to make of the files.
enum class LBurnDiscKind {
  kData,   // a data disc holding the files
  kAudio,  // an audio disc, one track per WAV file in name order
};

// Bytes copied per piece by the copy step.
inline constexpr uint32_t kCopyPieceBytes = 32768;

// Step shared by both roads, run inside an already running process (its progress window,
// its cancel): copies every entry of folder whose name does not begin with a dot (in byte
// order of the names; a subfolder with everything below it, replacing an entry of its name)
// into the burning staging folder, after deleting that folder's files, then starts the
// burning application on the copies and waits for it.
// 0: the application ended and reported success; 1: cancelled (during a copy, or while the
// application was running, which is then left to the user); 2: no recordable drive (with
// the message), no staging folder, a copy failed, no application, or it reported failure.
int ProcessBurnData(LProgressDialog& process, const std::string& folder, LBurnDiscKind kind);

// The same step for the named entries of folder, copied and handed to the application in the
// order given (the audio road's tracks in compilation order).
int ProcessBurnFiles(LProgressDialog& process, const std::string& folder,
                     const std::vector<std::string>& names, LBurnDiscKind kind);

// The same step as a process object of its own (opens its own progress window).
class LCDBurnData : public LProgressDialog {
 public:
  LCDBurnData(std::string folder, LBurnDiscKind disc_kind, std::string title = "Burn CD")
      : LProgressDialog(std::move(title)), szFolderPath(std::move(folder)), kind(disc_kind) {}

  bool RunStep() override;
  int Result() const { return result_; }

  std::string szFolderPath;  // the folder whose files are burned
  LBurnDiscKind kind;

 private:
  int result_ = kProcessFailed;
};

// Runs ProcessBurnData with the object's folder and kind.
int Process(LCDBurnData& process);

// Copies one file inside a running process: status line 1 "Copy File", status line 2 the
// destination's file name; pieces of 32768 bytes, the bar advancing per piece. The
// destination is created or replaced. 0 copied; 1 cancelled (the partial destination is
// deleted); 2 a file could not be opened, read or written (a partial destination is
// deleted too).
int ProcessCopyFile(LProgressDialog& process, const std::string& source,
                    const std::string& destination);

// The copy as a process object of its own.
class LProcessCopyFile : public LProgressDialog {
 public:
  LProcessCopyFile(std::string source_path, std::string destination_path,
                   std::string title = "Copy File")
      : LProgressDialog(std::move(title)),
        source(std::move(source_path)),
        destination(std::move(destination_path)) {}

  bool RunStep() override;
  int Result() const { return result_; }

  std::string source;
  std::string destination;

 private:
  int result_ = kProcessFailed;
};

int Process(LProcessCopyFile& process);

// True when the drive layer lists a drive whose capabilities page says it writes CD-R.
bool HasRecordableDrive();

// The burning staging folder: the "CD Burning" shell-folder value of the current user
// (by default $XDG_CACHE_HOME/kelvane/cd-burning), created when missing. Empty when it is
// not configured or cannot be created.
std::string GetBurnStagingFolder();

}  // namespace kelvane
