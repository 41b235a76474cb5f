// The sound output devices the settings offer for previews, kept free of Qt and of ALSA's
// headers: the kernel's own lists under /proc/asound are read. Device number 0 is ALSA's
// "default"; number n >= 1 is the n-th PCM device that can play, in the kernel's order
// (card, then device).
#pragma once

#include <string>
#include <vector>

namespace kelvane {

struct LSoundOutputDevice {
  int card = -1;      // ALSA card number; -1 for "default"
  int device = -1;    // PCM device number on the card; -1 for "default"
  std::string label;  // what the settings list shows
};

// "default" first, then every PCM device with playback found in <root>/pcm, labelled with
// the card's name from <root>/cards. Without those files (no sound card, or no /proc) only
// "default" is listed.
std::vector<LSoundOutputDevice> ListSoundOutputDevices();

// The folder read in place of /proc/asound ("/proc/asound" unless a test sets another).
void SetSoundDeviceRootForTests(const std::string& root);

}  // namespace kelvane
