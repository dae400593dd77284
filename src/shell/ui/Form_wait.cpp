/*
 * Builds and shows a small frameless busy window with an animated picture and a fixed text. The
 * constructor creates both labels and loads the background, which paintEvent draws beneath them.
 * ShowCentered then places the window and runs the event loop once, so it is painted before the
 * caller goes on with blocking work.
 */
#include "shell/ui/Form_wait.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QScreen>

#include "shell/ui/Art.h"
#include "shell/ui/ArtNames.h"
#include "shell/ui/Palette.h"

namespace halvex {

TForm_wait::TForm_wait(const std::string &ProgramFolder, QWidget *Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("Form_wait");
  setFixedSize(353, 93);
  image_gif = new QLabel(this);
  image_gif->setObjectName("image_gif");
  const auto spot = art::WaitAnimationSpot;
  image_gif->setGeometry(spot.Left, spot.Top, spot.Width, spot.Height);
  image_gif->setAlignment(Qt::AlignCenter);
  // The animation beside the program; the program folder given for tests and tools first.
  QString gif = QString::fromStdString(ProgramFolder + "/" + art::BusyAnimationFile);
  if (!QFileInfo::exists(gif))
    gif = BusyAnimationPath();
  // Tested again because the fallback may be missing too; FMovie then stays null and the window
  // shows only the text.
  if (QFileInfo::exists(gif)) {
    FMovie = new QMovie(gif, QByteArray(), this);
    FMovie->setScaledSize(QSize(spot.Width, spot.Height));
    image_gif->setMovie(FMovie);
  }
  FBack = LoadArt("Form_wait_back");
  auto *text = new QLabel("Please wait ...", this);
  text->setGeometry(spot.Left + spot.Width + 20, spot.Top, 240, spot.Height);
  text->setStyleSheet(
      QString("color:%1; font-size:%2px;").arg(palette::Hex(palette::Text).data()).arg(palette::FontPixelLarge));
}

void TForm_wait::ShowCentered() {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  show();
  raise();
  if (FMovie)
    FMovie->start();
  // Paints the window now. Mouse and key events stay queued for later, so no input handler runs
  // inside this call.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm_wait::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawPixmap(QPoint(0, 0), FBack);
}

} // namespace halvex
