// LSoundPlayer: plays one sound source through the sound device, for the preview of a track.
//
// The source's samples become 16-bit PCM in a ring of 64 buffers of about 0.1 s, refilled by
// the player's own worker thread as the device returns them. Start, stop, position and levels
// reach one listener on the user-interface thread: the worker only posts notices (core's
// notice queue), EvNotify turns them into listener calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "core/lthread.h"
#include "playback/lwaveout.h"

namespace kelvane {

// Levels of one played buffer: one per channel, in dB (-127 for silence, at most 127).
struct LSoundPlayerLevels {
  uint8_t count = 0;
  int8_t levels[256] = {};
};

// Receives the player's notices on the user-interface thread. Every operation does nothing
// unless overridden.
class LSoundPlayerListener {
 public:
  virtual ~LSoundPlayerListener() = default;
  virtual void Started(intptr_t cookie) {}
  virtual void Stopped(intptr_t cookie) {}
  virtual void Cued(intptr_t cookie) {}
  virtual void Paused(intptr_t cookie) {}
  // The played position of the source, in milliseconds.
  virtual void Position(intptr_t cookie, int32_t ms) {}
  virtual void Levels(intptr_t cookie, const LSoundPlayerLevels& levels) {}
};

// One buffer of the ring: its full size, the device's header and the buffer's levels. The
// header's user value is the source position at the end of the buffer's samples, or
// kSoundPlayerNoData.
struct LSoundPlayerWaveHeader {
  uint32_t buffer_bytes = 0;
  LWaveHeader header;
  uint8_t level_count = 0;
  int8_t levels[256] = {};

  // Restores the full length and unprepares the header; while the device still plays it,
  // retries every 50 ms, taking the waits from budget_ms (shared by all the headers).
  void Destroy(LWaveOut& device, int& budget_ms);
};

inline constexpr uint32_t kSoundPlayerNoData = 0x80000000u;
inline constexpr int kSoundPlayerBuffers = 64;

// Frames per buffer at a rate: a tenth of a second, from 20 to 8192.
int32_t SoundPlayerBlockFrames(int32_t sample_rate);
// The level of n frames of one channel (values in pipeline units, stride apart).
int8_t SoundPlayerLevel(const int32_t* samples, int stride, int n);

class LSoundPlayer : public LThread, public LThreadQueuedNotify {
 public:
  LSoundPlayer();
  ~LSoundPlayer() override;

  // 0 plays on ALSA's default device, n >= 1 on the n-th sound output device ("Settings" /
  // "SoundOutDevice"). Read by the next Start.
  void SetDevice(int device) { device_number_ = device; }
  int Device() const { return device_number_; }
  // listener null: notices are dropped. The listener must outlive the player or be replaced.
  void SetListener(LSoundPlayerListener* listener, intptr_t cookie);

  // Plays the audio file at path from its start, through a source of the player's own (the
  // track's file, or the temporary WAV file an outside decoder made of it): the worker thread
  // never reads a source the rest of the program uses. mode 0 plays at once; bits 0 and 1
  // start the device paused. False when the file cannot be read or the sound device cannot be
  // opened (ErrorText says which).
  bool Start(int mode, const std::string& path);
  // Plays source from its current position. The player takes the source over: a handle
  // still held elsewhere would let two threads use one source, so it is refused.
  bool Start(int mode, LSoundSourcePtr source);
  // Stops the worker, returns every buffer, releases the source and the device and notifies
  // stopped. Nothing at all while idle.
  void Stop();

  bool IsPlaying() const;
  // The last playback ended because the device stopped returning buffers (not at the end of
  // the sound).
  bool DeviceFailed() const;
  // Why the last Start failed, in words.
  const std::string& ErrorText() const { return error_; }
  // Frames per buffer of the current or last playback.
  int32_t BlockFrames() const { return block_frames_; }

 protected:
  void ThreadFunction() override;
  void EvNotify() override;

 private:
  static constexpr uint16_t kFlagPlaying = 1;
  static constexpr uint16_t kFlagTakeOff = 16;

  // Ends the worker, returns the buffers, closes the device, releases the source; no notice.
  void Release();
  bool AllDone() const;
  void FillBuffer(LSoundPlayerWaveHeader& h, int32_t position, int32_t frames);
  void RaiseToTimeCritical();
  int32_t Milliseconds(int32_t frames) const;

  mutable std::mutex lock_;  // the ring, the flags, the notices, the position and the source
  LSignalObject device_event_;
  int device_number_ = 0;
  LSoundPlayerListener* listener_;
  intptr_t cookie_ = 0;
  int32_t position_ = 0;
  uint16_t flags_ = 0;
  bool stopped_notice_ = false;
  bool position_notice_ = false;
  std::vector<int16_t> buffer_memory_;
  LSoundSourcePtr source_;
  int32_t sample_rate_ = 0;
  LSoundPlayerLevels levels_;
  std::vector<int32_t> work_;
  LWaveOut device_;
  int32_t block_frames_ = 0;
  uint8_t channels_ = 0;
  std::unique_ptr<LSoundPlayerWaveHeader[]> headers_;
  int next_ = 0;
  int fail_count_ = 0;
  bool device_failed_ = false;
  std::string error_;
};

}  // namespace kelvane
