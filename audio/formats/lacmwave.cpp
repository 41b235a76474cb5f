#include "audio/formats/lacmwave.h"

#include <algorithm>
#include <climits>

namespace kelvane {

namespace {

int32_t ClampFrame(int64_t frame) {
  return static_cast<int32_t>(std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX));
}

// Frames that one block of an ADPCM or GSM record decodes to, by the layout of the coding; 0
// for other codings and for an inconsistent record.
int64_t FramesPerBlock(const LWaveFormat& format) {
  const int64_t block = format.block_align;
  const int64_t channels = format.channels;
  if (block == 0 || channels == 0) return 0;
  switch (format.format_tag) {
    case kWaveFormatIMAADPCM: {
      // A 4-byte header per channel (its sample is the first frame), then the codes of each
      // channel in 4-byte groups.
      const int64_t bits = format.bits_per_sample;
      if (bits < 2 || bits > 5 || block <= 4 * channels) return 0;
      return 1 + (block - 4 * channels) / (bits * channels) * 8;
    }
    case kWaveFormatMSADPCM:
      // A 7-byte header per channel holding two frames, then two 4-bit codes per byte.
      if (block < 7 * channels) return 0;
      return 2 + (block - 7 * channels) * 2 / channels;
    case kWaveFormatGSM610:
      // Two 160-sample frames packed in 65 bytes.
      return channels == 1 && block == 65 ? 320 : 0;
    default:
      return 0;
  }
}

}  // namespace

LSRCACMWave::LSRCACMWave(LFile file, const LWaveFormat& format, uint32_t data_bytes)
    : LSoundSourceBase(static_cast<int>(format.samples_per_sec), format.channels,
                       kSoundFullScale16),
      file_(std::move(file)),
      rate_(static_cast<int32_t>(format.samples_per_sec)),
      bytes_per_second_(
          static_cast<int32_t>(std::min<uint32_t>(format.avg_bytes_per_sec, INT32_MAX))),
      block_align_(format.block_align) {
  if (bytes_per_second_ == 0) bytes_per_second_ = rate_;
  frames_per_block_ = FramesPerBlock(format);
  if (!file_.IsValid()) {
    SetError();
    return;
  }
  data_start_ = static_cast<int64_t>(file_.Tell());
  data_bytes_ = data_bytes;
  if (data_bytes == kWaveStreamingSize) {
    const int64_t size = static_cast<int64_t>(file_.GetFileSizeBytes());
    data_bytes_ = std::max<int64_t>(size - data_start_, 0);
  }
  stream_ = LACMStreamOpen(format);
  if (!stream_ || IsError()) {
    SetError();
    return;
  }
  const uint32_t decoded_bytes = static_cast<uint32_t>(nChans) * 2 * kSoundBlockFrames;
  const uint32_t source_bytes = stream_->SourceSize(decoded_bytes);
  if (source_bytes == 0) {
    SetError();
    return;
  }
  source_.resize(source_bytes);
  decoded_.resize(static_cast<size_t>(nChans) * kSoundBlockFrames);
  // The decoder delivers every whole block and drops a cut last one, so for a coding of fixed
  // blocks the length is known before decoding; the byte rate of the record may be far off.
  if (frames_per_block_ > 0) data_frames_ = ClampFrame(FrameOfOffset(data_bytes_));
}

void LSRCACMWave::SetEndFrame(int64_t wanted_samples) {
  end_frame_ = ClampFrame(std::max<int64_t>(position_ - wanted_samples / nChans, 0));
}

