// LHelpWindow: the program's help window. It shows the help file "KELVANE.HLP" (HTML, one
// section per window, each under an anchor) scrolled to a topic's section. One window serves
// every request; it is placed above the window that asked, so it stays usable while a modal
// dialog runs, and it goes away with that window or when the user closes it.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

class QTextBrowser;

namespace kelvane {

class LHelpWindow : public QWidget {
 public:
  // The help file's name; the program looks for it beside its own file.
  static constexpr const char* kFileName = "KELVANE.HLP";

  // The help file in the folder of the running program's file (/proc/self/exe).
  static std::string DefaultHelpFile();
  // The anchor of topic's section in the help file; an unknown topic gets the contents.
  static QString TopicAnchor(int topic);

  explicit LHelpWindow(QWidget* owner = nullptr);

  // Loads file and scrolls to topic's section. When the file cannot be read, tells the user
  // through MessageBox and returns false.
  bool ShowTopic(const std::string& file, int topic);

  QTextBrowser* Browser() const { return browser_; }
  // The anchor of the topic last shown.
  QString Anchor() const { return anchor_; }

 private:
  QTextBrowser* browser_ = nullptr;
  QString anchor_;
};

// Opens the help window at topic for owner (any widget; its window becomes the help window's
// owner), reading file. The program installs this, with the default file, as its help viewer.
void ShowHelp(QWidget* owner, int topic, const std::string& file = LHelpWindow::DefaultHelpFile());

// The open help window, or null.
LHelpWindow* OpenHelpWindow();

}  // namespace kelvane
