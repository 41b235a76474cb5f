// LCDBurnAudioSCSI: the process that burns the audio compilation as a music CD, one CD-DA
// track per source in list order, each converted on the fly to 44,100 Hz, 16-bit stereo.
//
// Two roads, chosen by the settings' "Internal" flag:
//  - own drive layer: drive check, capacity check, then per track write parameters, track
//    information, WRITE(10) of up to 27 blocks decoded just before each write, SYNCHRONIZE
//    CACHE; at the end CLOSE TRACK/SESSION and eject, also after a failed write and after a
//    cancel once a block has been written (the tracks written so far stay playable). Track
//    at once with a two-second pause before every track; no temporary files.
//  - desktop burning application: every track becomes "Track N.wav" in the staging folder
//    "CDAudioBurn" of the private temporary folder, which is then burned as an audio disc
//    (burn/lcdburndata.h).
//
// Result of Process: 0 burned; 1 cancelled (the disc closed when anything was written); 2 (or
// a device step's code) failed, also when the close after a cancel fails. The drive
// check and the capacity check show their messages; a failed write shows none (the caller
// says "Burn has failed. ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "core/cd_format.h"
#include "core/lprogress.h"
#include "device/lcdaudioburnsettings.h"

namespace kelvane {

// CD-DA units: a frame is one stereo pair of 16-bit samples.
inline constexpr int32_t kCDRate = 44100;
// The frames one WRITE(10) of kCDBlocksPerWrite blocks holds.
inline constexpr int32_t kCDFramesPerWrite =
    static_cast<int32_t>(kCDBlocksPerWrite) * kCDFramesPerBlock;  // 15,876
// The write buffer (27 blocks fit) and the conversion scratch, allocated once per burn.
inline constexpr std::size_t kAudioWriteBufferBytes = 65536;
inline constexpr int kAudioScratchFrames = 8192;
// Most tracks a CD holds.
inline constexpr std::size_t kCDMaxTracks = 99;

class LCDBurnAudioSCSI : public LProgressDialog {
 public:
  LCDBurnAudioSCSI(std::vector<LSoundSourcePtr> track_sources, LCDAudioBurnSettings burn_settings,
                   std::string title = "Burn Audio CD")
      : LProgressDialog(std::move(title)),
        tracks(std::move(track_sources)),
        settings(burn_settings) {}

  bool RunStep() override;
  int Result() const { return result_; }

  // The compilation in track order; the own road replaces each entry by its converted
  // source.
  std::vector<LSoundSourcePtr> tracks;
  // The process's own copy; the drive check may lower its speed.
  LCDAudioBurnSettings settings;

 private:
  int result_ = kProcessFailed;
};

int Process(LCDBurnAudioSCSI& process);

// Pipeline samples (16-bit PCM x 16) to 16-bit little-endian PCM: (x + 8) >> 4, held to
// -32768..32767 so a sample louder than full scale clips instead of wrapping round to the
// opposite sign. values = frames x channels.
void ConvertSamplesToCDAudio(const int32_t* samples, uint8_t* bytes, std::size_t values);

// Blocks a track of frames occupies: whole 588-frame blocks, the last padded with silence.
uint32_t TrackBlocks(int32_t frames);

// "MM:SS" of whole seconds (minutes not reduced to hours: 80 minutes is "80:00").
std::string FormatCapacityTime(uint32_t seconds);

}  // namespace kelvane
