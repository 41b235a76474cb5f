#include "audio/lwavefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/formats/lacmwave.h"

namespace kelvane {

namespace {

constexpr uint32_t kMaxFormatBytes = 8192;
constexpr uint32_t kMaxWaveRate = 196000;

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}
bool IdIs(const uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

// Skips a subchunk body inside the RIFF WAVE chunk: the size rounded up to even, read as a
// signed 32-bit value; a negative result is a broken file.
bool SkipSubchunk(LFile& file, uint32_t size) {
  const int64_t even = static_cast<int64_t>(static_cast<int32_t>(size)) + (size & 1);
  if (even < 0) return false;
  file.Seek(file.Tell() + static_cast<uint64_t>(even));
  return true;
}

}  // namespace

LSoundSourcePtr LWaveFile::OpenSource(const std::string& path) {
  LFile file;
  if (!file.Open(path, LFile::Mode::kRead)) return LSoundSourcePtr();

  // Top level: look for the RIFF WAVE chunk, skipping any other chunk.
  uint8_t head[12];
  for (;;) {
    if (file.Read(head, 12) < 12) return LSoundSourcePtr();
    if (IdIs(head, "RIFF") && IdIs(head + 8, "WAVE")) break;
    const uint64_t even = static_cast<uint64_t>(Le32(head + 4)) + (Le32(head + 4) & 1);
    if (even < 5) return LSoundSourcePtr();
    file.Seek(file.Tell() + even - 4);
  }

  // "fmt " must come before "data"; other subchunks before either are skipped.
  LWaveFormat format;
  for (;;) {
    if (file.Read(head, 8) < 8) return LSoundSourcePtr();
    const uint32_t size = Le32(head + 4);
    if (IdIs(head, "fmt ")) {
      if (size < 16 || size > kMaxFormatBytes) return LSoundSourcePtr();
      format.body.resize(size);
      if (file.Read(format.body.data(), size) < size) return LSoundSourcePtr();
      break;
    }
    if (!SkipSubchunk(file, size)) return LSoundSourcePtr();
  }
  const uint8_t* f = format.body.data();
  format.format_tag = Le16(f);
  format.channels = Le16(f + 2);
  format.samples_per_sec = Le32(f + 4);
  format.avg_bytes_per_sec = Le32(f + 8);
  format.block_align = Le16(f + 12);
  format.bits_per_sample = Le16(f + 14);
  format.extra_size = format.body.size() >= 18 ? Le16(f + 16) : 0;

  uint32_t data_bytes = 0;
  for (;;) {
    if (file.Read(head, 8) < 8) return LSoundSourcePtr();
    const uint32_t size = Le32(head + 4);
    if (IdIs(head, "data")) {
      data_bytes = size;
      break;
    }
    if (!SkipSubchunk(file, size)) return LSoundSourcePtr();
  }

  // A stated size beyond the end of the file counts only what the file holds: a damaged or
  // hostile header must not make a few bytes decode as hours of silence. The all-ones size
  // (a file still being written) is left to the reader, which takes the file's size.
  if (data_bytes != kWaveStreamingSize) {
    const uint64_t size = file.GetFileSizeBytes();
    const uint64_t held = size > file.Tell() ? size - file.Tell() : 0;
    data_bytes = static_cast<uint32_t>(std::min<uint64_t>(data_bytes, held));
  }

  if (format.channels < 1 || format.channels > 255 || format.samples_per_sec < 1 ||
      format.samples_per_sec > kMaxWaveRate) {
    return LSoundSourcePtr();
  }
  const int rate = static_cast<int>(format.samples_per_sec);
  LSoundSourcePtr result;
  if (format.format_tag == kWaveFormatPCM && format.bits_per_sample <= 8) {
    result = MakeSoundSource<LSRCPCM8File>(std::move(file), rate, data_bytes, format.channels);
  } else if (format.format_tag == kWaveFormatPCM && format.bits_per_sample <= 16) {
    result = MakeSoundSource<LSRCPCM16File>(std::move(file), rate, data_bytes, format.channels);
  } else {
    result = MakeSoundSource<LSRCACMWave>(std::move(file), format, data_bytes);
  }
  if (result->IsError()) return LSoundSourcePtr();
  return result;
}

LSoundSinkPtr LWaveFile::OpenSinkPCM(const std::string& path, int32_t sample_rate,
                                     int32_t start_frame, int bits_per_sample, int channels) {
  if (bits_per_sample >= 1 && bits_per_sample <= 8) {
    return LSoundSinkPtr(new LSNKPCM8File(path, sample_rate, start_frame, channels));
  }
  if (bits_per_sample >= 9 && bits_per_sample <= 16) {
    return LSoundSinkPtr(new LSNKPCM16File(path, sample_rate, start_frame, channels));
  }
  return LSoundSinkPtr();
}

// ---- reader ----

LSRCPCMFileBase::LSRCPCMFileBase(LFile file, int32_t sample_rate, uint32_t data_bytes,
                                 int bytes_per_sample, int32_t peak, int channels)
    : LSoundSourceBase(sample_rate, channels, peak), file_(std::move(file)) {
  frame_bytes_ = nChans * bytes_per_sample;
  if (frame_bytes_ <= 0) {
    frame_bytes_ = 2;
    SetError();
  }
  raw_.resize(static_cast<size_t>(frame_bytes_) * kSoundBlockFrames);
  if (!file_.IsValid()) {
    SetError();
    return;
  }
  sample_start_ = file_.Tell();
  uint64_t bytes = data_bytes;
  if (data_bytes == kWaveStreamingSize) {
    // A file still being written (or never finished): the samples run to the end of the file.
    const uint64_t size = file_.GetFileSizeBytes();
    bytes = size > sample_start_ ? size - sample_start_ : 0;
  }
  length_ = static_cast<int32_t>(
      std::min<uint64_t>(bytes / static_cast<uint64_t>(frame_bytes_), INT32_MAX));
}

void LSRCPCMFileBase::Read(int32_t* frames, int count) {
  while (count > 0) {
    const int block = std::min(count, kSoundBlockFrames);
    const int64_t first = position_;
    const int64_t end = first + block;
    position_ = static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
    std::memset(frames, 0, sizeof(int32_t) * static_cast<size_t>(block) * nChans);
    // Frames [max(first, 0), min(end, length)) come from the file; the rest are zeros.
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(end, length_);
    if (to > from && !IsError()) {
      const size_t want = static_cast<size_t>(to - from) * frame_bytes_;
      file_.Seek(sample_start_ + static_cast<uint64_t>(from) * frame_bytes_);
      const size_t got = file_.Read(raw_.data(), want);
      const int got_frames = static_cast<int>(got / frame_bytes_);
      Convert(raw_.data(), frames + (from - first) * nChans, got_frames * nChans);
    }
    frames += static_cast<size_t>(block) * nChans;
    count -= block;
  }
}

void LSRCPCM8File::Convert(const uint8_t* raw, int32_t* out, int values) {
  for (int i = 0; i < values; ++i) out[i] = (static_cast<int32_t>(raw[i]) - 128) * 4096;
}

void LSRCPCM16File::Convert(const uint8_t* raw, int32_t* out, int values) {
  for (int i = 0; i < values; ++i) {
    out[i] = static_cast<int16_t>(Le16(raw + 2 * i)) * 16;
  }
}

// ---- writer ----

LSNKPCMFileBase::LSNKPCMFileBase(const std::string& path, int32_t sample_rate, int32_t start_frame,
                                 int bytes_per_sample, int channels)
    : LSoundSinkBase(sample_rate, channels), bytes_per_sample_(bytes_per_sample) {
  block_align_ = nChans * bytes_per_sample_;
  raw_.resize(static_cast<size_t>(block_align_) * kSoundBlockFrames);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0 || !WriteHeader(kWaveStreamingSize)) {
    SetError();
    return;
  }
  position_ = std::max(start_frame, 0);
  uint64_t offset = kWaveSinkHeaderBytes;
  if (position_ > 0) {
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    offset =
        std::min<uint64_t>(size > 0 ? static_cast<uint64_t>(size) : 0,
                           kWaveSinkHeaderBytes + static_cast<uint64_t>(position_) * block_align_);
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ||
      ::ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
    SetError();
  }
}

