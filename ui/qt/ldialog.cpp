/*
 * Implements the dialog framework: translating Qt keys into the program's virtual-key codes,
 * routing commands, building the standard button row, and saving and restoring window geometry.
 * LDialog runs modally through exec, while LKeyDialog runs its own QEventLoop and filters key
 * events application-wide. Both share open_, which is set at the start of DoModal or Open and
 * cleared once by EndDialog, the method that also runs DestroyDialog. Buttons, the close button
 * and accept/reject all go through Command, so CmOk and CmCancel can refuse.
 */
#include "ui/qt/ldialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "core/settings.h"
#include "ui/qt/lcommands.h"

namespace kelvane {

// Example: Qt::Key_F3 is two past Qt::Key_F1, so it maps to kVkF1 + 2. A key outside the ranges
// and the table gives 0, which the key filter ignores.
LKey VirtualKeyFromQt(int qt_key) {
  // Letters and digits have the same codes in both.
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) ||
      (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)) {
    return static_cast<LKey>(qt_key);
  }
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) {
    return kVkF1 + static_cast<LKey>(qt_key - Qt::Key_F1);
  }
  struct Pair {
    int qt;
    LKey vk;
  };
  static constexpr Pair kKeys[] = {
      {Qt::Key_Backspace, kVkBack}, {Qt::Key_Tab, kVkTab},       {Qt::Key_Return, kVkReturn},
      {Qt::Key_Enter, kVkReturn},   {Qt::Key_Escape, kVkEscape}, {Qt::Key_Space, kVkSpace},
      {Qt::Key_PageUp, kVkPrior},   {Qt::Key_PageDown, kVkNext}, {Qt::Key_End, kVkEnd},
      {Qt::Key_Home, kVkHome},      {Qt::Key_Left, kVkLeft},     {Qt::Key_Up, kVkUp},
      {Qt::Key_Right, kVkRight},    {Qt::Key_Down, kVkDown},     {Qt::Key_Insert, kVkInsert},
      {Qt::Key_Delete, kVkDelete},
  };
  for (const Pair& pair : kKeys) {
    if (pair.qt == qt_key) return pair.vk;
  }
  return 0;
}

LDialog::LDialog(QWidget* owner) : QDialog(owner) {}

LDialog::~LDialog() = default;

int LDialog::DoModal() {
  // A second DoModal while the dialog runs returns -1 without touching it.
  if (open_) return -1;
  open_ = true;
  InitDialog();
  EnableControls();
  return exec();
}

void LDialog::Command(int id, int notify) {
  if (id == kCmOk) {
    if (CmOk()) Close(kCmOk);
  } else if (id == kCmCancel) {
    if (CmCancel()) Close(kCmCancel);
  } else if (id == kCmHelp) {
    CmHelp();
  } else {
    EvCommand(id, notify);
    // EnableControls follows every other command so the controls track what that command changed;
    // OK, Cancel and Help skip it.
    EnableControls();
  }
}

void LDialog::BindCommand(QAbstractButton* button, int id) {
  // The object name is the id in decimal, which is what Control and EnableControl look up.
  button->setObjectName(QString::number(id));
  connect(button, &QAbstractButton::clicked, this, [this, id] { Command(id); });
}

LDialog::StandardButtons LDialog::MakeStandardButtons() {
  StandardButtons buttons{new QPushButton("OK", this), new QPushButton("Cancel", this),
                          new QPushButton("Help", this), new QHBoxLayout};
  buttons.ok->setDefault(true);
  const std::pair<QPushButton*, int> bound[] = {
      {buttons.ok, kCmOk}, {buttons.cancel, kCmCancel}, {buttons.help, kCmHelp}};
  buttons.row->addStretch(1);
  for (const auto& [button, id] : bound) {
    button->setAccessibleName(button->text());
    BindCommand(button, id);
    buttons.row->addWidget(button);
  }
  return buttons;
}

QWidget* LDialog::Control(int id) const {
  return findChild<QWidget*>(QString::number(id));
}

void LDialog::EnableControl(int id, bool enable) {
  if (QWidget* control = Control(id)) control->setEnabled(enable);
}

void LDialog::AddTool(QWidget* control, const QString& tip) {
  control->setToolTip(tip);
}

QRect LDialog::DesktopRect() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, a 640 by 480 area at the origin is used.
  return screen ? screen->availableVirtualGeometry() : QRect(0, 0, 640, 480);
}

// Example: on a 0,0 1920x1080 desktop, a 400-wide rect at x 1800 keeps its width, its right edge
// 2199 passes 1919, and so it moves to x 1520. Width and height are capped first, so the later
// moves cannot push it out the other side.
QRect LDialog::ClampToDesktop(QRect rect, const QRect& desktop) {
  rect.setWidth(std::min(rect.width(), desktop.width()));
  rect.setHeight(std::min(rect.height(), desktop.height()));
  if (rect.left() < desktop.left()) rect.moveLeft(desktop.left());
  if (rect.top() < desktop.top()) rect.moveTop(desktop.top());
  if (rect.right() > desktop.right()) rect.moveRight(desktop.right());
  if (rect.bottom() > desktop.bottom()) rect.moveBottom(desktop.bottom());
  return rect;
}

