/*
 * Defines the main window's toolbar as a fixed table, in the order the buttons appear, and hands
 * it out as a span, so the caller walks it without copying or owning it.
 */
#include "ui/qt/lcommands.h"

namespace kelvane {

namespace {

using E = LToolBarEntry;

// Separator rows carry command 0 and null strings. The Audio CD and Data CD entries share the
// kCheckGroup style, while every other real entry is a plain button.
constexpr LToolBarEntry kMainToolBar[] = {
    {kCmBurnCD, "media-optical-burn", "burn", "Burn CD", "Burn all files to CD", E::kButton},
    {0, nullptr, nullptr, nullptr, nullptr, E::kSeparator},
    {kCmAddFiles, "list-add", "add", "Add", "Add File(s) to CD", E::kButton},
    {kCmRemoveFiles, "list-remove", "remove", "Remove", "Remove Selected File(s)", E::kButton},
    {0, nullptr, nullptr, nullptr, nullptr, E::kSeparator},
    {kCmAudioCD, "media-optical-audio", "audio-cd", "Audio CD", "Create a music CD",
     E::kCheckGroup},
    {kCmDataCD, "media-optical-data", "data-cd", "Data CD", "Create a data CD", E::kCheckGroup},
    {0, nullptr, nullptr, nullptr, nullptr, E::kSeparator},
    {kCmPlay, "media-playback-start", "play", "Play", "Play Selected File", E::kButton},
    {kCmStop, "media-playback-stop", "stop", "Stop", "Stop the Currently Playing File", E::kButton},
    {kCmCreateFolder, "folder-new", "new-folder", "Create Folder", "Create a folder for file(s)",
     E::kButton},
};

}  // namespace

std::span<const LToolBarEntry> MainToolBarEntries() {
  return kMainToolBar;
}

}  // namespace kelvane
