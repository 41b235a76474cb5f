#include "disc/lcdwritedatacd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/cd_format.h"
#include "core/lfile.h"
#include "core/tplprintf.h"
#include "disc/drive_output.h"
#include "disc/iso_layout.h"
#include "disc/source_files.h"

namespace kelvane {

namespace {

constexpr double kProgressAfterStart = 0.05;
constexpr double kProgressAfterTables = 0.1;
constexpr double kProgressFileShare = 0.9;
// Megabytes of 2048-byte sectors, as shown in the capacity message.
constexpr double kSectorsPerMegabyte = 512.0;
constexpr const char* kLayoutFailedText =
    "Write failed because the disc layout could not be built.";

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
        process, output, area + std::size_t{done} * kCDDataBlockBytes, count, first_sector + done);
    if (code != kProcessSuccess) return code;
    done += count;
  }
  return kProcessSuccess;
}

// Writes the data of every file of the compilation in tree order. A file larger than the
// gathering limit goes chunk by chunk through the buffer. Where the output
// takes writes that span files (an image file), smaller files are gathered in the buffer, each
// on its own sectors, and written together: thousands of small files cost one write per
// buffer, not one or two per file.
class FileDataWriter {
 public:
  FileDataWriter(LCDWriteDataCD& process, LSectorOutput& output, uint8_t* buffer,
                 uint32_t chunk_sectors, double& progress, double step, uint32_t& next_sector)
      : process_(process),
        output_(output),
        buffer_(buffer),
        chunk_sectors_(chunk_sectors),
        join_files_(output.WritesSpanFiles()),
        progress_(progress),
        step_(step),
        next_sector_(next_sector) {}

  // 0, 1 when cancelled, or a failure code.
  int WriteFolder(LCDFile& folder) {
    for (LCDFile* child = folder.children.head; child; child = child->next) {
      const int code = child->IsFolder() ? WriteFolder(*child) : WriteFile(*child);
      if (code != kProcessSuccess) return code;
    }
    return kProcessSuccess;
  }

