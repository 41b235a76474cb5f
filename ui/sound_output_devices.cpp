/*
 * Lists playback devices by parsing the kernel's text files under a root folder, which is
 * /proc/asound unless a test sets another. ReadCardNames maps card numbers to long names.
 * ListSoundOutputDevices reads pcm line by line, keeps the devices with a playback field, and
 * labels each with card name, device name and hw:card,device. Lines that do not match are skipped,
 * and a missing file gives no lines.
 */
#include "ui/sound_output_devices.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>

namespace kelvane {

namespace {

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Trailing \r is dropped as well; the check above guarantees that last is found.
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// proc_asound/cards: "NN [Id             ]: driver - Long name", then an indented line.
std::map<int, std::string> ReadCardNames(const std::string& path) {
  std::map<int, std::string> names;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    int card = -1;
    int used = 0;
    // used stays 0 unless the number, the bracketed id and the colon all matched, so the indented
    // second line of each card is skipped.
    if (std::sscanf(line.c_str(), " %d [%*[^]]]:%n", &card, &used) != 1 || used == 0) continue;
    const std::string rest = line.substr(static_cast<std::size_t>(used));
    const std::size_t dash = rest.find(" - ");
    names[card] = Trim(dash == std::string::npos ? rest : rest.substr(dash + 3));
  }
  return names;
}

std::string& Root() {
  static std::string root = "/proc/asound";
  return root;
}

}  // namespace

void SetSoundDeviceRootForTests(const std::string& root) {
  Root() = root;
}

std::vector<LSoundOutputDevice> ListSoundOutputDevices() {
  const std::string& proc_asound = Root();
  std::vector<LSoundOutputDevice> devices{{-1, -1, "default"}};
  const std::map<int, std::string> cards = ReadCardNames(proc_asound + "/cards");
  // proc_asound/pcm: "CC-DD: id : name : playback N : capture N", one line per PCM device.
  std::ifstream in(proc_asound + "/pcm");
  for (std::string line; std::getline(in, line);) {
    int card = -1;
    int device = -1;
    int used = 0;
    if (std::sscanf(line.c_str(), "%d-%d:%n", &card, &device, &used) != 2 || used == 0) continue;
    std::vector<std::string> fields;
    std::string_view rest(line);
    rest.remove_prefix(static_cast<std::size_t>(used));
    for (;;) {
      // Example: after "00-03:", the rest " HDMI 0 : HDMI 0 : playback 1" splits into "HDMI 0",
      // "HDMI 0" and "playback 1".
      const std::size_t colon = rest.find(" : ");
      fields.push_back(Trim(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 3);
    }
    bool plays = false;
    for (const std::string& field : fields) {
      if (field.starts_with("playback ")) plays = true;
    }
    if (!plays || fields.size() < 2) continue;
    std::string label;
    const auto name = cards.find(card);
    if (name != cards.end() && !name->second.empty()) label = name->second + ": ";
    // fields[1] is the device name; when it is empty, the id in fields[0] is used instead.
    label += fields[1].empty() ? fields[0] : fields[1];
    label += " (hw:" + std::to_string(card) + "," + std::to_string(device) + ")";
    devices.push_back({card, device, std::move(label)});
  }
  return devices;
}

}  // namespace kelvane
