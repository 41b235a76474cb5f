// Files decoded by an outside decoder into a temporary WAV file, which is then read as an
// ordinary WAV file. The temporary file belongs to the source: it is deleted when the source
// is closed (its last handle released), and any still open are deleted when the program ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/lsoundsource.h"

namespace kelvane {

// Creates the next numbered temporary WAV file ("<n>.wav" in the private temporary folder),
// runs decode(output path) and opens the result. decode answers true on success. On failure,
// cancel, or when the output is no readable WAV file, the temporary file is deleted at once
// and an LSoundSourceNull is returned.
LSoundSourcePtr OpenDecodedWave(const std::function<bool(const std::string& wave)>& decode);

// Deletes the temporary WAV files nobody uses any more from folder (the private temporary
// folder): the regular files directly in it whose names end in ".wav" in any case, except the
// files named in keep (the same files, whatever name they are reached by). Symbolic links,
// folders and every other file stay; nothing below the folder is looked at. Returns how many
// files were deleted.
int DeleteTemporaryWaves(const std::string& folder, const std::vector<std::string>& keep);

}  // namespace kelvane
