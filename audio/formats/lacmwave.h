// Compressed WAV files (and PCM wider than 16 bits): the "data" chunk streamed through the
// codec manager (audio/formats/lacmstream.h) into 16-bit PCM of the file's rate and channels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/formats/lacmstream.h"
#include "audio/lsoundsource.h"
#include "audio/lwavefile.h"
#include "core/lfile.h"

namespace kelvane {

class LSRCACMWave : public LSoundSourceBase {
 public:
  // file is positioned at the first data byte; data_bytes kWaveStreamingSize means up to the
  // end of the file. No codec for the format (or no usable buffer size) sets the error bit.
  LSRCACMWave(LFile file, const LWaveFormat& format, uint32_t data_bytes);

  // Frames past the decoded data are zeros; when the codec runs out of data (or refuses it)
  // the end frame becomes known and GetLength exact from then on.
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override { return position_; }
  // The end frame once known. Before that, for the block codings (IMA and MS ADPCM, GSM 6.10) the
  // whole blocks of the data times the frames of one block; for others an estimate from the
  // undecoded bytes and the record's average byte rate.
  int32_t GetLength() override;
  // Restarts decoding at the source block that holds the position (by the frames of a block
  // where the coding fixes them, else by the byte rate); up to 8192 frames between the block
  // and the position are decoded and dropped, a larger gap is not (decoding then resumes at
  // the block while the position reports the frame asked for).
  void Seek(int32_t position) override;

 private:
  // Frame of a data byte offset, and byte offset of a frame: by whole blocks where the coding
  // fixes the frames of a block, else by the record's byte rate.
  int64_t FrameOfOffset(int64_t offset) const;
  int64_t OffsetOfFrame(int64_t frame) const;
  void SetEndFrame(int64_t wanted_samples);

  LFile file_;
  int64_t data_bytes_ = 0;
  int64_t consumed_ = 0;  // data bytes read from the file
  int64_t data_start_ = 0;
  std::unique_ptr<LACMStream> stream_;
  std::vector<uint8_t> source_;  // undecoded bytes, source_fill_ of them valid
  uint32_t source_fill_ = 0;
  std::vector<int16_t> decoded_;  // decoded samples, from decoded_start_ on not yet taken
  uint32_t decoded_start_ = 0;
  uint32_t decoded_end_ = 0;
  int32_t rate_ = 0;
  int32_t bytes_per_second_ = 0;
  uint16_t block_align_ = 0;
  int32_t position_ = 0;
  int32_t end_frame_ = -1;
  int64_t frames_per_block_ = 0;  // 0: not fixed by the coding
  int32_t data_frames_ = -1;      // frames of the whole data when known without decoding
};

}  // namespace kelvane
