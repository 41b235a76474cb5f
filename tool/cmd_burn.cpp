// kelvane-tool burn-audio: burns audio files as a music CD with the terminal progress window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/lsoundopen.h"
#include "burn/lcdaudioburnsettings.h"
#include "burn/lcdburnaudio.h"
#include "device/drive_list.h"
#include "tool/tool.h"

namespace kelvane::tool {

namespace {

bool ParseWhole(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value >= low && value <= high;
}

int RunBurnAudio(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"drive", "speed"}, {"overburn"}, parsed)) return 2;
  if (parsed.positional.empty()) {
    return UsageError(
        "usage: kelvane-tool burn-audio [--drive N] [--overburn] [--speed F] FILE...");
  }
  if (parsed.positional.size() > kCDMaxTracks) {
    return UsageError("a CD holds at most 99 tracks; burn fewer files");
  }
  // The stored burn settings, with the options taking their place.
  LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
  long value = 0;
  if (parsed.Has("drive")) {
    if (!ParseWhole(parsed.Get("drive"), 0, 255, value)) {
      return UsageError("--drive must be a drive number from 0 to 255 (see kelvane-tool drives)");
    }
    settings.drive = static_cast<uint8_t>(value);
  }
  if (parsed.Has("speed")) {
    const std::string speed = parsed.Get("speed");
    if (speed == "max") {
      settings.speed = kSpeedMaximum;
    } else if (ParseWhole(speed, 1, 65535, value)) {
      settings.speed = static_cast<uint16_t>(value);
    } else {
      return UsageError("--speed must be a speed factor from 1 to 65535, or max");
    }
  }
  if (parsed.Has("overburn")) settings.overburn = 1;

  std::vector<LSoundSourcePtr> tracks;
  for (const std::string& path : parsed.positional) {
    LSoundSourcePtr source = LSoundSourceOpen(path);
    if (source->IsError()) {
      std::fprintf(stderr, "kelvane-tool: The file %s is corrupt and cannot be opened.\n",
                   path.c_str());
      return 2;
    }
    tracks.push_back(source);
  }

  LCDBurnAudioSCSI burn(std::move(tracks), settings);
  burn.Run();
  const int result = burn.Result();
  burn.tracks.clear();
  if (result == kProcessSuccess) {
    if (!settings.internal_burner) {
      std::printf("The burning application has finished with the tracks.\n");
      return 0;
    }
    std::printf("Burn has Successfully Completed. The disk has been ejected\n");
    // A disc burned in a virtual recorder is an image pair: say where it went.
    const std::vector<LDriveEntry> drives = ListDrives();
    if (settings.drive < drives.size() && drives[settings.drive].IsVirtual()) {
      for (const std::string& file : drives[settings.drive].recorder->SavedFiles()) {
        std::printf("saved %s\n", file.c_str());
      }
    }
    return 0;
  }
  if (result == kProcessCancelled) {
    std::fprintf(stderr, "kelvane-tool: the burn was cancelled\n");
    return 1;
  }
  std::fprintf(stderr, "Burn has failed. Please try another disk or try a lower speed.\n");
  return 2;
}

const LToolCommandRegistration burn_audio_registration({
    "burn-audio",
    "burn-audio [--drive N] [--overburn] [--speed F|max] FILE...\n"
    "  Burns the audio files as a music CD, one track per file, with the stored burn\n"
    "  settings (section CDRecorderAudio); the options take the place of the stored drive,\n"
    "  overburn flag and speed.",
    "burn audio files as a music CD",
    &RunBurnAudio,
});

}  // namespace

}  // namespace kelvane::tool
