// Toolbars and icons.
#pragma once

#include <QIcon>
#include <functional>
#include <span>

#include "ui/qt/lcommands.h"

class QToolBar;

namespace kelvane {

// The icon theme's icon of that name, else our own :/icons/<fallback>.svg.
QIcon ThemeIcon(const char* name, const char* fallback);
// The program's own icon.
QIcon ProgramIcon();

class LToolBar {
 public:
  // Fills toolbar from a table: a flat button with its picture, label and tool tip for each
  // entry, a separator for each separator entry; check-group entries form one exclusive
  // group. Each button carries its command id as object name and accessible name its label;
  // a click calls command with the id. Buttons stay reachable with the keyboard.
  static void SetToolBar(QToolBar& toolbar, std::span<const LToolBarEntry> entries,
                         std::function<void(int command)> command);
  // Checks the check-group button of command (and so unchecks the others of its group).
  static void CheckButton(QToolBar& toolbar, int command);
  // Enables or disables, shows or hides the button of command.
  static void EnableButton(QToolBar& toolbar, int command, bool enable);
  static void ShowButton(QToolBar& toolbar, int command, bool show);
};

}  // namespace kelvane
