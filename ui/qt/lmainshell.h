// The main window's frame: caption "Kelvane", the program's icon, the splash at a start without
// arguments. The compilations, toolbar, menus and commands join it later.
#pragma once

#include "ui/qt/ldialog.h"

namespace kelvane {

class LSplashScreen;

class LMainShell : public LKeyDialog {
 public:
  explicit LMainShell(bool started_with_arguments);

  void InitDialog() override;
  bool EvKeyDown(LKey key) override;
  // The splash shown by InitDialog, while it is open.
  LSplashScreen* Splash() const;

 private:
  bool started_with_arguments_;
};

}  // namespace kelvane
