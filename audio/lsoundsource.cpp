#include "audio/lsoundsource.h"

#include <cstring>

namespace kelvane {

LSoundSourceBase::LSoundSourceBase(int sample_rate, int channels, int peak) : Peak(peak) {
  SetSampleRate(sample_rate);
  SetChannels(channels);
}

void LSoundSourceBase::SetSampleRate(int sample_rate) {
  if (sample_rate <= 0) {
    SetError();
    sample_rate = 44100;
  }
  SampleRate = sample_rate;
}

void LSoundSourceBase::SetChannels(int channels) {
  // The count is stored in 8 bits; a count that does not fit is as unusable as 0.
  if (channels <= 0 || channels > 255) {
    SetError();
    channels = 1;
  }
  nChans = static_cast<uint8_t>(channels);
}

LSoundSourceNull::LSoundSourceNull() : LSoundSourceBase(11025, 1, kSoundDefaultPeak) {
  SetError();
}

void LSoundSourceNull::Read(int32_t* frames, int count) {
  if (count > 0) std::memset(frames, 0, sizeof(int32_t) * static_cast<size_t>(count));
}

LSoundSourcePtr::LSoundSourcePtr() : LSoundSourcePtr(nullptr) {}

LSoundSourcePtr::LSoundSourcePtr(LSoundSourceBase* source) {
  source_ = source ? source : new LSoundSourceNull;
  ++source_->RefCount;
}

LSoundSourcePtr::LSoundSourcePtr(const LSoundSourcePtr& other) : source_(other.source_) {
  ++source_->RefCount;
}

LSoundSourcePtr::LSoundSourcePtr(LSoundSourcePtr&& other) noexcept : source_(other.source_) {
  other.source_ = nullptr;  // a moved-from handle is only destroyed or assigned
}

LSoundSourcePtr& LSoundSourcePtr::operator=(const LSoundSourcePtr& other) {
  // The new count goes up first, so assigning a handle to itself keeps the source alive.
  LSoundSourceBase* old = source_;
  source_ = other.source_;
  if (source_) ++source_->RefCount;
  if (old && --old->RefCount == 0) delete old;
  return *this;
}

LSoundSourcePtr& LSoundSourcePtr::operator=(LSoundSourcePtr&& other) noexcept {
  if (this != &other) {
    Release();
    source_ = other.source_;
    other.source_ = nullptr;
  }
  return *this;
}

LSoundSourcePtr::~LSoundSourcePtr() {
  Release();
}

void LSoundSourcePtr::Release() {
  if (source_ && --source_->RefCount == 0) delete source_;
  source_ = nullptr;
}

void LSoundSourcePtr::Reset() {
  *this = LSoundSourcePtr();
}

LSoundSourceFilter::LSoundSourceFilter(LSoundSourcePtr input)
    : LSoundSourceBase(input->GetSampleRate(), input->GetChannels(), input->GetPeak()),
      input_(std::move(input)) {
  if (input_->IsError()) SetError();
}

LSoundSinkBase::LSoundSinkBase(int sample_rate, int channels) {
  if (sample_rate <= 0) {
    SetError();
    sample_rate = 44100;
  }
  if (channels <= 0 || channels > 255) {
    SetError();
    channels = 1;
  }
  SampleRate = sample_rate;
  nChans = static_cast<uint8_t>(channels);
}

LSoundSinkPtr::LSoundSinkPtr(LSoundSinkBase* sink) : sink_(sink) {
  if (sink_) ++sink_->RefCount;
}

LSoundSinkPtr::LSoundSinkPtr(const LSoundSinkPtr& other) : sink_(other.sink_) {
  if (sink_) ++sink_->RefCount;
}

LSoundSinkPtr::LSoundSinkPtr(LSoundSinkPtr&& other) noexcept : sink_(other.sink_) {
  other.sink_ = nullptr;
}

LSoundSinkPtr& LSoundSinkPtr::operator=(const LSoundSinkPtr& other) {
  LSoundSinkBase* old = sink_;
  sink_ = other.sink_;
  if (sink_) ++sink_->RefCount;
  if (old && --old->RefCount == 0) delete old;
  return *this;
}

LSoundSinkPtr& LSoundSinkPtr::operator=(LSoundSinkPtr&& other) noexcept {
  if (this != &other) {
    Release();
    sink_ = other.sink_;
    other.sink_ = nullptr;
  }
  return *this;
}

LSoundSinkPtr::~LSoundSinkPtr() {
  Release();
}

void LSoundSinkPtr::Reset() {
  Release();
}

void LSoundSinkPtr::Release() {
  if (sink_ && --sink_->RefCount == 0) delete sink_;
  sink_ = nullptr;
}

}  // namespace kelvane
