// LWaveOut: a small waveform output device over ALSA, the only code that sees ALSA.
//
// The caller opens the device with a 16-bit PCM format and an event, prepares its buffer
// headers once, and writes them; the device plays them in the order written and, once a
// header's samples have been played out, sets its done bit and signals the event. Writing
// never blocks: a thread of the device moves the queued headers into ALSA (non-blocking PCM,
// waiting in poll together with its own wake-up descriptor). Reset drops what is queued and
// marks every header done at once.
//
// Device numbers: 0 is ALSA's "default" PCM; n >= 1 is the n-th entry of LWaveOutDevices().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lthread.h"

namespace kelvane {

// Header flags.
inline constexpr uint32_t kWaveHeaderDone = 1;        // the device has finished with it
inline constexpr uint32_t kWaveHeaderPrepared = 2;    // Prepare was called
inline constexpr uint32_t kWaveHeaderBeginLoop = 4;   // loop bits: kept for the layout only,
inline constexpr uint32_t kWaveHeaderEndLoop = 8;     // this device plays every header once
inline constexpr uint32_t kWaveHeaderInQueue = 0x10;  // written and not yet done

// One buffer of samples handed to the device. The caller owns the memory and may touch data,
// length and user only while the header is not in the device's queue.
struct LWaveHeader {
  uint8_t* data = nullptr;
  uint32_t buffer_length = 0;  // bytes, whole frames
  uint32_t user = 0;           // the caller's value, untouched by the device
  std::atomic<uint32_t> flags{0};
  uint32_t loops = 0;
};

struct LWaveOutFormat {
  int32_t sample_rate = 44100;
  int channels = 2;  // 16-bit signed samples, interleaved, native byte order
};

enum class LWaveResult {
  kOk,
  kNoDevice,      // the device number names no device
  kOpenFailed,    // ALSA refused to open or configure the device
  kNotOpen,       // no device is open
  kStillPlaying,  // Unprepare on a header still in the queue
  kBadHeader,     // not prepared, empty, or a length that is not whole frames
};

struct LWaveOutDevice {
  std::string name;         // the ALSA PCM name opened for it, "plughw:CARD=id,DEV=n"
  std::string description;  // "card name: device name", for the settings' list
};

// The playback devices of the sound cards, card by card, device by device; empty without a
// sound card. Entry i is device number i + 1.
std::vector<LWaveOutDevice> LWaveOutDevices();

// Test hook: while stalled, every open device stops taking and finishing headers (a wedged
// sound card); Reset still empties the queue.
void LWaveOutStallForTest(bool stalled);

class LWaveOut {
 public:
  LWaveOut() = default;
  ~LWaveOut();  // Close
  LWaveOut(const LWaveOut&) = delete;
  LWaveOut& operator=(const LWaveOut&) = delete;

  // Opens device (0 = default) for format; event is set whenever a header becomes done and
  // must outlive the open device. mapped allows ALSA to convert the rate on the way (the
  // retry after an exact open failed). On failure ErrorText() says why.
  LWaveResult Open(int device, const LWaveOutFormat& format, LSignalObject* event, bool mapped);
  bool IsOpen() const { return pcm_ != nullptr; }
  // Drops everything queued and closes the device.
  void Close();

  LWaveResult Prepare(LWaveHeader& header);
  // kStillPlaying while the header is queued.
  LWaveResult Unprepare(LWaveHeader& header);
  // Queues a prepared header; returns at once. Clears its done bit.
  LWaveResult Write(LWaveHeader& header);
  // Stops playback at once, drops what ALSA holds, marks every queued header done.
  LWaveResult Reset();
  // Stops feeding ALSA until Restart (queued headers stay queued).
  LWaveResult Pause();
  LWaveResult Restart();

  // Why the last Open failed, in words.
  const std::string& ErrorText() const { return error_; }

 private:
  struct Pending {
    LWaveHeader* header;
    uint64_t end_frame;  // frames written to ALSA once this header was whole
  };

  void Run();
  void Feed(std::unique_lock<std::mutex>& lock);
  void Complete();
  void DropAll();
  void Wake();

  void* pcm_ = nullptr;  // snd_pcm_t*, kept opaque so no ALSA header leaks out
  LSignalObject* event_ = nullptr;
  int frame_bytes_ = 0;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable reset_done_;
  std::deque<LWaveHeader*> queue_;  // written, not yet wholly in ALSA
  uint32_t front_offset_ = 0;       // bytes of queue_.front() already in ALSA
  std::deque<Pending> pending_;     // wholly in ALSA, not yet played
  uint64_t written_frames_ = 0;
  bool quit_ = false;
  bool paused_ = false;
  bool reset_requested_ = false;
  bool failed_ = false;  // ALSA reported an error it could not recover from
  uint64_t reset_count_ = 0;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace kelvane
