#include "disc/lcdwritedatacd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/lfile.h"
#include "core/tplprintf.h"
#include "disc/aligned_buffer.h"
#include "disc/drive_output.h"
#include "disc/iso_layout.h"

namespace kelvane {

namespace {

constexpr double kProgressAfterStart = 0.05;
constexpr double kProgressAfterTables = 0.1;
constexpr double kProgressFileShare = 0.9;
// Megabytes of 2048-byte sectors, as shown in the capacity message.
constexpr double kSectorsPerMegabyte = 512.0;

// Closes the output on every way out of the process.
class OutputCloser {
 public:
  explicit OutputCloser(LSectorOutput& output) : output_(output) {}
  ~OutputCloser() { output_.Close(); }
  OutputCloser(const OutputCloser&) = delete;
  OutputCloser& operator=(const OutputCloser&) = delete;

 private:
  LSectorOutput& output_;
};

// Writes a memory area in chunks of at most max_sectors.
int WriteArea(LProgressDialog& process, LSectorOutput& output, const uint8_t* area,
              uint32_t sectors, uint32_t first_sector, uint32_t max_sectors) {
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t count = std::min(sectors - done, max_sectors);
    const int code = ProcessWriteSectorsToOutput(
        process, output, area + std::size_t{done} * kDataSectorBytes, count, first_sector + done);
    if (code != kProcessSuccess) return code;
    done += count;
  }
  return kProcessSuccess;
}

int WriteFolderFiles(LCDWriteDataCD& process, LSectorOutput& output, uint8_t* buffer,
                     double& progress, double step, uint32_t& next_sector, LCDFile& folder,
                     uint32_t chunk_sectors) {
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->IsFolder()) {
      const int code = WriteFolderFiles(process, output, buffer, progress, step, next_sector,
                                        *child, chunk_sectors);
      if (code != kProcessSuccess) return code;
      continue;
    }
    // The planned size rules: exactly the sectors the layout gave the file are written, its
    // data up to the planned size and zeros after it, even if the file changed meanwhile.
    const std::string& path = child->SourcePath();
    uint64_t bytes_left = child->size_bytes;
    uint64_t sectors_left = (bytes_left + kDataSectorBytes - 1) / kDataSectorBytes;
    if (sectors_left == 0) continue;
    LFile source;
    bool readable = source.OpenWithRetry(path, LFile::Mode::kRead, kSourceOpenBudgetMs);
    if (readable) ::posix_fadvise(source.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    process.SetStatus(LFile::GetFileFromPath(path), 1);

    while (sectors_left > 0) {
      if (process.PumpMessages()) return kProcessCancelled;
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(sectors_left, chunk_sectors));
      const std::size_t chunk = std::size_t{count} * kDataSectorBytes;
      const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(chunk, bytes_left));
      std::size_t got = 0;
      int code = LSectorOutput::kCopyUnsupported;
      if (readable) {
        code =
            output.CopyFileSectors(process, source.Descriptor(), wanted, count, next_sector, got);
        if (code == LSectorOutput::kCopyUnsupported) got = source.Read(buffer, wanted);
        if (got < wanted) readable = false;
      }
      if (got < wanted &&
          (process.UnreadableFiles().empty() || process.UnreadableFiles().back() != path)) {
        process.NoteUnreadableFile(path);
      }
      if (code == LSectorOutput::kCopyUnsupported) {
        std::memset(buffer + got, 0, chunk - got);
        code = ProcessWriteSectorsToOutput(process, output, buffer, count, next_sector);
      }
      if (code != kProcessSuccess) return code;
      next_sector += count;
      sectors_left -= count;
      bytes_left -= wanted;
      if (process.PumpMessages()) return kProcessCancelled;
      progress += count * step;
      process.SetProgress(std::min(progress, 1.0));
    }
  }
  return kProcessSuccess;
}

// Copies one file to target, replacing a file of that name. A source that cannot be read
// leaves what was copied of it, as the burn of unreadable files does.
void CopyToStaging(const std::string& source_path, const std::string& target, uint8_t* buffer,
                   std::size_t buffer_bytes) {
  LFile source;
  if (!source.OpenWithRetry(source_path, LFile::Mode::kRead, kSourceOpenBudgetMs)) return;
  LFile copy;
  if (!copy.Open(target, LFile::Mode::kWrite)) return;
  for (std::size_t got; (got = source.Read(buffer, buffer_bytes)) > 0;) {
    if (copy.Write(buffer, got) != got) return;
  }
}

// Stages the folder's children under staging with the compilation's structure and names
// (the Joliet names, unique inside each folder), depth-first in child order. Files of the
// same name in different folders stay apart. True when cancelled.
bool StageFolder(LProgressDialog& process, const LCDFile& folder, const std::string& staging,
                 uint8_t* buffer, std::size_t buffer_bytes) {
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    if (process.PumpMessages()) return true;
    const std::string& name = child->JolietName();
    // A name that is not one path component could write outside the staging folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      continue;
    }
    std::string target = staging;
    LFile::FilePathCat(target, name);
    if (child->IsFolder()) {
      if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) continue;
      if (StageFolder(process, *child, target, buffer, buffer_bytes)) return true;
    } else {
      CopyToStaging(child->SourcePath(), target, buffer, buffer_bytes);
    }
  }
  return false;
}

