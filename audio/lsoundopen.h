// Opening an audio file as a sound source, chosen by the file's extension.
#pragma once

#include <string>

#include "audio/lsoundsource.h"

namespace kelvane {

// Opens path by its extension (from the last '.' of the file name, compared without regard
// to case). Never empty: a fresh LSoundSourceNull (error bit set) when the extension is not
// known or the file cannot be opened or decoded.
LSoundSourcePtr LSoundSourceOpen(const std::string& path);

// True when LSoundSourceOpen has a reader for the extension of path.
bool LSoundSourceCanOpen(const std::string& path);

}  // namespace kelvane
