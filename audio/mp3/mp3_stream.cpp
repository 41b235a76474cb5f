#include "audio/mp3/mp3_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/cd_format.h"

namespace kelvane {

namespace {

constexpr int kInitialScanFrames = 8;
constexpr int kHeaderTries = 11;

// ID3v2 tag header: "ID3", version and revision (never 0xFF), flags, and the size of what
// follows the header as four 7-bit bytes (high bit clear). A footer of the header's size
// follows the tag when flags bit 4 is set.
constexpr int kId3HeaderBytes = 10;
constexpr uint8_t kId3FooterFlag = 0x10;

// The whole tag in bytes, header and footer included; 0 when the bytes are no tag header.
uint64_t Id3v2TagBytes(const uint8_t h[kId3HeaderBytes]) {
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
  uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return 0;
    size = (size << 7) | h[i];
  }
  const uint64_t footer = (h[5] & kId3FooterFlag) ? kId3HeaderBytes : 0;
  return kId3HeaderBytes + size + footer;
}

}  // namespace

std::size_t MP3MemoryInput::ReadBytes(uint8_t* dst, std::size_t bytes) {
  const std::size_t n = std::min(bytes, size_ - pos_);
  if (n > 0) std::memcpy(dst, data_ + pos_, n);
  pos_ += n;
  return n;
}

bool MP3MemoryInput::SeekTo(uint64_t offset) {
  if (offset > size_) return false;
  pos_ = static_cast<std::size_t>(offset);
  return true;
}

std::size_t MP3Stream::LimitedReader::ReadBytes(uint8_t* dst, std::size_t bytes) {
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(bytes, s_.bytes_expected_));
  const std::size_t got = want == 0 ? 0 : s_.input_.ReadBytes(dst, want);
  s_.bytes_expected_ -= got;
  s_.offset_ += got;
  return got;
}

MP3Stream::MP3Stream(MP3StreamInput& input) : input_(input), reader_(*this) {}

int32_t MP3Stream::ClampFrames(int64_t frames) {
  return static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
}

void MP3Stream::Skip(uint64_t bytes) {
  bytes = std::min(bytes, bytes_expected_);
  if (bytes == 0) return;
  input_.SeekTo(offset_ + bytes);
  offset_ += bytes;
  bytes_expected_ -= bytes;
}

void MP3Stream::SeekToOffset(uint64_t offset) {
  offset = std::min(offset, total_bytes_);
  input_.SeekTo(offset);
  offset_ = offset;
  bytes_expected_ = total_bytes_ - offset;
}

bool MP3Stream::Open() {
  const uint64_t size = input_.SizeBytes();
  // The last 128 bytes are kept out of the audio only when they hold a tag; a file of 128
  // bytes or less has no audio.
  total_bytes_ = 0;
  if (size > static_cast<uint64_t>(kTrailingTagBytes)) {
    total_bytes_ = size;
    uint8_t tag[3] = {};
    if (input_.SeekTo(size - kTrailingTagBytes) && input_.ReadBytes(tag, 3) == 3 &&
        std::memcmp(tag, "TAG", 3) == 0) {
      total_bytes_ = size - kTrailingTagBytes;
    }
  }
  SeekToOffset(0);
  if (!SkipLeadingTags() || !DecodeInitialHeader()) return false;
  samples_per_frame_ = first_.SamplesPerFrame();
  if (vbr_frames_ >= 1) {
    average_frame_bytes_ = static_cast<double>(bytes_expected_) / vbr_frames_;
    length_ = ClampFrames(int64_t{vbr_frames_} * samples_per_frame_);
  } else {
    average_frame_bytes_ = first_.FrameSizeFactor() * average_bitrate_ / first_.SampleRate();
    const int64_t frames =
        static_cast<int64_t>(static_cast<double>(bytes_expected_) / average_frame_bytes_ + 0.9);
    length_ = ClampFrames(frames * samples_per_frame_);
  }
  decoder_ = std::make_unique<MP3Layer3Decoder>();
  decoder_->Configure(first_);
  buffer_ = std::make_unique<int32_t[]>(static_cast<std::size_t>(samples_per_frame_) * 2);
  buffer_index_ = samples_per_frame_;
  position_ = 0;
  decoded_end_ = 0;
  return true;
}

bool MP3Stream::SkipLeadingTags() {
  const uint64_t size = input_.SizeBytes();
  for (;;) {
    const uint64_t start = offset_;
    uint8_t h[kId3HeaderBytes];
    const uint64_t tag_bytes =
        reader_.ReadBytes(h, kId3HeaderBytes) == kId3HeaderBytes ? Id3v2TagBytes(h) : 0;
    if (tag_bytes == 0) {
      SeekToOffset(start);
      return true;
    }
    // A tag that claims more than the file holds is a damaged file, not a short tag.
    if (tag_bytes > size - start) return false;
    SeekToOffset(start + tag_bytes);
  }
}

