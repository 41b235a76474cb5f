// kelvane-tool burn-data, read-iso and write-iso: a data CD burned from files and folders, a
// data CD copied into an ISO image, an ISO image burned to a CD, each with the terminal
// progress window and the stored burn settings (options replace them for the run only).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "burn/data_burn_params.h"
#include "core/lfile.h"
#include "core/lprogress.h"
#include "device/drive_list.h"
#include "device/lcdaudioburnsettings.h"
#include "disc/data_compilation.h"
#include "disc/lcdreadiso.h"
#include "disc/lcdwritedatacd.h"
#include "disc/lcdwriteisoimage.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

// Stored burn settings are read first and the --drive, --speed, --overburn and --no-erase options
// override them for this run only. The files are then gathered into a compilation under the label
// and burned through LCDWriteDataCD. A parse, settings or path error returns 2 before any drive
// work starts.
int RunBurnData(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"drive", "label", "speed"}, {"overburn", "no-erase"}, parsed)) return 2;
  // At least one PATH is needed. Unlike the iso command there is no output file, so every
  // positional is a source.
  if (parsed.positional.empty()) {
    return UsageError(
        "usage: kelvane-tool burn-data [--drive N] [--label TEXT] [--speed F|max] [--overburn] "
        "[--no-erase] PATH...");
  }
  LCDAudioBurnSettings settings;
  if (!ReadBurnSettings(parsed, settings)) return 2;

  LDataCompilation compilation;
  compilation.SetLabel(parsed.Get("label", LDataCompilation::kDefaultLabel));
  // A path that cannot be added stops the command with status 2, so no partial disc is ever
  // started.
  if (!AddCompilationPaths(compilation, parsed.positional)) return 2;

  // The same LCDWriteDataCD process that writes an image file for the iso command is given disc
  // parameters here, built from the compilation's root and label and the merged settings.
  LCDWriteDataCD process(DataDiscBurnParams(compilation.Root(), compilation.Label(), settings),
                         "Burn Data CD");
  process.Run();
  const int result = process.Result();

  // Success, cancel and failure all go through ReportBurnResult, together with the merged settings
  // and the closing message for this command.
  return ReportBurnResult(result, settings, "The burning application has finished with the files.");
}

// Exactly one positional is allowed, the image to create. The output file is checked before
// anything is read, because opening it truncates it.
int RunReadIso(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"drive"}, {}, parsed)) return 2;
  if (parsed.positional.size() != 1) {
    return UsageError("usage: kelvane-tool read-iso [--drive N] OUTPUT.iso");
  }
  LCDAudioBurnSettings settings;
  if (!ReadBurnSettings(parsed, settings)) return 2;
  const std::string& output = parsed.positional[0];
  LToolOutputFile output_file(output);
  if (!output_file.Check()) return 2;

  // Creating the output truncates it: it must not be the image a virtual drive reads from.
  if (IsLoadedDiscImage(settings.drive, output)) {
    return UsageError("the output file is the image loaded in the drive; choose another name");
  }

  LCDImageParams params;
  params.settings = settings;
  params.image_file = output;
  LCDReadISO process(std::move(params), "Create ISO Image");
  process.Run();
  const int result = process.Result();
  // A cancelled copy keeps what was saved so far; a failed one leaves no file it created.
  if (result == kProcessSuccess || result == kProcessCancelled) output_file.Keep();
  // Success prints its own message and returns 0 directly instead of going through ExitCode.
  if (result == kProcessSuccess) {
    std::printf("The image file has be successfully created.\n");
    return 0;
  }
  // A failed copy prints nothing here and only its exit status comes from ExitCode. The cancelled
  // message goes to standard error so standard output stays clean for scripts.
  if (result == kProcessCancelled) std::fprintf(stderr, "kelvane-tool: cancelled\n");
  return ExitCode(result);
}

// The image is only read, so it gets an input check instead of an LToolOutputFile, and nothing is
// removed or kept afterwards.
int RunWriteIso(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"drive", "speed"}, {"overburn", "no-erase"}, parsed)) return 2;
  if (parsed.positional.size() != 1) {
    return UsageError(
        "usage: kelvane-tool write-iso [--drive N] [--speed F|max] [--overburn] [--no-erase] "
        "IMAGE.iso");
  }
  LCDAudioBurnSettings settings;
  if (!ReadBurnSettings(parsed, settings)) return 2;
  if (!CheckInputFile(parsed.positional[0])) return 2;

  LCDImageParams params;
  params.settings = settings;
  params.image_file = parsed.positional[0];
  LCDWriteISOImage process(std::move(params), "Write ISO Image");
  process.Run();
  const int result = process.Result();
  if (result == kProcessSuccess) {
    std::printf("The ISO image has been written to the CD. The disk has been ejected\n");
    PrintSavedImages(settings.drive);
    return 0;
  }
  // Every result that is neither success nor cancel gets the same "not written" message, whatever
  // ExitCode later maps it to.
  if (result == kProcessCancelled) {
    std::fprintf(stderr, "kelvane-tool: cancelled\n");
  } else {
    std::fprintf(stderr, "kelvane-tool: the image was not written to the CD\n");
  }
  return ExitCode(result);
}

// Building this object at namespace scope stores the command in the map that main.cpp dispatches
// from, keyed by "burn-data", before main runs. A second registration under the same name would
// replace this one.
const LToolCommandRegistration burn_data_registration({
    "burn-data",
    "burn-data [--drive N] [--label TEXT] [--speed F|max] [--overburn] [--no-erase] PATH...\n"
    "  Burns the files and folders (with everything below them) as an ISO 9660 + Joliet data\n"
    "  CD, with the stored burn settings (section CDRecorderAudio); the options replace the\n"
    "  stored drive, speed, overburn flag and CD-RW erase flag for this run. The label\n"
    "  defaults to \"CDLabel\".",
    "burn files and folders as a data CD",
    &RunBurnData,
});

// The help text is what "kelvane-tool help read-iso" prints after "Usage: kelvane-tool ".
const LToolCommandRegistration read_iso_registration({
    "read-iso",
    "read-iso [--drive N] OUTPUT.iso\n"
    "  Copies the data CD in the drive, sector by sector, into an ISO image file.",
    "copy a data CD into an ISO image",
    &RunReadIso,
});

// The short summary is the line PrintHelp lists beside "write-iso".
const LToolCommandRegistration write_iso_registration({
    "write-iso",
    "write-iso [--drive N] [--speed F|max] [--overburn] [--no-erase] IMAGE.iso\n"
    "  Burns an ISO image file onto a blank CD as one data track, with the stored burn\n"
    "  settings; the options replace them for this run.",
    "burn an ISO image to a CD",
    &RunWriteIso,
});

}  // namespace

}  // namespace kelvane::tool
