#include "device/drive_list.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/lfile.h"
#include "device/drive_discovery.h"
#include "device/sgio_transport.h"
#include "device/virtual_transport.h"

namespace kelvane {

namespace {

struct LVirtualDriveCache {
  std::mutex mutex;
  std::string key;  // the description the recorders were made from
  std::vector<std::shared_ptr<LVirtualRecorder>> recorders;
  std::string root = "/";
};

LVirtualDriveCache& Cache() {
  static LVirtualDriveCache cache;
  return cache;
}

// A text that changes whenever the user's recorder would be made differently.
std::string SettingsKey(const LVirtualDriveConfig& c) {
  return c.name + '\n' + c.output_folder + '\n' + VirtualDiscStateName(c.disc) + '\n' +
         std::to_string(c.capacity_sectors) + '\n' + std::to_string(c.max_write_speed_kBps) + '\n' +
         (c.timed ? "1" : "0") + '\n' + c.image_path;
}

}  // namespace

void SetDeviceRootForTests(const std::string& root) {
  std::lock_guard lock(Cache().mutex);
  Cache().root = root.empty() ? "/" : root;
}

std::vector<std::string> SavedDiscFiles(std::size_t index) {
  const std::vector<LDriveEntry> drives = ListDrives();
  if (index >= drives.size() || !drives[index].IsVirtual()) return {};
  return drives[index].recorder->SavedFiles();
}

bool IsLoadedDiscImage(std::size_t index, const std::string& path) {
  const std::vector<LDriveEntry> drives = ListDrives();
  if (index >= drives.size() || !drives[index].IsVirtual()) return false;
  const std::string& loaded = drives[index].recorder->Config().image_path;
  struct stat a, b;
  return !loaded.empty() && ::stat(loaded.c_str(), &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<LDriveEntry> ListDrives(std::string* error) {
  LVirtualDriveCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  std::vector<LDriveEntry> drives;
  const char* description = std::getenv(kVirtualDrivesEnv);
  if (description != nullptr && *description != '\0') {
    std::string text;
    if (!ReadWholeFile(description, text, 1 << 20)) {
      if (error) *error = std::string("cannot read ") + description;
      cache.key.clear();
      cache.recorders.clear();
      return drives;
    }
    const std::string key = std::string("file:") + description + '\n' + text;
    if (key != cache.key) {
      std::vector<LVirtualDriveConfig> configs;
      std::string parse_error;
      cache.recorders.clear();
      cache.key.clear();
      if (!ParseVirtualDriveDescription(text, configs, parse_error)) {
        if (error) *error = std::string(description) + ": " + parse_error;
        return drives;
      }
      for (LVirtualDriveConfig& config : configs) {
        cache.recorders.push_back(std::make_shared<LVirtualRecorder>(std::move(config)));
      }
      cache.key = key;
    }
  } else {
    for (const LPhysicalDrive& physical : DiscoverCDDrives(cache.root)) {
      LDriveEntry entry;
      entry.label = physical.device_path;
      entry.device_path = physical.device_path;
      drives.push_back(std::move(entry));
    }
    if (!VirtualRecorderEnabled()) return drives;
    LVirtualDriveConfig config = ReadVirtualRecorderSettings();
    const std::string key = "settings:" + SettingsKey(config);
    if (key != cache.key) {
      cache.recorders.clear();
      cache.recorders.push_back(std::make_shared<LVirtualRecorder>(std::move(config)));
      cache.key = key;
    }
  }
  for (const auto& recorder : cache.recorders) {
    LDriveEntry entry;
    entry.label = recorder->Config().name;
    entry.recorder = recorder;
    drives.push_back(std::move(entry));
  }
  return drives;
}

std::unique_ptr<LSCSITransport> OpenDriveTransport(const LDriveEntry& drive) {
  if (drive.recorder) return std::make_unique<LVirtualTransport>(drive.recorder);
  auto transport = std::make_unique<LSgIoTransport>();
  if (!transport->Open(drive.device_path)) return nullptr;
  return transport;
}

}  // namespace kelvane
