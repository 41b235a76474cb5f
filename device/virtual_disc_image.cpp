#include "device/virtual_disc_image.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace kelvane {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string BlocksToMsf(int64_t blocks) {
  if (blocks < 0) blocks = 0;
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld",
                static_cast<long long>(blocks / (60 * kCDBlocksPerSecond)),
                static_cast<long long>(blocks / kCDBlocksPerSecond % 60),
                static_cast<long long>(blocks % kCDBlocksPerSecond));
  return text;
}

std::string BuildCueSheet(const std::string& bin_file_name,
                          const std::vector<LVirtualTrack>& tracks) {
  std::string cue = "FILE \"" + bin_file_name + "\" BINARY\n";
  for (const LVirtualTrack& track : tracks) {
    char line[64];
    std::snprintf(line, sizeof(line), "  TRACK %02u AUDIO\n", track.number);
    cue += line;
    // The first track's pregap is the two seconds before LBA 0.
    const int64_t pregap = track.start == 0 ? 0 : track.start + kCDPregapBlocks;
    const int64_t data = track.data_start + kCDPregapBlocks;
    if (data > pregap) cue += "    INDEX 00 " + BlocksToMsf(pregap) + "\n";
    cue += "    INDEX 01 " + BlocksToMsf(data) + "\n";
  }
  return cue;
}

std::string ImageNameStem(const std::string& base) {
  if (!base.empty()) return base;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "Disc-%Y%m%d-%H%M%S", &local);
  return text;
}

std::string ImageNameCandidate(const std::string& stem, int n) {
  return n <= 1 ? stem : stem + "-" + std::to_string(n);
}

bool ImageNameTaken(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  return Exists(path + ".iso") || Exists(path + ".bin") || Exists(path + ".cue");
}

}  // namespace kelvane
