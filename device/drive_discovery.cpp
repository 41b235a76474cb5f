#include "device/drive_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kelvane {

namespace {

std::string ReadTrimmed(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return "";
  std::string text;
  std::getline(in, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// The number of "srN", or -1 when the name is not of that form.
long DriveNumber(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return -1;
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  }
  if (name.size() > 9) return -1;
  return std::strtol(name.c_str() + 2, nullptr, 10);
}

}  // namespace

std::vector<LPhysicalDrive> DiscoverCDDrives(const std::string& root) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(root.empty() ? "/" : root);
  const fs::path block = base / "sys/class/block";
  std::vector<std::pair<long, LPhysicalDrive>> found;
  std::error_code ec;
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long number = DriveNumber(name);
    if (number < 0) continue;
    const fs::path entry = it->path();
    const std::string type = ReadTrimmed(entry / "device/type");
    if (!type.empty() && type != "5") continue;
    LPhysicalDrive drive;
    drive.name = name;
    drive.device_path = (base / "dev" / name).string();
    drive.vendor = ReadTrimmed(entry / "device/vendor");
    drive.model = ReadTrimmed(entry / "device/model");
    found.emplace_back(number, std::move(drive));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LPhysicalDrive> drives;
  for (auto& [number, drive] : found) drives.push_back(std::move(drive));
  return drives;
}

}  // namespace kelvane
