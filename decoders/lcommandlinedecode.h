// Decoding AAC, Ogg Vorbis and FLAC files into a WAV file with an outside command-line
// decoder, the install-on-demand components "aacdec", "oggdec" and "flacdec"
// (decoders/lcomponent.h). The opener then reads the WAV file as an ordinary WAV file; the
// decoder's exit code is not looked at, the WAV file tells whether decoding worked.
#pragma once

#include <string>
#include <string_view>

#include "core/lprogress.h"

namespace kelvane {

// One command-line decoder: its component, the first status line and its command line, with
// %s for the component's path, the output WAV path and the input path, in that order.
struct LCommandLineDecoder {
  const char* component;
  const char* status;
  const char* command_template;
};
extern const LCommandLineDecoder kAACDecoder;
extern const LCommandLineDecoder kOggDecoder;
extern const LCommandLineDecoder kFLACDecoder;

// How long a decoder may run: one hour.
inline constexpr int kCommandLineDecodeTimeoutMs = 3600000;

class LCommandLineDecode : public LProgressDialog {
 public:
  LCommandLineDecode(const LCommandLineDecoder& decoder, std::string caption, std::string input,
                     std::string output)
      : LProgressDialog(std::move(caption)),
        Decoder(decoder),
        InputPath(std::move(input)),
        OutputPath(std::move(output)) {}
  bool RunStep() override;
  int Result() const { return result_; }

  const LCommandLineDecoder& Decoder;
  std::string InputPath;
  std::string OutputPath;

 private:
  int result_ = kProcessFailed;
};

// The three decoding processes (caption, input path, output path), as the opener builds them.
class LAACDecode : public LCommandLineDecode {
 public:
  LAACDecode(std::string caption, std::string input, std::string output)
      : LCommandLineDecode(kAACDecoder, std::move(caption), std::move(input), std::move(output)) {}
};
class LOggDecode : public LCommandLineDecode {
 public:
  LOggDecode(std::string caption, std::string input, std::string output)
      : LCommandLineDecode(kOggDecoder, std::move(caption), std::move(input), std::move(output)) {}
};
class LFLACDecode : public LCommandLineDecode {
 public:
  LFLACDecode(std::string caption, std::string input, std::string output)
      : LCommandLineDecode(kFLACDecoder, std::move(caption), std::move(input), std::move(output)) {}
};

// Status lines: the decoder's text and the input's file name. Looks the component up
// (installing it on demand), then runs its command line and waits for it up to an hour with
// progress and Cancel. The decoder writes into a fresh private folder beside the output, so
// the name it is given does not exist yet (decoders refuse to overwrite) and nobody else can
// take it; what it wrote then replaces the output file. When it wrote nothing, the output is
// left empty. 0 the decoder ended (whatever its exit code); 1 cancelled; 2 the component is
// not available (after its message), the decoder could not be started or ran out of time. A
// decoder that is cancelled or runs out of time is left running; what it writes then goes
// nowhere.
int Process(LCommandLineDecode& process);

// The decoder's command line: the template with each path quoted as the command-line splitter
// reads it back unchanged (a '"' in a name cannot end the argument early). A relative input
// path gets "./" in front, so that a name starting with '-' is no option.
std::string FormatDecoderCommandLine(const LCommandLineDecoder& decoder,
                                     std::string_view component_path, std::string_view output_path,
                                     std::string_view input_path);

// Tests only: the time-out of every later decoding (0 restores the hour).
void SetCommandLineDecodeTimeoutForTesting(int timeout_ms);

}  // namespace kelvane
