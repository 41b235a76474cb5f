#include "playback/lwaveout.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

namespace {

std::atomic<bool> g_stalled{false};

// ALSA's part of a play-out: about a quarter of a second, so the played position the caller
// sees is never far from what is heard.
constexpr unsigned kAlsaLatencyUs = 250000;
// How often the thread looks at the played position while it has nothing more to write.
constexpr int kDrainPollMs = 10;
// Upper bound of a wait for room in ALSA's buffer (the descriptors normally wake it first).
constexpr int kFeedPollMs = 50;

void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own diagnostics on standard error unless told otherwise; the failures this
// layer reports come back as results and ErrorText instead.
void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaErrors); });
}

snd_pcm_t* Pcm(void* pcm) {
  return static_cast<snd_pcm_t*>(pcm);
}

void MarkDone(LWaveHeader& header) {
  const uint32_t flags = header.flags.load(std::memory_order_relaxed);
  header.flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
}

}  // namespace

void LWaveOutStallForTest(bool stalled) {
  g_stalled.store(stalled);
}

std::vector<LWaveOutDevice> LWaveOutDevices() {
  SilenceAlsa();
  std::vector<LWaveOutDevice> devices;
  snd_ctl_card_info_t* card_info = nullptr;
  snd_pcm_info_t* pcm_info = nullptr;
  if (snd_ctl_card_info_malloc(&card_info) < 0 || snd_pcm_info_malloc(&pcm_info) < 0) {
    if (card_info) snd_ctl_card_info_free(card_info);
    return devices;
  }
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* ctl = nullptr;
    const std::string ctl_name = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, ctl_name.c_str(), 0) < 0) continue;
    if (snd_ctl_card_info(ctl, card_info) == 0) {
      const std::string id = snd_ctl_card_info_get_id(card_info);
      const std::string card_name = snd_ctl_card_info_get_name(card_info);
      int device = -1;
      while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcm_info, 0);
        snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_PLAYBACK);
        if (snd_ctl_pcm_info(ctl, pcm_info) < 0) continue;  // a capture-only device
        devices.push_back({"plughw:CARD=" + id + ",DEV=" + std::to_string(device),
                           card_name + ": " + snd_pcm_info_get_name(pcm_info)});
      }
    }
    snd_ctl_close(ctl);
  }
  snd_pcm_info_free(pcm_info);
  snd_ctl_card_info_free(card_info);
  return devices;
}

LWaveOut::~LWaveOut() {
  Close();
}

LWaveResult LWaveOut::Open(int device, const LWaveOutFormat& format, LSignalObject* event,
                           bool mapped) {
  Close();
  SilenceAlsa();
  std::string name = "default";
  if (device < 0) {
    error_ = "there is no sound output device " + std::to_string(device);
    return LWaveResult::kNoDevice;
  }
  if (device > 0) {
    const std::vector<LWaveOutDevice> devices = LWaveOutDevices();
    if (static_cast<size_t>(device) > devices.size()) {
      error_ = devices.empty() ? "no sound card was found"
                               : "there is no sound output device " + std::to_string(device);
      return LWaveResult::kNoDevice;
    }
    name = devices[static_cast<size_t>(device) - 1].name;
  }
  if (format.channels < 1 || format.sample_rate < 1 || event == nullptr) {
    error_ = "the sound format cannot be played";
    return LWaveResult::kOpenFailed;
  }
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    error_ = "cannot open the sound device \"" + name + "\": " + snd_strerror(err);
    return LWaveResult::kOpenFailed;
  }
  err =
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                         static_cast<unsigned>(format.channels),
                         static_cast<unsigned>(format.sample_rate), mapped ? 1 : 0, kAlsaLatencyUs);
  if (err < 0) {
    snd_pcm_close(pcm);
    error_ = "the sound device \"" + name + "\" cannot play " + std::to_string(format.sample_rate) +
             " Hz, " + std::to_string(format.channels) +
             " channel(s), 16 bits: " + snd_strerror(err);
    return LWaveResult::kOpenFailed;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    snd_pcm_close(pcm);
    error_ = "cannot create an event";
    return LWaveResult::kOpenFailed;
  }
  pcm_ = pcm;
  event_ = event;
  frame_bytes_ = format.channels * 2;
  error_.clear();
  quit_ = paused_ = reset_requested_ = failed_ = false;
  written_frames_ = 0;
  front_offset_ = 0;
  thread_ = std::thread(&LWaveOut::Run, this);
  return LWaveResult::kOk;
}

void LWaveOut::Close() {
  if (!pcm_) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  Wake();
  thread_.join();
  snd_pcm_drop(Pcm(pcm_));
  snd_pcm_close(Pcm(pcm_));
  pcm_ = nullptr;
  DropAll();
  close(wake_fd_);
  wake_fd_ = -1;
  event_ = nullptr;
}

LWaveResult LWaveOut::Prepare(LWaveHeader& header) {
  if (!pcm_) return LWaveResult::kNotOpen;
  if (header.data == nullptr) return LWaveResult::kBadHeader;
  header.flags.fetch_or(kWaveHeaderPrepared);
  return LWaveResult::kOk;
}

LWaveResult LWaveOut::Unprepare(LWaveHeader& header) {
  if (header.flags.load(std::memory_order_acquire) & kWaveHeaderInQueue) {
    return LWaveResult::kStillPlaying;
  }
  header.flags.fetch_and(~kWaveHeaderPrepared);
  return LWaveResult::kOk;
}

