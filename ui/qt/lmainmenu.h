// The main window's menu bar: "&File" (also the list's and the tree's context menu) and
// "&Help", each item an action named by its command id. The text after a tab is the key shown
// beside the item; the keys themselves are the window's EvKeyDown, so an item never carries a
// shortcut of its own.
#pragma once

#include <functional>

class QMenu;
class QMenuBar;

namespace kelvane {

// The pop-up "&Internet Resources": the product's home page and its support page.
inline constexpr int kCmHomePage = 9002;
inline constexpr int kCmSupportPage = 9003;

class LMainMenu {
 public:
  // Fills bar; choosing an item calls command with its id. Returns the "&File" pop-up.
  static QMenu* Build(QMenuBar& bar, std::function<void(int command)> command);
};

}  // namespace kelvane
