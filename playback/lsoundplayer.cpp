#include "playback/lsoundplayer.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/lpeaklimit.h"
#include "audio/lsoundopen.h"

namespace kelvane {

namespace {

// How long the worker waits for a returned buffer (or the stop signal) in one pass.
constexpr int kWaitMs = 150;
// More passes than this without a returned buffer end the playback.
constexpr int kMaxFailCount = 64;
// The time Stop gives the worker, and the time it gives the device to return the buffers.
constexpr int kStopThreadMs = 5000;
constexpr int kUnprepareBudgetMs = 1000;
constexpr int kUnprepareRetryMs = 50;

LSoundPlayerListener g_ignore_everything;

// Whether a thread of this process may come back from a lowered priority: that takes
// CAP_SYS_NICE or an RLIMIT_NICE that reaches nice 0. Without it the worker never lowers
// itself, so that it does not stay below normal for the whole playback.
bool MayRaisePriority() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 20)) {
    return true;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

}  // namespace

int32_t SoundPlayerBlockFrames(int32_t sample_rate) {
  return std::clamp(sample_rate / 10, 20, 8192);
}

int8_t SoundPlayerLevel(const int32_t* samples, int stride, int n) {
  if (n <= 0) return -127;
  // The mean square of the 15-bit values, kept as a whole part (square >> 13) and the low 13
  // bits summed apart, as the level meters have always measured it.
  uint64_t high = 0, low = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t v = samples[static_cast<size_t>(i) * static_cast<size_t>(stride)] >> 5;
    const uint64_t square = static_cast<uint64_t>(v * v);
    high += square >> 13;
    low += square & 8191;
  }
  const uint64_t mean = (high + (low >> 13)) * 8192 / static_cast<uint64_t>(n);
  if (mean == 0) return -127;
  const double db = 10.0 * std::log10(static_cast<double>(mean) / 8388608.0);
  return static_cast<int8_t>(std::clamp<long>(std::lround(db), -127, 127));
}

void LSoundPlayerWaveHeader::Destroy(LWaveOut& device, int& budget_ms) {
  while (device.Unprepare(header) == LWaveResult::kStillPlaying && budget_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kUnprepareRetryMs));
    budget_ms -= kUnprepareRetryMs;
  }
  // Only now: the device reads the length while the header is queued.
  if (!(header.flags.load() & kWaveHeaderInQueue)) header.buffer_length = buffer_bytes;
}

LSoundPlayer::LSoundPlayer() : listener_(&g_ignore_everything) {}

LSoundPlayer::~LSoundPlayer() {
  Stop();
  StopThreadTimed(kStopThreadMs);
}

void LSoundPlayer::SetListener(LSoundPlayerListener* listener, intptr_t cookie) {
  listener_ = listener ? listener : &g_ignore_everything;
  cookie_ = cookie;
}

bool LSoundPlayer::IsPlaying() const {
  std::lock_guard lock(lock_);
  return flags_ != 0;
}

bool LSoundPlayer::DeviceFailed() const {
  std::lock_guard lock(lock_);
  return device_failed_;
}

int32_t LSoundPlayer::Milliseconds(int32_t frames) const {
  if (sample_rate_ < 1) return 0;
  const int64_t rate = sample_rate_;
  return static_cast<int32_t>((frames / rate) * 1000 + (frames % rate) * 1000 / rate);
}

bool LSoundPlayer::Start(int mode, const std::string& path) {
  Stop();
  LSoundSourcePtr source = LSoundSourceOpen(path);
  return Start(mode, std::move(source));
}