  // Writes what is gathered. 0, 1 when cancelled, or a failure code.
  int Flush() {
    if (gathered_ == 0) return kProcessSuccess;
    if (process_.PumpMessages()) return kProcessCancelled;
    const int code =
        ProcessWriteSectorsToOutput(process_, output_, buffer_, gathered_, next_sector_);
    if (code != kProcessSuccess) return code;
    Advance(gathered_);
    gathered_ = 0;
    return process_.PumpMessages() ? kProcessCancelled : kProcessSuccess;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // The status line names the file being written; small files follow each other faster than
  // anyone reads, so a new name is shown at most this often for them.
  static constexpr auto kStatusInterval = std::chrono::milliseconds(100);

  void Advance(uint32_t sectors) {
    next_sector_ += sectors;
    progress_ += sectors * step_;
    process_.SetProgress(std::min(progress_, 1.0));
  }

  void ShowFile(const std::string& path, bool always) {
    const Clock::time_point now = Clock::now();
    if (!always && now - last_status_ < kStatusInterval) return;
    last_status_ = now;
    process_.SetStatus(std::string(SourceName(path)), 1);
  }

  void NoteUnreadable(const std::string& path) {
    if (process_.UnreadableFiles().empty() || process_.UnreadableFiles().back() != path) {
      process_.NoteUnreadableFile(path);
    }
  }

  int WriteFile(LCDFile& file) {
    // The planned size rules: exactly the sectors the layout gave the file are written, its
    // data up to the planned size and zeros after it, even if the file changed meanwhile. A
    // file that can no longer be read (wholly or in part) is noted, and the run fails at its
    // end: its sectors hold zeros where its data should be.
    const uint64_t sectors = (file.size_bytes + kCDDataBlockBytes - 1) / kCDDataBlockBytes;
    if (sectors == 0) return kProcessSuccess;
    if (join_files_ && sectors <= kMaxJoinedFileSectors && sectors <= chunk_sectors_) {
      return GatherFile(file, static_cast<uint32_t>(sectors));
    }
    int code = Flush();
    if (code != kProcessSuccess) return code;
    return WriteFileInChunks(file, sectors);
  }

  // A small file into the buffer behind what is gathered.
  int GatherFile(const LCDFile& file, uint32_t sectors) {
    if (gathered_ + sectors > chunk_sectors_) {
      const int code = Flush();
      if (code != kProcessSuccess) return code;
    }
    const std::string& path = file.SourcePath();
    ShowFile(path, false);
    uint8_t* at = buffer_ + std::size_t{gathered_} * kCDDataBlockBytes;
    const std::size_t wanted = static_cast<std::size_t>(file.size_bytes);
    std::size_t got = 0;
    LSourceFd source;
    uint64_t current_bytes = 0;
    int read_error = folders_.OpenFileWithRetry(path, kSourceOpenBudgetMs, source, current_bytes);
    if (read_error == 0) got = ReadSourceBytes(source.Get(), at, wanted, read_error);
    if (got < wanted) NoteUnreadable(path);
    std::memset(at + got, 0, std::size_t{sectors} * kCDDataBlockBytes - got);
    gathered_ += sectors;
    return kProcessSuccess;
  }

  int WriteFileInChunks(const LCDFile& file, uint64_t sectors_left) {
    const std::string& path = file.SourcePath();
    uint64_t bytes_left = file.size_bytes;
    LSourceFd source;
    uint64_t current_bytes = 0;
    int read_error = folders_.OpenFileWithRetry(path, kSourceOpenBudgetMs, source, current_bytes);
    if (read_error == 0 && sectors_left > chunk_sectors_) {
      ::posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ShowFile(path, true);

    while (sectors_left > 0) {
      if (process_.PumpMessages()) return kProcessCancelled;
      const uint32_t count =
          static_cast<uint32_t>(std::min<uint64_t>(sectors_left, chunk_sectors_));
      const std::size_t chunk = std::size_t{count} * kCDDataBlockBytes;
      const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(chunk, bytes_left));
      // Read and written through the buffer: on the file systems measured this is faster than
      // the kernel's own copy (copy_file_range), which moves the data page by page.
      std::size_t got = 0;
      if (read_error == 0) {
        got = ReadSourceBytes(source.Get(), buffer_, wanted, read_error);
        // A file that ends early has shrunk since the plan.
        if (got < wanted && read_error == 0) read_error = ENODATA;
      }
      if (got < wanted) NoteUnreadable(path);
      std::memset(buffer_ + got, 0, chunk - got);
      const int code = ProcessWriteSectorsToOutput(process_, output_, buffer_, count, next_sector_);
      if (code != kProcessSuccess) return code;
      sectors_left -= count;
      bytes_left -= wanted;
      if (process_.PumpMessages()) return kProcessCancelled;
      Advance(count);
    }
    return kProcessSuccess;
  }

  // Files of up to this many sectors (64 KiB) are gathered; larger ones go chunk by chunk.
  static constexpr uint64_t kMaxJoinedFileSectors = 32;

  LCDWriteDataCD& process_;
  LSectorOutput& output_;
  uint8_t* buffer_;
  const uint32_t chunk_sectors_;
  const bool join_files_;
  double& progress_;
  const double step_;
  uint32_t& next_sector_;
  LSourceFolderCache folders_;
  uint32_t gathered_ = 0;  // sectors gathered in the buffer, not yet written
  Clock::time_point last_status_{};
};

// The files and folders of the compilation that the plan could not read, one line each.
void ListLeftOut(const LCDFile& folder, std::vector<std::string>& lines) {
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->read_error == 0) {
      if (child->IsFolder()) ListLeftOut(*child, lines);
      continue;
    }
    std::string line;
    if (child->IsFolder()) {
      tplprintf(line, "%s/ (its contents: %s)", child->SourcePath(),
                std::strerror(child->read_error));
    } else {
      tplprintf(line, "%s (%s)", child->SourcePath(), std::strerror(child->read_error));
    }
    lines.push_back(line);
    if (child->IsFolder()) ListLeftOut(*child, lines);
  }
}

// The lines as a message's list; a long list is cut, with the number of lines not shown.
std::string JoinLines(const std::vector<std::string>& lines) {
  constexpr std::size_t kMaxLines = 20;
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kMaxLines; ++i) text += "\n" + lines[i];
  if (lines.size() > kMaxLines) {
    text += "\n(and " + std::to_string(lines.size() - kMaxLines) + " more)";
  }
  return text;
}

// Copies one file to target, replacing a file of that name. False when the source cannot be
// opened or read to its planned size, or the copy cannot be written whole.
bool CopyToStaging(const std::string& source_path, const std::string& target,
                   uint64_t planned_bytes, uint8_t* buffer, std::size_t buffer_bytes) {
  LFile source;
  if (!source.OpenWithRetry(source_path, LFile::Mode::kRead, kSourceOpenBudgetMs)) return false;
  LFile copy;
  if (!copy.Open(target, LFile::Mode::kWrite)) return false;
  uint64_t copied = 0;
  for (std::size_t got; (got = source.Read(buffer, buffer_bytes)) > 0;) {
    if (copy.Write(buffer, got) != got) return false;
    copied += got;
  }
  return copied >= planned_bytes;
}

