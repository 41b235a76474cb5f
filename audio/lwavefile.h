// WAV files: RIFF WAVE files opened as sources, PCM WAV files created as sinks.
//
// Plain PCM of up to 16 bits is read and written here; every other WAVE format (compressed
// formats, PCM wider than 16 bits) belongs to the codec-manager source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "core/lfile.h"

namespace kelvane {

// WAVE_FORMAT_PCM.
inline constexpr uint16_t kWaveFormatPCM = 1;
// Bytes of the header LSNKPCMFileBase writes in front of the samples.
inline constexpr int kWaveSinkHeaderBytes = 46;
// A RIFF or data size of all ones marks a file still being written.
inline constexpr uint32_t kWaveStreamingSize = 0xFFFFFFFFu;

// The "fmt " record of a WAV file, decoded, with its raw body kept for the codec manager.
struct LWaveFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;    // 0 when the body is shorter than 18 bytes
  std::vector<uint8_t> body;  // the whole "fmt " body (16 to 8192 bytes)
};

class LWaveFile {
 public:
  // Never empty: an LSoundSourceNull (error bit set) on any failure.
  static LSoundSourcePtr OpenSource(const std::string& path);
  // bits 1-8: 8-bit unsigned sink; 9-16: 16-bit sink; anything else: an empty handle. A sink
  // whose file cannot be created has its error bit set. The file gets its final header when
  // the last handle is released.
  static LSoundSinkPtr OpenSinkPCM(const std::string& path, int32_t sample_rate,
                                   int32_t start_frame, int bits_per_sample, int channels);
};

// Reader of interleaved PCM samples stored from the current offset of an open file on. Owns
// the file. Subclasses convert one sample width.
class LSRCPCMFileBase : public LSoundSourceBase {
 public:
  // data_bytes kWaveStreamingSize: up to the end of the file. A partial last frame is dropped.
  LSRCPCMFileBase(LFile file, int32_t sample_rate, uint32_t data_bytes, int bytes_per_sample,
                  int32_t peak, int channels);
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override { return position_; }
  int32_t GetLength() override { return length_; }
  void Seek(int32_t position) override { position_ = position; }

 protected:
  // Converts values samples (values = frames x channels) from raw_ to out.
  virtual void Convert(const uint8_t* raw, int32_t* out, int values) = 0;

 private:
  LFile file_;
  uint64_t sample_start_ = 0;  // file offset of the first sample
  int32_t position_ = 0;
  int32_t length_ = 0;
  int frame_bytes_ = 2;
  std::vector<uint8_t> raw_;
};

// 8-bit unsigned samples: (u - 128) * 4096.
class LSRCPCM8File : public LSRCPCMFileBase {
 public:
  LSRCPCM8File(LFile file, int32_t sample_rate, uint32_t data_bytes, int channels)
      : LSRCPCMFileBase(std::move(file), sample_rate, data_bytes, 1, kSoundFullScale16, channels) {}

 protected:
  void Convert(const uint8_t* raw, int32_t* out, int values) override;
};

// 16-bit signed little-endian samples: v * 16.
class LSRCPCM16File : public LSRCPCMFileBase {
 public:
  LSRCPCM16File(LFile file, int32_t sample_rate, uint32_t data_bytes, int channels)
      : LSRCPCMFileBase(std::move(file), sample_rate, data_bytes, 2, kSoundFullScale16, channels) {}

 protected:
  void Convert(const uint8_t* raw, int32_t* out, int values) override;
};

// Writer of a PCM WAV file with the fixed 46-byte header. The header carries all-ones sizes
// while the file is open; the destructor patches the final sizes.
class LSNKPCMFileBase : public LSoundSinkBase {
 public:
  LSNKPCMFileBase(const std::string& path, int32_t sample_rate, int32_t start_frame,
                  int bytes_per_sample, int channels);
  ~LSNKPCMFileBase() override;
  // Any count. A failed write sets the error bit.
  void Write(const int32_t* frames, int count) override;
  // Moves back (never forward) and cuts the file there; a negative position becomes 0.
  void Seek(int32_t position) override;

 protected:
  virtual void Convert(const int32_t* in, uint8_t* raw, int values) = 0;

 private:
  bool WriteHeader(uint64_t data_bytes);

  int fd_ = -1;
  int bytes_per_sample_;
  int block_align_;
  std::vector<uint8_t> raw_;
};

// Stores ((x + 2048) >> 12) - 128, no clipping.
class LSNKPCM8File : public LSNKPCMFileBase {
 public:
  LSNKPCM8File(const std::string& path, int32_t sample_rate, int32_t start_frame, int channels)
      : LSNKPCMFileBase(path, sample_rate, start_frame, 1, channels) {}
  ~LSNKPCM8File() override = default;

 protected:
  void Convert(const int32_t* in, uint8_t* raw, int values) override;
};

// Stores (x + 8) >> 4 as 16-bit little-endian, no clipping.
class LSNKPCM16File : public LSNKPCMFileBase {
 public:
  LSNKPCM16File(const std::string& path, int32_t sample_rate, int32_t start_frame, int channels)
      : LSNKPCMFileBase(path, sample_rate, start_frame, 2, channels) {}
  ~LSNKPCM16File() override = default;

 protected:
  void Convert(const int32_t* in, uint8_t* raw, int values) override;
};

}  // namespace kelvane
