// The sound model: sources deliver interleaved frames on demand, filters are sources that
// read another source, sinks accept frames and write them somewhere.
//
// Samples are signed 32-bit integers, interleaved by channel, scaled as 16-bit PCM x 16
// (16-bit full scale is +-524272). An 8-bit unsigned value u enters as (u - 128) * 4096.
// Positions and lengths count frames (one sample per channel).
//
// Read contract of every source (callers rely on it):
//  1. Read always produces `count` whole frames; frames before position 0 and at or after
//     GetLength() are zeros.
//  2. The position advances by `count` even past the end, so GetPosition() may exceed
//     GetLength(); consumers stop when the position has reached the length and use only
//     count - (position - length) frames of the last block.
//  3. Seek accepts any position, negative ones and positions past the end included.
//  4. A source in error still answers every call (zeros, length 0).
//
// Sources and sinks carry no locks: one thread uses a chain at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kelvane {

// 16-bit PCM full scale in pipeline units (0x7fff << 4).
inline constexpr int32_t kSoundFullScale16 = 524272;
// Peak of a source that does not know better (2^21).
inline constexpr int32_t kSoundDefaultPeak = 2097152;
// The block size the pipeline moves frames in (readers, converters, the pump).
inline constexpr int kSoundBlockFrames = 8192;
// Bit 0 of Flags: opening or building the object failed.
inline constexpr uint8_t kSoundFlagError = 1;

class LSoundSourcePtr;
class LSoundSinkPtr;

// Abstract base of every source. Created with a reference count of 0 and wrapped in an
// LSoundSourcePtr at once; destroyed when the last handle (or filter) lets go.
class LSoundSourceBase {
 public:
  // A sample_rate <= 0 sets the error bit and stores 44100; channels 0 (or above 255) sets the
  // error bit and stores 1.
  LSoundSourceBase(int sample_rate, int channels, int peak = kSoundDefaultPeak);
  virtual ~LSoundSourceBase() = default;
  LSoundSourceBase(const LSoundSourceBase&) = delete;
  LSoundSourceBase& operator=(const LSoundSourceBase&) = delete;

  // Fills exactly `count` frames (count x channels values) and advances the position by count.
  virtual void Read(int32_t* frames, int count) = 0;
  // The frame index that the next Read delivers first.
  virtual int32_t GetPosition() = 0;
  // Total length in frames; 0 for a source in error.
  virtual int32_t GetLength() = 0;
  // Moves to any frame position, negative or past the end. The base version does nothing.
  virtual void Seek(int32_t position) {}
  // The temporary file this source reads and owns (a WAV file an outside decoder made), or
  // empty. Filters answer for their input.
  virtual std::string TemporaryFile() const { return {}; }

  int32_t GetSampleRate() const { return SampleRate; }
  int GetChannels() const { return nChans; }
  // The largest absolute sample value this source can deliver.
  int32_t GetPeak() const { return Peak; }
  bool IsError() const { return (Flags & kSoundFlagError) != 0; }
  void SetError() { Flags |= kSoundFlagError; }
  // Same rules as the constructor: a bad value sets the error bit and stores a safe one.
  void SetSampleRate(int sample_rate);
  void SetChannels(int channels);
  void SetPeak(int32_t peak) { Peak = peak; }

 protected:
  int32_t SampleRate = 44100;
  int32_t Peak = kSoundDefaultPeak;
  uint8_t nChans = 1;
  uint8_t Flags = 0;

 private:
  friend class LSoundSourcePtr;
  int32_t RefCount = 0;
};

// The error and silence source: 11025 Hz, mono, error bit set; reads zeros, position and
// length 0. Openers return a fresh one instead of nothing when they fail.
class LSoundSourceNull : public LSoundSourceBase {
 public:
  LSoundSourceNull();
  void Read(int32_t* frames, int count) override;
  int32_t GetPosition() override { return 0; }
  int32_t GetLength() override { return 0; }
};

// Intrusive counted handle to a source. Never empty: a default handle, a handle made from
// nullptr and a Reset handle all hold a fresh LSoundSourceNull.
class LSoundSourcePtr {
 public:
  LSoundSourcePtr();
  // Takes a reference to source (nullptr: a fresh LSoundSourceNull).
  LSoundSourcePtr(LSoundSourceBase* source);  // NOLINT: implicit on purpose, like a pointer
  LSoundSourcePtr(const LSoundSourcePtr& other);
  LSoundSourcePtr(LSoundSourcePtr&& other) noexcept;
  // Increments the new source's count first, then releases the old one.
  LSoundSourcePtr& operator=(const LSoundSourcePtr& other);
  LSoundSourcePtr& operator=(LSoundSourcePtr&& other) noexcept;
  ~LSoundSourcePtr();

