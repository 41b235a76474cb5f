// The interface between the program and the RealAudio decoding module
// (libkelvane_realaudio.so, decoders/modules/realaudio), which the program loads at run time.
//
// The module exports two C entry points, CreateEngine and CloseEngine. The engine makes
// players; a player opens a "file:" address and plays it into the engine's audio device, which
// the program replaces by its own (RMAAudioSink, decoders/lreadaudiodecode.h) through the
// engine's audio device manager. The module does its work only inside
// ILRAEngine::DispatchPending, on the caller's thread, so every call into the program's device
// happens on the thread that runs the decoding process.
//
// Objects are shared as interface pointers with counted references in the usual way; objects
// that live on a caller's stack answer their counts without ever deleting themselves. The
// classes are abstract and built by the same compiler on both sides, so their tables of
// virtual functions match.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvane {

// 0 is success; every other value is a failure.
using LRAResult = int32_t;
inline constexpr LRAResult kRAOk = 0;
inline constexpr LRAResult kRAFail = 1;
inline constexpr LRAResult kRANoInterface = 2;

// Interface identifiers, compared byte for byte.
struct LRAInterfaceId {
  uint8_t bytes[16];
  bool operator==(const LRAInterfaceId& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
  }
};
inline constexpr LRAInterfaceId kRAIdUnknown = {
    {'k', 'l', 'v', 'n', 'r', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr LRAInterfaceId kRAIdAudioDevice = {
    {'k', 'l', 'v', 'n', 'r', 'a', 0, 1, 'a', 'u', 'd', 'i', 'o', 'd', 'e', 'v'}};
inline constexpr LRAInterfaceId kRAIdAudioDeviceManager = {
    {'k', 'l', 'v', 'n', 'r', 'a', 0, 1, 'a', 'u', 'd', 'i', 'o', 'm', 'g', 'r'}};

// The base of every interface.
class ILRAUnknown {
 public:
  // Sets *object to this object seen as the interface id, with a reference added; otherwise
  // sets it to nullptr and answers kRANoInterface.
  virtual LRAResult QueryInterface(const LRAInterfaceId& id, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~ILRAUnknown() = default;  // released through Release, never deleted by a caller
};

// The PCM the engine plays into a device: interleaved, little-endian, signed when 16 bits.
struct LRAAudioFormat {
  uint16_t channels;
  uint16_t bits_per_sample;
  uint32_t samples_per_second;
  uint32_t max_block_bytes;  // the largest buffer the engine will write
};

// One buffer of PCM and the audio time of its first frame, in milliseconds from the start.
struct LRAAudioData {
  const uint8_t* data;
  uint32_t bytes;
  uint32_t start_time_ms;
};

// The engine's side of an open device: the device reports the time it has played.
class ILRAAudioDeviceResponse : public ILRAUnknown {
 public:
  virtual LRAResult OnTimeSync(uint32_t time_ms) = 0;

 protected:
  ~ILRAAudioDeviceResponse() = default;
};

// An audio device, in the order of its operations.
class ILRAAudioDevice : public ILRAUnknown {
 public:
  // Opens the device for the format; the device keeps a reference to response while open.
  virtual LRAResult Open(const LRAAudioFormat* format, ILRAAudioDeviceResponse* response) = 0;
  // Closes the device; flush asks to drop what is not played yet.
  virtual LRAResult Close(bool flush) = 0;
  virtual LRAResult Resume() = 0;
  virtual LRAResult Pause() = 0;
  // Plays one buffer. A failure stops the player.
  virtual LRAResult Write(const LRAAudioData* data) = 0;
  // True when the device has a volume control (range min to max).
  virtual bool InitVolume(uint16_t min, uint16_t max) = 0;
  virtual LRAResult SetVolume(uint16_t volume) = 0;
  virtual uint16_t GetVolume() = 0;
  virtual LRAResult Reset() = 0;
  virtual LRAResult Drain() = 0;
  // kRAOk when the device can play the format.
  virtual LRAResult CheckFormat(const LRAAudioFormat* format) = 0;
  virtual LRAResult GetCurrentAudioTime(uint32_t* time_ms) = 0;

 protected:
  ~ILRAAudioDevice() = default;
};

// Puts a device of the caller's in place of the engine's own, and takes it out again.
class ILRAAudioDeviceManager : public ILRAUnknown {
 public:
  virtual LRAResult Replace(ILRAAudioDevice* device) = 0;
  virtual LRAResult Remove(ILRAAudioDevice* device) = 0;

 protected:
  ~ILRAAudioDeviceManager() = default;
};

class ILRAPlayer : public ILRAUnknown {
 public:
  // Takes the address to play: "file:" followed by a path as it is (no escapes).
  virtual LRAResult OpenURL(const char* url) = 0;
  // Opens the address and the engine's device with the stream's format. A failure means the
  // file cannot be played (not found, not a stream the module decodes).
  virtual LRAResult Begin() = 0;
  // True once the stream has been played to its end, or has stopped.
  virtual bool IsDone() = 0;
  virtual LRAResult Stop() = 0;

 protected:
  ~ILRAPlayer() = default;
};

class ILRAEngine : public ILRAUnknown {
 public:
  virtual LRAResult CreatePlayer(ILRAPlayer** player) = 0;
  virtual LRAResult ClosePlayer(ILRAPlayer* player) = 0;
  // Does the engine's pending work on the caller's thread: decodes a slice of each playing
  // stream and writes it into the device. True when more work is ready at once (the caller
  // need not wait before the next call).
  virtual bool DispatchPending() = 0;

 protected:
  ~ILRAEngine() = default;
};

// The module's entry points, looked up by these names.
using LRACreateEngineFunction = LRAResult (*)(ILRAEngine** engine);
using LRACloseEngineFunction = LRAResult (*)(ILRAEngine* engine);
inline constexpr const char* kRACreateEngineName = "CreateEngine";
inline constexpr const char* kRACloseEngineName = "CloseEngine";

// The module's file name.
inline constexpr const char* kRAModuleFileName = "libkelvane_realaudio.so";

}  // namespace kelvane
