/*
 * Turns an LMessage into a modal QMessageBox, and the button pressed into an LMessageAnswer. When
 * a handler is installed, MessageBox hands the call to it instead and shows nothing. The handler
 * is one function-local static, shared by MessageBox and SetMessageBoxHandler and created on first
 * use.
 */
#include "ui/qt/lmessagebox.h"

#include <QMessageBox>
#include <utility>

namespace kelvane {

namespace {

LMessageBoxHandler& Handler() {
  static LMessageBoxHandler handler;
  return handler;
}

// kNone, and any value the switch does not list, fall through to no icon.
QMessageBox::Icon BoxIcon(LMessageIcon icon) {
  switch (icon) {
    case LMessageIcon::kInformation:
      return QMessageBox::Information;
    case LMessageIcon::kWarning:
      return QMessageBox::Warning;
    case LMessageIcon::kError:
      return QMessageBox::Critical;
    case LMessageIcon::kQuestion:
      return QMessageBox::Question;
    case LMessageIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons BoxButtons(LMessageButtons buttons) {
  switch (buttons) {
    case LMessageButtons::kOk:
      return QMessageBox::Ok;
    case LMessageButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case LMessageButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case LMessageButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case LMessageButtons::kRetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
  }
  // Reached only for a value outside the listed cases.
  return QMessageBox::Ok;
}

LMessageAnswer Answer(int button, LMessageButtons buttons) {
  switch (button) {
    case QMessageBox::Ok:
      return kIdOk;
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    case QMessageBox::Retry:
      return kIdRetry;
    case QMessageBox::Cancel:
      return kIdCancel;
    default:
      break;
  }
  // The box was closed without a button.
  if (buttons == LMessageButtons::kOk) return kIdOk;
  // A box closed without a button answers with its set's way out: No for Yes/No, and Cancel for
  // the sets that have Cancel. An Ok-only box has already returned Ok just above.
  return buttons == LMessageButtons::kYesNo ? kIdNo : kIdCancel;
}

}  // namespace

LMessageAnswer MessageBox(QWidget* owner, const LMessage& message) {
  if (Handler()) return Handler()(owner, message);
  QMessageBox box(BoxIcon(message.icon), QString::fromStdString(message.caption),
                  QString::fromStdString(message.text), BoxButtons(message.buttons), owner);
  box.setObjectName("LMessageBox");
  box.setAccessibleName(QString::fromStdString(message.caption));
  box.setWindowModality(Qt::ApplicationModal);
  // Making No the escape button means Escape answers No.
  if (message.buttons == LMessageButtons::kYesNo) box.setEscapeButton(QMessageBox::No);
  return Answer(box.exec(), message.buttons);
}

void SetMessageBoxHandler(LMessageBoxHandler handler) {
  Handler() = std::move(handler);
}

}  // namespace kelvane