bool MP3Stream::FindFirstHeader(MP3Header& h) {
  const uint64_t search_start = offset_;
  for (;;) {
    const uint64_t searched = offset_ - search_start;
    if (searched >= static_cast<uint64_t>(MP3Header::kSearchPositions)) return false;
    if (!h.ReadHeader(reader_, MP3Header::kSearchPositions - static_cast<int>(searched))) {
      return false;
    }
    const uint64_t header_start = offset_ - static_cast<uint64_t>(h.HeaderBytes());
    const uint64_t next = header_start + static_cast<uint64_t>(h.FrameBytes());
    if (next <= total_bytes_ && next + MP3Header::kHeaderBytes > total_bytes_) {
      // The data ends right after this frame: nothing to confirm it with.
      SeekToOffset(header_start);
      return h.ReadHeader(reader_, 1);
    }
    SeekToOffset(next);
    uint8_t bytes[4];
    MP3Header following;
    if (reader_.ReadBytes(bytes, 4) == 4 && following.Parse(bytes) &&
        following.version == h.version && following.sampling_index == h.sampling_index &&
        following.IsMono() == h.IsMono()) {
      SeekToOffset(header_start);
      return h.ReadHeader(reader_, 1);
    }
    // A sync pattern inside other data (a tag, a picture, a free-format frame): search on.
    SeekToOffset(header_start + 1);
  }
}

bool MP3Stream::DecodeInitialHeader() {
  double bitrate_sum = 0.0;
  int found = 0;
  for (int i = 0; i < kInitialScanFrames; ++i) {
    MP3Header h;
    if (i == 0 ? !FindFirstHeader(h) : !h.ReadHeader(reader_)) break;
    if (i == 0) {
      first_ = h;
      audio_start_ = offset_ - static_cast<uint64_t>(h.HeaderBytes());
    }
    ++found;
    bitrate_sum += h.bitrate;
    int consumed = h.HeaderBytes();
    if (i == 0) {
      const int side_bytes = h.SideInfoBytes();
      uint8_t side[MP3Layer3Decoder::kMaxSideInfoBytes];
      uint8_t tag[4];
      if (reader_.ReadBytes(side, static_cast<std::size_t>(side_bytes)) ==
              static_cast<std::size_t>(side_bytes) &&
          reader_.ReadBytes(tag, 4) == 4) {
        consumed += side_bytes + 4;
        const bool silent = std::all_of(side, side + side_bytes, [](uint8_t b) { return b == 0; });
        if (silent && std::memcmp(tag, "VBRI", 4) == 0) {
          uint8_t skip[10], count[4];
          if (reader_.ReadBytes(skip, 10) == 10 && reader_.ReadBytes(count, 4) == 4) {
            vbr_frames_ = GetBe32(count);
            consumed += 14;
            Skip(static_cast<uint64_t>(std::max(h.FrameBytes() - consumed, 0)));
            consumed = h.FrameBytes();
            audio_start_ = offset_;
            if (vbr_frames_ >= 1) return true;
          }
        } else if (silent && std::memcmp(tag, "Xing", 4) == 0) {
          uint8_t fields[8];
          if (reader_.ReadBytes(fields, 8) == 8) {
            consumed += 8;
            if (GetBe32(fields) & 1) {
              vbr_frames_ = GetBe32(fields + 4);
              Skip(static_cast<uint64_t>(std::max(h.FrameBytes() - consumed, 0)));
              consumed = h.FrameBytes();
              audio_start_ = offset_;
              if (vbr_frames_ >= 1) return true;
            }
          }
        }
      }
    }
    Skip(static_cast<uint64_t>(std::max(h.FrameBytes() - consumed, 0)));
  }
  if (found == 0) return false;
  // Without a frame count: the average bitrate of the frames seen, decoding from the first
  // frame's header search (so that sync patterns in data before it stay unused).
  vbr_frames_ = 0;
  average_bitrate_ = bitrate_sum / found;
  SeekToOffset(audio_start_);
  return true;
}

