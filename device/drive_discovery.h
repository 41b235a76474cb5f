// Finding the machine's CD drives: every /sys/class/block/srN, in numeric order of N, with
// its device node /dev/srN. A root folder can be given so tests can build a fake sysfs and
// /dev; the real machine uses "/".
#pragma once

#include <string>
#include <vector>

namespace kelvane {

struct LPhysicalDrive {
  std::string name;         // "sr0"
  std::string device_path;  // "/dev/sr0" (below the root)
  std::string vendor;       // from sysfs (device/vendor), trimmed; may be empty
  std::string model;        // from sysfs (device/model), trimmed; may be empty
};

// The CD drives under root (which holds sys/class/block and dev), ordered by the number of
// their name (sr2 before sr10). An entry whose device/type is readable and is not 5 (CD/DVD)
// is skipped.
std::vector<LPhysicalDrive> DiscoverCDDrives(const std::string& root = "/");

}  // namespace kelvane
