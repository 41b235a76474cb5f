// What a virtual recorder is: its identity, its writer capabilities, the disc it holds and
// where its finished discs go; and the faults a test may inject.
//
// Two sources: the user's recorder in the settings store (section "VirtualRecorder"), and,
// for tests, a description file named by the environment variable KELVANE_VIRTUAL_DRIVES
// (docs/DEVICE.md describes its format). When that variable is set, exactly the drives it
// describes exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr const char* kVirtualRecorderSection = "VirtualRecorder";
inline constexpr const char* kVirtualDrivesEnv = "KELVANE_VIRTUAL_DRIVES";

// Lead-out start (LBA) of the usual blanks: 79:59:74 and 73:59:74.
inline constexpr uint32_t kSectors80Minutes = 359849;
inline constexpr uint32_t kSectors74Minutes = 332849;

enum class LVirtualDiscState {
  kNone,  // no disc in the drive
  kBlankCDR,
  kAppendableCDR,  // one closed session holding one data track, room for another session
  kCompleteCDR,    // closed to further sessions
  kBlankCDRW,
  kWrittenCDRW,  // a complete, erasable disc
};

// "none", "blank-cdr", "appendable-cdr", "complete-cdr", "blank-cdrw", "written-cdrw".
const char* VirtualDiscStateName(LVirtualDiscState state);
bool ParseVirtualDiscState(std::string_view text, LVirtualDiscState& state);
// "none", "blank CD-R", "appendable CD-R", "complete CD-R", "blank CD-RW", "written CD-RW".
const char* VirtualDiscStateText(LVirtualDiscState state);

struct LVirtualDriveFaults {
  int64_t fail_write_lba = -1;  // a WRITE(10) covering this block fails (medium error)
  int64_t fail_read_lba = -1;   // a READ(10) covering this block fails (medium error)
  int busy_count = 0;           // the next commands answer BUSY this many times
  int busy_opcode = -1;         // only commands with this opcode (-1: any)
  int hang_opcode = -1;         // commands with this opcode are never answered
  int hang_count = -1;          // how many of them hang (-1: all)
  int refuse_page = -1;         // MODE SENSE / MODE SELECT of this page are refused
  int fail_opcode = -1;         // commands with this opcode fail (medium or hardware error)
  // Saving a finished disc fails at this step as on a full disk: 1 writing the cue sheet,
  // 2 sizing the image, 3 renaming the image, 4 renaming the cue sheet (0: never).
  int fail_save_step = 0;
};

struct LVirtualDriveConfig {
  std::string name = "Image Recorder";   // shown in drive lists
  std::string vendor = "KELVANE";        // INQUIRY, 8 characters at most
  std::string model = "Image Recorder";  // INQUIRY, 16 characters at most
  std::string revision = "1.0";          // INQUIRY, 4 characters at most
  bool writes_cdr = true;
  bool writes_cdrw = true;
  uint16_t max_write_speed_kBps = 8467;  // 48 x 176.4 kB/s
  LVirtualDiscState disc = LVirtualDiscState::kBlankCDR;
  // Disc put in after an eject and a load: a blank of the same kind, or none.
  bool reload_blank = true;
  uint32_t capacity_sectors = kSectors80Minutes;  // lead-out start of a blank disc
  std::string output_folder;                      // where finished discs are saved
  std::string disc_name;            // base name of saved discs; empty: "Disc-<date>-<time>"
  std::string image_path;           // a loaded disc read from this ISO image (a complete CD-R)
  bool timed = false;               // writing and blanking take as long as on a real drive
  int not_ready_polls = 2;          // instant mode: commands answered "not ready" after BLANK/CLOSE
  uint8_t caps_page_length = 0x1C;  // page length byte of the capabilities page (2Ah)
  std::string trace_path;           // every command is appended to this file when set
  // Whole answers of READ DISC INFORMATION (34: the usual block) and READ TRACK INFORMATION
  // (36; 28 for the block of older drives); shorter values make truncated answers.
  uint8_t disc_info_bytes = 34;
  uint8_t track_info_bytes = 36;
  // MODE SENSE answers carry one 8-byte block descriptor before the page (unless the CDB
  // disables block descriptors).
  bool block_descriptor = false;
  LVirtualDriveFaults faults;
};

// Parses a description file: "[drive]" starts a drive, "key = value" lines set its fields,
// "#" and ";" start comments. False with a message naming the line on an unknown key or a
// bad value.
bool ParseVirtualDriveDescription(std::string_view text, std::vector<LVirtualDriveConfig>& drives,
                                  std::string& error);

// The user's recorder from the settings store; defaults when nothing is stored (output
// folder: ~/Kelvane Images).
LVirtualDriveConfig ReadVirtualRecorderSettings();
// Whether the user's recorder is listed ("Enabled", default on).
bool VirtualRecorderEnabled();
// Stores the user-visible fields: "Enabled", "Name", "OutputFolder", "DiscKind" ("cdr" or
// "cdrw"), "CapacitySectors", "WriteSpeed" (kB/s), "Timed", "Image".
void WriteVirtualRecorderSettings(const LVirtualDriveConfig& config, bool enabled);

}  // namespace kelvane
