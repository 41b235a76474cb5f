// Audio pipeline speed, as real-time factors ("x_realtime": seconds of audio per second of
// one core), with libsamplerate and soxr converting the same audio in the same run.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/lconvertrate.h"
#include "audio/lpeaklimit.h"
#include "audio/lprsourcetosink.h"
#include "audio/lwavefile.h"
#include "bench_common.h"
#include "core/scripted_progress_window.h"

namespace kelvane::bench {
namespace {

constexpr int kChannels = 2;

void SetRealtime(benchmark::State& state, double audio_seconds_per_iteration) {
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// One second of output per iteration, with the best kernel (or the one named).
void RunKelvane(benchmark::State& state, const std::string& kernel) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  SelectRateKernel(kernel);
  LSoundSourcePtr conv =
      LSPConvertRate(to).OpenSource(MakeSoundSource<LLoopSource>(from, kChannels));
  SelectRateKernel("");
  std::vector<int32_t> out(static_cast<size_t>(kSoundBlockFrames) * kChannels);
  for (auto _ : state) {
    for (int done = 0; done < to; done += kSoundBlockFrames) {
      conv->Read(out.data(), std::min(kSoundBlockFrames, to - done));
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetRealtime(state, 1.0);
}

void BM_Kelvane(benchmark::State& state) {
  RunKelvane(state, "");
}

void BM_libsamplerate_SincFastest(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  const std::vector<float> in = LLoopSource(from, kChannels).Floats();
  std::vector<float> out(static_cast<size_t>(to) * kChannels + 4096);
  int error = 0;
  SRC_STATE* src = src_new(SRC_SINC_FASTEST, kChannels, &error);
  for (auto _ : state) {
    SRC_DATA d{};
    d.src_ratio = static_cast<double>(to) / from;
    long done_in = 0, done_out = 0;
    while (done_in < from) {
      d.data_in = in.data() + done_in * kChannels;
      d.input_frames = std::min<long>(8192, from - done_in);
      d.data_out = out.data() + done_out * kChannels;
      d.output_frames = static_cast<long>(out.size() / kChannels) - done_out;
      src_process(src, &d);
      done_in += d.input_frames_used;
      done_out += d.output_frames_gen;
    }
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(src);
  SetRealtime(state, 1.0);
}

void BM_soxr_HQ(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  const std::vector<float> in = LLoopSource(from, kChannels).Floats();
  std::vector<float> out(static_cast<size_t>(to) * kChannels + 4096);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread
  soxr_error_t error;
  soxr_t soxr = soxr_create(from, to, kChannels, &error, nullptr, &quality, &runtime);
  for (auto _ : state) {
    size_t done_in = 0, done_out = 0;
    while (done_in < static_cast<size_t>(from)) {
      size_t used = 0, made = 0;
      soxr_process(soxr, in.data() + done_in * kChannels, std::min<size_t>(8192, from - done_in),
                   &used, out.data() + done_out * kChannels, out.size() / kChannels - done_out,
                   &made);
      done_in += used;
      done_out += made;
      if (done_out > static_cast<size_t>(to)) done_out = 0;
    }
    benchmark::DoNotOptimize(out.data());
  }
  soxr_delete(soxr);
  SetRealtime(state, 1.0);
}

#define RATE_PAIRS ->Args({48000, 44100})->Args({22050, 44100})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Kelvane) RATE_PAIRS;
BENCHMARK(BM_libsamplerate_SincFastest) RATE_PAIRS;
BENCHMARK(BM_soxr_HQ) RATE_PAIRS;

// The limiter working (a loud source: gain below unity everywhere).
void BM_PeakLimit(benchmark::State& state) {
  LSRCPeakLimit limiter(MakeSoundSource<LLoopSource>(44100, 2), 200000);
  std::vector<int32_t> out(static_cast<size_t>(kSoundBlockFrames) * 2);
  for (auto _ : state) {
    for (int done = 0; done < 44100; done += kSoundBlockFrames) {
      limiter.Read(out.data(), std::min(kSoundBlockFrames, 44100 - done));
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetRealtime(state, 1.0);
}
BENCHMARK(BM_PeakLimit)->Unit(benchmark::kMillisecond);

std::string MakeWavFile(int seconds, int rate) {
  const std::string path =
      "/tmp/kelvane-bench-" + std::to_string(getpid()) + "-" + std::to_string(rate) + ".wav";
  LSoundSinkPtr sink = LWaveFile::OpenSinkPCM(path, rate, 0, 16, 2);
  LLoopSource src(rate, 2);
  std::vector<int32_t> buf(static_cast<size_t>(kSoundBlockFrames) * 2);
  for (int done = 0; done < seconds * rate; done += kSoundBlockFrames) {
    src.Read(buf.data(), kSoundBlockFrames);
    sink->Write(buf.data(), kSoundBlockFrames);
  }
  return path;
}

void BM_WavRead(benchmark::State& state) {
  const std::string path = MakeWavFile(10, 44100);
  LSoundSourcePtr src = LWaveFile::OpenSource(path);
  std::vector<int32_t> out(static_cast<size_t>(kSoundBlockFrames) * 2);
  for (auto _ : state) {
    src->Seek(0);
    for (int done = 0; done < src->GetLength(); done += kSoundBlockFrames) {
      src->Read(out.data(), kSoundBlockFrames);
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetRealtime(state, src->GetLength() / 44100.0);
  unlink(path.c_str());
}
BENCHMARK(BM_WavRead)->Unit(benchmark::kMillisecond);

// 10 s of 48000 Hz stereo pumped into a 44100 Hz 16-bit WAV file (converter and limiter).
void BM_PumpToWav(benchmark::State& state) {
  const std::string in_path = MakeWavFile(10, 48000);
  const std::string out_path = in_path + ".out.wav";
  for (auto _ : state) {
    LScriptedProgressWindow window;
    LPRSourceToSink pump("bench", LSoundSourcePtr(LWaveFile::OpenSource(in_path)),
                         LWaveFile::OpenSinkPCM(out_path, 44100, 0, 16, 2));
    pump.Run(window);
  }
  SetRealtime(state, 10.0);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
}
BENCHMARK(BM_PumpToWav)->Unit(benchmark::kMillisecond);

// Each kernel the processor has, on its own (BM_Kelvane above uses the best).
void RegisterKernelBenchmarks() {
  for (const std::string& kernel : RateKernelNames()) {
    benchmark::RegisterBenchmark(("BM_KelvaneKernel_" + kernel).c_str(),
                                 [kernel](benchmark::State& state) { RunKelvane(state, kernel); })
        RATE_PAIRS;
  }
}

}  // namespace
}  // namespace kelvane::bench

int main(int argc, char** argv) {
  kelvane::bench::RegisterKernelBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
