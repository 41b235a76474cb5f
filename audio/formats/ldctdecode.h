// ".dct" dictation files: a container with dictation metadata, optional attachments and an
// embedded audio file. LDCTDecode checks the container and copies the embedded audio byte for
// byte into a WAV file, which is then opened as an ordinary WAV file.
#pragma once

#include <string>

#include "audio/lsoundsource.h"
#include "core/lprogress.h"

namespace kelvane {

// Bytes copied per unit of work between two looks at the cancel button.
inline constexpr int kDCTCopyChunkBytes = 32768;

class LDCTDecode : public LProgressDialog {
 public:
  LDCTDecode(std::string input, std::string output)
      : LProgressDialog("Loading DCT file"),
        InputPath(std::move(input)),
        OutputPath(std::move(output)) {}

  bool RunStep() override;
  // The last result of Process: kProcessSuccess, kProcessCancelled or kProcessFailed.
  int Result() const { return result_; }

  // Opener of ".dct" files: creates a new temporary WAV file in the private temporary folder
  // (the smallest free number n as "n.wav", made with O_EXCL), decodes into it under a
  // progress window and opens it. The source deletes the file when it is closed (its last
  // handle released). On failure or cancel the temporary file is deleted at once and an
  // LSoundSourceNull returned.
  static LSoundSourcePtr OpenSource(const std::string& path);
  // Creates the temporary WAV file: "<folder>/<n>.wav" with n the smallest number from 0 up
  // whose name is free, created exclusively so no other opener can take it. Empty on failure.
  static std::string CreateTemporaryWave(const std::string& folder);

  std::string InputPath;
  std::string OutputPath;

 private:
  int result_ = kProcessFailed;
};

// 0: the embedded audio is in the output file; 1: cancelled during the copy (a partial
// output file stays for the caller to delete); 2: failed, the message already shown.
int Process(LDCTDecode& process);

}  // namespace kelvane
