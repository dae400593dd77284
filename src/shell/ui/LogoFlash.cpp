/*
 * Runs the splash as a small state machine on two timers. Timer1 steps the opacity up or down,
 * Timer2 holds the opaque picture, and FFadingOut tells which way Timer1 is going. Showing the
 * window starts the cycle, and the last fade-out step closes it, which ends the modal loop in
 * ShowModalCentered.
 */
#include "shell/ui/LogoFlash.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "shell/ui/Art.h"
#include "shell/ui/QovButton.h"

namespace halvex {

TLOGO_FLASH::TLOGO_FLASH(QWidget *Parent)
    : QDialog(Parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("LOGO_FLASH");
  setFixedSize(420, 160);
  setAttribute(Qt::WA_TranslucentBackground);
  Image1 = new TQovImage(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, 420, 160);
  Image1->SetPicture(LoadArt("TLOGO_FLASH"));
  connect(Image1, &TQovImage::MouseDown, this, [this](Qt::MouseButton, QPoint) { Image1Click(); });
  connect(Image1, &TQovImage::MouseUp, this, [this](Qt::MouseButton, QPoint) { Image1Click(); });
  Timer1.setInterval(30);
  Timer2.setInterval(2000);
  connect(&Timer1, &QTimer::timeout, this, &TLOGO_FLASH::Timer1Timer);
  connect(&Timer2, &QTimer::timeout, this, &TLOGO_FLASH::Timer2Timer);
  SetAlpha(0);
}

void TLOGO_FLASH::ShowModalCentered() {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.width() / 2 - width() / 2 + area.x(), area.height() / 2 - height() / 2 + area.y());
  }
  exec();
}

void TLOGO_FLASH::SetAlpha(int Alpha) {
  FAlpha = Alpha;
  setWindowOpacity(Alpha / 255.0);
}

void TLOGO_FLASH::showEvent(QShowEvent *Event) {
  QDialog::showEvent(Event);
  // Override cursors form a stack in Qt, so the flag makes sure closeEvent pops just the one
  // pushed here.
  if (!FCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FCursorSet = true;
  }
  FLevel = 0;
  FFadingOut = false;
  Timer1.start();
}

void TLOGO_FLASH::Timer1Timer() {
  // Fading in shows 0, 15, ... 255; the next tick finds 270 and begins the hold. The level must be
  // put back to 255, or the first fade-out tick would land here again.
  if (FLevel > 255) {
    FLevel = 255;
    Timer1.stop();
    Timer2.start();
    return;
  }
  SetAlpha(FLevel & 0xFF);
  FLevel += FFadingOut ? -10 : 15;
  // Fading out shows 255, 245, ... 5 and closes at -5, after 26 ticks.
  if (FLevel < 0) {
    Timer1.stop();
    close();
  }
}

void TLOGO_FLASH::Timer2Timer() {
  FFadingOut = true;
  // Timer2 repeats by default, so it has to be stopped by hand.
  Timer2.stop();
  Timer1.start();
}

void TLOGO_FLASH::Image1Click() {
  if (Timer1.isActive() && !FFadingOut) {
    FLevel = 255;
    SetAlpha(255);
    Timer1.stop();
    Timer2.start();
  } else if (Timer2.isActive()) {
    Timer2Timer();
  }
}

void TLOGO_FLASH::closeEvent(QCloseEvent *Event) {
  Timer1.stop();
  Timer2.stop();
  if (FCursorSet) {
    QApplication::restoreOverrideCursor();
    FCursorSet = false;
  }
  QDialog::closeEvent(Event);
}

} // namespace halvex
