// Headerless sample data: ".raw"/".snd" files, and the samples of AIFF and AU files once their
// headers are parsed. One reader family, LRawFileDataSoundSource<T>, where T is a sample
// coding: how many bytes one sample takes and how it becomes pipeline units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "core/lfile.h"

namespace kelvane {

// The sample coding index stored under "Codec" in the "RawAudio" and "VoxAudio" sections.
enum LRawCoding : int {
  kRawDialogicADPCM = 0,  // 4-bit VOX ADPCM, always mono (audio/formats/lvoxfile.h)
  kRawG711ULaw = 1,
  kRawG711ALaw = 2,
  kRawPCM16LE = 3,
  kRawPCM8Unsigned = 4,
  kRawPCM8Signed = 5,
  kRawPCM16BE = 6,
};
inline constexpr int kRawCodingCount = 7;

// The program's own names of the codings, by index.
const char* RawCodingName(int coding);

// The largest G.711 magnitude (A-law 32256) in pipeline units.
inline constexpr int32_t kG711Peak = 516096;
// A data size of all ones: the samples run to the end of the file.
inline constexpr uint32_t kRawSizeToEnd = 0xFFFFFFFFu;

// ITU-T G.711 expansion of one code to 16-bit linear.
int16_t G711ULawToLinear(uint8_t code);
int16_t G711ALawToLinear(uint8_t code);

// The codings, each with its sample size and conversion to pipeline units.
struct LCodingULaw {
  static constexpr int kBytes = 1;
  static int32_t Convert(const uint8_t* p) { return G711ULawToLinear(p[0]) * 16; }
};
struct LCodingALaw {
  static constexpr int kBytes = 1;
  static int32_t Convert(const uint8_t* p) { return G711ALawToLinear(p[0]) * 16; }
};
struct LCodingPCM16LE {
  static constexpr int kBytes = 2;
  static int32_t Convert(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))) * 16;
  }
};
struct LCodingPCM16BE {
  static constexpr int kBytes = 2;
  static int32_t Convert(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1])) * 16;
  }
};
struct LCodingPCM8Unsigned {
  static constexpr int kBytes = 1;
  static int32_t Convert(const uint8_t* p) { return (static_cast<int32_t>(p[0]) - 128) * 4096; }
};
struct LCodingPCM8Signed {
  static constexpr int kBytes = 1;
  static int32_t Convert(const uint8_t* p) { return static_cast<int8_t>(p[0]) * 4096; }
};

// Interleaved samples from the current offset of an open file on. Owns the file. Every read
// goes to its absolute place in the file, so positions are exact after any Seek; frames
// before 0 and at or after the length are zeros, and so are frames a short read misses.
class LRawFileDataSoundSourceBase : public LSoundSourceBase {
 public:
  // data_bytes kRawSizeToEnd: the length follows the file size on every GetLength. An invalid
  // file, 0 channels or a 0 sample size set the error bit.
  LRawFileDataSoundSourceBase(LFile file, int32_t sample_rate, uint32_t data_bytes,
                              int bytes_per_sample, int32_t peak, int channels);
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override { return position_; }
  int32_t GetLength() override;
  void Seek(int32_t position) override { position_ = position; }

 protected:
  // Converts `values` samples (frames x channels) from raw bytes to pipeline units.
  virtual void Convert(const uint8_t* raw, int32_t* out, int values) = 0;

 private:
  LFile file_;
  uint64_t data_start_ = 0;  // file offset of the first sample
  int frame_bytes_ = 2;      // bytes per sample x channels
  int32_t position_ = 0;
  int64_t length_ = -1;  // frames; -1 = up to the end of the file
  std::vector<uint8_t> raw_;
};

template <class T>
class LRawFileDataSoundSource : public LRawFileDataSoundSourceBase {
 public:
  LRawFileDataSoundSource(LFile file, int32_t sample_rate, uint32_t data_bytes, int32_t peak,
                          int channels)
      : LRawFileDataSoundSourceBase(std::move(file), sample_rate, data_bytes, T::kBytes, peak,
                                    channels) {}

 protected:
  void Convert(const uint8_t* raw, int32_t* out, int values) override {
    for (int i = 0; i < values; ++i) out[i] = T::Convert(raw + i * T::kBytes);
  }
};

// Builds the reader for a coding index over the data from the file's current offset on. Index
// 0 (VOX) and unknown indexes give an LSoundSourceNull; the file is closed then.
LSoundSourcePtr MakeRawSource(int coding, LFile file, int32_t sample_rate, uint32_t data_bytes,
                              int channels);

// Opens a headerless file: coding index, rate and channel count as given (channels 0 means 1).
// Index 0 gives the VOX reader. Never empty; an LSoundSourceNull when the coding is unknown
// or the file cannot be opened.
LSoundSourcePtr OpenRawFile(const std::string& path, int coding, int sample_rate, int channels);

// The openers of ".raw"/".snd" and ".vox": read the "RawAudio" or "VoxAudio" settings (rate,
// channels, coding) each time and open the file with them.
LSoundSourcePtr OpenRawAudioSource(const std::string& path);
LSoundSourcePtr OpenVoxAudioSource(const std::string& path);

}  // namespace kelvane
