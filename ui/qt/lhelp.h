// Opening the help file "KELVANE.HLP" at a topic. The program's help window installs itself
// as the viewer; tests install a recorder and see which topic a dialog asked for.
#pragma once

#include <functional>

class QWidget;

namespace kelvane {

// The help topics of the dialogs (anchors in KELVANE.HLP); 0 is the contents.
inline constexpr int kHelpContents = 0;
inline constexpr int kHelpBurnDialog = 901;
inline constexpr int kHelpSettingsDialog = 902;

// Shows topic of the help file, for owner. Without a viewer installed nothing is shown.
void DisplayHelpContents(QWidget* owner, int topic);

using LHelpViewer = std::function<void(QWidget* owner, int topic)>;
// Installs the viewer DisplayHelpContents calls; an empty one removes it.
void SetHelpViewer(LHelpViewer viewer);

}  // namespace kelvane