// Stages the folder's children under staging with the compilation's structure and names
// (the Joliet names, unique inside each folder), depth-first in child order. Files of the
// same name in different folders stay apart. What the plan could not read is left out (the
// user has been told); what cannot be copied now is noted as unreadable. True when cancelled.
bool StageFolder(LCDWriteDataCD& process, const LCDFile& folder, const std::string& staging,
                 uint8_t* buffer, std::size_t buffer_bytes) {
  for (const LCDFile* child = folder.children.head; child; child = child->next) {
    if (process.PumpMessages()) return true;
    if (child->read_error != 0 && !child->IsFolder()) continue;
    const std::string& name = child->JolietName();
    // A name that is not one path component could write outside the staging folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      process.NoteUnreadableFile(child->SourcePath());
      continue;
    }
    std::string target = staging;
    LFile::FilePathCat(target, name);
    if (child->IsFolder()) {
      if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        process.NoteUnreadableFile(child->SourcePath());
        continue;
      }
      if (StageFolder(process, *child, target, buffer, buffer_bytes)) return true;
    } else if (!CopyToStaging(child->SourcePath(), target, child->size_bytes, buffer,
                              buffer_bytes)) {
      process.NoteUnreadableFile(child->SourcePath());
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
// Tells the user which files and folders the plan could not read (they stay off the disc).
// False when the user cancelled meanwhile.
bool WarnLeftOut(LProgressDialog& process, const LCDFile& root) {
  std::vector<std::string> left_out;
  ListLeftOut(root, left_out);
  if (left_out.empty()) return true;
  LMessage message;
  message.text =
      "These files and folders cannot be read and are left out of the disc:" + JoinLines(left_out);
  message.icon = LMessageIcon::kWarning;
  process.ShowMessage(message);
  return !process.PumpMessages();
}

void ShowUnreadableWhileWriting(LCDWriteDataCD& process) {
  process.ShowError(
      "Write failed because these files could not be read while the disc was written:" +
      JoinLines(process.UnreadableFiles()));
}

int ProcessOsBurn(LCDWriteDataCD& process) {
  const LCDWriteDataCDParams& params = process.Params();
  if (!params.os_burn) return kProcessFailed;
  if (!WarnLeftOut(process, *params.root)) return kProcessCancelled;
  process.SetStatus("Copy Data Files", 0);
  const std::string staging = GetPrivateTempPath("CDDataBurn");
  if (staging.empty()) return kProcessFailed;
  RemoveStaging(staging);
  if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) return kProcessFailed;
  const std::size_t buffer_bytes =
      std::size_t{LImageFileOutput::kSectorsPerWrite} * kCDDataBlockBytes;
  LAlignedBuffer buffer = AllocateAlignedBuffer(buffer_bytes);
  int result = kProcessFailed;
  if (buffer) {
    if (StageFolder(process, *params.root, staging, buffer.get(), buffer_bytes)) {
      result = kProcessCancelled;
    } else if (!process.UnreadableFiles().empty()) {
      // The burning application would write a disc without these files' contents.
      ShowUnreadableWhileWriting(process);
    } else {
      result = params.os_burn(process, staging);
    }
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
      1, std::min<uint32_t>(static_cast<uint32_t>(chunk_bytes / kCDDataBlockBytes),
                            output.MaxSectorsPerWrite()));
  FileDataWriter writer(process, output, buffer, chunk_sectors, progress, step, next_sector);
  const int code = writer.WriteFolder(folder);
  return code == kProcessSuccess ? writer.Flush() : code;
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
  if (params.settings.internal_burner == 0) return ProcessOsBurn(process);

  // The plan comes first: a compilation that cannot become an ISO 9660 volume is refused
  // before the output is opened, so an existing image file is left as it was.
  LIsoLayout layout;
  const LIsoLayout::PlanResult plan = layout.Plan(root);
  if (plan != LIsoLayout::PlanResult::kOk) {
    ShowPlanError(process, plan, layout);
    return kProcessFailed;
  }
  // What the plan could not read is not on the disc: the user is told which and why before
  // anything is written.
  if (!WarnLeftOut(process, root)) return kProcessCancelled;

  std::unique_ptr<LSectorOutput> own_output;
  LSectorOutput* output = params.drive_output;
  if (!params.image_file.empty()) {
    own_output = std::make_unique<LImageFileOutput>(params.image_file);
    output = own_output.get();
  } else if (!output) {
    own_output = std::make_unique<LDriveSectorOutput>(params.settings);
    output = own_output.get();
  }
  if (!output) return kProcessFailed;
  int code = StepOutcome(process, output->Open(process));
  if (code != kProcessSuccess) return code;
  process.SetOutputOpened();
  OutputCloser closer(*output);

  const std::time_t now = std::time(nullptr);
  layout.BuildDescriptors(params.label, now);
  const uint32_t volume_sectors = layout.VolumeSectors();

  const int64_t capacity = output->CapacitySectors();
  if (params.settings.overburn == 0 && capacity >= 0 && int64_t{volume_sectors} - 1 > capacity) {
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
    process.ShowError(kLayoutFailedText);
    return kProcessFailed;
  }
  if (process.PumpMessages()) return kProcessCancelled;

  // Before the file data, a cancel leaves the disc as it is and a failure gives the written
  // part up; from the file data on, the disc is always finished (closed and ejected).
  process.SetStatus("Starting the Write", 1);
  code = StepOutcome(process, output->BeginWrite(process));
  if (code == kProcessCancelled) return kProcessCancelled;
  if (code != kProcessSuccess) {
    output->AbandonWrite(process);
    return kProcessFailed;
  }
  process.SetProgress(kProgressAfterStart);

  const uint32_t max_sectors = output->MaxSectorsPerWrite();
  const std::size_t chunk_bytes = std::size_t{max_sectors} * kCDDataBlockBytes;
  LAlignedBuffer buffer = AllocateAlignedBuffer(chunk_bytes);
  if (!buffer) {
    process.ShowError("Write failed because there is not enough memory.");
    return kProcessFailed;
  }

  // System area (zero sectors, one at a time), the descriptors, the directory area and the
  // path tables. A failure in the system area gives up at once; a later one first flushes
  // what the drive holds.
  bool past_system_area = false;
  const auto write_before_files = [&]() -> int {
    for (uint32_t sector = 0; sector < kSystemAreaSectors; ++sector) {
      const int step = ProcessWriteSectorsToOutput(process, *output, buffer.get(), 1, sector);
      if (step != kProcessSuccess) return step;
      if (process.PumpMessages()) return kProcessCancelled;
    }
    past_system_area = true;
    for (uint32_t sector = kPrimaryDescriptorSector; sector <= kTerminatorSector; ++sector) {
      std::memcpy(buffer.get(), layout.DescriptorSector(sector), kCDDataBlockBytes);
      const int step = ProcessWriteSectorsToOutput(process, *output, buffer.get(), 1, sector);
      if (step != kProcessSuccess) return step;
    }
    if (process.PumpMessages()) return kProcessCancelled;
    // The directory records go out through the buffer as they are made, never held whole.
    std::memset(buffer.get(), 0, chunk_bytes);
    LDirectoryWindow window(buffer.get(), max_sectors,
                            [&](const uint8_t* data, uint32_t sectors, uint32_t first) {
                              return ProcessWriteSectorsToOutput(process, *output, data, sectors,
                                                                 kFirstDirectorySector + first);
                            });
    if (!layout.WriteDirectoryArea(now, window)) {
      process.ShowError(kLayoutFailedText);
      return kProcessFailed;
    }
    int step = window.Finish(layout.DirectorySectors());
    if (step != kProcessSuccess) return step;
    if (process.PumpMessages()) return kProcessCancelled;
    step = WriteArea(process, *output, layout.PathTableArea(), layout.PathTableSectors(),
                     kFirstDirectorySector + layout.DirectorySectors(), max_sectors);
    if (step != kProcessSuccess) return step;
    process.SetProgress(kProgressAfterTables);
    return process.PumpMessages() ? kProcessCancelled : kProcessSuccess;
  };
  code = StepOutcome(process, write_before_files());
  if (code == kProcessCancelled) return kProcessCancelled;
  if (code != kProcessSuccess) {
    if (past_system_area) output->AbandonWrite(process);
    return kProcessFailed;
  }

  double progress = kProgressAfterTables;
  uint32_t next_sector = layout.FirstFileSector();
  code = StepOutcome(
      process, ProcessWriteFilesToCD(process, *output, buffer.get(), progress, volume_sectors - 1,
                                     next_sector, root, chunk_bytes));
  const bool cancelled = code == kProcessCancelled;
  bool failed = code != kProcessSuccess && !cancelled;
  if (!failed && !cancelled) {
    if (!process.UnreadableFiles().empty()) {
      // Readable when the disc was planned, not when it was written: zeros stand where their
      // data should be, and such a disc is not a copy of the files.
      ShowUnreadableWhileWriting(process);
      failed = true;
    } else if (next_sector != volume_sectors) {
      // What was written must be what was planned.
      process.ShowError("Write failed because the files changed while the disc was written.");
      failed = true;
    }
  }
  // The per-chunk sums can fall a hair short of 1.0.
  if (!failed && !cancelled) process.SetProgress(1.0);
  // The disc is closed and ejected also after a failure or a cancel in the file data: an open
  // session is readable nowhere.
  if (output->Finish(process) != kProcessSuccess && !cancelled) failed = true;
  if (cancelled) return kProcessCancelled;
  return failed ? kProcessFailed : kProcessSuccess;
}

}  // namespace kelvane
