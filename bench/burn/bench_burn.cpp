// One hour of audio burned through the own drive road into an instant virtual recorder:
// twelve tracks of five minutes, once from MP3 (128 kbit/s, 44.1 kHz stereo) and once from
// 48 kHz 16-bit stereo WAV. Prints wall and CPU time and the real-time factor of each, and
// the same chain without the drive (decode and convert only) to show where the time goes.
//
// usage: bench_burn [WORK_FOLDER] [RUNS]
//   WORK_FOLDER  default: ./bench-burn (fixtures are made there with sox and lame, and the
//                burned image, about 640 MB, is written there and deleted after each run)
//   RUNS         default: 3 (the best run is reported)
// Run it pinned to one core to measure the one-core goal: taskset -c 0 bench_burn
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/lconvchannels.h"
#include "audio/lconvertrate.h"
#include "audio/lsoundopen.h"
#include "burn/lcdburnaudio.h"
#include "core/lprogress.h"
#include "core/silent_progress_window.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 12;
constexpr int kTrackSeconds = 300;
constexpr double kHourSeconds = kTracks * kTrackSeconds;

bool Run(const std::string& command) {
  std::printf("  %s\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = 1e30;
  double cpu = 1e30;
};

std::vector<LSoundSourcePtr> OpenHour(const std::string& file) {
  std::vector<LSoundSourcePtr> tracks;
  for (int i = 0; i < kTracks; ++i) tracks.push_back(LSoundSourceOpen(file));
  return tracks;
}

// The burn through the recorder; the image is deleted afterwards.
Timing TimeBurn(const std::string& file, const std::string& output, int runs) {
  Timing best;
  for (int run = 0; run < runs; ++run) {
    std::vector<LSoundSourcePtr> tracks = OpenHour(file);
    if (tracks[0]->IsError()) {
      std::fprintf(stderr, "cannot open %s\n", file.c_str());
      std::exit(2);
    }
    LCDBurnAudioSCSI burn(std::move(tracks), LCDAudioBurnSettings{});
    LSilentProgressWindow window;  // the benchmark measures the burn, not the terminal
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    burn.Run(window);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    // Every track must have been written; a failure at the very end (the recorder saving a
    // large image inside the 100 ms CLOSE TRACK/SESSION) is reported but does not change
    // the time the writing took.
    if (burn.Result() != kProcessSuccess) {
      std::fprintf(stderr, "  (the burn ended with %d)\n", burn.Result());
    }
    const std::string bin = output + "/bench.bin";
    const uint64_t expected_bytes =
        (static_cast<uint64_t>(kTracks) * (kCDPregapBlocks + kTrackSeconds * 75)) *
        kCDAudioBlockBytes;
    if (!fs::exists(bin) || fs::file_size(bin) < expected_bytes) {
      std::fprintf(stderr, "the burn did not write the hour (%d)\n", burn.Result());
      std::exit(2);
    }
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
    for (const auto& entry : fs::directory_iterator(output)) fs::remove(entry.path());
  }
  return best;
}

// The same tracks converted and turned into 16-bit blocks, with no drive.
Timing TimePipeline(const std::string& file, int runs) {
  Timing best;
  std::vector<int32_t> scratch(static_cast<std::size_t>(kCDFramesPerWrite) * 2);
  std::vector<uint8_t> blocks(static_cast<std::size_t>(kCDFramesPerWrite) * 4);
  for (int run = 0; run < runs; ++run) {
    std::vector<LSoundSourcePtr> tracks = OpenHour(file);
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (LSoundSourcePtr& track : tracks) {
      LSoundSourcePtr chain = LSPConvertRate(kCDRate).OpenSource(track);
      chain = LSPConvChannels(2).OpenSource(chain);
      chain->Seek(0);
      while (chain->GetPosition() < chain->GetLength()) {
        for (int done = 0; done < kCDFramesPerWrite; done += kAudioScratchFrames) {
          const int piece = std::min(kAudioScratchFrames, kCDFramesPerWrite - done);
          chain->Read(scratch.data(), piece);
          ConvertSamplesToCDAudio(scratch.data(), blocks.data() + done * 4,
                                  static_cast<std::size_t>(piece) * 2);
        }
      }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, CpuSeconds() - cpu0);
  }
  return best;
}

void Report(const char* name, const Timing& t) {
  std::printf("%-34s wall %7.2f s  cpu %7.2f s  real-time factor %6.0fx (cpu %6.0fx)\n", name,
              t.wall, t.cpu, kHourSeconds / t.wall, kHourSeconds / t.cpu);
}

int Main(int argc, char** argv) {
  const std::string work = fs::absolute(argc > 1 ? argv[1] : "bench-burn").string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::create_directories(work + "/out");
  fs::create_directories(work + "/config");
  const std::string mp3 = work + "/five-minutes-128k.mp3";
  const std::string wav48 = work + "/five-minutes-48k.wav";
  const std::string seconds = std::to_string(kTrackSeconds);
  if (!fs::exists(mp3)) {
    std::printf("making fixtures:\n");
    const std::string source = work + "/source-44k.wav";
    if (!Run("sox -q -r 44100 -c 2 -n -b 16 '" + source + "' synth " + seconds +
             " pinknoise tremolo 3 60 vol 0.5") ||
        !Run("lame --quiet -b 128 '" + source + "' '" + mp3 + "'")) {
      return 2;
    }
    fs::remove(source);
  }
  if (!fs::exists(wav48) && !Run("sox -q -r 48000 -c 2 -n -b 16 '" + wav48 + "' synth " + seconds +
                                 " pinknoise tremolo 3 60 vol 0.5")) {
    return 2;
  }
  // One instant recorder with a blank 80-minute CD-R; settings of the run's own.
  std::ofstream(work + "/drives.txt") << "[drive]\nname = Bench\ndisc = blank-cdr\n"
                                         "capacity = 80min\nnot_ready_polls = 0\n"
                                         "disc_name = bench\noutput = "
                                      << work << "/out\n";
  setenv("KELVANE_VIRTUAL_DRIVES", (work + "/drives.txt").c_str(), 1);
  setenv("KELVANE_CONFIG_DIR", (work + "/config").c_str(), 1);

  std::printf("one hour (12 x 5 min) into an instant virtual recorder, best of %d:\n", runs);
  Report("burn, MP3 128 kbit/s 44.1 kHz", TimeBurn(mp3, work + "/out", runs));
  Report("burn, WAV 48 kHz 16-bit", TimeBurn(wav48, work + "/out", runs));
  Report("decode+convert only, MP3", TimePipeline(mp3, runs));
  Report("decode+convert only, WAV 48 kHz", TimePipeline(wav48, runs));
  return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  return kelvane::Main(argc, argv);
}