void LDialog::WindowSizeSettingsRestore(const char* section, const QRect& default_rect) {
  const QRect stored(SettingsReadInt(section, "X", default_rect.x()),
                     SettingsReadInt(section, "Y", default_rect.y()),
                     SettingsReadInt(section, "Width", default_rect.width()),
                     SettingsReadInt(section, "Height", default_rect.height()));
  if (SettingsReadBool(section, "Maximized", false)) {
    // The normal rectangle is the stored one, so that un-maximising goes back to it.
    setGeometry(stored);
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  const QRect rect = ClampToDesktop(stored, DesktopRect());
  resize(rect.size());
  move(rect.topLeft());
}

void LDialog::WindowSizeSettingsStore(const char* section) {
  if (isMaximized()) {
    SettingsWriteBool(section, "Maximized", true);
    return;
  }
  // A minimised window's geometry is not written, so the settings keep their last values.
  if (isMinimized()) return;
  SettingsWriteBool(section, "Maximized", false);
  const QRect desktop = DesktopRect();
  const int left = x();
  // Example: x 1800 and width 400 on a 1920-wide desktop at 0 give right 1920, so the stored width
  // is 120.
  const int right = std::min(x() + width(), desktop.x() + desktop.width());
  SettingsWriteInt(section, "X", left);
  SettingsWriteInt(section, "Y", y());
  SettingsWriteInt(section, "Width", right - left);
  SettingsWriteInt(section, "Height", height());
}

void LDialog::EndDialog() {
  if (!open_) return;
  open_ = false;
  DestroyDialog();
}

void LDialog::Close(int result) {
  EndDialog();
  // done ends exec with result and hides the window.
  QDialog::done(result);
}

void LDialog::closeEvent(QCloseEvent* event) {
  // The window's close button is Cancel; the window stays when CmCancel refuses.
  event->ignore();
  if (open_) Command(kCmCancel);
}

void LDialog::keyPressEvent(QKeyEvent* event) {
  // Only a bare F1 means Help. Other keys, Escape included, go to QDialog, whose Escape handling
  // calls reject and so reaches Cancel.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    Command(kCmHelp);
    return;
  }
  QDialog::keyPressEvent(event);
}

LKeyDialog::LKeyDialog(QWidget* owner) : LDialog(owner) {}

LKeyDialog::~LKeyDialog() {
  qApp->removeEventFilter(this);
}

bool LKeyDialog::Open() {
  if (open_) return false;
  open_ = true;
  result_ = 0;
  QWidget* owner = parentWidget();
  // The owner stays disabled for the dialog's life, so it takes no input while the loop below
  // runs.
  if (owner) owner->setEnabled(false);
  InitDialog();
  EnableControls();
  qApp->installEventFilter(this);
  // InitDialog may have closed the dialog already (a command line that ends in Exit).
  if (open_) show();
  QEventLoop loop;
  loop_ = &loop;
  // loop_ lets Close end this loop from inside it. If InitDialog already closed the dialog, the
  // loop is skipped and Open still returns true.
  if (open_) loop.exec();
  loop_ = nullptr;
  qApp->removeEventFilter(this);
  if (owner) {
    owner->setEnabled(true);
    owner->activateWindow();
  }
  return true;
}

void LKeyDialog::Close(int result) {
  result_ = result;
  EndDialog();
  // The owner is re-enabled here and again in Open after the loop, but it only gets focus back in
  // Open.
  if (QWidget* owner = parentWidget()) owner->setEnabled(true);
  hide();
  if (loop_) loop_->quit();
}

bool LKeyDialog::eventFilter(QObject* watched, QEvent* event) {
  // Keys are taken where the window receives them, before they go on to the focused control,
  // so each press reaches EvKeyDown once and a consumed one goes no further.
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !open_ ||
      watched != windowHandle()) {
    return false;
  }
  auto* key_event = static_cast<QKeyEvent*>(event);
  if (key_event->isAutoRepeat()) return false;
  const LKey code = VirtualKeyFromQt(key_event->key());
  if (code == 0) return false;
  if (type == QEvent::KeyRelease) {
    EvKeyUp(code);
    return false;
  }
  LKey key = code;
  const Qt::KeyboardModifiers modifiers = key_event->modifiers();
  // Example: Ctrl+Shift+A gives 0x41 | 0x20000 | 0x40000 = 0x60041.
  if (modifiers & Qt::AltModifier) key |= kLKeyAlt;
  if (modifiers & Qt::ControlModifier) key |= kLKeyCtrl;
  if (modifiers & Qt::ShiftModifier) key |= kLKeyShift;
  return EvKeyDown(key);
}

}  // namespace kelvane
