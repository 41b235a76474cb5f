/*
 * Implements the decoder-test helpers. The scratch object points XDG_RUNTIME_DIR into its own
 * folder for its lifetime, so the program's private temporary folder lands there and TempFiles can
 * list it. Shell runs ffmpeg and other commands, and their exit status decides success. FFmpegMake
 * builds fixtures, the FFmpegDecode functions turn a file into raw interleaved samples, and
 * ReadAll pulls a whole source through its block-sized reads.
 */
#include "tests/decoders/decoders_test_util.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kelvane::test {

// The runtime folder is made before XDG_RUNTIME_DIR is set, so the variable never names a missing
// folder.
LDecodersScratch::LDecodersScratch() {
  mkdir(Path("runtime").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", Path("runtime").c_str(), 1);
}

// Unsetting the variable on destruction keeps later tests from writing into this scratch folder.
LDecodersScratch::~LDecodersScratch() {
  unsetenv("XDG_RUNTIME_DIR");
}

std::vector<std::string> LDecodersScratch::TempFiles() const {
  std::vector<std::string> names;
  // If the folder does not exist, the result is an empty list rather than an error.
  if (DIR* dir = opendir(TempFolder().c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // Sorting keeps comparisons against expected name lists independent of readdir order.
  std::sort(names.begin(), names.end());
  return names;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command killed by a signal reports -1, which no normal exit status can be.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FFmpegMake(const std::string& path, const std::string& exprs, int rate, double seconds,
                const std::string& output_options) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='" + exprs +
                              "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                              "\" " + output_options + " '" + path + "'";
  return Shell(command) == 0;
}

namespace {

template <class T>
std::vector<T> Decode(const std::string& path, const std::string& format,
                      const std::string& codec) {
  // The raw output sits beside the input, for example note.dss.s16le.raw.
  const std::string out = path + "." + format + ".raw";
  if (Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a:0 -f " + format + " -c:a " +
            codec + " '" + out + "'") != 0) {
    return {};
  }
  const std::string bytes = ReadBytes(out);
  // A trailing partial sample is dropped: 7 bytes give three int16_t values.
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace

std::vector<int16_t> FFmpegDecode16(const std::string& path) {
  return Decode<int16_t>(path, "s16le", "pcm_s16le");
}
std::vector<int32_t> FFmpegDecode32(const std::string& path) {
  return Decode<int32_t>(path, "s32le", "pcm_s32le");
}
std::vector<double> FFmpegDecodeDouble(const std::string& path) {
  return Decode<double>(path, "f64le", "pcm_f64le");
}

std::vector<int32_t> ReadAll(LSoundSourceBase& source, int64_t count) {
  std::vector<int32_t> values(static_cast<size_t>(count) * source.GetChannels());
  // Reads are capped at kSoundBlockFrames. For example, 10000 frames with a cap of 8192 take one
  // read of 8192 and one of 1808.
  for (int64_t done = 0; done < count;) {
    const int n = static_cast<int>(std::min<int64_t>(count - done, kSoundBlockFrames));
    source.Read(values.data() + static_cast<size_t>(done) * source.GetChannels(), n);
    done += n;
  }
  return values;
}

}  // namespace kelvane::test