bool LSoundPlayer::Start(int mode, LSoundSourcePtr source) {
  Stop();
  error_.clear();
  {
    std::lock_guard lock(lock_);
    device_failed_ = false;
  }
  if (source->IsError()) {
    error_ = "the sound cannot be read";
    return false;
  }
  if (source.UseCount() > 1) {
    error_ = "the sound source is in use elsewhere";
    return false;
  }
  if (source->GetPeak() > kSoundFullScale16) {
    source = LSPPeakLimit(kSoundFullScale16).OpenSource(source);
    if (source->IsError()) {
      error_ = "the sound cannot be limited to 16 bits";
      return false;
    }
  }
  const int channels = std::max(1, source->GetChannels());
  const int32_t rate = source->GetSampleRate();
  const LWaveOutFormat format{rate, channels};
  if (device_.Open(device_number_, format, &device_event_, false) != LWaveResult::kOk &&
      device_.Open(device_number_, format, &device_event_, true) != LWaveResult::kOk) {
    error_ = device_.ErrorText();
    return false;
  }

  const int32_t block = SoundPlayerBlockFrames(rate);
  const size_t buffer_samples = static_cast<size_t>(channels) * static_cast<size_t>(block);
  work_.assign(buffer_samples, 0);
  buffer_memory_.assign(buffer_samples * kSoundPlayerBuffers, 0);
  headers_ = std::make_unique<LSoundPlayerWaveHeader[]>(kSoundPlayerBuffers);
  for (int i = 0; i < kSoundPlayerBuffers; ++i) {
    LSoundPlayerWaveHeader& h = headers_[i];
    h.buffer_bytes = static_cast<uint32_t>(buffer_samples * 2);
    h.header.data = reinterpret_cast<uint8_t*>(buffer_memory_.data() + buffer_samples * i);
    h.header.buffer_length = h.buffer_bytes;
    device_.Prepare(h.header);
    h.header.flags.fetch_or(kWaveHeaderDone);
    h.header.user = kSoundPlayerNoData;
  }
  int32_t start_ms = 0;
  {
    std::lock_guard lock(lock_);
    flags_ = kFlagPlaying | kFlagTakeOff;
    stopped_notice_ = position_notice_ = false;
    next_ = 0;
    fail_count_ = 0;
    position_ = source->GetPosition();
    source_ = std::move(source);
    sample_rate_ = rate;
    channels_ = static_cast<uint8_t>(channels);
    block_frames_ = block;
    levels_ = LSoundPlayerLevels{};
    start_ms = Milliseconds(position_);
  }
  if (mode & 3) device_.Pause();
  // Below normal while the ring fills, time-critical once it is full; where this process may
  // not raise a thread's priority again, the worker stays at normal priority throughout.
  if (!LThread::Start(MayRaisePriority() ? -1 : 0)) {
    error_ = "cannot start the playback thread";
    Release();
    return false;
  }
  listener_->Started(cookie_);
  listener_->Position(cookie_, start_ms);
  return true;
}

void LSoundPlayer::Release() {
  StopThreadTimed(kStopThreadMs);
  device_.Reset();
  int budget_ms = kUnprepareBudgetMs;
  if (headers_) {
    for (int i = 0; i < kSoundPlayerBuffers; ++i) headers_[i].Destroy(device_, budget_ms);
  }
  // The device lets go of every buffer when it closes, so only then is the memory freed.
  device_.Close();
  headers_.reset();
  buffer_memory_ = {};
  work_ = {};
  std::lock_guard lock(lock_);
  source_.Reset();
  flags_ = 0;
  stopped_notice_ = position_notice_ = false;
  position_ = 0;
}

void LSoundPlayer::Stop() {
  {
    std::lock_guard lock(lock_);
    if (flags_ == 0) return;
  }
  Release();
  listener_->Stopped(cookie_);
}

bool LSoundPlayer::AllDone() const {
  for (int i = 0; i < kSoundPlayerBuffers; ++i) {
    if (!(headers_[i].header.flags.load(std::memory_order_acquire) & kWaveHeaderDone)) {
      return false;
    }
  }
  return true;
}

void LSoundPlayer::RaiseToTimeCritical() {
  // The highest priority of ordinary threads; where it is refused, normal priority; where that
  // is refused too, the thread keeps its own. Nothing is reported either way.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, -20) != 0) setpriority(PRIO_PROCESS, tid, 0);
}

