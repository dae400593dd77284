/*
 * Keeps the newest picture from the player and paints it on the GUI thread. PresentPicture and
 * ClearSurface change FPicture under FLock and queue a repaint, and paintEvent draws under the
 * same lock. The size goes the other way, from resizeEvent through two atomics to GetSurfaceSize.
 */
#include "media/ui/Display.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <cstring>

#include "media/FFPlay.h"
#include "platform/Bitmap.h"

namespace halvex {

TDisplay::TDisplay(QWidget *Parent) : QWidget(Parent) {
  setObjectName("Display");
  // This attribute promises Qt that paintEvent covers every pixel, which is why that method fills
  // the whole rectangle with black first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

void TDisplay::GetSurfaceSize(int &Width, int &Height) {
  Width = FWidth.load();
  Height = FHeight.load();
}

void TDisplay::PresentPicture(const TBitmap &Picture, int Left, int Top, int, int) {
  if (Picture.Empty() || Picture.BitsPixel() != 32)
    return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPicture.width() != Picture.Width() || FPicture.height() != Picture.Height())
      FPicture = QImage(Picture.Width(), Picture.Height(), QImage::Format_RGB32);
    const int rowBytes = Picture.Width() * 4;
    // Rows are copied one by one because the two images may pad their lines differently.
    for (int y = 0; y < Picture.Height(); ++y)
      std::memcpy(FPicture.scanLine(y), Picture.ScanLine(y), static_cast<size_t>(rowBytes));
    FPosition = QPoint(Left, Top);
  }
  RequestUpdate();
}

void TDisplay::ClearSurface() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FPicture = QImage();
  }
  RequestUpdate();
}

void TDisplay::RequestUpdate() {
  // One queued repaint at a time: the player may be faster than the screen.
  if (FUpdatePosted.exchange(true))
    return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is cleared before update(), so a picture arriving from now on can queue its own
        // repaint.
        FUpdatePosted.store(false);
        update();
      },
      Qt::QueuedConnection);
}

QImage TDisplay::ShownPicture() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPicture.copy();
}

QPoint TDisplay::ShownPosition() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPosition;
}

void TDisplay::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  std::lock_guard<std::mutex> lock(FLock);
  if (!FPicture.isNull())
    painter.drawImage(FPosition, FPicture);
}

void TDisplay::resizeEvent(QResizeEvent *Event) {
  // The new size is stored before the player is told, so a GetSurfaceSize call it makes in
  // response sees it.
  FWidth.store(Event->size().width());
  FHeight.store(Event->size().height());
  if (FPlayer)
    FPlayer->SurfaceResized(Event->size().width(), Event->size().height());
  QWidget::resizeEvent(Event);
}

} // namespace halvex
