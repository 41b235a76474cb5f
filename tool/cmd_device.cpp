// kelvane-tool drives: one line per drive (index, label, identification, what it writes, its
// maximum write speed, the disc in it). kelvane-tool tray load|eject [--drive N].
#include <cstdio>
#include <string>

#include "device/drive_list.h"
#include "device/drive_query.h"
#include "device/lscsi.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

// ListDrives is used only for its count and its error. Each drive is then queried again by index,
// so a drive that cannot be queried still prints a line and the listing goes on.
int RunDrives(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {}, {}, parsed)) return 2;
  if (!parsed.positional.empty()) return UsageError("drives takes no arguments");
  std::string error;
  const std::size_t count = ListDrives(&error).size();
  if (!error.empty()) {
    std::fprintf(stderr, "kelvane-tool: %s\n", error.c_str());
    return 2;
  }
  if (count == 0) {
    std::printf("No CD drives.\n");
    return 0;
  }
  // The index is cast to uint8_t, so the loop stops at 255 drives.
  for (std::size_t i = 0; i < count && i < 255; ++i) {
    const LDriveSummary s = QueryDrive(static_cast<uint8_t>(i));
    std::string writes;
    if (!s.capabilities_read) {
      writes = "capabilities unknown";
    } else if (s.writes_cdr || s.writes_cdrw) {
      writes = std::string("writes ") + (s.writes_cdr ? "CD-R" : "") +
               (s.writes_cdr && s.writes_cdrw ? ", " : "") + (s.writes_cdrw ? "CD-RW" : "");
    } else {
      writes = "reads only";
    }
    std::string speed;
    if (s.capabilities_read && (s.writes_cdr || s.writes_cdrw)) {
      // Converts kB/s to a multiple of 176.4 kB/s, rounded to the nearest whole number by adding
      // half of 1764 before dividing. For example, 7000 gives (70000 + 882) / 1764 = 40.
      speed = "; max write " + std::to_string(s.max_write_speed_kBps) + " kB/s (" +
              std::to_string((s.max_write_speed_kBps * 10 + 882) / 1764) + "x)";
    }
    // Each drive shows its zero-based index, the number that --drive takes, and a one-based
    // "CD-ROM" number.
    std::printf("%zu: CD-ROM %zu  %s%s  [%s %s]  %s%s  disc: %s\n", i, i + 1, s.label.c_str(),
                s.is_virtual ? " (virtual)" : "", s.vendor.c_str(), s.model.c_str(), writes.c_str(),
                speed.c_str(), s.opened ? s.disc.c_str() : "cannot be opened");
    if (!s.error.empty()) std::fprintf(stderr, "  %s\n", s.error.c_str());
  }
  return 0;
}

int RunTray(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"drive"}, {}, parsed)) return 2;
  if (parsed.positional.size() != 1 ||
      (parsed.positional[0] != "load" && parsed.positional[0] != "eject")) {
    return UsageError("usage: tray load|eject [--drive N]");
  }
  const std::string drive_text = parsed.Get("drive", "0");
  long drive = 0;
  // The range 0 to 255 keeps the uint8_t cast exact. The count test then refuses an index of a
  // drive that is not present, such as 2 when there are two drives.
  if (!ParseWhole(drive_text, 0, 255, drive) || drive >= LSCSI::GetCDROMDriveCount()) {
    return UsageError("no drive " + drive_text);
  }
  LSCSI scsi;
  if (!scsi.OpenCDROMDrive(static_cast<uint8_t>(drive))) {
    std::fprintf(stderr, "kelvane-tool: the drive cannot be opened\n");
    return 2;
  }
  // "load" is passed as true and "eject" as false; the check above already limits the word to
  // these two.
  if (!scsi.LoadOrEject(parsed.positional[0] == "load")) {
    std::fprintf(stderr, "kelvane-tool: the drive refused to %s\n", parsed.positional[0].c_str());
    return 2;
  }
  return 0;
}

// Registers both commands at static initialisation. The short help is the bare usage line.
const LToolCommandRegistration kDrives({"drives", "drives",
                                        "list the CD drives and the discs in them", RunDrives});
const LToolCommandRegistration kTray({"tray", "tray load|eject [--drive N]",
                                      "close or open a drive's tray", RunTray});

}  // namespace

}  // namespace kelvane::tool
