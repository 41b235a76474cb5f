#include "audio_test_util.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvane::test {

LScratchFolder::LScratchFolder() {
  std::string templ = std::string(KELVANE_BINARY_DIR) + "/audio-test-XXXXXX";
  path_ = mkdtemp(templ.data()) ? templ : std::string();
}

LScratchFolder::~LScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output) output->append(buffer, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const char* name) {
  return RunShell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int32_t> ReadFrames(LSoundSourceBase& source, int count) {
  std::vector<int32_t> out(static_cast<size_t>(count) * source.GetChannels());
  int done = 0;
  while (done < count) {
    const int block = std::min(count - done, kSoundBlockFrames);
    source.Read(out.data() + static_cast<size_t>(done) * source.GetChannels(), block);
    done += block;
  }
  return out;
}

std::vector<int32_t> Sine(int frames, int channels, double rate, double frequency, double amplitude,
                          double phase) {
  std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const double s = std::sin(2 * M_PI * frequency * i / rate + phase);
    for (int ch = 0; ch < channels; ++ch) {
      v[static_cast<size_t>(i) * channels + ch] =
          static_cast<int32_t>(std::lround(s * amplitude / (ch + 1)));
    }
  }
  return v;
}

}  // namespace kelvane::test
