// Files decoded by an outside decoder into a temporary WAV file, which is then read as an
// ordinary WAV file. The temporary file belongs to the source: it is deleted when the source
// is closed (its last handle released), and any still open are deleted when the program ends.
#pragma once

#include <functional>
#include <string>

#include "audio/lsoundsource.h"

namespace kelvane {

// Creates the next numbered temporary WAV file ("<n>.wav" in the private temporary folder),
// runs decode(output path) and opens the result. decode answers true on success. On failure,
// cancel, or when the output is no readable WAV file, the temporary file is deleted at once
// and an LSoundSourceNull is returned.
LSoundSourcePtr OpenDecodedWave(const std::function<bool(const std::string& wave)>& decode);

}  // namespace kelvane
