#include "device/virtual_drive_config.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "core/settings.h"

namespace kelvane {

namespace {

struct StateName {
  LVirtualDiscState state;
  const char* name;
  const char* text;
};
constexpr StateName kStateNames[] = {
    {LVirtualDiscState::kNone, "none", "none"},
    {LVirtualDiscState::kBlankCDR, "blank-cdr", "blank CD-R"},
    {LVirtualDiscState::kAppendableCDR, "appendable-cdr", "appendable CD-R"},
    {LVirtualDiscState::kCompleteCDR, "complete-cdr", "complete CD-R"},
    {LVirtualDiscState::kBlankCDRW, "blank-cdrw", "blank CD-RW"},
    {LVirtualDiscState::kWrittenCDRW, "written-cdrw", "written CD-RW"},
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Decimal, or hexadecimal with "0x" or a trailing "h".
bool ParseNumber(std::string_view text, int64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
    text.remove_suffix(1);
    base = 16;
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseBool(std::string_view text, bool& value) {
  if (text == "1" || text == "yes" || text == "true" || text == "on") {
    value = true;
    return true;
  }
  if (text == "0" || text == "no" || text == "false" || text == "off") {
    value = false;
    return true;
  }
  return false;
}

// "80min", "74min", "80", "74" (minutes) or a sector count of 1000 or more.
bool ParseCapacity(std::string_view text, uint32_t& sectors) {
  if (text.size() > 3 && text.substr(text.size() - 3) == "min") text.remove_suffix(3);
  int64_t value = 0;
  if (!ParseNumber(Trim(text), value) || value <= 0) return false;
  if (value == 80) {
    sectors = kSectors80Minutes;
  } else if (value == 74) {
    sectors = kSectors74Minutes;
  } else if (value >= 1000 && value <= 450000) {
    sectors = static_cast<uint32_t>(value);
  } else {
    return false;
  }
  return true;
}

bool InRange(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

// Applies one key to config; false with a reason in error.
bool ApplyKey(LVirtualDriveConfig& config, std::string_view key, std::string_view value,
              std::string& error) {
  int64_t number = 0;
  auto number_in = [&](int64_t low, int64_t high) {
    if (ParseNumber(value, number) && InRange(number, low, high)) return true;
    error = "bad number";
    return false;
  };
  auto flag = [&](bool& out) {
    if (ParseBool(value, out)) return true;
    error = "bad flag (use 1 or 0)";
    return false;
  };
  LVirtualDriveFaults& faults = config.faults;
  if (key == "name") {
    config.name = value;
  } else if (key == "vendor") {
    config.vendor = value.substr(0, 8);
  } else if (key == "model") {
    config.model = value.substr(0, 16);
  } else if (key == "revision") {
    config.revision = value.substr(0, 4);
  } else if (key == "writes_cdr") {
    return flag(config.writes_cdr);
  } else if (key == "writes_cdrw") {
    return flag(config.writes_cdrw);
  } else if (key == "max_write_speed") {
    if (!number_in(0, 65535)) return false;
    config.max_write_speed_kBps = static_cast<uint16_t>(number);
  } else if (key == "disc") {
    if (!ParseVirtualDiscState(value, config.disc)) {
      error = "unknown disc state";
      return false;
    }
  } else if (key == "reload") {
    if (value != "blank" && value != "none") {
      error = "reload is blank or none";
      return false;
    }
    config.reload_blank = value == "blank";
  } else if (key == "capacity") {
    if (!ParseCapacity(value, config.capacity_sectors)) {
      error = "capacity is 74min, 80min or a sector count from 1000 to 450000";
      return false;
    }
  } else if (key == "output") {
    config.output_folder = value;
  } else if (key == "disc_name") {
    if (value.find('/') != std::string_view::npos || value == "." || value == "..") {
      error = "disc_name must be a plain file name";
      return false;
    }
    config.disc_name = value;
  } else if (key == "image") {
    config.image_path = value;
  } else if (key == "timed") {
    return flag(config.timed);
  } else if (key == "not_ready_polls") {
    if (!number_in(0, 1000)) return false;
    config.not_ready_polls = static_cast<int>(number);
  } else if (key == "caps_page_length") {
    if (!number_in(0x14, 0xF0)) return false;
    config.caps_page_length = static_cast<uint8_t>(number);
  } else if (key == "disc_info_bytes") {
    if (!number_in(4, 34)) return false;
    config.disc_info_bytes = static_cast<uint8_t>(number);
  } else if (key == "track_info_bytes") {
    if (!number_in(4, 48)) return false;
    config.track_info_bytes = static_cast<uint8_t>(number);
  } else if (key == "block_descriptor") {
    return flag(config.block_descriptor);
  } else if (key == "trace") {
    config.trace_path = value;
  } else if (key == "fail_write_at") {
    if (!number_in(0, 0x7FFFFFFF)) return false;
    faults.fail_write_lba = number;
  } else if (key == "fail_read_at") {
    if (!number_in(0, 0x7FFFFFFF)) return false;
    faults.fail_read_lba = number;
  } else if (key == "busy") {
    if (!number_in(0, 1000000)) return false;
    faults.busy_count = static_cast<int>(number);
  } else if (key == "busy_opcode") {
    if (!number_in(0, 255)) return false;
    faults.busy_opcode = static_cast<int>(number);
  } else if (key == "hang") {
    if (!number_in(0, 255)) return false;
    faults.hang_opcode = static_cast<int>(number);
  } else if (key == "hang_count") {
    if (!number_in(-1, 1000000)) return false;
    faults.hang_count = static_cast<int>(number);
  } else if (key == "fail") {
    if (!number_in(0, 255)) return false;
    faults.fail_opcode = static_cast<int>(number);
  } else if (key == "fail_save") {
    if (!number_in(0, 4)) return false;
    faults.fail_save_step = static_cast<int>(number);
  } else if (key == "refuse_page") {
    if (!number_in(0, 0x3F)) return false;
    faults.refuse_page = static_cast<int>(number);
  } else {
    error = "unknown key";
    return false;
  }
  return true;
}

std::string DefaultOutputFolder() {
  const char* home = std::getenv("HOME");
  std::string folder = home && *home ? home : "/tmp";
  folder += "/Kelvane Images";
  return folder;
}

}  // namespace

const char* VirtualDiscStateName(LVirtualDiscState state) {
  for (const StateName& s : kStateNames) {
    if (s.state == state) return s.name;
  }
  return "none";
}

const char* VirtualDiscStateText(LVirtualDiscState state) {
  for (const StateName& s : kStateNames) {
    if (s.state == state) return s.text;
  }
  return "none";
}

bool ParseVirtualDiscState(std::string_view text, LVirtualDiscState& state) {
  for (const StateName& s : kStateNames) {
    if (text == s.name) {
      state = s.state;
      return true;
    }
  }
  return false;
}

bool ParseVirtualDriveDescription(std::string_view text, std::vector<LVirtualDriveConfig>& drives,
                                  std::string& error) {
  drives.clear();
  int line_number = 0;
  bool in_drive = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    const std::size_t comment = line.find_first_of("#;");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    if (line == "[drive]") {
      drives.emplace_back();
      drives.back().output_folder = DefaultOutputFolder();
      in_drive = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_drive || equals == std::string_view::npos) {
      error = where + (in_drive ? "expected key = value" : "expected [drive] first");
      return false;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    std::string reason;
    if (!ApplyKey(drives.back(), key, value, reason)) {
      error = where + std::string(key) + ": " + reason;
      return false;
    }
  }
  return true;
}

LVirtualDriveConfig ReadVirtualRecorderSettings() {
  LVirtualDriveConfig config;
  const char* s = kVirtualRecorderSection;
  config.name = SettingsReadString(s, "Name", "Image Recorder");
  config.output_folder = SettingsReadString(s, "OutputFolder", "");
  if (config.output_folder.empty()) config.output_folder = DefaultOutputFolder();
  const std::string kind = SettingsReadString(s, "DiscKind", "cdr");
  config.disc = kind == "cdrw"   ? LVirtualDiscState::kBlankCDRW
                : kind == "none" ? LVirtualDiscState::kNone
                                 : LVirtualDiscState::kBlankCDR;
  const int capacity = SettingsReadInt(s, "CapacitySectors", kSectors80Minutes);
  config.capacity_sectors =
      capacity >= 1000 && capacity <= 450000 ? static_cast<uint32_t>(capacity) : kSectors80Minutes;
  const int speed = SettingsReadInt(s, "WriteSpeed", 8467);
  config.max_write_speed_kBps = speed > 0 && speed <= 65535 ? static_cast<uint16_t>(speed) : 8467;
  config.timed = SettingsReadBool(s, "Timed", false);
  config.image_path = SettingsReadString(s, "Image", "");
  if (!config.image_path.empty()) config.disc = LVirtualDiscState::kCompleteCDR;
  return config;
}

bool VirtualRecorderEnabled() {
  return SettingsReadBool(kVirtualRecorderSection, "Enabled", true);
}

void WriteVirtualRecorderSettings(const LVirtualDriveConfig& config, bool enabled) {
  const char* s = kVirtualRecorderSection;
  SettingsWriteBool(s, "Enabled", enabled);
  SettingsWriteString(s, "Name", config.name);
  SettingsWriteString(s, "OutputFolder", config.output_folder);
  const bool rw = config.disc == LVirtualDiscState::kBlankCDRW ||
                  config.disc == LVirtualDiscState::kWrittenCDRW;
  SettingsWriteString(s, "DiscKind",
                      config.disc == LVirtualDiscState::kNone ? "none"
                      : rw                                    ? "cdrw"
                                                              : "cdr");
  SettingsWriteInt(s, "CapacitySectors", static_cast<int>(config.capacity_sectors));
  SettingsWriteInt(s, "WriteSpeed", config.max_write_speed_kBps);
  SettingsWriteBool(s, "Timed", config.timed);
  SettingsWriteString(s, "Image", config.image_path);
}

}  // namespace kelvane
