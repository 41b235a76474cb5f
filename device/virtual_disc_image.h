// Saving a disc written in the virtual recorder where the user finds it: a data disc as
// NAME.iso, an audio disc as NAME.bin + NAME.cue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cd_format.h"

namespace kelvane {

// One track as the saved image describes it, in blocks of the disc (LBA).
struct LVirtualTrack {
  uint32_t number = 1;
  uint32_t session = 1;
  int64_t start = 0;       // first block of the track, its pregap included
  int64_t data_start = 0;  // first block written by the host (INDEX 01)
  int64_t end = 0;         // one past the last block written
  bool audio = false;
};

// "MM:SS:FF" of a block count.
std::string BlocksToMsf(int64_t blocks);

// The cue sheet of an audio image whose bin holds every block from LBA -150 on: one
// "TRACK nn AUDIO" per track, INDEX 00 at its pregap and INDEX 01 at its data.
std::string BuildCueSheet(const std::string& bin_file_name,
                          const std::vector<LVirtualTrack>& tracks);

// Names of saved discs: base, else base-2, base-3, ... (the stem is "Disc-YYYYMMDD-HHMMSS"
// when base is empty). A name is free when folder holds none of NAME.iso, NAME.bin, NAME.cue.
inline constexpr int kMaxImageNames = 100000;
std::string ImageNameStem(const std::string& base);
// The n-th name tried (n from 1): the stem itself, then stem-n.
std::string ImageNameCandidate(const std::string& stem, int n);
bool ImageNameTaken(const std::string& folder, const std::string& name);

}  // namespace kelvane
