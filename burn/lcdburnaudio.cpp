#include "burn/lcdburnaudio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/lconvchannels.h"
#include "audio/lconvertrate.h"
#include "audio/lprsourcetosink.h"
#include "audio/lwavefile.h"
#include "burn/lcdburndata.h"
#include "burn/nested_progress_window.h"
#include "core/lfile.h"
#include "core/tplprintf.h"
#include "device/drive_check.h"
#include "device/lscsi.h"
#include "device/mmc_procedures.h"
#include "disc/drive_output.h"

namespace kelvane {

namespace {

constexpr int kCDChannels = 2;
constexpr int32_t kFramesPerMinute = 60 * kCDBlocksPerSecond;  // MSF frames (blocks)
// Longest wait for a write still running in the drive when the user cancelled: 27 blocks at
// single speed take well under this.
constexpr int kOutstandingCommandWaitMs = 120000;

// Absolute MSF frames (blocks from 00:00:00) of an MSF value in host order.
uint32_t MsfToFrames(uint32_t msf) {
  return ((msf >> 16) & 0xFF) * kFramesPerMinute + ((msf >> 8) & 0xFF) * kCDBlocksPerSecond +
         (msf & 0xFF);
}

// Reads frames of the track into the write buffer as 16-bit stereo, in pieces that fit the
// scratch buffer. A chain with more than two channels (which the channel converter passes
// unconverted) gives its first two channels. Frames from valid_frames on (past the track's
// end) are written as silence: a rate converter delivers the decay of its filter there.
void ReadTrackBlocks(LSoundSourceBase& source, int32_t frames, int32_t valid_frames,
                     int32_t* scratch, uint8_t* out) {
  const int channels = source.GetChannels();
  const int piece_frames = std::max(1, kAudioScratchFrames * kCDChannels / channels);
  for (int32_t done = 0; done < frames;) {
    const int piece = std::min<int32_t>(piece_frames, frames - done);
    source.Read(scratch, piece);
    if (channels != kCDChannels) {
      for (int i = 0; i < piece; ++i) {
        scratch[i * kCDChannels] = scratch[i * channels];
        scratch[i * kCDChannels + 1] = scratch[i * channels + 1];
      }
    }
    ConvertSamplesToCDAudio(scratch, out + static_cast<std::size_t>(done) * 4,
                            static_cast<std::size_t>(piece) * kCDChannels);
    done += piece;
  }
  if (valid_frames < frames) {
    const std::size_t from = static_cast<std::size_t>(std::max(valid_frames, 0)) * 4;
    std::memset(out + from, 0, static_cast<std::size_t>(frames) * 4 - from);
  }
}

// The capacity check. The disc holds blocks up to the last possible start of its lead-out,
// counted in absolute time, which includes the two-second pause before track 1; every later
// track adds its own two-second pause. Comparing the playing time alone with the lead-out's
// minutes and seconds would let a compilation pass that the drive then refuses near its end.
bool CapacityFits(LProgressDialog& process, const std::vector<LSoundSourcePtr>& tracks,
                  const LDiscInformation& disc_info) {
  uint64_t needed = 0;
  for (const LSoundSourcePtr& track : tracks) {
    needed += kCDPregapBlocks + TrackBlocks(track->GetLength());
  }
  const uint64_t capacity = MsfToFrames(disc_info.last_lead_out_msf);
  if (needed <= capacity) return true;
  const uint32_t needed_seconds =
      static_cast<uint32_t>((needed + kCDBlocksPerSecond - 1) / kCDBlocksPerSecond);
  std::string text;
  tplprintf(text,
            "The CD has a capacity of %s minutes and you are trying to write %s minutes. "
            "Please insert a larger capacity CD or try fewer tracks.",
            FormatCapacityTime(disc_info.LeadOutSeconds()), FormatCapacityTime(needed_seconds));
  process.ShowError(text);
  return false;
}

int ProcessBurnInternal(LCDBurnAudioSCSI& process) {
  process.SetStatus("Recording CD Audio", 0);
  auto scsi = std::make_unique<LSCSI>();
  LDiscInformation disc_info{};
  cdCap caps{};
  const int checked = ProcessCheckDriveAndDisk(process, *scsi, process.settings, disc_info, caps);
  if (checked != kProcessSuccess) return checked;

  std::vector<LSoundSourcePtr>& tracks = process.tracks;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    LSoundSourcePtr converted = LSPConvertRate(kCDRate).OpenSource(tracks[t]);
    converted = LSPConvChannels(kCDChannels).OpenSource(converted);
    converted->Seek(0);
    tracks[t] = converted;
    // Nothing would be written for such a track, and the disc would silently lack it.
    if (converted->IsError() || converted->GetLength() <= 0) {
      std::string text;
      tplprintf(text,
                "Track %d is empty or cannot be read, so it cannot be written. Remove it from "
                "the list and try again.",
                static_cast<int32_t>(t + 1));
      process.ShowError(text);
      return kProcessFailed;
    }
  }
  if (!process.settings.overburn && !CapacityFits(process, tracks, disc_info)) {
    return kProcessFailed;
  }

