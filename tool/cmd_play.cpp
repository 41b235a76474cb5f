// kelvane-tool play: previews an audio file through the sound player, as the main window does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "audio/lsoundopen.h"
#include "core/lthread.h"
#include "core/settings.h"
#include "playback/lsoundplayer.h"
#include "playback/lwaveout.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

// Written by the SIGINT handler so that the wait below wakes at once on Ctrl+C.
int g_interrupt_pipe[2] = {-1, -1};

// Only write() is called, and errno is restored afterwards, so code interrupted by the signal sees
// its own errno unchanged. The pipe is non-blocking, so a full pipe cannot block the handler; a
// lost byte then only means an earlier one is still waiting.
void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

// Prints what the player reports, one line per notice.
class LPrintingListener : public LSoundPlayerListener {
 public:
  void Started(intptr_t) override { std::printf("playing\n"); }
  // Setting stopped is what ends the wait loop in RunPlay once the queue delivers the notice.
  void Stopped(intptr_t) override {
    std::printf("stopped\n");
    stopped = true;
  }
  void Position(intptr_t, int32_t ms) override { std::printf("position %d ms\n", ms); }
  void Levels(intptr_t, const LSoundPlayerLevels& levels) override {
    std::printf("levels");
    // One number is printed per channel up to levels.count. For example, two channels at 12 and 15
    // print "levels 12 15".
    for (int ch = 0; ch < levels.count; ++ch) std::printf(" %d", levels.levels[ch]);
    std::printf("\n");
  }
  bool stopped = false;
};

// The numbers printed here are the ones --device takes: 0 is the default device, and listed
// devices count from 1 in the order LWaveOutDevices returns them.
int ListDevices() {
  std::printf("0: default\n");
  int number = 1;
  for (const LWaveOutDevice& device : LWaveOutDevices()) {
    std::printf("%d: %s (%s)\n", number++, device.description.c_str(), device.name.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

int RunPlay(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"device"}, {"devices"}, parsed)) return 2;
  // --devices lists devices only when used alone. Combined with FILE or --device it falls through
  // to the usage error below.
  if (parsed.Has("devices") && parsed.positional.empty() && !parsed.Has("device")) {
    return ListDevices();
  }
  if (parsed.positional.size() != 1 || parsed.Has("devices")) {
    return UsageError("usage: kelvane-tool play [--device N] FILE | play --devices");
  }
  // The stored setting is used unless --device is given. ParseWhole rejects anything outside 0 to
  // 255, so "300" is a usage error.
  long device = SettingsReadInt("Settings", "SoundOutDevice", 0);
  if (parsed.Has("device") && !ParseWhole(parsed.Get("device"), 0, 255, device)) {
    return UsageError("--device must be a number from 0 (the default device) to 255");
  }
  const std::string& path = parsed.positional[0];
  if (!CheckInputFile(path)) return 2;

  // The player reads the file through a source that nothing else holds.
  LSoundSourcePtr source = LSoundSourceOpen(path);
  if (source->IsError()) {
    std::fprintf(stderr, "kelvane-tool: The file %s is corrupt and cannot be opened.\n",
                 path.c_str());
    return 2;
  }
  // The pipe is created once per process. O_NONBLOCK lets the loop's read return at once when no
  // Ctrl+C byte is waiting.
  if (g_interrupt_pipe[0] < 0 && pipe2(g_interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "kelvane-tool: cannot create a pipe\n");
    return 2;
  }
  struct sigaction action {};
  struct sigaction old_action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART keeps other interrupted system calls from failing with EINTR. poll still may, and
  // the loop allows for it.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &old_action);

  LPrintingListener listener;
  LSoundPlayer player;
  player.SetListener(&listener, 0);
  player.SetDevice(static_cast<int>(device));
  bool cancelled = false;
  int status = 0;
  // A failed start still falls through to the Stop call and the handler restore below, with status
  // 2.
  if (!player.Start(0, std::move(source))) {
    std::fprintf(stderr,
                 "kelvane-tool: Cannot open the sound device for playback. Check you have "
                 "selected the correct device in the pull downlist in Settings.\n"
                 "kelvane-tool: %s\n",
                 player.ErrorText().c_str());
    status = 2;
  } else {
    // stdout is flushed before each wait so the printed notices appear at once. An EINTR from poll
    // just repeats the pass; any other poll error leaves the loop. Each pass drains the notice
    // queue, then listener.stopped is tested again.
    while (!listener.stopped) {
      std::fflush(stdout);
      pollfd fds[2] = {{LNoticeQueue::Descriptor(), POLLIN, 0}, {g_interrupt_pipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      char byte;
      // A byte means Ctrl+C was pressed: playback is stopped and the loop waits for the Stopped
      // notice.
      if (read(g_interrupt_pipe[0], &byte, 1) > 0) {
        cancelled = true;
        player.Stop();
      }
      LNoticeQueue::Drain();
    }
    // A device failure outranks a cancel: a failure gives 2, a cancel gives 1, and a normal end
    // gives 0.
    if (player.DeviceFailed()) {
      std::fprintf(stderr, "kelvane-tool: the sound device stopped playing; playback ended\n");
      status = 2;
    } else if (cancelled) {
      status = 1;
    }
  }
  // Stop runs on every path, including a poll error, before the previous SIGINT action is
  // restored.
  player.Stop();
  sigaction(SIGINT, &old_action, nullptr);
  if (std::fflush(stdout) != 0) status = 2;
  return status;
}

// This registers "play" in the command map that main.cpp dispatches from.
const LToolCommandRegistration play_registration({
    "play",
    "play [--device N] FILE | play --devices\n"
    "  Plays FILE through the sound device (default: the \"SoundOutDevice\" setting; 0 is\n"
    "  ALSA's default device), printing the position and the levels; Ctrl+C stops.\n"
    "  --devices lists the device numbers.",
    "preview an audio file through the sound device",
    &RunPlay,
});

}  // namespace

}  // namespace kelvane::tool
