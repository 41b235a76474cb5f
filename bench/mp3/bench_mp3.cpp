// Decoding speed of the MP3 stream and decoder against libmpg123 and FFmpeg's mp3 decoder,
// all three decoding the same bytes from memory in this process (no process start, no file
// reading in the timed part).
//
// Files: 60 s of stereo 44.1 kHz signal made by sox and encoded by lame at 128 and 320 kbit/s
// in /tmp/kelvane-mp3-bench (made once, kept).
//
// Default run: rounds that alternate the three decoders on each file, then the median time
// of each, its real-time factor (seconds of audio per second of this thread's CPU time, which
// other work on a shared machine disturbs far less than wall time) and our ratio to each
// peer. Options: --rounds=N (default 9); --gbench runs the Google Benchmark cases
// instead (BM_Kelvane, BM_Libmpg123, BM_FFmpeg; any --benchmark_* option applies).
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <stdlib.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "audio/mp3/mp3_stream.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr int kRates[2] = {128, 320};

std::string MakeFile(int kbps) {
  const std::string dir = "/tmp/kelvane-mp3-bench";
  const std::string wav = dir + "/src.wav";
  const std::string mp3 = dir + "/b" + std::to_string(kbps) + ".mp3";
  std::system(("mkdir -p " + dir + " && [ -f " + wav + " ] || sox -n -r 44100 -c 2 -b 16 " + wav +
               " synth 60 sine 200-6000 sine 1000 pinknoise remix - gain -6 channels 2 2>/dev/null")
                  .c_str());
  std::system(
      ("[ -f " + mp3 + " ] || lame --quiet -b " + std::to_string(kbps) + " " + wav + " " + mp3)
          .c_str());
  std::ifstream in(mp3, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "bench_mp3: could not make %s (sox and lame needed)\n", mp3.c_str());
    std::exit(1);
  }
  return bytes;
}

const std::string& FileBytes(int kbps) {
  static const std::string b128 = MakeFile(128);
  static const std::string b320 = MakeFile(320);
  return kbps == 128 ? b128 : b320;
}

// Each decoder decodes the whole file and returns the number of sample frames it produced.

int64_t DecodeKelvane(const std::string& bytes) {
  static std::vector<int32_t> block(4096 * 2);
  kelvane::MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  kelvane::MP3Stream stream(input);
  if (!stream.Open()) return 0;
  int64_t frames = 0;
  while (stream.GetPosition() < stream.GetLength()) {
    const int count = std::min(4096, stream.GetLength() - stream.GetPosition());
    stream.Read(block.data(), count);
    frames += count;
  }
  benchmark::DoNotOptimize(block.data());
  return frames;
}

int64_t DecodeLibmpg123(const std::string& bytes) {
  int error = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &error);
  if (mh == nullptr) return 0;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_open_feed(mh);
  mpg123_feed(mh, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  int64_t frames = 0;
  int channels = 2;
  for (;;) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t got = 0;
    const int r = mpg123_decode_frame(mh, &num, &audio, &got);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int encoding = 0;
      mpg123_getformat(mh, &rate, &channels, &encoding);
      continue;
    }
    if (r != MPG123_OK) break;
    frames += static_cast<int64_t>(got / (2 * static_cast<size_t>(channels)));
    benchmark::DoNotOptimize(audio);
  }
  mpg123_delete(mh);
  return frames;
}

int64_t DecodeFFmpeg(const std::string& bytes) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MP3);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The parser may read a little past the end of its input.
  std::vector<uint8_t> padded(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), bytes.data(), bytes.size());
  const uint8_t* data = padded.data();
  int left = static_cast<int>(bytes.size());
  int64_t frames = 0;
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      frames += frame->nb_samples;
      benchmark::DoNotOptimize(frame->data[0]);
    }
  };
  for (bool flushing = false; !flushing;) {
    flushing = left == 0;
    const int used = av_parser_parse2(parser, ctx, &packet->data, &packet->size, data, left,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (packet->size > 0) {
      if (avcodec_send_packet(ctx, packet) == 0) drain();
      flushing = false;
    }
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return frames;
}

struct Decoder {
  const char* name;
  int64_t (*decode)(const std::string&);
};
constexpr Decoder kDecoders[3] = {
    {"Kelvane", DecodeKelvane}, {"libmpg123", DecodeLibmpg123}, {"FFmpeg", DecodeFFmpeg}};

void RunCase(benchmark::State& state, int decoder) {
  const std::string& bytes = FileBytes(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kDecoders[decoder].decode(bytes));
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_Kelvane(benchmark::State& state) {
  RunCase(state, 0);
}
void BM_Libmpg123(benchmark::State& state) {
  RunCase(state, 1);
}
void BM_FFmpeg(benchmark::State& state) {
  RunCase(state, 2);
}
BENCHMARK(BM_Kelvane)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libmpg123)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpeg)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int RunAlternated(int rounds) {
  std::printf("MP3 decoding, 60 s stereo 44.1 kHz, median of %d alternated rounds\n", rounds);
  std::printf("%-10s %-10s %10s %12s %14s\n", "file", "decoder", "CPU ms", "real time x",
              "Kelvane ratio");
  for (int kbps : kRates) {
    const std::string& bytes = FileBytes(kbps);
    std::vector<double> ms[3];
    int64_t frames[3] = {};
    for (int d = 0; d < 3; ++d) frames[d] = kDecoders[d].decode(bytes);  // warm-up
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 3; ++k) {
        const int d = (r + k) % 3;  // rotate the order so no decoder always runs first
        const double start = ThreadCpuMs();
        frames[d] = kDecoders[d].decode(bytes);
        ms[d].push_back(ThreadCpuMs() - start);
      }
    }
    double med[3];
    for (int d = 0; d < 3; ++d) med[d] = Median(ms[d]);
    for (int d = 0; d < 3; ++d) {
      const double seconds = static_cast<double>(frames[d]) / 44100.0;
      std::printf("%-10s %-10s %10.2f %12.0f", (std::to_string(kbps) + "k").c_str(),
                  kDecoders[d].name, med[d], seconds / (med[d] / 1000.0));
      if (d > 0)
        std::printf(" %13.2fx\n", med[d] / med[0]);
      else
        std::printf(" %14s\n", "");
    }
  }
  std::printf("(ratio > 1: Kelvane is faster than that decoder)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool gbench = false;
  int rounds = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gbench") == 0) gbench = true;
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  if (!gbench) return RunAlternated(rounds);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
