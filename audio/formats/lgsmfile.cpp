#include "audio/formats/lgsmfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kelvane {

LGSMFileSource::LGSMFileSource(const std::string& path) : LSoundSourceBase(8000, 1, kGSMPeak) {
  if (!file_.Open(path, LFile::Mode::kRead)) {
    SetError();
    return;
  }
  const uint64_t frames = file_.GetFileSizeBytes() / kGSMFrameBytes;
  length_ = static_cast<int32_t>(std::min<uint64_t>(
      frames * kGSMFrameSamples, INT32_MAX / kGSMFrameSamples * kGSMFrameSamples));
}

void LGSMFileSource::DecodeFrame(int64_t index, int32_t* out) {
  if (index != next_frame_) decoder_.Reset();
  uint8_t frame[kGSMFrameBytes];
  file_.Seek(static_cast<uint64_t>(index) * kGSMFrameBytes);
  if (file_.Read(frame, kGSMFrameBytes) != kGSMFrameBytes) {
    // The file lost this frame since it was opened.
    std::memset(out, 0, sizeof(int32_t) * kGSMFrameSamples);
    decoder_.Reset();
    next_frame_ = 0;
    return;
  }
  decoder_.DecodeNormal(frame, out);
  next_frame_ = index + 1;
}

void LGSMFileSource::Read(int32_t* frames, int count) {
  if (count <= 0) return;
  const int64_t first = position_;
  const int64_t end = first + count;
  position_ = static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
  std::memset(frames, 0, sizeof(int32_t) * static_cast<size_t>(count));
  int64_t at = std::max<int64_t>(first, 0);
  const int64_t to = std::min<int64_t>(end, length_);
  while (at < to) {
    const int64_t frame = at / kGSMFrameSamples;
    const int offset = static_cast<int>(at % kGSMFrameSamples);
    const int take = static_cast<int>(std::min<int64_t>(kGSMFrameSamples - offset, to - at));
    int32_t* out = frames + (at - first);
    if (frame == buffered_frame_) {
      std::memcpy(out, buffer_ + offset, sizeof(int32_t) * take);
    } else if (offset == 0 && take == kGSMFrameSamples) {
      DecodeFrame(frame, out);  // a whole frame goes straight to the caller
      buffered_frame_ = -1;
    } else {
      DecodeFrame(frame, buffer_);
      buffered_frame_ = frame;
      std::memcpy(out, buffer_ + offset, sizeof(int32_t) * take);
    }
    at += take;
  }
}

void LGSMFileSource::Seek(int32_t position) {
  decoder_.Reset();
  buffered_frame_ = -1;
  position_ = position;
  if (position <= 0) {
    next_frame_ = 0;
  } else if (position >= length_) {
    next_frame_ = length_ / kGSMFrameSamples;
  } else {
    // The frame holding the position, decoded from the fresh state.
    DecodeFrame(position / kGSMFrameSamples, buffer_);
    buffered_frame_ = position / kGSMFrameSamples;
  }
}

}  // namespace kelvane
