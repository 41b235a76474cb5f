#include "audio/mp3/lmp3source.h"

#include <algorithm>

namespace kelvane {

std::size_t LMP3Source::FileInput::ReadBytes(uint8_t* dst, std::size_t bytes) {
  return file_.Read(dst, bytes);
}

bool LMP3Source::FileInput::SeekTo(uint64_t offset) {
  file_.Seek(offset);
  return file_.Tell() == offset;
}

LMP3Source::LMP3Source(const std::string& path)
    : LSoundSourceBase(44100, 2), input_(file_), stream_(std::make_unique<MP3Stream>(input_)) {
  MP3LT::InitTables();
  if (!file_.Open(path, LFile::Mode::kRead) || !stream_->Open()) {
    SetError();
    return;
  }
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
  if (ok_) stream_->Seek(position);
}

}  // namespace kelvane