// Removes the staging folder with everything below it (symbolic links are not followed).
void RemoveStaging(const std::string& staging) {
  std::error_code error;
  std::filesystem::remove_all(staging, error);
}

// The operating system's road: copy the files into the staging folder "CDDataBurn" of the
// private temporary folder, keeping the compilation's folders, hand that folder to the
// burning service, and remove it again (also after a failure or a cancel): the service works
// on copies of its own.
int ProcessOsBurn(LCDWriteDataCD& process) {
  const LCDWriteDataCDParams& params = process.Params();
  if (!params.os_burn) return kProcessFailed;
  process.SetStatus("Copy Data Files", 0);
  const std::string staging = GetPrivateTempPath("CDDataBurn");
  if (staging.empty()) return kProcessFailed;
  RemoveStaging(staging);
  if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) return kProcessFailed;
  const std::size_t buffer_bytes =
      std::size_t{LImageFileOutput::kSectorsPerWrite} * kDataSectorBytes;
  LAlignedSectorBuffer buffer = AllocateAlignedSectors(buffer_bytes);
  int result = kProcessFailed;
  if (buffer) {
    result = StageFolder(process, *params.root, staging, buffer.get(), buffer_bytes)
                 ? kProcessCancelled
                 : params.os_burn(process, staging);
  }
  RemoveStaging(staging);
  return result;
}

void ShowPlanError(LProgressDialog& process, LIsoLayout::PlanResult result,
                   const LIsoLayout& layout) {
  std::string text;
  switch (result) {
    case LIsoLayout::PlanResult::kFileTooLarge:
      tplprintf(text,
                "Write failed because the file \"%s\" is 4 GB or larger. An ISO 9660 disc "
                "cannot hold a file of that size.",
                layout.LargeFilePath());
      break;
    case LIsoLayout::PlanResult::kTooManyFolders:
      text =
          "Write failed because the compilation has more than 65535 folders, more than an "
          "ISO 9660 disc can hold.";
      break;
    case LIsoLayout::PlanResult::kVolumeTooLarge:
      text = "Write failed because the compilation is too large for an ISO 9660 disc.";
      break;
    case LIsoLayout::PlanResult::kOk:
      return;
  }
  process.ShowError(text);
}

}  // namespace

