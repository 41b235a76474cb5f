// The splash window shown at start and the about box, both drawing the program's picture with
// its name, version line and distributor note under it.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "ui/qt/ldialog.h"

class QTimer;

namespace kelvane {

// The picture at the top of the splash and the about box.
QPixmap SplashPicture();

class LSplashAboutBase : public QWidget {
 public:
  // about: draw the line along the bottom edge (the about box) instead of nothing (the splash).
  LSplashAboutBase(QWidget* parent, bool about);
  // The size that shows the picture and the 88 pixels of text under it.
  static QSize PreferredSize();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  bool about_;
};

// The splash: a pop-up over the desktop's centre that closes itself after 7 seconds or at a
// left click, and deletes itself when closed.
class LSplashScreen : public LSplashAboutBase {
 public:
  static constexpr int kShowMs = 7000;
  explicit LSplashScreen(QWidget* owner);
  // Creates and shows a splash owned by owner; returns it.
  static LSplashScreen* Display(QWidget* owner);
  QTimer* Timer() const { return timer_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QTimer* timer_;
};

// "About Kelvane": the picture, "Go to &Web Page..." (101, the home page: ui/qt/lwebpage.h) at
// the left and OK (1) at the right under it.
class LAboutBox : public LDialog {
 public:
  explicit LAboutBox(QWidget* owner);
  void InitDialog() override;
  void EvCommand(int id, int notify) override;
};

}  // namespace kelvane
