// kelvane-tool burn-audio: burns audio files as a music CD with the terminal progress window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/lsoundopen.h"
#include "burn/lcdburnaudio.h"
#include "device/drive_list.h"
#include "device/lcdaudioburnsettings.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

// Opens every file before the burn starts. The first file that cannot be opened stops the run with
// 2, before any disc is written.
int RunBurnAudio(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"drive", "speed"}, {"overburn"}, parsed)) return 2;
  if (parsed.positional.empty()) {
    return UsageError(
        "usage: kelvane-tool burn-audio [--drive N] [--overburn] [--speed F] FILE...");
  }
  // The track count is checked before any file is opened, so a list that is too long costs no
  // decoding. For example, 100 files are refused at once.
  if (parsed.positional.size() > kCDMaxTracks) {
    return UsageError("a CD holds at most 99 tracks; burn fewer files");
  }
  // The stored burn settings, with the options taking their place.
  LCDAudioBurnSettings settings;
  if (!ReadBurnSettings(parsed, settings)) return 2;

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

  // The opened sources are moved into the burner, which owns them for the whole burn.
  LCDBurnAudioSCSI burn(std::move(tracks), settings);
  burn.Run();
  const int result = burn.Result();
  // Releases the sources after the burn and before the result is reported.
  burn.tracks.clear();
  return ReportBurnResult(result, settings,
                          "The burning application has finished with the tracks.");
}

// Registers at static initialisation with the long help text, the one-line summary and
// RunBurnAudio.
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
