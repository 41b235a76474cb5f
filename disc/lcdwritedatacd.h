// LCDWriteDataCD: the process that writes a data compilation as an ISO 9660 + Joliet volume,
// to an image file or to a blank disc in a drive (disc/drive_output.h), or hands the files to
// the desktop's burning road.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/lprogress.h"
#include "device/lcdaudioburnsettings.h"
#include "disc/lcdfile.h"
#include "disc/sector_output.h"

namespace kelvane {

// Budget of the retrying open of every source file.
inline constexpr int kSourceOpenBudgetMs = 1000;

struct LCDWriteDataCDParams {
  // The burn settings of this run: "Internal" chooses the own drive layer (else the operating
  // system's road), "Overburn" skips the capacity check, and the drive check uses the drive
  // index, the speed and "EraseCDRW".
  LCDAudioBurnSettings settings;
  LCDFile* root = nullptr;  // the compilation's root folder
  std::string label = "CDLabel";
  std::string image_file;  // output file; empty = the drive
  // The drive road's output when image_file is empty; null: the chosen drive through the
  // program's own drive layer (LDriveSectorOutput). Tests give an output of their own.
  LSectorOutput* drive_output = nullptr;
  // The operating system's burning road (settings.internal_burner 0): burns the files staged
  // in the given folder and answers a process result.
  std::function<int(LProgressDialog& process, const std::string& staging_folder)> os_burn;
};

class LCDWriteDataCD : public LProgressDialog {
 public:
  explicit LCDWriteDataCD(LCDWriteDataCDParams params, std::string title = "Burn Data CD")
      : LProgressDialog(std::move(title)), params_(std::move(params)) {}

  // Runs Process and answers whether it succeeded; Result() keeps its code.
  bool RunStep() override;
  int Result() const { return result_; }
  const LCDWriteDataCDParams& Params() const { return params_; }
  // Source files that could not be read (wholly or in part) while their data was written;
  // their missing bytes are zeros on the disc.
  const std::vector<std::string>& UnreadableFiles() const { return unreadable_files_; }
  void NoteUnreadableFile(const std::string& path) { unreadable_files_.push_back(path); }
  // True once the output was opened (an image file created or truncated) in the last run.
  bool OutputOpened() const { return output_opened_; }
  void SetOutputOpened() { output_opened_ = true; }

 private:
  LCDWriteDataCDParams params_;
  int result_ = kProcessFailed;
  std::vector<std::string> unreadable_files_;
  bool output_opened_ = false;
};

// Lays the compilation out and writes every sector in order. 0 success, 1 cancelled before
// the file data, 2 (or an output's failure code) failed; messages are shown here.
int Process(LCDWriteDataCD& process);

// Sends count sectors (1 to the output's maximum) from buffer to the output, the first at
// first_sector. 0, or a failure code.
int ProcessWriteSectorsToOutput(LProgressDialog& process, LSectorOutput& output,
                                const uint8_t* buffer, uint32_t count, uint32_t first_sector);

// Streams the data of every file below folder (depth-first, child order) to the output from
// next_sector on, chunk_bytes at a time through buffer (chunk_bytes sectors' worth, at least
// one sector), moving the progress from its value towards 1.0 by last_sector. A file that
// cannot be read gives zero sectors of its planned length. 0, 1 when cancelled, or a failure
// code.
int ProcessWriteFilesToCD(LCDWriteDataCD& process, LSectorOutput& output, uint8_t* buffer,
                          double& progress, uint32_t last_sector, uint32_t& next_sector,
                          LCDFile& folder, std::size_t chunk_bytes);

}  // namespace kelvane
