#include "options/ui/Form_about.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include "shell/ui/FrameArt.h"
#include "shell/ui/QovButton.h"

namespace halvex {
namespace {

QLabel *LinkLabel(QWidget *Parent, const QString &Address, int X, int Y) {
  auto *link = new QLabel(Parent);
  link->setText(QString("<a href=\"%1\" style=\"color:#4db8ff; text-decoration:underline\">%1</a>").arg(Address));
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  link->setOpenExternalLinks(false);
  link->setCursor(Qt::PointingHandCursor);
  link->move(X, Y);
  link->adjustSize();
  QObject::connect(link, &QLabel::linkActivated, Parent, [](const QString &Url) { QDesktopServices::openUrl(QUrl(Url)); });
  return link;
}

} // namespace

TForm_about::TForm_about(QWidget *Parent) : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("Form_about");
  setWindowTitle("About");
  setFixedSize(431, 267);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, 431, 267), 4.5, 4.5);
  setMask(QRegion(path.toFillPolygon().toPolygon()));

  ver = new QLabel(Version, this);
  ver->setObjectName("ver");
  ver->hide();

  auto *title = new QLabel("Rizar Halvex Pro", this);
  title->setStyleSheet("color:#e8eaed; font-size:22px; font-weight:bold;");
  title->move(40, 52);
  title->adjustSize();
  auto *version = new QLabel(QString("Version %1").arg(Version), this);
  version->setStyleSheet("color:#8a919c; font-size:13px;");
  version->move(42, 88);
  version->adjustSize();

  auto *home = new QLabel("HomePage:", this);
  home->setStyleSheet("color:#e8eaed;");
  home->move(42, 150);
  home->adjustSize();
  HomePageLink = LinkLabel(this, HomePage, 140, 150);
  HomePageLink->setObjectName("HomePageLink");
  auto *product = new QLabel("Product Info:", this);
  product->setStyleSheet("color:#e8eaed;");
  product->move(42, 178);
  product->adjustSize();
  ProductLink = LinkLabel(this, ProductPage, 140, 178);
  ProductLink->setObjectName("ProductLink");

  sys_max = new TQovButton(this);
  sys_max->setObjectName("sys_max");
  sys_max->SetPicture(FramePicture("sys_max"));
  sys_max->move(width() - sys_max->width() - 8, 8);
  sys_max->setToolTip("Close");
  connect(sys_max, &TQovButton::clicked, this, &QDialog::accept);
}

int TForm_about::ShowCentered() {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  return exec();
}

void TForm_about::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x23, 0x26, 0x2b));
  p.fillRect(QRect(0, 0, width(), 4), QColor(0x2f, 0xa8, 0xe0));
  p.setPen(QColor(0x3c, 0x41, 0x4a));
  p.drawLine(40, 128, width() - 40, 128);
}

void TForm_about::mousePressEvent(QMouseEvent *Event) {
  if (Event->button() == Qt::RightButton)
    return;
  if (windowHandle() && windowHandle()->startSystemMove())
    return;
  FDragging = true;
  FDragOffset = Event->position().toPoint();
}

void TForm_about::mouseMoveEvent(QMouseEvent *Event) {
  if (FDragging)
    move(Event->globalPosition().toPoint() - FDragOffset);
}

void TForm_about::mouseReleaseEvent(QMouseEvent *) { FDragging = false; }

} // namespace halvex