// Under lock_: reads frames from the source into h, converts them to 16 bits, measures their
// levels and hands the buffer to the device.
void LSoundPlayer::FillBuffer(LSoundPlayerWaveHeader& h, int32_t position, int32_t frames) {
  const int channels = channels_;
  source_->Read(work_.data(), frames);
  auto* out = reinterpret_cast<int16_t*>(h.header.data);
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  for (size_t i = 0; i < count; ++i) {
    // Rounded to 16 bits; the limiter keeps a source within range, and a source that breaks
    // its own peak is clamped rather than wrapped into a full-scale click.
    const int64_t v = (static_cast<int64_t>(work_[i]) + 8) >> 4;
    out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
  }
  h.level_count = static_cast<uint8_t>(std::min(channels, 255));
  for (int ch = 0; ch < h.level_count; ++ch) {
    h.levels[ch] = SoundPlayerLevel(work_.data() + ch, channels, frames);
  }
  h.header.buffer_length = static_cast<uint32_t>(count * 2);
  h.header.user = static_cast<uint32_t>(position + frames);
  h.header.flags.fetch_and(~(kWaveHeaderDone | kWaveHeaderBeginLoop | kWaveHeaderEndLoop));
  device_.Write(h.header);
}

void LSoundPlayer::ThreadFunction() {
  while (!StopRequested()) {
    device_event_.Reset();
    std::unique_lock lock(lock_);
    LSoundPlayerWaveHeader& h = headers_[next_];
    if (h.header.flags.load(std::memory_order_acquire) & kWaveHeaderDone) {
      fail_count_ = 0;
      if (h.header.user != kSoundPlayerNoData) {
        position_ = static_cast<int32_t>(h.header.user);
        levels_.count = h.level_count;
        std::copy(h.levels, h.levels + h.level_count, levels_.levels);
        if (!position_notice_) {
          position_notice_ = true;
          Post();
        }
      }
      const int32_t p = source_->GetPosition();
      const int32_t length = source_->GetLength();
      bool finished = false;
      if (length > p) {
        FillBuffer(h, p, std::min(length - p, block_frames_));
      } else {
        h.header.user = kSoundPlayerNoData;
        if (AllDone()) {
          // All buffers back and nothing left to play: notify stopped once, then only wait
          // for the stop rather than spin over the empty ring.
          finished = true;
          if (!stopped_notice_) {
            stopped_notice_ = true;
            Post();
          }
        }
      }
      next_ = (next_ + 1) % kSoundPlayerBuffers;
      lock.unlock();
      if (finished) StopSignal().Wait(kWaitMs);
    } else {
      if (flags_ & kFlagTakeOff) {
        RaiseToTimeCritical();
        flags_ &= static_cast<uint16_t>(~kFlagTakeOff);
      }
      if (++fail_count_ > kMaxFailCount) {
        // The device is not returning buffers: end the playback.
        device_failed_ = true;
        if (!stopped_notice_) {
          stopped_notice_ = true;
          Post();
        }
      }
      lock.unlock();
      StopSignal().WaitSignalDual(device_event_, kWaitMs);
    }
  }
  device_.Reset();
}

void LSoundPlayer::EvNotify() {
  bool stopped = false, moved = false;
  int32_t ms = 0;
  LSoundPlayerLevels levels;
  {
    std::lock_guard lock(lock_);
    if (stopped_notice_) {
      stopped = true;
      ms = Milliseconds(source_->GetLength());
    } else if (position_notice_) {
      position_notice_ = false;
      moved = true;
      ms = Milliseconds(position_);
      levels = levels_;
    }
  }
  if (stopped) {
    listener_->Position(cookie_, ms);
    Stop();
  } else if (moved) {
    listener_->Position(cookie_, ms);
    listener_->Levels(cookie_, levels);
  }
}

}  // namespace kelvane