LWaveResult LWaveOut::Write(LWaveHeader& header) {
  if (!pcm_) return LWaveResult::kNotOpen;
  const uint32_t flags = header.flags.load(std::memory_order_acquire);
  if (flags & kWaveHeaderInQueue) return LWaveResult::kStillPlaying;
  if (!(flags & kWaveHeaderPrepared) || header.buffer_length == 0 ||
      header.buffer_length % static_cast<uint32_t>(frame_bytes_) != 0) {
    return LWaveResult::kBadHeader;
  }
  {
    std::lock_guard lock(mutex_);
    header.flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_relaxed);
    queue_.push_back(&header);
  }
  Wake();
  return LWaveResult::kOk;
}

LWaveResult LWaveOut::Reset() {
  if (!pcm_) return LWaveResult::kNotOpen;
  std::unique_lock lock(mutex_);
  const uint64_t before = reset_count_;
  reset_requested_ = true;
  Wake();
  reset_done_.wait(lock, [&] { return reset_count_ != before; });
  return LWaveResult::kOk;
}

LWaveResult LWaveOut::Pause() {
  if (!pcm_) return LWaveResult::kNotOpen;
  std::lock_guard lock(mutex_);
  paused_ = true;
  return LWaveResult::kOk;
}

LWaveResult LWaveOut::Restart() {
  if (!pcm_) return LWaveResult::kNotOpen;
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  Wake();
  return LWaveResult::kOk;
}

void LWaveOut::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

// Under mutex_ (or with the thread gone): every header still held is done.
void LWaveOut::DropAll() {
  const bool any = !queue_.empty() || !pending_.empty();
  for (LWaveHeader* header : queue_) MarkDone(*header);
  for (const Pending& p : pending_) MarkDone(*p.header);
  queue_.clear();
  pending_.clear();
  front_offset_ = 0;
  if (any && event_) event_->Set();
}

// Under mutex_: moves queued samples into ALSA as far as it has room, without waiting. The
// writes themselves run with mutex_ released, so Write never waits for ALSA; only this thread
// calls ALSA, and meanwhile the queue can only grow at its back.
void LWaveOut::Feed(std::unique_lock<std::mutex>& lock) {
  snd_pcm_t* pcm = Pcm(pcm_);
  while (!queue_.empty() && !reset_requested_ && !quit_) {
    LWaveHeader* header = queue_.front();
    const uint32_t left_frames =
        (header->buffer_length - front_offset_) / static_cast<uint32_t>(frame_bytes_);
    if (left_frames > 0) {
      const uint8_t* data = header->data + front_offset_;
      lock.unlock();
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, left_frames);
      // An underrun (this side was late) or a suspend: recover, then write again.
      const bool recovered =
          n < 0 && n != -EAGAIN && snd_pcm_recover(pcm, static_cast<int>(n), 1) == 0;
      lock.lock();
      if (n == -EAGAIN) break;
      if (n < 0) {
        if (!recovered) {
          failed_ = true;
          return;
        }
        continue;
      }
      front_offset_ += static_cast<uint32_t>(n) * static_cast<uint32_t>(frame_bytes_);
      written_frames_ += static_cast<uint64_t>(n);
      if (front_offset_ < header->buffer_length) continue;
    }
    pending_.push_back({header, written_frames_});
    queue_.pop_front();
    front_offset_ = 0;
  }
  // ALSA starts by itself once its buffer is full; less than that (a short sound, the last
  // buffers) must be started explicitly or it would wait for ever.
  if (queue_.empty() && !pending_.empty() && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
    snd_pcm_start(pcm);
  }
}

// Under mutex_: headers whose last frame has been played out become done.
void LWaveOut::Complete() {
  if (pending_.empty()) return;
  snd_pcm_t* pcm = Pcm(pcm_);
  uint64_t played = 0;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_state(pcm) == SND_PCM_STATE_XRUN) {
    played = written_frames_;  // ran dry: everything written has been played
  } else if (snd_pcm_delay(pcm, &delay) == 0) {
    const uint64_t queued = delay < 0 ? 0 : static_cast<uint64_t>(delay);
    played = queued > written_frames_ ? 0 : written_frames_ - queued;
  } else {
    return;
  }
  bool any = false;
  while (!pending_.empty() && pending_.front().end_frame <= played) {
    MarkDone(*pending_.front().header);
    pending_.pop_front();
    any = true;
  }
  if (any) event_->Set();
}

void LWaveOut::Run() {
  snd_pcm_t* pcm = Pcm(pcm_);
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (reset_requested_) {
      snd_pcm_drop(pcm);
      snd_pcm_prepare(pcm);
      DropAll();
      reset_requested_ = false;
      ++reset_count_;
      reset_done_.notify_all();
      continue;
    }
    const bool active = !g_stalled.load() && !paused_ && !failed_;
    if (active) {
      Feed(lock);
      Complete();
    }
    pollfd fds[16];
    nfds_t count = 0;
    fds[count++] = {wake_fd_, POLLIN, 0};
    int timeout_ms = -1;
    if (g_stalled.load()) {
      timeout_ms = kFeedPollMs;  // the hook may be lifted without a wake-up
    } else if (active && !queue_.empty()) {
      const int n = snd_pcm_poll_descriptors(pcm, fds + 1, 15);
      if (n > 0) count += static_cast<nfds_t>(n);
      timeout_ms = kFeedPollMs;
    } else if (active && !pending_.empty()) {
      timeout_ms = kDrainPollMs;
    }
    lock.unlock();
    int r;
    do {
      r = poll(fds, count, timeout_ms);
    } while (r < 0 && errno == EINTR);
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(wake_fd_, &value, sizeof value);
    lock.lock();
  }
}

}  // namespace kelvane
