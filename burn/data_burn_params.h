// The parameters of a data-disc burn, shared by the main window, the headless run and
// kelvane-tool.
#pragma once

#include <string>

#include "device/lcdaudioburnsettings.h"
#include "disc/lcdwritedatacd.h"

namespace kelvane {

// A burn of root under label with settings: through the program's own writer or, when the
// settings turn it off, through the desktop burning application (ProcessBurnData).
LCDWriteDataCDParams DataDiscBurnParams(LCDFile& root, std::string label,
                                        const LCDAudioBurnSettings& settings);

}  // namespace kelvane