bool MP3Stream::DecodeHeader(MP3Header& h) {
  for (int tries = 0; tries < kHeaderTries;) {
    if (!h.ReadHeader(reader_)) return false;
    const bool same_format =
        h.version == first_.version && h.sampling_index == first_.sampling_index;
    if (same_format && h.IsMono() == first_.IsMono()) return true;
    // A frame of another kind is passed over whole, so that its data is not searched. Frames
    // that differ only in mono/stereo-ness are skipped without limit (each skip consumes a
    // frame) and their main data still feeds the bit reservoir; other mismatches are counted,
    // as they are mostly sync patterns in damaged data.
    if (!same_format || decoder_ == nullptr) {
      Skip(static_cast<uint64_t>(std::max(h.FrameBytes() - h.HeaderBytes(), 0)));
      ++tries;
      continue;
    }
    const int side_bytes = h.SideInfoBytes();
    const int main_bytes = std::max(h.FrameBytes() - h.HeaderBytes() - side_bytes, 0);
    if (reader_.ReadBytes(side_, static_cast<std::size_t>(side_bytes)) !=
            static_cast<std::size_t>(side_bytes) ||
        reader_.ReadBytes(main_, static_cast<std::size_t>(main_bytes)) !=
            static_cast<std::size_t>(main_bytes)) {
      return false;
    }
    decoder_->PassOver(h, main_, main_bytes);
  }
  return false;
}

bool MP3Stream::DecodeFrame(int32_t* out) {
  for (;;) {
    MP3Header h;
    if (!DecodeHeader(h)) return false;
    const int side_bytes = h.SideInfoBytes();
    if (reader_.ReadBytes(side_, static_cast<std::size_t>(side_bytes)) !=
        static_cast<std::size_t>(side_bytes)) {
      return false;
    }
    const int main_bytes = std::max(h.FrameBytes() - h.HeaderBytes() - side_bytes, 0);
    if (reader_.ReadBytes(main_, static_cast<std::size_t>(main_bytes)) !=
        static_cast<std::size_t>(main_bytes)) {
      return false;  // the data ends inside this frame
    }
    if (decoder_->DecodeFrame(h, side_, main_, main_bytes, out)) {
      decoded_end_ += samples_per_frame_;
      Reestimate();
      return true;
    }
  }
}

void MP3Stream::Reestimate() {
  if (vbr_frames_ >= 1 || average_frame_bytes_ <= 0.0) return;
  const int64_t frames_left =
      static_cast<int64_t>(static_cast<double>(bytes_expected_) / average_frame_bytes_ + 0.9);
  length_ = ClampFrames(decoded_end_ + frames_left * samples_per_frame_);
}

void MP3Stream::Read(int32_t* frames, int count) {
  if (count <= 0) return;
  const int channels = Channels();
  const int spf = samples_per_frame_;
  int done = 0;
  while (done < count) {
    const int wanted = count - done;
    int32_t* dst = frames + static_cast<std::size_t>(done) * channels;
    if (decoder_ == nullptr || position_ >= length_) {
      std::fill(dst, dst + static_cast<std::size_t>(wanted) * channels, 0);
      position_ = ClampFrames(int64_t{position_} + wanted);
      return;
    }
    if (position_ < 0) {
      const int zeros = static_cast<int>(std::min<int64_t>(wanted, -int64_t{position_}));
      std::fill(dst, dst + static_cast<std::size_t>(zeros) * channels, 0);
      position_ += zeros;
      done += zeros;
      continue;
    }
    const int until_end = length_ - position_;
    if (buffer_index_ < spf) {
      const int n = std::min({wanted, spf - buffer_index_, until_end});
      std::memcpy(dst, buffer_.get() + static_cast<std::size_t>(buffer_index_) * channels,
                  sizeof(int32_t) * static_cast<std::size_t>(n) * channels);
      buffer_index_ += n;
      position_ += n;
      done += n;
      continue;
    }
    const bool direct = wanted >= spf && until_end >= spf;
    if (!DecodeFrame(direct ? dst : buffer_.get())) {
      // The data ended: the length becomes the position reached.
      if (position_ < length_) length_ = position_;
      continue;
    }
    if (direct) {
      position_ += spf;
      done += spf;
    } else {
      buffer_index_ = 0;
    }
  }
}

void MP3Stream::Seek(int32_t position) {
  if (decoder_ == nullptr) {
    position_ = position;
    return;
  }
  const int32_t target = std::clamp<int32_t>(position, 0, length_);
  const int32_t n = target / samples_per_frame_;
  const int32_t r = target % samples_per_frame_;
  const int32_t start = std::max(n - kSeekRunInFrames, 0);
  const int32_t run_in = n - start;
  SeekToOffset(audio_start_ + static_cast<uint64_t>(start * average_frame_bytes_));
  decoder_->Reset();
  decoded_end_ = int64_t{start} * samples_per_frame_;
  buffer_index_ = samples_per_frame_;
  for (int32_t i = 0; i < run_in; ++i) {
    if (!DecodeFrame(buffer_.get())) break;
  }
  if (DecodeFrame(buffer_.get())) buffer_index_ = r;
  position_ = position;
  if (position_ > target) {
    // Past the end: nothing of the buffer is delivered.
    buffer_index_ = samples_per_frame_;
  }
}

}  // namespace kelvane
