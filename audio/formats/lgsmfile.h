// ".gsm" files: bare GSM 06.10 frames (33 bytes, 160 samples at 8000 Hz, mono), no header.
#pragma once

#include <cstdint>
#include <string>

#include "audio/formats/lgsmframe.h"
#include "audio/lsoundsource.h"
#include "core/lfile.h"

namespace kelvane {

// Decodes frame after frame while reading straight on. Seek resets the decoder and decodes the
// frame holding the new position from that fresh state, as the frame at a position is always
// decoded after a seek. Frames before 0 and from the length on are zeros; a partial last frame
// is ignored.
class LGSMFileSource : public LSoundSourceBase {
 public:
  // A file that cannot be opened sets the error bit.
  explicit LGSMFileSource(const std::string& path);
  // Never empty: an LSoundSourceNull when the file cannot be opened.
  static LSoundSourcePtr OpenSource(const std::string& path) {
    return MakeSoundSource<LGSMFileSource>(path);
  }
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override { return position_; }
  // file size / 33 x 160, fixed when the file is opened.
  int32_t GetLength() override { return length_; }
  void Seek(int32_t position) override;

 private:
  // Reads and decodes frame `index` into out; a frame the file does not hold gives silence.
  void DecodeFrame(int64_t index, int32_t* out);

  LGSMFrame decoder_;
  LFile file_;
  int32_t buffer_[kGSMFrameSamples];
  int64_t buffered_frame_ = -1;  // the frame held in buffer_, -1 none
  int64_t next_frame_ = 0;       // the frame the decoder state continues with
  int32_t position_ = 0;
  int32_t length_ = 0;
};

}  // namespace kelvane