  // Points the handle at a new LSoundSourceNull.
  void Reset();
  LSoundSourceBase* get() const { return source_; }
  LSoundSourceBase* operator->() const { return source_; }
  LSoundSourceBase& operator*() const { return *source_; }
  // Number of handles and filters holding the source (for tests and diagnostics).
  int UseCount() const { return source_ ? source_->RefCount : 0; }

 private:
  void Release();
  LSoundSourceBase* source_ = nullptr;
};

// Builds a source of type T and wraps it in a handle.
template <class T, class... Args>
LSoundSourcePtr MakeSoundSource(Args&&... args) {
  return LSoundSourcePtr(new T(std::forward<Args>(args)...));
}

// Abstract base of one-input filters. Construction copies SampleRate, nChans, Peak and the
// error bit from the input and holds a reference to it, so a chain is freed from the outside
// in. GetPosition, GetLength and Seek forward to the input unless a filter overrides them.
class LSoundSourceFilter : public LSoundSourceBase {
 public:
  explicit LSoundSourceFilter(LSoundSourcePtr input);
  int32_t GetPosition() override { return input_->GetPosition(); }
  int32_t GetLength() override { return input_->GetLength(); }
  void Seek(int32_t position) override { input_->Seek(position); }
  std::string TemporaryFile() const override { return input_->TemporaryFile(); }

 protected:
  LSoundSourcePtr input_;
};

// Abstract base of every sink. The destructor of a concrete sink finishes its output (a
// file gets its final header there), so releasing the last handle is the "close".
class LSoundSinkBase {
 public:
  // channels 0 (or above 255) sets the error bit and stores 1; a sample_rate <= 0 sets the
  // error bit and stores 44100.
  LSoundSinkBase(int sample_rate, int channels);
  virtual ~LSoundSinkBase() = default;
  LSoundSinkBase(const LSoundSinkBase&) = delete;
  LSoundSinkBase& operator=(const LSoundSinkBase&) = delete;

  // Accepts count frames (count x channels values) and advances the write position.
  virtual void Write(const int32_t* frames, int count) = 0;
  // Moves the write position. The base version does nothing.
  virtual void Seek(int32_t position) {}

  int32_t GetPosition() const { return position_; }
  int32_t GetSampleRate() const { return SampleRate; }
  int GetChannels() const { return nChans; }
  bool IsError() const { return (Flags & kSoundFlagError) != 0; }
  void SetError() { Flags |= kSoundFlagError; }

 protected:
  int32_t position_ = 0;  // frames written so far
  int32_t SampleRate = 44100;
  uint8_t nChans = 1;
  uint8_t Flags = 0;

 private:
  friend class LSoundSinkPtr;
  int32_t RefCount = 0;
};

// Intrusive counted handle to a sink. May be empty (a sink that could not be made at all).
class LSoundSinkPtr {
 public:
  LSoundSinkPtr() = default;
  LSoundSinkPtr(LSoundSinkBase* sink);  // NOLINT: implicit on purpose, like a pointer
  LSoundSinkPtr(const LSoundSinkPtr& other);
  LSoundSinkPtr(LSoundSinkPtr&& other) noexcept;
  LSoundSinkPtr& operator=(const LSoundSinkPtr& other);
  LSoundSinkPtr& operator=(LSoundSinkPtr&& other) noexcept;
  ~LSoundSinkPtr();

  // Releases the sink (finishing its file when this was the last handle); the handle is empty.
  void Reset();
  LSoundSinkBase* get() const { return sink_; }
  LSoundSinkBase* operator->() const { return sink_; }
  LSoundSinkBase& operator*() const { return *sink_; }
  explicit operator bool() const { return sink_ != nullptr; }

 private:
  void Release();
  LSoundSinkBase* sink_ = nullptr;
};

// A sound processor builds a filter on a source: OpenSource returns either the input itself
// (nothing to do, or the input is in error) or a new filter that reads the input. The three
// processors (LSPConvChannels, LSPConvertRate, LSPPeakLimit) are small value objects.
class LSoundProcessor {
 public:
  virtual ~LSoundProcessor() = default;
  virtual LSoundSourcePtr OpenSource(LSoundSourcePtr input) = 0;
};

}  // namespace kelvane
