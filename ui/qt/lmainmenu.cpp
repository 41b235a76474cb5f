/*
 * Builds the menu bar from constant tables. Build fills each top-level pop-up through Fill, which
 * walks a table of entries and recurses into nested pop-ups. Each item becomes an action whose
 * object name is its command id, and every action's trigger calls the one callback handed to Build
 * with that id.
 */
#include "ui/qt/lmainmenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <span>

#include "ui/qt/lcommands.h"

namespace kelvane {

namespace {

// One entry of a pop-up: an item (command, text), a separator (command 0, no text), or a
// nested pop-up (command 0, its title and items).
struct MenuEntry {
  // 0 for separators and nested pop-ups; Fill creates no action for them, so this value is never
  // sent.
  int command = 0;
  const char* text = nullptr;
  std::span<const MenuEntry> items = {};
};

constexpr MenuEntry kAdvanced[] = {
    {kCmCreateISO, "&Create ISO Image from a CD..."},
    {kCmWriteISO, "&Write ISO Image to CD..."},
};

constexpr MenuEntry kFile[] = {
    {kCmAddFiles, "&Add...\tAlt+A"},
    {kCmRemoveFiles, "Remove...\tDel"},
    {},
    {kCmEdit, "&Edit...\tF8"},
    {kCmPlay, "&Play\tF9"},
    {kCmStop, "Stop\tF10"},
    {},
    {0, "Advanced", kAdvanced},
    {kCmSettings, "&Settings..."},
    {},
    {kCmBurnCD, "&Burn CD...\tF3"},
    {},
    {kCmCloseToTray, "&Close to Tray"},
    {kCmExit, "E&xit"},
};

constexpr MenuEntry kInternetResources[] = {
    {kCmHomePage, "Kelvane &Home Page"},
    {kCmSupportPage, "Kelvane &Support Page"},
};

constexpr MenuEntry kHelp[] = {
    {kCmHelp, "&Help Contents"},
    {0, "&Internet Resources", kInternetResources},
    {},
    {kCmHelpAbout, "About"},
};

// The text used for an accessible name: the part before any tab, with every '&' and "..." removed.
// For example, "&Add...\tAlt+A" becomes "Add".
QString PlainText(const char* text) {
  QString plain = QString::fromUtf8(text);
  plain = plain.left(plain.indexOf('\t') < 0 ? plain.size() : plain.indexOf('\t'));
  return plain.remove('&').remove(QStringLiteral("..."));
}

void Fill(QMenu& menu, std::span<const MenuEntry> entries,
          const std::function<void(int)>& command) {
  for (const MenuEntry& entry : entries) {
    // Text is tested first, so an entry without text is a separator even if it has items.
    if (!entry.text) {
      menu.addSeparator();
    } else if (!entry.items.empty()) {
      QMenu* popup = menu.addMenu(QString::fromUtf8(entry.text));
      popup->setAccessibleName(PlainText(entry.text));
      Fill(*popup, entry.items, command);
    } else {
      QAction* action = menu.addAction(QString::fromUtf8(entry.text));
      action->setObjectName(QString::number(entry.command));
      const int id = entry.command;
      // The lambda holds its own copy of the callback, so it stays callable after Build returns.
      // Tying the connection to menu ends it when the menu is destroyed.
      QObject::connect(action, &QAction::triggered, &menu, [command, id] { command(id); });
    }
  }
}

}  // namespace

QMenu* LMainMenu::Build(QMenuBar& bar, std::function<void(int command)> command) {
  bar.setAccessibleName(QStringLiteral("Menu"));
  QMenu* file = bar.addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("FileMenu"));
  file->setAccessibleName(QStringLiteral("File"));
  Fill(*file, kFile, command);
  QMenu* help = bar.addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("HelpMenu"));
  help->setAccessibleName(QStringLiteral("Help"));
  Fill(*help, kHelp, command);
  // The File pop-up is returned so the caller can use it again.
  return file;
}

}  // namespace kelvane