  const LWriteParametersPage page = MakeAudioWriteParameters();
  LAlignedBuffer write_buffer = AllocateAlignedBuffer(kAudioWriteBufferBytes);
  std::vector<int32_t> scratch(static_cast<std::size_t>(kAudioScratchFrames) * kCDChannels);
  if (!write_buffer) return kProcessFailed;

  bool failed = false;
  bool cancelled = false;
  bool written = false;  // a WRITE reached the drive: the session holds a track to close
  const double share = 0.9 / static_cast<double>(tracks.size());
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (process.PumpMessages()) {
      cancelled = true;
      break;
    }
    std::string status;
    tplprintf(status, "Burning Track %d", static_cast<int32_t>(t + 1));
    process.SetStatus(status, 1);

    LTrackInformation track_info{};
    int code = ProcessSCSISetWriteMode(process, *scsi, page);
    if (code == kProcessSuccess) {
      code = ProcessSCSIReadLastTrackInformation(process, *scsi, track_info);
    }
    // These steps answer a failure for a cancel too: a closed window tells the two apart.
    if (code != kProcessSuccess) {
      (StepOutcome(process, code) == kProcessCancelled ? cancelled : failed) = true;
      break;
    }
    uint32_t lba = track_info.next_writable_address;
    LSoundSourceBase& source = *tracks[t];
    const int32_t length = source.GetLength();
    double position = static_cast<double>(t) * share + 0.05;
    const double step = static_cast<double>(kCDFramesPerWrite) / (length + 1.0) * share;
    for (;;) {
      // The length is asked again before every write: a source whose first answer was an
      // estimate (a compressed WAV file with a wrong byte rate) is written to its real end.
      const int64_t remaining = static_cast<int64_t>(source.GetLength()) - source.GetPosition();
      if (remaining < 1) break;
      const int32_t blocks = static_cast<int32_t>(std::min<int64_t>(
          (remaining + kCDFramesPerWrite - 1) / kCDFramesPerWrite, kCDBlocksPerWrite));
      ReadTrackBlocks(source, blocks * kCDFramesPerBlock,
                      static_cast<int32_t>(std::min<int64_t>(remaining, INT32_MAX)), scratch.data(),
                      write_buffer.get());
      // The command has been sent even when its wait ends in a cancel or a failure; blocks
      // before a failing one are on the disc.
      code = ProcessSCSIWriteSectors(process, *scsi, write_buffer.get(),
                                     static_cast<uint8_t>(blocks), lba, kCDAudioBlockBytes);
      written = true;
      if (code != kProcessSuccess) {
        (code == kProcessCancelled ? cancelled : failed) = true;
        break;
      }
      lba += static_cast<uint32_t>(blocks);
      if (process.PumpMessages()) {
        cancelled = true;
        break;
      }
      process.SetProgress(position);
      position += step;
    }
    if (cancelled) break;  // the finish ends the track where it stopped
    // Track at once: this ends the track.
    ProcessSCSISynchronizeCache(process, *scsi);
    if (failed) break;
  }

