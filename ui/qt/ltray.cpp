/*
 * Keeps the tray icon and its menu for MainDialog, and holds the window's side of hiding to and
 * restoring from the tray. The menu is rebuilt each time it is about to show, so it matches the
 * compilation at that moment. Each item passes its command number to MainDialog::Command. A click
 * on the icon calls RestoreFromTray, which shows the window and, if entries are queued, offers to
 * burn now. HideWindow and ShowWindowNormal report each change through LTestState.
 */
#include "ui/qt/ltray.h"

#include <QAction>
#include <QMenu>

#include "core/lprogress.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ldatatreemodel.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lteststate.h"
#include "ui/qt/ltoolbar.h"

namespace kelvane {

LTray::LTray(MainDialog& window)
    : QObject(&window), window_(window), icon_(new QSystemTrayIcon(this)), menu_(new QMenu) {
  icon_->setIcon(ProgramIcon());
  icon_->setToolTip(QStringLiteral("Kelvane"));
  menu_->setObjectName(QStringLiteral("TrayMenu"));
  menu_->setAccessibleName(QStringLiteral("Kelvane"));
  icon_->setContextMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
  connect(icon_, &QSystemTrayIcon::activated, this, &LTray::Activated);
}

LTray::~LTray() {
  delete menu_;
}

bool LTray::Available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void LTray::Add() {
  if (Available()) icon_->show();
}

void LTray::Remove() {
  icon_->hide();
}

LTray::MenuId LTray::UpdateMenu() {
  const bool entries = window_.EntryCount() > 0;
  const bool audio = window_.CdType() == MainDialog::kAudioCd;
  // Example: an audio CD with 3 tracks gives kAudioMenu, while either type with 0 entries gives
  // kEmptyMenu.
  const MenuId id = !entries ? kEmptyMenu : audio ? kAudioMenu : kDataMenu;
  menu_->clear();
  auto add = [this](int command, const char* text) {
    QAction* action = menu_->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::number(command));
    connect(action, &QAction::triggered, this, [this, command] { window_.Command(command); });
    return action;
  };
  QAction* burn = nullptr;
  if (id != kEmptyMenu) {
    burn = add(kCmBurnCD, audio ? "Burn Music CD Now" : "Burn Data CD Now");
    menu_->addSeparator();
  }
  QAction* open = add(kCmOpenFromTray, "Open Kelvane");
  add(kCmExit, "E&xit");
  menu_->setDefaultAction(burn ? burn : open);
  return id;
}

void LTray::Activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) window_.RestoreFromTray();
}

// The window's side of the tray: hiding, showing and restoring.

bool MainDialog::TrayAvailable() const {
  return tray_available ? tray_available() : LTray::Available();
}

int MainDialog::EntryCount() const {
  // The tree model's count includes the root node, hence the minus one: a tree holding only its
  // root gives 0.
  return cd_type_ == kAudioCd ? audio_.Count() : tree_model_->ItemCount() - 1;
}

bool MainDialog::IsInTray() const {
  // Being minimised counts as being in the tray, because without a tray HideWindow only minimises.
  return !isVisible() || isMinimized();
}

void MainDialog::HideWindow() {
  if (TrayAvailable()) {
    if (tray_) tray_->Add();  // a tray that came up after the window did
    hide();
  } else {
    showMinimized();
  }
  LTestState::Note(*this);
}

void MainDialog::ShowWindowNormal() {
  // Clearing the minimised flag first lets show() bring back a window that was only minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  LTestState::Note(*this);
}

void MainDialog::RestoreFromTray() {
  if (!IsInTray()) return;
  ShowWindowNormal();
  if (EntryCount() <= 0) return;
  LMessage question;
  question.text =
      std::string(cd_type_ == kAudioCd ? "There is music queued to burn to a music CD."
                                       : "There are files queued to burn as a data CD.") +
      " Would you like to burn the CD now?\nOtherwise you may add or remove files";
  question.caption = "Ready to Burn";
  question.buttons = LMessageButtons::kYesNo;
  question.icon = LMessageIcon::kQuestion;
  if (MessageBox(nullptr, question) == kIdYes) CmBurnCD(false);
}

}  // namespace kelvane
