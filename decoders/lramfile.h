// ".ram" files: text lists of addresses for the RealAudio player, one a line. The program plays
// only files on this machine, so the list stands for the first local file it names.
#pragma once

#include <string>

namespace kelvane {

// The first entry of the list at ram_path that names an existing regular file on this machine,
// as a path:
// - blank lines and lines starting with '#' are skipped;
// - a line with another scheme (rtsp:, pnm:, http:, ...) is a network address and skipped,
//   as is a file: URL naming another host;
// - a file: URL ("file:///a/b.ra", "file://localhost/a/b.ra", "file:/a/b.ra", "file:b.ra") is
//   percent-decoded; a plain line is taken as it is written;
// - a relative path is taken from the list's own folder;
// - an entry naming a list (".ram") is skipped, so that no list leads to itself, and so is one
//   that is not a regular file (missing, a folder, a FIFO or a device).
// Empty when the list cannot be read (or is larger than 64 KB) or names no such file.
std::string RamFileFirstLocalEntry(const std::string& ram_path);

}  // namespace kelvane
