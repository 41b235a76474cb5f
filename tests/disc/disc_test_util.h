// Helpers of the data-disc tests: trees of files, running the peer readers, comparing trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/scripted_progress_window.h"
#include "disc/lcdfile.h"
#include "tests/common/test_util.h"

namespace kelvane::test {

// Deterministic bytes of the given length (differs by seed).
std::string PatternBytes(std::size_t size, uint32_t seed);
void MakeFolders(const std::string& path);

// Writes the compilation under root to an image with a scripted window; returns the process
// result.
int WriteImage(LCDFile& root, const std::string& image, const std::string& label,
               LScriptedProgressWindow& window);
// Adds every entry of folder (in byte order) to root, as the tool adds its paths.
void AddFolderContents(LCDFile& root, const std::string& folder);

// Expects both trees to hold the same folders and byte-identical files.
void ExpectSameTree(const std::string& expected, const std::string& actual);
// Counts the files and folders below a folder.
void CountTree(const std::string& folder, int& files, int& folders);

// Reads the image back with every peer: isoinfo (descriptors, both listings, path tables),
// xorriso (listing and media check, without SORRY or FAILURE lines), bsdtar and 7z (each
// extraction compared byte for byte with expected_tree). label: the volume label typed.
void ExpectPeersRead(const std::string& image, const std::string& expected_tree,
                     const std::string& label);

// One parsed directory record.
struct IsoRecord {
  std::string name;  // decoded (UCS-2 to UTF-8 for Joliet), ";1" kept
  uint32_t extent = 0;
  uint32_t bytes = 0;
  bool folder = false;
  std::size_t offset_in_extent = 0;
  std::size_t length = 0;
};
// The records of one directory extent; expects that no record crosses a sector boundary and
// that the bytes after the last record of each sector are zero.
std::vector<IsoRecord> ParseDirectoryExtent(const std::string& image, uint32_t extent,
                                            uint32_t bytes, bool joliet);
std::string_view Sector(const std::string& image, uint32_t sector);
// Expects the both-endian 32-bit value at offset.
void ExpectBoth32(std::string_view bytes, std::size_t offset, uint32_t value);

}  // namespace kelvane::test
