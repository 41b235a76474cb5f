// Helpers of the decoder tests: a scratch folder with its own settings and private temporary
// folder, fixtures made by ffmpeg, and ffmpeg's own decoding as the judge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"
#include "core/scripted_progress_window.h"
#include "tests/common/test_util.h"

namespace kelvane::test {

// A fresh folder (under TMPDIR) that also holds the settings store and the program's private
// temporary folder for the test (XDG_RUNTIME_DIR points into it).
class LDecodersScratch {
 public:
  LDecodersScratch();
  ~LDecodersScratch();
  std::string Path(const std::string& name) const { return folder_ / name; }
  // The program's private temporary folder for this test.
  std::string TempFolder() const { return folder_ / "runtime/kelvane"; }
  // Names in the private temporary folder.
  std::vector<std::string> TempFiles() const;

 private:
  test::TempFolder folder_;
  test::ScopedConfig config_;
};

// Runs a shell command; its exit status (-1 when it did not exit normally).
int Shell(const std::string& command);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// ffmpeg writes a fixture: "-f lavfi -i <source>" then output_options then the output path.
// source is an aevalsrc expression list (one per channel, '|' between) at rate for seconds.
bool FFmpegMake(const std::string& path, const std::string& exprs, int rate, double seconds,
                const std::string& output_options);
// ffmpeg's decoding of a file's first audio stream as interleaved samples: "s16" (16-bit),
// "s32" (32-bit) or "f64" (double); empty when ffmpeg fails.
std::vector<int16_t> FFmpegDecode16(const std::string& path);
std::vector<int32_t> FFmpegDecode32(const std::string& path);
std::vector<double> FFmpegDecodeDouble(const std::string& path);

// Installs a scripted progress window for every process run in the scope and keeps what the
// last one showed (the runner destroys its window when the process ends).
class LScriptedWindows {
 public:
  struct Shown {
    std::vector<std::string> events;
    std::vector<LMessage> messages;
    std::string status[2];
  };
  explicit LScriptedWindows(int cancel_at_pump = 0) {
    SetProgressWindowFactory([this, cancel_at_pump] {
      auto window = std::make_unique<LRecordingWindow>(last);
      window->cancel_at_pump = cancel_at_pump;
      return window;
    });
  }
  ~LScriptedWindows() { SetProgressWindowFactory(nullptr); }
  Shown last;

 private:
  class LRecordingWindow : public LScriptedProgressWindow {
   public:
    explicit LRecordingWindow(Shown& into) : into_(into) {}
    ~LRecordingWindow() override {
      into_.events = events;
      into_.messages = messages;
      into_.status[0] = status[0];
      into_.status[1] = status[1];
    }

   private:
    Shown& into_;
  };
};

// Reads count frames from the source (count x channels values), in reads of at most 8192.
std::vector<int32_t> ReadAll(LSoundSourceBase& source, int64_t count);

}  // namespace kelvane::test