bool LCDWriteDataCD::RunStep() {
  unreadable_files_.clear();
  output_opened_ = false;
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int ProcessWriteSectorsToOutput(LProgressDialog& process, LSectorOutput& output,
                                const uint8_t* buffer, uint32_t count, uint32_t first_sector) {
  if (count == 0 || count > output.MaxSectorsPerWrite()) return kProcessFailed;
  const int code = output.WriteSectors(process, buffer, count, first_sector);
  return code == kProcessSuccess ? kProcessSuccess : code;
}

int ProcessWriteFilesToCD(LCDWriteDataCD& process, LSectorOutput& output, uint8_t* buffer,
                          double& progress, uint32_t last_sector, uint32_t& next_sector,
                          LCDFile& folder, std::size_t chunk_bytes) {
  // One step for the whole run, so the bar ends at 1.0 however the files are nested.
  const double sectors = static_cast<double>(last_sector) - next_sector + 1;
  const double step = sectors > 0 ? kProgressFileShare / sectors : 0.0;
  const uint32_t chunk_sectors = std::max<uint32_t>(
      1, std::min<uint32_t>(static_cast<uint32_t>(chunk_bytes / kDataSectorBytes),
                            output.MaxSectorsPerWrite()));
  return WriteFolderFiles(process, output, buffer, progress, step, next_sector, folder,
                          chunk_sectors);
}

int Process(LCDWriteDataCD& process) {
  const LCDWriteDataCDParams& params = process.Params();
  process.SetStatus("Writing CD Data", 0);
  if (!params.root || !params.root->IsFolder()) return kProcessFailed;
  LCDFile& root = *params.root;
  if (root.children.IsEmpty()) {
    process.ShowError("Write failed because there are no files to write.");
    return kProcessFailed;
  }
  if (!params.use_own_writer) return ProcessOsBurn(process);

  // The plan comes first: a compilation that cannot become an ISO 9660 volume is refused
  // before the output is opened, so an existing image file is left as it was.
  LIsoLayout layout;
  const LIsoLayout::PlanResult plan = layout.Plan(root);
  if (plan != LIsoLayout::PlanResult::kOk) {
    ShowPlanError(process, plan, layout);
    return kProcessFailed;
  }

  std::unique_ptr<LSectorOutput> own_output;
  LSectorOutput* output = params.drive_output;
  if (!params.image_file.empty()) {
    own_output = std::make_unique<LImageFileOutput>(params.image_file);
    output = own_output.get();
  } else if (!output) {
    own_output = std::make_unique<LDriveSectorOutput>(params.BurnSettings());
    output = own_output.get();
  }
  if (!output) return kProcessFailed;
  int code = output->Open(process);
  if (code != kProcessSuccess) return code;
  process.SetOutputOpened();
  OutputCloser closer(*output);

  const std::time_t now = std::time(nullptr);
  layout.BuildDescriptors(params.label, now);
  const uint32_t volume_sectors = layout.VolumeSectors();

  const int64_t capacity = output->CapacitySectors();
  if (!params.overburn && capacity >= 0 && int64_t{volume_sectors} - 1 > capacity) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "The CD has a capacity of %4.2fMb and you are trying to write %4.2fMb. Please "
                  "insert a larger capacity CD or try fewer tfiles.",
                  static_cast<double>(capacity) / kSectorsPerMegabyte,
                  static_cast<double>(volume_sectors - 1) / kSectorsPerMegabyte);
    process.ShowError(text);
    return kProcessFailed;
  }

  if (!layout.BuildAreas(now)) {
    process.ShowError("Write failed because the disc layout could not be built.");
    return kProcessFailed;
  }
  if (process.PumpMessages()) return kProcessCancelled;

  process.SetStatus("Starting the Write", 1);
  code = output->BeginWrite(process);
  // A cancel while a drive command runs before the file data ends the run as cancelled
  // (some drive steps answer any failure, a cancel included, with 2).
  if (code != kProcessSuccess && !process.HasWindow()) return kProcessCancelled;
  if (code != kProcessSuccess) {
    output->AbandonWrite(process);
    return kProcessFailed;
  }
  process.SetProgress(kProgressAfterStart);

  const uint32_t max_sectors = output->MaxSectorsPerWrite();
  const std::size_t chunk_bytes = std::size_t{max_sectors} * kDataSectorBytes;
  LAlignedSectorBuffer buffer = AllocateAlignedSectors(chunk_bytes);
  if (!buffer) {
    process.ShowError("Write failed because there is not enough memory.");
    return kProcessFailed;
  }

  // System area: zero sectors, one at a time.
  for (uint32_t sector = 0; sector < kSystemAreaSectors; ++sector) {
    code = ProcessWriteSectorsToOutput(process, *output, buffer.get(), 1, sector);
    if (code != kProcessSuccess) {
      return code == kProcessCancelled || !process.HasWindow() ? kProcessCancelled : kProcessFailed;
    }
    if (process.PumpMessages()) return kProcessCancelled;
  }
  for (uint32_t sector = kPrimaryDescriptorSector; sector <= kTerminatorSector; ++sector) {
    std::memcpy(buffer.get(), layout.DescriptorSector(sector), kDataSectorBytes);
    code = ProcessWriteSectorsToOutput(process, *output, buffer.get(), 1, sector);
    if (code == kProcessCancelled || (code != kProcessSuccess && !process.HasWindow())) {
      return kProcessCancelled;
    }
    if (code != kProcessSuccess) {
      output->AbandonWrite(process);
      return code;
    }
  }
  if (process.PumpMessages()) return kProcessCancelled;
  code = WriteArea(process, *output, layout.DirectoryArea(), layout.DirectorySectors(),
                   kFirstDirectorySector, max_sectors);
  if (code != kProcessSuccess && !process.HasWindow()) return kProcessCancelled;
  if (code != kProcessSuccess) {
    output->AbandonWrite(process);
    return kProcessFailed;
  }
  if (process.PumpMessages()) return kProcessCancelled;
  code = WriteArea(process, *output, layout.PathTableArea(), layout.PathTableSectors(),
                   kFirstDirectorySector + layout.DirectorySectors(), max_sectors);
  if (code != kProcessSuccess && !process.HasWindow()) return kProcessCancelled;
  if (code != kProcessSuccess) {
    output->AbandonWrite(process);
    return kProcessFailed;
  }
  process.SetProgress(kProgressAfterTables);
  if (process.PumpMessages()) return kProcessCancelled;

  double progress = kProgressAfterTables;
  uint32_t next_sector = layout.FirstFileSector();
  bool failed = ProcessWriteFilesToCD(process, *output, buffer.get(), progress, volume_sectors - 1,
                                      next_sector, root, chunk_bytes) != 0;
  // What was written must be what was planned.
  if (!failed && next_sector != volume_sectors) {
    process.ShowError("Write failed because the files changed while the disc was written.");
    failed = true;
  }
  // The per-chunk sums can fall a hair short of 1.0.
  if (!failed) process.SetProgress(1.0);
  if (output->Finish(process) != kProcessSuccess) failed = true;
  return failed ? kProcessFailed : kProcessSuccess;
}

}  // namespace kelvane
