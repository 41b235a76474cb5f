// kelvane-tool iso: builds a data compilation from files and folders, as the main window's
// data mode adds them, and writes it as an ISO 9660 + Joliet image file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/lfile.h"
#include "core/lprogress.h"
#include "disc/data_compilation.h"
#include "disc/lcdwritedatacd.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

int RunIso(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"label"}, {}, parsed)) return 2;
  if (parsed.positional.size() < 2) {
    return UsageError("usage: kelvane-tool iso [--label TEXT] OUTPUT.iso PATH...");
  }
  const std::string& output = parsed.positional[0];
  LToolOutputFile output_file(output);
  if (!output_file.Check()) return 2;

  LDataCompilation compilation;
  compilation.SetLabel(parsed.Get("label", LDataCompilation::kDefaultLabel));
  if (!AddCompilationPaths(compilation, {parsed.positional.begin() + 1, parsed.positional.end()})) {
    return 2;
  }

  // Creating the image truncates OUTPUT: it must not be one of the files to write.
  if (const LCDFile* same = FindSameFile(compilation.Root(), output)) {
    return UsageError("the output file is " + same->SourcePath() +
                      ", which is part of the image; choose another output name");
  }

  LCDWriteDataCDParams params;
  params.root = &compilation.Root();
  params.label = compilation.Label();
  params.image_file = output;
  LCDWriteDataCD process(std::move(params), "Create ISO Image");
  process.Run();
  const int result = process.Result();

  // No half-written image is left behind; an older file is removed only once the run has
  // replaced its content.
  if (result == kProcessSuccess) output_file.Keep();
  if (process.OutputOpened()) output_file.Replaced();
  if (result == kProcessFailed) {
    std::fprintf(stderr, "kelvane-tool: writing %s failed\n", output.c_str());
  } else if (result == kProcessCancelled) {
    std::fprintf(stderr, "kelvane-tool: cancelled\n");
  }
  return ExitCode(result);
}

const LToolCommandRegistration iso_registration({
    "iso",
    "iso [--label TEXT] OUTPUT.iso PATH...\n"
    "  Writes the files and folders (with everything below them) as an ISO 9660 + Joliet\n"
    "  image. A file goes under the root, a folder becomes a folder. The label defaults\n"
    "  to \"CDLabel\".",
    "write files and folders as an ISO 9660 + Joliet image",
    &RunIso,
});

}  // namespace

}  // namespace kelvane::tool
