// Decoding a DSS dictation file into a 16-bit mono PCM WAV file through the DSS decoder
// library, the install-on-demand component "dss32" (decoders/ldss32_api.h), which the opener
// then reads as an ordinary WAV file.
#pragma once

#include <string>

#include "core/lprogress.h"

namespace kelvane {

class LDSSDecode : public LProgressDialog {
 public:
  LDSSDecode(std::string caption, std::string input, std::string output)
      : LProgressDialog(std::move(caption)),
        InputPath(std::move(input)),
        OutputPath(std::move(output)) {}
  bool RunStep() override;
  int Result() const { return result_; }

  std::string InputPath;
  std::string OutputPath;

 private:
  int result_ = kProcessFailed;
};

// 0: the file is decoded into the output WAV file (also when the library delivers more than
// four times the length it announced: the rest is dropped); 1: cancelled, the output a
// well-formed WAV file of the blocks decoded so far; 2: failed. A component that cannot be
// found, loaded, or that cannot open or start the file is reported with a message; a library
// without the five entry points, one that refuses to start, a file without a single block, or
// an output file that refuses the data fail silently, for the caller to report the file as
// corrupt.
int Process(LDSSDecode& process);

}  // namespace kelvane
