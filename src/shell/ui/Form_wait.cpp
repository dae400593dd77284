#include "shell/ui/Form_wait.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QScreen>

namespace halvex {

TForm_wait::TForm_wait(const std::string &ProgramFolder, QWidget *Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("Form_wait");
  setFixedSize(353, 93);
  image_gif = new QLabel(this);
  image_gif->setObjectName("image_gif");
  image_gif->setGeometry(20, 14, 64, 64);
  image_gif->setAlignment(Qt::AlignCenter);
  const QString gif = QString::fromStdString(ProgramFolder + "/Load.gif");
  if (QFileInfo::exists(gif)) {
    FMovie = new QMovie(gif, QByteArray(), this);
    FMovie->setScaledSize(QSize(48, 48));
    image_gif->setMovie(FMovie);
  }
  auto *text = new QLabel("Please wait ...", this);
  text->setGeometry(100, 14, 240, 64);
  text->setStyleSheet("color: #e8eaed; font-size: 14px;");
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
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm_wait::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x2d, 0x31, 0x38));
  p.setPen(QColor(0x3c, 0x41, 0x4a));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (!FMovie) {
    // No animation file: a plain ring in the accent colour.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2f, 0xa8, 0xe0), 4));
    p.drawArc(QRect(32, 26, 40, 40), 90 * 16, -270 * 16);
  }
}

} // namespace halvex
