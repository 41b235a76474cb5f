#include "ui/qt/lmainshell.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/qt/lsplash.h"
#include "ui/qt/ltoolbar.h"

namespace kelvane {

namespace {

// The main window's size at a first start.
constexpr int kDefaultWidth = 500;
constexpr int kDefaultHeight = 400;

}  // namespace

LMainShell::LMainShell(bool started_with_arguments)
    : LKeyDialog(nullptr), started_with_arguments_(started_with_arguments) {
  setObjectName("MainDialog");
  setWindowTitle("Kelvane");
  setAccessibleName("Kelvane");
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Window);
  setSizeGripEnabled(true);
  resize(kDefaultWidth, kDefaultHeight);
}

void LMainShell::InitDialog() {
  if (!started_with_arguments_) LSplashScreen::Display(this);
}

bool LMainShell::EvKeyDown(LKey key) {
  // Escape does not close the main window.
  return key == kVkEscape;
}

LSplashScreen* LMainShell::Splash() const {
  return findChild<LSplashScreen*>("LSplashScreen");
}

}  // namespace kelvane
