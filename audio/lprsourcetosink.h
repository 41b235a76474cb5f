// LPRSourceToSink: the process that converts one source into the format of one sink (channel
// count, rate, 16-bit-safe level) and copies it across, with progress and cancel.
#pragma once

#include <string>

#include "audio/lsoundsource.h"
#include "core/lprogress.h"

namespace kelvane {

class LPRSourceToSink : public LProgressDialog {
 public:
  // title: the progress window's caption and first status line. sink may be empty.
  LPRSourceToSink(std::string title, LSoundSourcePtr input, LSoundSinkPtr output)
      : LProgressDialog(std::move(title)), source(std::move(input)), sink(std::move(output)) {}

  bool RunStep() override;
  // The last result of Process: kProcessSuccess, kProcessCancelled or kProcessFailed.
  int Result() const { return result_; }

  LSoundSourcePtr source;
  LSoundSinkPtr sink;

 private:
  int result_ = kProcessFailed;
};

// 0: every frame of the source was written; 1: cancelled by the user; 2: the source or the
// sink is missing or in error, or the sink failed to write.
int Process(LPRSourceToSink& process);

}  // namespace kelvane
