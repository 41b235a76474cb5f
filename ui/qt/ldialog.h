// The dialog framework: LDialog for modal dialogs and LKeyDialog for modeless ones with their
// own loop and keyboard handling.
//
// A dialog's controls send command ids (OK 1, Cancel 2, Help 9, the rest the dialog's own);
// Command() routes them: 1 closes with 1 when CmOk allows it, 2 closes with 2 when CmCancel
// allows it, 9 and F1 reach CmHelp, any other id goes to EvCommand followed by EnableControls.
// Escape and the window's close button are Cancel. Controls carry their command or control id
// as their object name, so tests and the program find them by id.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QRect>
#include <cstdint>

class QAbstractButton;

class QHBoxLayout;
class QPushButton;

namespace kelvane {

// A key as the dialogs see it: the virtual-key code in the low 16 bits plus modifier bits.
using LKey = uint32_t;
inline constexpr LKey kLKeyAlt = 0x10000;
inline constexpr LKey kLKeyCtrl = 0x20000;
inline constexpr LKey kLKeyShift = 0x40000;
inline constexpr LKey kLKeyCodeMask = 0xffff;

// Virtual-key codes of the keys the program handles beyond letters ('A'...'Z') and digits.
inline constexpr LKey kVkBack = 0x08;
inline constexpr LKey kVkTab = 0x09;
inline constexpr LKey kVkReturn = 0x0d;
inline constexpr LKey kVkEscape = 0x1b;
inline constexpr LKey kVkSpace = 0x20;
inline constexpr LKey kVkPrior = 0x21;
inline constexpr LKey kVkNext = 0x22;
inline constexpr LKey kVkEnd = 0x23;
inline constexpr LKey kVkHome = 0x24;
inline constexpr LKey kVkLeft = 0x25;
inline constexpr LKey kVkUp = 0x26;
inline constexpr LKey kVkRight = 0x27;
inline constexpr LKey kVkDown = 0x28;
inline constexpr LKey kVkInsert = 0x2d;
inline constexpr LKey kVkDelete = 0x2e;
inline constexpr LKey kVkF1 = 0x70;  // F2...F24 follow

// The virtual-key code of a Qt key, 0 for a key the program has no code for.
LKey VirtualKeyFromQt(int qt_key);

class LDialog : public QDialog {
 public:
  explicit LDialog(QWidget* owner = nullptr);
  ~LDialog() override;

  // Runs the dialog modally: InitDialog, EnableControls, then the dialog's loop until Close.
  // Returns the close result; -1 when the dialog is already open.
  int DoModal();
  // True from the start of DoModal / Open until Close.
  bool IsOpen() const { return open_; }

  // Routes a command as the dialog's controls do (see the top of this file).
  void Command(int id, int notify = 0);
  // Makes button send id when clicked and names it by id.
  void BindCommand(QAbstractButton* button, int id);
  // The dialog's OK (the default button), Cancel and Help buttons, bound to their commands,
  // and the right-aligned row that holds them.
  struct StandardButtons {
    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* help;
    QHBoxLayout* row;
  };
  StandardButtons MakeStandardButtons();
  // The control named by id, or null.
  QWidget* Control(int id) const;
  // Enables or disables the control named by id.
  void EnableControl(int id, bool enable);
  // Gives control a tool tip.
  static void AddTool(QWidget* control, const QString& tip);

  // The window's place, kept in the settings section given as "X", "Y", "Width", "Height" and
  // "Maximized". Restore: maximised when "Maximized" is set (restoring to the stored
  // rectangle), otherwise the stored rectangle clamped to the desktop. Store: a maximised
  // window writes only "Maximized", a minimised one nothing, any other "Maximized" = false and
  // its rectangle, the right edge clamped to the desktop's.
  void WindowSizeSettingsRestore(const char* section, const QRect& default_rect);
  void WindowSizeSettingsStore(const char* section);
  // The desktop the windows are kept on (the screens' space less panels).
  static QRect DesktopRect();
  // rect made no larger than desktop, and moved (left and up first) to lie inside it.
  static QRect ClampToDesktop(QRect rect, const QRect& desktop);

  // Called once the window exists, before it is shown.
  virtual void InitDialog() {}
  // OK (command 1): true lets the dialog close with 1.
  virtual bool CmOk() { return true; }
  // Cancel (command 2, Escape, the close button): true lets the dialog close with 2.
  virtual bool CmCancel() { return true; }
  // Help (command 9, F1).
  virtual void CmHelp() {}
  // Brings every control's enabled state up to date; called after InitDialog and after each
  // EvCommand.
  virtual void EnableControls() {}
  // Every command other than 1, 2 and 9.
  virtual void EvCommand(int id, int notify) {}
  // Called when the window goes away (Close, or the end of the session).
  virtual void DestroyDialog() {}
  // Modal: DestroyDialog, forget the window, end the loop with result.
  virtual void Close(int result);

 protected:
  void accept() override { Command(kOkId); }
  void reject() override { Command(kCancelId); }
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Marks the dialog closed and runs DestroyDialog once.
  void EndDialog();

  bool open_ = false;

 private:
  static constexpr int kOkId = 1;
  static constexpr int kCancelId = 2;
};

// A modeless dialog with its own loop: Open shows it, disables the owner and returns when the
// dialog closes. Key presses (not auto-repeats) anywhere in the window reach EvKeyDown first;
// a key it consumes goes no further.
class LKeyDialog : public LDialog {
 public:
  explicit LKeyDialog(QWidget* owner = nullptr);
  ~LKeyDialog() override;

  // Shows the dialog and runs its loop until Close. False at once, leaving the open dialog as
  // it is, when the dialog is already open.
  bool Open();
  // The result Close was given.
  int Result() const { return result_; }

  // A key press (never an auto-repeat): true when the key is consumed.
  virtual bool EvKeyDown(LKey key) { return false; }
  // A key release (never an auto-repeat), with the virtual-key code.
  virtual void EvKeyUp(LKey code) {}
  // Modeless: DestroyDialog, re-enable the owner, hide the window and end the loop.
  void Close(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QEventLoop* loop_ = nullptr;
  int result_ = 0;
};

}  // namespace kelvane
