// The main window's tray icon: tip "Kelvane"; a click on it restores the window; its menu
// (the right button) is chosen by the compilation when it opens: Open Kelvane and Exit for an
// empty compilation, with "Burn Music CD Now" or "Burn Data CD Now" before them when the list
// or the tree has entries. A chosen item goes to the window as its command.
//
// Where the desktop has no tray the icon is not shown, and the window minimises instead of
// hiding (MainDialog::HideWindow), so it stays reachable.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace kelvane {

class MainDialog;

class LTray : public QObject {
 public:
  // The tray menus, by their numbers in the design of the window.
  enum MenuId { kEmptyMenu = 4, kAudioMenu = 5, kDataMenu = 6 };

  explicit LTray(MainDialog& window);
  ~LTray() override;

  // Whether the desktop shows a tray.
  static bool Available();
  // Shows the icon (where there is a tray); Remove takes it away.
  void Add();
  void Remove();
  // Fills the menu for the compilation as it is now; returns which menu it is.
  MenuId UpdateMenu();
  QMenu* Menu() const { return menu_; }
  QSystemTrayIcon* Icon() const { return icon_; }

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);

  MainDialog& window_;
  QSystemTrayIcon* icon_;
  QMenu* menu_;
};

}  // namespace kelvane