  // A cancel before anything was written leaves the drive as it is: blank, tray closed.
  if (cancelled && !written && !failed) return kProcessCancelled;

  // The finish runs after a failed write and after a cancel too, so the tracks written so
  // far are closed and the disc plays. A cancelled process refuses drive commands, so after
  // a cancel the finish runs in a window of its own that cannot be closed.
  const int finished = RunDriveStepToEnd(process, [&](LProgressDialog& p) {
    // A command the user cancelled may still be running in the drive: it ends first.
    if (scsi->CommandOutstanding()) scsi->WaitCommandDone(kOutstandingCommandWaitMs);
    // A track cut by the cancel is ended where it stopped.
    if (cancelled) ProcessSCSISynchronizeCache(p, *scsi);
    p.SetStatus("Writing Lead-in/Lead-out", 1);
    const int closed = ProcessSCSICloseTrackSession(p, *scsi);
    ProcessSCSISynchronizeCache(p, *scsi);
    return closed;
  });
  if (finished != kProcessSuccess) failed = true;
  // Closing our drive object first lets a command still outstanding end before the eject.
  scsi.reset();
  LCDEject(process.settings.drive, LTrayMove::kEject);
  if (failed) return kProcessFailed;
  return cancelled ? kProcessCancelled : kProcessSuccess;
}

int ProcessBurnDesktop(LCDBurnAudioSCSI& process) {
  process.SetStatus("Copy Audio Files", 0);
  const std::string staging = GetPrivateTempPath("CDAudioBurn");
  if (staging.empty()) return kProcessFailed;
  LFile::DeleteFolderAndFiles(staging);
  if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) return kProcessFailed;

  std::vector<std::string> files;  // in track order, which their names' byte order is not
  for (std::size_t i = 0; i < process.tracks.size(); ++i) {
    std::string name;
    tplprintf(name, "Track %d", static_cast<int32_t>(i + 1));
    files.push_back(name + ".wav");
    std::string path = staging;
    LFile::FilePathCat(path, name, ".wav");
    LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(path, kCDRate, 0, 16, kCDChannels);
    LPRSourceToSink pump(name, process.tracks[i], sink);
    sink.Reset();
    // The pump shows its work in this process's window; closing it cancels the pump.
    LNestedProgressWindow window(process);
    const bool ran = pump.Run(window);
    const int result = ran || process.HasWindow() ? pump.Result() : kProcessCancelled;
    pump.sink.Reset();  // the last handle: the file gets its final header
    pump.source.Reset();
    if (result != kProcessSuccess) return result;
  }
  return ProcessBurnFiles(process, staging, files, LBurnDiscKind::kAudio);
}

}  // namespace

void ConvertSamplesToCDAudio(const int32_t* samples, uint8_t* bytes, std::size_t values) {
  for (std::size_t i = 0; i < values; ++i) {
    int64_t v = (static_cast<int64_t>(samples[i]) + 8) >> 4;
    v = std::clamp<int64_t>(v, -32768, 32767);
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
}

uint32_t TrackBlocks(int32_t frames) {
  if (frames <= 0) return 0;
  return (static_cast<uint32_t>(frames) + kCDFramesPerBlock - 1) / kCDFramesPerBlock;
}

std::string FormatCapacityTime(uint32_t seconds) {
  std::string text;
  tplprintf(text, "%.2d:%.2d", static_cast<int32_t>(seconds / 60),
            static_cast<int32_t>(seconds % 60));
  return text;
}

bool LCDBurnAudioSCSI::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LCDBurnAudioSCSI& process) {
  if (process.tracks.empty()) return kProcessFailed;
  if (process.settings.internal_burner) return ProcessBurnInternal(process);
  return ProcessBurnDesktop(process);
}

}  // namespace kelvane