LSNKPCMFileBase::~LSNKPCMFileBase() {
  if (fd_ < 0) return;
  WriteHeader(static_cast<uint64_t>(position_) * block_align_);
  ::close(fd_);
}

bool LSNKPCMFileBase::WriteHeader(uint64_t data_bytes) {
  // Sizes that do not fit the 32-bit fields keep the all-ones marker, from which readers
  // take the length from the file size, instead of a wrapped (far too short) value.
  const uint32_t data_field =
      data_bytes + 38 > 0xFFFFFFFFull ? kWaveStreamingSize : static_cast<uint32_t>(data_bytes);
  const uint32_t riff_field =
      data_field == kWaveStreamingSize ? kWaveStreamingSize : data_field + 38;
  uint8_t h[kWaveSinkHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, riff_field);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 18);
  PutLe16(h + 20, kWaveFormatPCM);
  PutLe16(h + 22, nChans);
  PutLe32(h + 24, static_cast<uint32_t>(SampleRate));
  PutLe32(h + 28, static_cast<uint32_t>(SampleRate) * block_align_);
  PutLe16(h + 32, block_align_);
  PutLe16(h + 34, bytes_per_sample_ * 8);
  PutLe16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  PutLe32(h + 42, data_field);
  return ::pwrite(fd_, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
}

void LSNKPCMFileBase::Write(const int32_t* frames, int count) {
  while (count > 0) {
    const int block = std::min(count, kSoundBlockFrames);
    position_ += block;
    if (fd_ >= 0) {
      Convert(frames, raw_.data(), block * nChans);
      const size_t bytes = static_cast<size_t>(block) * block_align_;
      size_t done = 0;
      while (done < bytes) {
        const ssize_t n = ::write(fd_, raw_.data() + done, bytes - done);
        if (n <= 0) {
          SetError();  // disk full or I/O error: the caller sees the error bit
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    frames += static_cast<size_t>(block) * nChans;
    count -= block;
  }
}

void LSNKPCMFileBase::Seek(int32_t position) {
  if (position > position_) return;
  if (position < 0) position = 0;
  position_ = position;
  if (fd_ < 0) return;
  const off_t offset = kWaveSinkHeaderBytes + static_cast<off_t>(position) * block_align_;
  if (::lseek(fd_, offset, SEEK_SET) < 0 || ::ftruncate(fd_, offset) != 0) SetError();
}

void LSNKPCM8File::Convert(const int32_t* in, uint8_t* raw, int values) {
  for (int i = 0; i < values; ++i) {
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(in[i]) + 2048u) >> 12;
    raw[i] = static_cast<uint8_t>(v - 128);
  }
}

void LSNKPCM16File::Convert(const int32_t* in, uint8_t* raw, int values) {
  for (int i = 0; i < values; ++i) {
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(in[i]) + 8u) >> 4;
    PutLe16(raw + 2 * i, static_cast<uint32_t>(v));
  }
}

}  // namespace kelvane
