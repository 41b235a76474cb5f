/*
 * Draws the program's picture and text panel and uses it in two places. One is a splash window
 * that closes itself on a timer or a left click; the other is inside the About box, above its two
 * buttons. LSplashAboutBase paints the picture from SplashPicture, then the name, version and a
 * note in the strip under it. PreferredSize gives the size both windows are laid out from.
 */
#include "ui/qt/lsplash.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "ui/qt/lcommands.h"
#include "ui/qt/lwebpage.h"

namespace kelvane {

namespace {

// Height of the text area under the picture, and the gap between picture and text.
constexpr int kTextHeight = 82;
// Width and height the panel adds to the picture; the added height holds the text strip.
constexpr int kFrameWidth = 4;
constexpr int kFrameHeight = 88;
// Margin around the About box's buttons, and also their gap below the picture.
constexpr int kButtonGap = 8;

constexpr const char* kDistributorNote = "Free software for Linux";

}  // namespace

QPixmap SplashPicture() {
  // Drawn here rather than loaded, so it needs no image plugin.
  QPixmap picture(320, 120);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, picture.height());
  sky.setColorAt(0, QColor(0x2a, 0x5d, 0xb0));
  sky.setColorAt(1, QColor(0x9c, 0xc3, 0xee));
  painter.fillRect(picture.rect(), sky);
  const QPointF centre(250, 60);
  painter.setPen(QPen(QColor(0x59, 0x61, 0x6b), 1.5));
  painter.setBrush(QColor(0xe4, 0xe8, 0xec));
  painter.drawEllipse(centre, 48, 48);
  painter.setBrush(QColor(0xb8, 0xc8, 0xe0));
  painter.drawEllipse(centre, 30, 30);
  painter.setBrush(Qt::white);
  painter.drawEllipse(centre, 9, 9);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(30);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(16, 0, 200, picture.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Kelvane"));
  return picture;
}

LSplashAboutBase::LSplashAboutBase(QWidget* parent, bool about)
    : QWidget(parent), picture_(SplashPicture()), about_(about) {
  setObjectName("LAW");
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setCursor(Qt::ArrowCursor);
  setAccessibleName("Kelvane");
  setAccessibleDescription("Kelvane v 1.01");
}

// Builds a picture only to measure it: 320 + 4 by 120 + 88 gives 324 by 208.
QSize LSplashAboutBase::PreferredSize() {
  const QPixmap picture = SplashPicture();
  return {picture.width() + kFrameWidth, picture.height() + kFrameHeight};
}

void LSplashAboutBase::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
  // The text strip runs from just under the picture (y 121) down to y 202, inset 2 on the left and
  // 4 on the right.
  const QRect text(QPoint(2, picture_.height() + 1),
                   QPoint(width() - kFrameWidth, picture_.height() + kTextHeight));
  painter.setPen(Qt::black);
  QFont bold = font();
  bold.setWeight(QFont::Bold);
  painter.setFont(bold);
  QRect used;
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QStringLiteral("Kelvane"),
                   &used);
  QFont normal = font();
  normal.setWeight(QFont::Normal);
  painter.setFont(normal);
  // The version starts below the bold name by the height the name actually took, which grows if
  // the name wraps.
  painter.drawText(text.adjusted(0, used.height(), 0, 0),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("Kelvane v 1.01"));
  // Right-aligned in the same strip, the note shares the name's top line.
  painter.drawText(text, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap,
                   QString::fromUtf8(kDistributorNote));
  // In the About box only, a line along the panel's bottom edge, above the buttons.
  if (about_) painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}

LSplashScreen::LSplashScreen(QWidget* owner)
    : LSplashAboutBase(owner, false), timer_(new QTimer(this)) {
  setWindowFlags(Qt::SplashScreen | Qt::WindowStaysOnTopHint);
  // Closing deletes the splash, whether the timer or a click closed it.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("LSplashScreen");
  setFixedSize(PreferredSize());
  timer_->setSingleShot(true);
  timer_->setInterval(kShowMs);
  connect(timer_, &QTimer::timeout, this, &QWidget::close);
}

LSplashScreen* LSplashScreen::Display(QWidget* owner) {
  auto* splash = new LSplashScreen(owner);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = splash->frameGeometry();
    frame.moveCenter(screen->geometry().center());
    splash->move(frame.topLeft());
  }
  splash->show();
  // Started after show, so the time counts from when the splash appears.
  splash->timer_->start();
  return splash;
}

void LSplashScreen::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) close();
}

LAboutBox::LAboutBox(QWidget* owner) : LDialog(owner) {
  setObjectName("LAbout");
  setWindowTitle("About Kelvane");
  auto* picture = new LSplashAboutBase(this, true);
  // Named "999", the number InitDialog passes to Control to find it again.
  picture->setObjectName("999");
  auto* web = new QPushButton("Go to &Web Page...", this);
  web->setAccessibleName("Go to Web Page");
  BindCommand(web, kCmWebPage);
  auto* ok = new QPushButton("OK", this);
  ok->setAccessibleName("OK");
  ok->setDefault(true);
  BindCommand(ok, kCmOk);
}

void LAboutBox::InitDialog() {
  QWidget* picture = Control(999);
  QWidget* web = Control(kCmWebPage);
  QWidget* ok = Control(kCmOk);
  picture->setGeometry(QRect(QPoint(0, 0), LSplashAboutBase::PreferredSize()));
  // With the 208-pixel-high panel, the buttons sit at y 216.
  const int top = picture->height() + kButtonGap;
  web->adjustSize();
  ok->adjustSize();
  web->move(kButtonGap, top);
  ok->move(picture->width() - kButtonGap - ok->width(), top);
  setFixedSize(picture->width(), top + std::max(web->height(), ok->height()) + kButtonGap);
  ok->setFocus();
}

void LAboutBox::EvCommand(int id, int notify) {
  // Only kCmWebPage is acted on here; any other id, OK included, does nothing in this method.
  if (id == kCmWebPage) OpenWebPage(WebPageAddress(LWebPage::kHome));
}

}  // namespace kelvane
