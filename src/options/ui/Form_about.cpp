/*
 * Builds a borderless window with version text, two web links and a close button over a background
 * picture. The constructor places everything at fixed pixels, and ShowCentered positions the
 * window and blocks until it closes. With no title bar to grab, the mouse handlers move it: they
 * prefer the system's own move and otherwise follow the pointer through FDragging and FDragOffset.
 */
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

#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"
#include "shell/ui/QovButton.h"

namespace halvex {
namespace {

QLabel *LinkLabel(QWidget *Parent, const QString &Address, int X, int Y) {
  auto *link = new QLabel(Parent);
  link->setText(QString("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">%1</a>")
                    .arg(Address, palette::Hex(palette::AccentHot).data()));
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // With this on, the label would open the address itself and linkActivated would not fire, so the
  // handler below would stay idle.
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
  // The mask cuts the corners off the window's shape; a region has no half-transparent pixels, so
  // the edge is hard.
  setMask(QRegion(path.toFillPolygon().toPolygon()));

  ver = new QLabel(Version, this);
  ver->setObjectName("ver");
  ver->hide();

  FBack = LoadArt("Form_about_back");
  auto *version = new QLabel(QString("Version %1").arg(Version), this);
  version->setStyleSheet(QString("color:%1; font-size:%2px;")
                             .arg(palette::Hex(palette::TextDim).data())
                             .arg(palette::FontPixelNormal));
  version->move(46, 96);
  version->adjustSize();

  const QString labelStyle = QString("color:%1;").arg(palette::Hex(palette::Text).data());
  auto *home = new QLabel("HomePage:", this);
  home->setStyleSheet(labelStyle);
  home->move(46, 150);
  home->adjustSize();
  HomePageLink = LinkLabel(this, HomePage, 140, 150);
  HomePageLink->setObjectName("HomePageLink");
  auto *product = new QLabel("Product Info:", this);
  product->setStyleSheet(labelStyle);
  product->move(46, 178);
  product->adjustSize();
  ProductLink = LinkLabel(this, ProductPage, 140, 178);
  ProductLink->setObjectName("ProductLink");

  sys_max = new TQovButton(this);
  sys_max->setObjectName("sys_max");
  sys_max->SetPicture(LoadArt("Form_about_sys_max"));
  sys_max->move(width() - sys_max->width() - 8, 8);
  sys_max->setToolTip("Close");
  connect(sys_max, &TQovButton::clicked, this, &QDialog::accept);
}

int TForm_about::ShowCentered() {
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // On a 1920 x 1080 screen at 0,0 this gives 960 - 215 = 745 and 540 - 133 = 407.
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  return exec();
}

void TForm_about::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawPixmap(QPoint(0, 0), FBack);
}

void TForm_about::mousePressEvent(QMouseEvent *Event) {
  if (Event->button() == Qt::RightButton)
    return;
  // Once the system takes over the move, FDragging stays false and mouseMoveEvent does nothing.
  if (windowHandle() && windowHandle()->startSystemMove())
    return;
  FDragging = true;
  // The grabbed point stays under the pointer: pressed at (30, 12) and dragged to (530, 412) on
  // the screen, the window goes to (500, 400).
  FDragOffset = Event->position().toPoint();
}

void TForm_about::mouseMoveEvent(QMouseEvent *Event) {
  if (FDragging)
    move(Event->globalPosition().toPoint() - FDragOffset);
}

void TForm_about::mouseReleaseEvent(QMouseEvent *) { FDragging = false; }

} // namespace halvex