void LSRCACMWave::Read(int32_t* frames, int count) {
  std::fill(frames, frames + static_cast<size_t>(count) * nChans, 0);
  position_ = ClampFrame(static_cast<int64_t>(position_) + count);
  if (IsError()) return;
  int64_t wanted = static_cast<int64_t>(count) * nChans;  // samples still to deliver
  int32_t* out = frames;
  if (position_ < count) {
    if (position_ <= 0) return;
    out += static_cast<size_t>(count - position_) * nChans;
    wanted = static_cast<int64_t>(position_) * nChans;
  }
  const size_t decoded_capacity = decoded_.size() * sizeof(int16_t);
  for (;;) {
    const int64_t take = std::min<int64_t>(decoded_end_ - decoded_start_, wanted);
    for (int64_t i = 0; i < take; ++i) *out++ = decoded_[decoded_start_ + i] * 16;
    decoded_start_ += static_cast<uint32_t>(take);
    wanted -= take;
    if (wanted <= 0) return;

    // The decoded samples are all taken.
    decoded_start_ = decoded_end_ = 0;
    if (end_frame_ >= 0) break;

    // Fill the free part of the source buffer, never past the data chunk.
    const int64_t room = static_cast<int64_t>(source_.size()) - source_fill_;
    const int64_t want = std::min(room, data_bytes_ - consumed_);
    if (want > 0) {
      const size_t got = file_.Read(source_.data() + source_fill_, static_cast<size_t>(want));
      source_fill_ += static_cast<uint32_t>(got);
      consumed_ += static_cast<int64_t>(got);
    }

    uint32_t used = 0;
    uint32_t produced = 0;
    if (!stream_->Convert(
            source_.data(), source_fill_, &used, reinterpret_cast<uint8_t*>(decoded_.data()),
            static_cast<uint32_t>(decoded_capacity), &produced, kACMConvertBlockAlign)) {
      SetEndFrame(wanted);  // the codec refuses the data: it ends here
      continue;
    }
    const bool full = source_fill_ == source_.size();
    if (produced == 0 && !full) {
      // The file is exhausted: take the last partial block and whatever the codec holds.
      uint32_t last_used = 0;
      if (!stream_->Convert(source_.data() + used, source_fill_ - used, &last_used,
                            reinterpret_cast<uint8_t*>(decoded_.data()),
                            static_cast<uint32_t>(decoded_capacity), &produced, kACMConvertEnd)) {
        produced = 0;
      }
      used += last_used;
      if (produced == 0) SetEndFrame(wanted);
    } else if (produced == 0 && used == 0) {
      SetEndFrame(wanted);  // a full buffer that the codec neither takes nor decodes
    }
    decoded_end_ = produced / sizeof(int16_t);
    std::copy(source_.begin() + used, source_.begin() + source_fill_, source_.begin());
    source_fill_ -= used;
  }
}

int32_t LSRCACMWave::GetLength() {
  if (IsError()) return 0;
  if (end_frame_ >= 0) return end_frame_;
  if (data_frames_ >= 0) return data_frames_;
  const int64_t pending = (decoded_end_ - decoded_start_) / nChans;
  const int64_t undecoded = std::max<int64_t>(data_bytes_ - consumed_, 0) + source_fill_;
  return ClampFrame(pending + std::max<int32_t>(position_, 0) + FrameOfOffset(undecoded));
}

int64_t LSRCACMWave::FrameOfOffset(int64_t offset) const {
  if (frames_per_block_ > 0) return offset / block_align_ * frames_per_block_;
  if (bytes_per_second_ <= 0) return offset;
  return (offset / bytes_per_second_) * rate_ +
         ((offset % bytes_per_second_) * rate_) / bytes_per_second_;
}

int64_t LSRCACMWave::OffsetOfFrame(int64_t frame) const {
  if (frames_per_block_ > 0) return frame / frames_per_block_ * block_align_;
  if (rate_ <= 0) return frame;
  return (frame / rate_) * bytes_per_second_ + ((frame % rate_) * bytes_per_second_) / rate_;
}

void LSRCACMWave::Seek(int32_t position) {
  if (IsError()) return;
  source_fill_ = 0;
  decoded_start_ = decoded_end_ = 0;
  uint32_t used = 0;
  uint32_t produced = 0;
  stream_->Convert(nullptr, 0, &used, nullptr, 0, &produced, kACMConvertStart);
  consumed_ = 0;
  end_frame_ = -1;
  if (position <= 0) {
    file_.Seek(static_cast<uint64_t>(data_start_));
    position_ = position;
    return;
  }
  int64_t offset = OffsetOfFrame(position);
  if (offset > data_bytes_) {
    file_.Seek(static_cast<uint64_t>(data_start_ + data_bytes_));
    consumed_ = data_bytes_;
    end_frame_ = ClampFrame(FrameOfOffset(data_bytes_));
    position_ = position;
    return;
  }
  if (block_align_ > 0) offset -= offset % block_align_;
  file_.Seek(static_cast<uint64_t>(data_start_ + offset));
  // Reading goes on from here: the bytes before count as consumed, so the data chunk still
  // ends where it does.
  consumed_ = offset;
  const int64_t frame = FrameOfOffset(offset);
  const int64_t skip = position - frame;
  if (skip >= 1 && skip <= kSoundBlockFrames) {
    std::vector<int32_t> scratch(static_cast<size_t>(skip) * nChans);
    position_ = ClampFrame(frame);
    Read(scratch.data(), static_cast<int>(skip));
  }
  position_ = position;
}

}  // namespace kelvane
