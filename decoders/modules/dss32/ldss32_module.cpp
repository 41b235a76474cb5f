// The DSS decoder library "dss32" (libdss32.so): the five entry points of
// decoders/ldss32_api.h on the media framework (decoders/lmediagraph.h), which reads the DSS
// container and decodes its two codings: DSS SP (11025 Hz, frames of 264 samples, handed out as
// blocks of kind 0) and G.723.1 (8000 Hz, frames of 240 samples, blocks of kind 1, mode 2).
//
// One file at a time, as the entry points imply. The progress units are milliseconds: a 264-
// sample block at 11025 Hz counts 24, a 240-sample block at 8000 Hz counts 30, and the total
// DSSActiveFile announces is the file's frames counted that way.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoders/ldss32_api.h"
#include "decoders/lmediagraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#define KELVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace kelvane {
namespace {

constexpr char kContainer[] = "dss";
constexpr int kBlockSamplesKind0 = 264;  // DSS SP at 11025 Hz
constexpr int kBlockSamplesKind1 = 240;  // G.723.1 at 8000 Hz
// The buffer handed out holds the largest block a caller may read (kind 1 in mode 3).
constexpr size_t kBufferSamples = kDSSBlockBytesKind1Mode3 / 2;
static_assert(kBufferSamples >= kBlockSamplesKind0 && kBufferSamples >= kBlockSamplesKind1);

struct LDSSState {
  uint32_t* options = nullptr;
  std::string folder;
  std::unique_ptr<LMediaGraph> graph;
  uint8_t mode = 0;
  int block_samples = kBlockSamplesKind0;
  uint32_t kind = 0;
  bool started = false;
  bool ended = false;            // the graph has delivered everything
  std::vector<int16_t> pending;  // decoded samples not handed out yet
  size_t pending_start = 0;
  std::vector<int16_t> block = std::vector<int16_t>(kBufferSamples);

  size_t Pending() const { return pending.size() - pending_start; }

  void Reset() {
    graph.reset();
    started = false;
    ended = false;
    pending.clear();
    pending_start = 0;
  }

  // Decodes until at least count samples wait or the file has ended.
  void Fill(size_t count) {
    const LMediaGraph::BufferCallback take = [this](double, const uint8_t* buffer, size_t bytes) {
      const size_t samples = bytes / 2;
      const size_t at = pending.size();
      pending.resize(at + samples);
      std::memcpy(pending.data() + at, buffer, samples * 2);
      return true;
    };
    while (!ended && Pending() < count) {
      if (!graph->DecodeNext(take)) ended = true;
    }
    // Samples handed out are dropped from the front now and then, not at every block.
    if (pending_start > 65536) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending_start));
      pending_start = 0;
    }
  }
};

LDSSState g_state;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The frames of the file's audio stream, read without decoding; -1 when it cannot be read.
int64_t CountFrames(const std::string& path) {
  const AVInputFormat* input = av_find_input_format(kContainer);
  AVFormatContext* format = nullptr;
  if (!input || avformat_open_input(&format, path.c_str(), input, nullptr) < 0) return -1;
  int64_t frames = -1;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (AVPacket* packet = stream >= 0 ? av_packet_alloc() : nullptr) {
      frames = 0;
      while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) ++frames;
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
    }
  }
  avformat_close_input(&format);
  return frames;
}

}  // namespace
}  // namespace kelvane

using kelvane::g_state;

KELVANE_MODULE_EXPORT int DSSInitDecoder(int reserved, uint32_t* options) {
  g_state.Reset();
  g_state.options = options;
  return options ? 0 : 1;
}

KELVANE_MODULE_EXPORT int DSSActiveFolder(const char* folder, int reserved) {
  g_state.folder = folder ? folder : "";
  return 0;
}

KELVANE_MODULE_EXPORT int DSSActiveFile(const char* path, uint32_t* total, uint8_t* mode) {
  using namespace kelvane;
  g_state.Reset();
  if (!path || !*path || !total || !mode) return 1;
  std::string file = path;
  if (file.front() != '/' && !g_state.folder.empty()) file = g_state.folder + "/" + file;
  // Only a regular file: a FIFO would block, a device never end.
  if (!IsRegularFile(file)) return 1;
  auto graph = std::make_unique<LMediaGraph>();
  if (!graph->Render(file, kContainer) || graph->Channels() != 1) return 1;
  if (graph->SampleRate() == 8000) {
    g_state.mode = kDSSMode8000;
    g_state.block_samples = kBlockSamplesKind1;
    g_state.kind = 1;
  } else if (graph->SampleRate() == 11025) {
    g_state.mode = 0;
    g_state.block_samples = kBlockSamplesKind0;
    g_state.kind = 0;
  } else {
    return 1;
  }
  const int64_t frames = CountFrames(file);
  if (frames < 0) return 1;
  const uint32_t units = g_state.kind ? kDSSUnitsKind1 : kDSSUnitsKind0;
  *total = static_cast<uint32_t>(std::min<int64_t>(frames * units, UINT32_MAX));
  *mode = g_state.mode;
  g_state.graph = std::move(graph);
  return 0;
}

KELVANE_MODULE_EXPORT int DSSStartDecoding(int reserved) {
  using namespace kelvane;
  if (!g_state.graph || g_state.started || !g_state.options) return 1;
  // This library delivers 8000-Hz recordings only at their own rate.
  if (g_state.mode == kDSSMode8000 && (*g_state.options & kDSSOption11025) != 0) return 1;
  g_state.started = true;
  return 0;
}

KELVANE_MODULE_EXPORT int DSSDecodeToPCM(int16_t** block, uint32_t* kind) {
  using namespace kelvane;
  if (!block || !kind) return 0;
  *block = nullptr;
  *kind = g_state.kind;
  if (!g_state.started) return 0;
  const size_t size = static_cast<size_t>(g_state.block_samples);
  g_state.Fill(size);
  const size_t take = std::min(size, g_state.Pending());
  if (take == 0) {
    g_state.Reset();
    return 0;
  }
  // A short last block is filled with silence: the caller always takes whole blocks.
  std::fill(g_state.block.begin(), g_state.block.end(), int16_t{0});
  std::memcpy(g_state.block.data(), g_state.pending.data() + g_state.pending_start, take * 2);
  g_state.pending_start += take;
  *block = g_state.block.data();
  // Look ahead, so that the last block says that none follows.
  g_state.Fill(1);
  return g_state.Pending() > 0 ? 1 : 0;
}
