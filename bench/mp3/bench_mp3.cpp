// Decoding speed of the MP3 stream and decoder against mpg123 and FFmpeg run as commands on
// the same files (their figure includes process start, so it slightly favours us).
// Files: 60 s of stereo 44.1 kHz signal made by sox and encoded by lame at 128 and 320 kbit/s
// in a temporary folder. Prints real-time factors (seconds of audio per second of CPU).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/mp3/mp3_stream.h"

namespace {

constexpr double kSeconds = 60.0;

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
  return mp3;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_Kelvane(benchmark::State& state) {
  const std::string bytes = Slurp(MakeFile(static_cast<int>(state.range(0))));
  std::vector<int32_t> block(4096 * 2);
  for (auto _ : state) {
    kelvane::MP3MemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    kelvane::MP3Stream stream(input);
    stream.Open();
    while (stream.GetPosition() < stream.GetLength()) stream.Read(block.data(), 4096);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RunCommand(benchmark::State& state, const std::string& command) {
  for (auto _ : state) std::system(command.c_str());
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Mpg123(benchmark::State& state) {
  RunCommand(state, "mpg123 -q -s " + MakeFile(static_cast<int>(state.range(0))) + " > /dev/null");
}

void BM_FFmpeg(benchmark::State& state) {
  RunCommand(state, "ffmpeg -v quiet -threads 1 -i " + MakeFile(static_cast<int>(state.range(0))) +
                        " -f s16le - > /dev/null");
}

BENCHMARK(BM_Kelvane)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpeg)->Arg(128)->Arg(320)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
