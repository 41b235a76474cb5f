#include "audio/mp3/lmp3source.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

std::size_t LMP3Source::FileInput::ReadBytes(uint8_t* dst, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    if (next_ < held_) {
      const std::size_t part = std::min(bytes - done, held_ - next_);
      std::memcpy(dst + done, buffer_.get() + next_, part);
      next_ += part;
      done += part;
      continue;
    }
    // The block is used up: the next bytes start at the file offset after it.
    buffer_offset_ += held_;
    held_ = next_ = 0;
    // A short read is the end of the file (or an error): no more reads until a seek.
    if (at_end_) break;
    if (reposition_) {
      file_.Seek(buffer_offset_);
      reposition_ = false;
    }
    if (bytes - done >= kBufferBytes) {
      const std::size_t got = file_.Read(dst + done, bytes - done);
      at_end_ = got < bytes - done;
      buffer_offset_ += got;
      done += got;
      break;
    }
    if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(kBufferBytes);
    // The last block asks for exactly the bytes left, so that its read is not followed by one
    // that only finds the end.
    const std::size_t want = static_cast<std::size_t>(
        std::clamp<uint64_t>(SizeBytes() - std::min(SizeBytes(), buffer_offset_), 1, kBufferBytes));
    held_ = file_.Read(buffer_.get(), want);
    at_end_ = held_ < want || buffer_offset_ + held_ >= SizeBytes();
    if (held_ == 0) break;
  }
  return done;
}

bool LMP3Source::FileInput::SeekTo(uint64_t offset) {
  if (offset >= buffer_offset_ && offset - buffer_offset_ <= held_) {
    next_ = static_cast<std::size_t>(offset - buffer_offset_);
    return true;
  }
  held_ = next_ = 0;
  at_end_ = false;
  reposition_ = false;
  file_.Seek(offset);
  buffer_offset_ = file_.Tell();
  return buffer_offset_ == offset;
}

void LMP3Source::FileInput::Release() {
  // The position is kept: the next read starts where the stream stands.
  buffer_offset_ += next_;
  held_ = next_ = 0;
  buffer_.reset();
  at_end_ = false;
  reposition_ = true;
}

LMP3Source::LMP3Source(const std::string& path)
    : LSoundSourceBase(44100, 2), input_(file_), stream_(std::make_unique<MP3Stream>(input_)) {
  MP3LT::InitTables();
  if (!file_.Open(path, LFile::Mode::kRead) || !stream_->Open()) {
    SetError();
    return;
  }
  // A compilation opens all its tracks before it reads the first: an opened source holds no
  // block until it is read.
  input_.Release();
  SetSampleRate(stream_->SampleRate());
  SetChannels(stream_->Channels());
  ok_ = true;
}

LSoundSourcePtr LMP3Source::OpenSource(const std::string& path) {
  LSoundSourcePtr source = MakeSoundSource<LMP3Source>(path);
  if (source->IsError()) return LSoundSourcePtr();
  return source;
}

void LMP3Source::Read(int32_t* frames, int count) {
  if (ok_) {
    stream_->Read(frames, count);
    // A track read to its end gives its block back (a burn keeps every track open).
    if (stream_->GetPosition() >= stream_->GetLength()) input_.Release();
    return;
  }
  if (count <= 0) return;
  std::fill(frames, frames + static_cast<std::size_t>(count) * nChans, 0);
}

int32_t LMP3Source::GetPosition() {
  return ok_ ? stream_->GetPosition() : 0;
}

int32_t LMP3Source::GetLength() {
  return ok_ ? stream_->GetLength() : 0;
}

void LMP3Source::Seek(int32_t position) {
  if (!ok_) return;
  stream_->Seek(position);
  // The run-in frames were read from the block at the new place; a burn seeks every track to
  // its start long before it reads it, so the block is not kept for the next Read.
  input_.Release();
}

}  // namespace kelvane
