// kelvane-tool decode / info: audio files through the program's own pipeline.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/lprsourcetosink.h"
#include "audio/lsoundopen.h"
#include "audio/lsoundtime.h"
#include "audio/lwavefile.h"
#include "core/lfile.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

// Compares device and inode numbers, so two different names for one file match, such as a relative
// and an absolute path, a hard link, or a symbolic link (stat follows links). It is false when
// either stat fails, so an output that does not exist yet never counts as the input.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Checks the options and both paths before it opens anything. It then opens the source, then the
// WAV sink, and runs the pump between them. Every usage or open error returns 2; otherwise the
// exit status comes from the pump's result through ExitCode.
int RunDecode(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"rate", "channels", "bits"}, {}, parsed)) return 2;
  if (parsed.positional.size() != 2) {
    return UsageError(
        "usage: kelvane-tool decode [--rate R] [--channels C] [--bits 8|16] INPUT OUTPUT.wav");
  }
  long rate = 0, channels = 0, bits = 0;
  // Absent options take the defaults 44100 frames per second, 2 channels and 16 bits.
  if (!ParseWhole(parsed.Get("rate", "44100"), 1, 1000000, rate)) {
    return UsageError("--rate must be a number of frames per second from 1 to 1000000");
  }
  if (!ParseWhole(parsed.Get("channels", "2"), 1, 255, channels)) {
    return UsageError("--channels must be a number from 1 to 255");
  }
  // The range 8 to 16 still lets 9 to 15 through, so the second test keeps only 8 and 16: "--bits
  // 12" passes ParseWhole but is refused here.
  if (!ParseWhole(parsed.Get("bits", "16"), 8, 16, bits) || (bits != 8 && bits != 16)) {
    return UsageError("--bits must be 8 or 16");
  }
  const std::string& input = parsed.positional[0];
  const std::string& output = parsed.positional[1];
  // This must come before the sink is opened: the sink cuts an existing output down to its new
  // header, so writing onto the input would destroy it before it was read.
  if (SameFile(input, output)) {
    return UsageError("the output file is the input file; choose another output name");
  }
  LToolOutputFile output_file(output);
  if (!output_file.Check()) return 2;

  // The sink does not exist yet, so a source that cannot be opened leaves no output behind.
  LSoundSourcePtr source = LSoundSourceOpen(input);
  if (source->IsError()) {
    std::fprintf(stderr, "kelvane-tool: The file %s is corrupt and cannot be opened.\n",
                 input.c_str());
    return 2;
  }
  // The rate is at most 1000000 after the check above, so the int32_t cast cannot overflow.
  LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(output, static_cast<int32_t>(rate), 0,
                                              static_cast<int>(bits), static_cast<int>(channels));
  if (!sink || sink->IsError()) {
    sink.Reset();
    std::fprintf(stderr, "kelvane-tool: cannot create %s\n", output.c_str());
    return 2;  // a file this run created is removed; an older one is left to its owner
  }
  output_file.Replaced();  // the sink has cut an older file to its new header
  // Dropping the local handles leaves the pump holding the last ones, which is what makes
  // resetting pump.sink below the release that finishes the file.
  LPRSourceToSink pump("Decoding " + LFile::GetFileFromPath(input), source, sink);
  source.Reset();
  sink.Reset();
  pump.Run();
  // Reads the result before the handles are released. A result that is neither success nor failure
  // ends without a message, and the file is not kept.
  const int result = pump.Result();
  // Releasing the last handle finishes the file.
  pump.sink.Reset();
  pump.source.Reset();
  if (result == kProcessSuccess) {
    output_file.Keep();  // otherwise no half-written file is left behind
  } else if (result == kProcessFailed) {
    std::fprintf(stderr, "kelvane-tool: writing %s failed\n", output.c_str());
  }
  return ExitCode(result);
}

// Prints every field even when the source reports an error. The error shows as "error: 1" and the
// exit status 2. The duration is computed from the length in frames and the sample rate.
int RunInfo(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {}, {}, parsed)) return 2;
  if (parsed.positional.size() != 1) return UsageError("usage: kelvane-tool info INPUT");
  LSoundSourcePtr source = LSoundSourceOpen(parsed.positional[0]);
  LSoundTime duration;
  duration.SetSamples(source->GetLength(), source->GetSampleRate());
  std::printf("rate: %d\nchannels: %d\nframes: %d\nduration: %s\npeak: %d\nerror: %d\n",
              static_cast<int>(source->GetSampleRate()), source->GetChannels(),
              static_cast<int>(source->GetLength()), duration.FormatHourMinSec().c_str(),
              static_cast<int>(source->GetPeak()), source->IsError() ? 1 : 0);
  return source->IsError() ? 2 : 0;
}

// Both commands register at static initialisation, each with its help text, a one-line summary and
// the function that runs it.
const LToolCommandRegistration decode_registration({
    "decode",
    "decode [--rate R] [--channels C] [--bits 8|16] INPUT OUTPUT.wav\n"
    "  Converts INPUT to a PCM WAV file (default 44100 Hz, 2 channels, 16 bits).",
    "convert an audio file to a PCM WAV file",
    &RunDecode,
});

const LToolCommandRegistration info_registration({
    "info",
    "info INPUT\n"
    "  Prints the rate, channels, length in frames, duration, peak and error bit of INPUT.",
    "describe an audio file as the program reads it",
    &RunInfo,
});

}  // namespace

}  // namespace kelvane::tool
