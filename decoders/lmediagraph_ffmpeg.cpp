// The media framework on FFmpeg: libavformat reads the file, libavcodec decodes its first
// audio stream, libswresample delivers 16-bit interleaved PCM at the stream's first rate and
// channel count.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "decoders/lmediagraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace kelvane {

struct LMediaGraph::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  int channels = 0;
  int rate = 0;
  int64_t frames_out = 0;  // frames delivered, for buffers without a time stamp
  // The input side the converter is set up for.
  int swr_format = -1;
  int swr_rate = 0;
  AVChannelLayout swr_layout{};
  AVChannelLayout out_layout{};
  std::vector<uint8_t> buffer;
  BufferCallback callback;
  bool ended = false;  // the file's end (or the callback's stop) has been reached
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> completed{false};
  int event_fd = -1;

  ~Impl() {
    if (thread.joinable()) {
      stop = true;
      thread.join();
    }
    if (event_fd >= 0) ::close(event_fd);
    swr_free(&swr);
    av_channel_layout_uninit(&swr_layout);
    av_channel_layout_uninit(&out_layout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // (Re)configures the converter for the frame's input side; the output stays as it began.
  bool SetUpConverter(const AVFrame* in) {
    if (swr && swr_format == in->format && swr_rate == in->sample_rate &&
        av_channel_layout_compare(&swr_layout, &in->ch_layout) == 0) {
      return true;
    }
    swr_free(&swr);
    AVChannelLayout in_layout{};
    if (av_channel_layout_copy(&in_layout, &in->ch_layout) < 0) return false;
    const int made =
        swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, rate, &in_layout,
                            static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (made < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      return false;
    }
    swr_format = in->format;
    swr_rate = in->sample_rate;
    av_channel_layout_uninit(&swr_layout);
    av_channel_layout_copy(&swr_layout, &in->ch_layout);
    return true;
  }

  // Converts one decoded frame (nullptr: what the converter still holds) and delivers it.
  bool Deliver(const AVFrame* in, const BufferCallback& deliver) {
    if (in && !SetUpConverter(in)) return false;
    if (!swr) return true;
    const int in_frames = in ? in->nb_samples : 0;
    const int room = swr_get_out_samples(swr, in_frames);
    if (room <= 0) return true;
    buffer.resize(static_cast<size_t>(room) * channels * 2);
    uint8_t* out[1] = {buffer.data()};
    const int got = swr_convert(
        swr, out, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, in_frames);
    if (got <= 0) return got == 0;
    double time_s = static_cast<double>(frames_out) / rate;
    const AVStream* stream = format->streams[stream_index];
    if (in && in->best_effort_timestamp != AV_NOPTS_VALUE) {
      time_s = static_cast<double>(in->best_effort_timestamp) * av_q2d(stream->time_base);
    }
    frames_out += got;
    return deliver(time_s, buffer.data(), static_cast<size_t>(got) * channels * 2);
  }

  // Takes every frame the decoder has ready. False when the callback stops the stream.
  bool Receive(const BufferCallback& deliver) {
    for (;;) {
      const int got = avcodec_receive_frame(codec, frame);
      if (got < 0) return true;  // needs more input, or the end (errors: frame skipped)
      const bool go_on = Deliver(frame, deliver);
      av_frame_unref(frame);
      if (!go_on) return false;
    }
  }

  // Reads the next packet and delivers what it decodes; at the end of the file, delivers what
  // the decoder and the converter still hold. False once the stream has ended or the callback
  // has stopped it.
  bool Step(const BufferCallback& deliver) {
    if (ended) return false;
    const int read = av_read_frame(format, packet);
    if (read >= 0) {
      bool go_on = true;
      if (packet->stream_index == stream_index) {
        // A damaged packet is skipped, as players do; the stream goes on.
        avcodec_send_packet(codec, packet);
        go_on = Receive(deliver);
      }
      av_packet_unref(packet);
      ended = !go_on;
      return go_on;
    }
    // The end of the file (or an unreadable rest).
    ended = true;
    avcodec_send_packet(codec, nullptr);
    completed = Receive(deliver) && Deliver(nullptr, deliver);
    return false;
  }

  void Stream() {
    while (!stop && Step(callback)) {
    }
    const uint64_t one = 1;
    if (::write(event_fd, &one, sizeof one) < 0) {
      // The eventfd cannot be full after a single write; nothing else can fail here.
    }
  }
};

LMediaGraph::LMediaGraph() : impl_(std::make_unique<Impl>()) {}
LMediaGraph::~LMediaGraph() = default;

bool LMediaGraph::Render(const std::string& path, const char* container) {
  Impl& g = *impl_;
  if (g.format) return false;
  av_log_set_level(AV_LOG_QUIET);
  const AVInputFormat* input = nullptr;
  if (container) {
    input = av_find_input_format(container);
    if (!input) return false;
  }
  if (avformat_open_input(&g.format, path.c_str(), input, nullptr) < 0) return false;
  if (avformat_find_stream_info(g.format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  g.stream_index = av_find_best_stream(g.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (g.stream_index < 0 || !decoder) return false;
  g.codec = avcodec_alloc_context3(decoder);
  if (!g.codec) return false;
  if (avcodec_parameters_to_context(g.codec, g.format->streams[g.stream_index]->codecpar) < 0) {
    return false;
  }
  if (avcodec_open2(g.codec, decoder, nullptr) < 0) return false;
  g.channels = g.codec->ch_layout.nb_channels;
  g.rate = g.codec->sample_rate;
  // A WAV file holds 1 to 255 channels; the program reads rates up to 196000.
  if (g.channels < 1 || g.channels > 255 || g.rate < 1 || g.rate > 196000) return false;
  av_channel_layout_default(&g.out_layout, g.channels);
  g.packet = av_packet_alloc();
  g.frame = av_frame_alloc();
  return g.packet && g.frame;
}

int LMediaGraph::Channels() const {
  return impl_->channels;
}
int LMediaGraph::SampleRate() const {
  return impl_->rate;
}

int64_t LMediaGraph::Duration100ns() const {
  const Impl& g = *impl_;
  if (!g.format) return 0;
  if (g.format->duration != AV_NOPTS_VALUE && g.format->duration > 0) {
    return g.format->duration * 10;  // AV_TIME_BASE is microseconds
  }
  const AVStream* stream = g.format->streams[g.stream_index];
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    return static_cast<int64_t>(static_cast<double>(stream->duration) * av_q2d(stream->time_base) *
                                1e7);
  }
  return 0;
}

bool LMediaGraph::Run(BufferCallback callback) {
  Impl& g = *impl_;
  if (!g.codec || g.thread.joinable()) return false;
  g.event_fd = eventfd(0, EFD_CLOEXEC);
  if (g.event_fd < 0) return false;
  g.callback = std::move(callback);
  g.thread = std::thread([&g] { g.Stream(); });
  return true;
}

bool LMediaGraph::DecodeNext(const BufferCallback& callback) {
  Impl& g = *impl_;
  if (!g.codec || g.thread.joinable()) return false;
  return g.Step(callback);
}

int LMediaGraph::CompletionFd() const {
  return impl_->event_fd;
}
bool LMediaGraph::Completed() const {
  return impl_->completed;
}

void LMediaGraph::Stop() {
  if (impl_->thread.joinable()) {
    impl_->stop = true;
    impl_->thread.join();
  }
}

}  // namespace kelvane
