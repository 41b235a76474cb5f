#include "audio/formats/lrawfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/formats/lvoxfile.h"
#include "core/settings.h"

namespace kelvane {

const char* RawCodingName(int coding) {
  static const char* const kNames[kRawCodingCount] = {
      "Dialogic ADPCM", "G711 uLaw",    "G711 aLaw",       "16 bit PCM (LE)",
      "8 bit unsigned", "8 bit signed", "16 bit PCM (BE)",
  };
  return coding >= 0 && coding < kRawCodingCount ? kNames[coding] : "";
}

int16_t G711ULawToLinear(uint8_t code) {
  // The code is sent with its bits inverted; exponent 3 bits, mantissa 4 bits, and a bias of
  // 132 (33 << 2) that the segments share.
  const uint8_t c = static_cast<uint8_t>(~code);
  const int exponent = (c >> 4) & 7;
  const int mantissa = c & 15;
  const int magnitude = ((mantissa * 8 + 132) << exponent) - 132;
  return static_cast<int16_t>((c & 0x80) ? -magnitude : magnitude);
}

int16_t G711ALawToLinear(uint8_t code) {
  // Even bits are inverted on the line; segment 0 is linear, every later one doubles.
  const uint8_t c = static_cast<uint8_t>(code ^ 0x55);
  const int exponent = (c >> 4) & 7;
  const int mantissa = c & 15;
  const int magnitude = exponent == 0 ? mantissa * 16 + 8 : (mantissa * 16 + 264) << (exponent - 1);
  return static_cast<int16_t>((c & 0x80) ? magnitude : -magnitude);
}

LRawFileDataSoundSourceBase::LRawFileDataSoundSourceBase(LFile file, int32_t sample_rate,
                                                         uint32_t data_bytes, int bytes_per_sample,
                                                         int32_t peak, int channels)
    : LSoundSourceBase(sample_rate, channels, peak), file_(std::move(file)) {
  if (!file_.IsValid()) SetError();
  data_start_ = file_.Tell();
  frame_bytes_ = bytes_per_sample * nChans;
  if (frame_bytes_ <= 0) {
    frame_bytes_ = 2;
    SetError();
  }
  if (data_bytes != kRawSizeToEnd) {
    // A stated size counts no further than the end of the file: a header claiming gigabytes
    // in a small file must not decode as hours of silence.
    const uint64_t size = file_.GetFileSizeBytes();
    const uint64_t held = size > data_start_ ? size - data_start_ : 0;
    length_ = static_cast<int64_t>(std::min<uint64_t>(data_bytes, held) /
                                   static_cast<uint64_t>(frame_bytes_));
  }
  raw_.resize(static_cast<size_t>(frame_bytes_) * kSoundBlockFrames);
}

int32_t LRawFileDataSoundSourceBase::GetLength() {
  if (IsError()) return 0;
  int64_t frames = length_;
  if (frames < 0) {
    // Up to the end of the file, asked anew each time: a file still growing grows here too.
    const uint64_t size = file_.GetFileSizeBytes();
    frames = size > data_start_ ? static_cast<int64_t>((size - data_start_) / frame_bytes_) : 0;
  }
  return static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
}

void LRawFileDataSoundSourceBase::Read(int32_t* frames, int count) {
  const int64_t length = GetLength();
  while (count > 0) {
    const int block = std::min(count, kSoundBlockFrames);
    const int64_t first = position_;
    const int64_t end = first + block;
    position_ = static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
    std::memset(frames, 0, sizeof(int32_t) * static_cast<size_t>(block) * nChans);
    // Frames [max(first, 0), min(end, length)) come from the file; the rest stay zeros.
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(end, length);
    if (to > from) {
      file_.Seek(data_start_ + static_cast<uint64_t>(from) * frame_bytes_);
      const size_t got = file_.Read(raw_.data(), static_cast<size_t>(to - from) * frame_bytes_);
      const int got_frames = static_cast<int>(got / static_cast<size_t>(frame_bytes_));
      Convert(raw_.data(), frames + (from - first) * nChans, got_frames * nChans);
    }
    frames += static_cast<size_t>(block) * nChans;
    count -= block;
  }
}

LSoundSourcePtr MakeRawSource(int coding, LFile file, int32_t sample_rate, uint32_t data_bytes,
                              int channels) {
  switch (coding) {
    case kRawG711ULaw:
      return MakeSoundSource<LRawFileDataSoundSource<LCodingULaw>>(std::move(file), sample_rate,
                                                                   data_bytes, kG711Peak, channels);
    case kRawG711ALaw:
      return MakeSoundSource<LRawFileDataSoundSource<LCodingALaw>>(std::move(file), sample_rate,
                                                                   data_bytes, kG711Peak, channels);
    case kRawPCM16LE:
      return MakeSoundSource<LRawFileDataSoundSource<LCodingPCM16LE>>(
          std::move(file), sample_rate, data_bytes, kSoundFullScale16, channels);
    case kRawPCM8Unsigned:
      return MakeSoundSource<LRawFileDataSoundSource<LCodingPCM8Unsigned>>(
          std::move(file), sample_rate, data_bytes, kSoundFullScale16, channels);
    case kRawPCM8Signed:
      return MakeSoundSource<LRawFileDataSoundSource<LCodingPCM8Signed>>(
          std::move(file), sample_rate, data_bytes, kSoundFullScale16, channels);
    case kRawPCM16BE:
      return MakeSoundSource<LRawFileDataSoundSource<LCodingPCM16BE>>(
          std::move(file), sample_rate, data_bytes, kSoundFullScale16, channels);
    default:
      return LSoundSourcePtr();
  }
}

LSoundSourcePtr OpenRawFile(const std::string& path, int coding, int sample_rate, int channels) {
  if (channels == 0) channels = 1;
  if (coding == kRawDialogicADPCM) return MakeSoundSource<LVoxFileSource>(path, sample_rate);
  if (coding < 0 || coding >= kRawCodingCount) return LSoundSourcePtr();
  LFile file;
  if (!file.Open(path, LFile::Mode::kRead)) return LSoundSourcePtr();
  return MakeRawSource(coding, std::move(file), sample_rate, kRawSizeToEnd, channels);
}

namespace {

// The values OpenWithSettings reads for each section, with the defaults the openers below
// pass.
constexpr LSettingsKey kRawSettingsKeys[] = {
    {"RawAudio", "SampleRate", "44100"}, {"RawAudio", "Channels", "1"}, {"RawAudio", "Codec", "3"},
    {"VoxAudio", "SampleRate", "8000"},  {"VoxAudio", "Channels", "1"}, {"VoxAudio", "Codec", "0"},
};
const LSettingsKeysRegistration registration(kRawSettingsKeys);

LSoundSourcePtr OpenWithSettings(const std::string& path, const char* section, int default_rate,
                                 int default_coding) {
  const int rate = SettingsReadInt(section, "SampleRate", default_rate);
  const int channels = SettingsReadInt(section, "Channels", 1);
  const int coding = SettingsReadInt(section, "Codec", default_coding);
  return OpenRawFile(path, coding, rate, channels);
}

}  // namespace

LSoundSourcePtr OpenRawAudioSource(const std::string& path) {
  return OpenWithSettings(path, "RawAudio", 44100, kRawPCM16LE);
}

LSoundSourcePtr OpenVoxAudioSource(const std::string& path) {
  return OpenWithSettings(path, "VoxAudio", 8000, kRawDialogicADPCM);
}

}  // namespace kelvane
