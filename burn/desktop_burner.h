// The desktop's burning application: which one, how it is started on a set of files, and
// waiting for it inside a running process.
//
// The application is the command configured in the settings (section "CDRecorderAudio",
// value "BurnApplication"), else the first of brasero, k3b and xfburn found on PATH.
//
// A configured command is a command line split by the program's quoting rules. In its
// arguments "%k" becomes "audio" or "data", "%d" the folder of the files, and an argument
// that is exactly "%f" becomes the files, one argument each; without "%f" or "%d" the files
// are appended at the end.
#pragma once

#include <string>
#include <vector>

#include "burn/lcdburndata.h"

namespace kelvane {

class LProgressDialog;

inline constexpr const char* kBurnApplicationValue = "BurnApplication";

// The command line that starts the burning application on files (kept in folder) for a disc
// of the given kind; false when no application is configured or installed.
bool BuildDesktopBurnerCommand(LBurnDiscKind kind, const std::string& folder,
                               const std::vector<std::string>& files,
                               std::vector<std::string>& argv);

// True when a burning application is configured or one of the known ones is on PATH (the
// burn settings dialog enables its choice by this).
bool DesktopBurnerAvailable();

// Starts argv[0] (looked up on PATH) with argv, standard streams on /dev/null and its own
// process group, and waits for it through the process's cancellable wait, without a time
// limit (the application is modal for the user). 0 it exited with status 0; 1 cancelled
// (the application is left running for the user to finish or close); 2 it could not be
// started, or exited with another status or by a signal.
int ProcessRunDesktopBurner(LProgressDialog& process, const std::vector<std::string>& argv);

}  // namespace kelvane
