/*
 * Builds toolbars from entry tables and finds their actions again by command id. SetToolBar gives
 * each action and its button the command id as object name. FindAction looks that name up to
 * check, enable or show a button. Icons come from the desktop theme, with a bundled SVG as
 * fallback whose resource is registered on first use.
 */
#include "ui/qt/ltoolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QToolBar>
#include <QToolButton>

// The icons live in a static library: their resource is registered by hand.
static void InitIconResource() {
  Q_INIT_RESOURCE(icons);
}

namespace kelvane {

namespace {

// findChild returns null when no entry had that command, so the callers below then do nothing.
QAction* FindAction(QToolBar& toolbar, int command) {
  return toolbar.findChild<QAction*>(QString::number(command));
}

}  // namespace

QIcon ThemeIcon(const char* name, const char* fallback) {
  // The function-local static runs the registration exactly once, on the first icon request.
  static const bool registered = (InitIconResource(), true);
  (void)registered;
  const QString file = QStringLiteral(":/icons/%1.svg").arg(QLatin1String(fallback));
  return QIcon::fromTheme(QLatin1String(name), QIcon(file));
}

QIcon ProgramIcon() {
  return ThemeIcon("media-optical", "kelvane");
}

void LToolBar::SetToolBar(QToolBar& toolbar, std::span<const LToolBarEntry> entries,
                          std::function<void(int command)> command) {
  toolbar.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar.setMovable(false);
  toolbar.setFloatable(false);
  QActionGroup* group = nullptr;
  for (const LToolBarEntry& entry : entries) {
    if (entry.style == LToolBarEntry::kSeparator) {
      toolbar.addSeparator();
      continue;
    }
    QAction* action =
        toolbar.addAction(ThemeIcon(entry.icon, entry.fallback), QString::fromUtf8(entry.label));
    action->setObjectName(QString::number(entry.command));
    action->setToolTip(QString::fromUtf8(entry.tip));
    if (entry.style == LToolBarEntry::kCheckGroup) {
      // One group is shared by every check-group entry of the table, even if separators lie
      // between them, so checking one unchecks the rest.
      if (!group) {
        group = new QActionGroup(&toolbar);
        group->setExclusive(true);
      }
      action->setCheckable(true);
      group->addAction(action);
    }
    const int id = entry.command;
    // id is copied into the lambda so each button reports its own command. Using the toolbar as
    // context ends the connection when the toolbar is destroyed.
    QObject::connect(action, &QAction::triggered, &toolbar, [command, id] { command(id); });
    if (QWidget* button = toolbar.widgetForAction(action)) {
      button->setObjectName(QString::number(id));
      button->setAccessibleName(QString::fromUtf8(entry.label));
      button->setAccessibleDescription(QString::fromUtf8(entry.tip));
      button->setFocusPolicy(Qt::TabFocus);
    }
  }
}

void LToolBar::CheckButton(QToolBar& toolbar, int command) {
  if (QAction* action = FindAction(toolbar, command)) action->setChecked(true);
}

void LToolBar::EnableButton(QToolBar& toolbar, int command, bool enable) {
  if (QAction* action = FindAction(toolbar, command)) action->setEnabled(enable);
}

void LToolBar::ShowButton(QToolBar& toolbar, int command, bool show) {
  if (QAction* action = FindAction(toolbar, command)) action->setVisible(show);
}

}  // namespace kelvane
