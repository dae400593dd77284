/*
 * Two pictures share this panel: the player's, kept under FLock because player threads deliver it,
 * and the still, which belongs to the main thread alone. A delivery or a clear changes the stored
 * picture and posts a repaint, and paintEvent draws the player's picture when there is one,
 * otherwise the still. Sizes travel the other way: a resize or a changed pixel ratio is stored in
 * atomics that player threads can read, then passed to the player.
 */
#include "media/ui/Display.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/FFPlay.h"
#include "platform/Bitmap.h"

namespace halvex {

TDisplay::TDisplay(QWidget *Parent) : QWidget(Parent) {
  setObjectName("Display");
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
    // The image is allocated anew only when the size changes; otherwise the pixels are overwritten
    // in place.
    if (FPicture.width() != Picture.Width() || FPicture.height() != Picture.Height())
      FPicture = QImage(Picture.Width(), Picture.Height(), QImage::Format_RGB32);
    // Copied row by row, since the two images may pad their rows differently; 290 pixels make 1160
    // bytes.
    const int rowBytes = Picture.Width() * 4;
    for (int y = 0; y < Picture.Height(); ++y)
      std::memcpy(FPicture.scanLine(y), Picture.ScanLine(y), static_cast<size_t>(rowBytes));
    // The player works in the surface's device pixels; the panel paints in its own coordinates.
    const double ratio = FPixelRatio.load();
    FPicture.setDevicePixelRatio(ratio);
    FPosition = QPoint(static_cast<int>(std::lround(Left / ratio)), static_cast<int>(std::lround(Top / ratio)));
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
  // The queued call runs in the widget's thread. The flag is cleared before update(), so a picture
  // arriving from then on posts its own repaint.
  QMetaObject::invokeMethod(
      this,
      [this] {
        FUpdatePosted.store(false);
        update();
      },
      Qt::QueuedConnection);
}

QImage TDisplay::ShownPicture() const {
  std::lock_guard<std::mutex> lock(FLock);
  // A deep copy, so the caller's image shares no pixels with the one PresentPicture overwrites.
  return FPicture.copy();
}

QPoint TDisplay::ShownPosition() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPosition;
}

void TDisplay::SetStill(const QImage &Picture, double Aspect) {
  FStill = Picture.isNull() ? QImage() : Picture.convertToFormat(QImage::Format_RGB32);
  // Without a given aspect the pixels count as square: 720 x 576 gives 1.25.
  FStillAspect = Aspect > 0 ? Aspect : Picture.isNull() ? 0 : static_cast<double>(Picture.width()) / Picture.height();
  FStillScaled = QImage();
  FStillRect = QRect();
  ScaleStill();
  update();
}

void TDisplay::ScaleStill() {
  if (FStill.isNull() || width() <= 0 || height() <= 0) {
    FStillScaled = QImage();
    FStillRect = QRect();
    return;
  }
  // Fitted and centred as the player fits its pictures, in device pixels.
  const double ratio = devicePixelRatioF();
  const int surfaceW = static_cast<int>(std::lround(width() * ratio));
  const int surfaceH = static_cast<int>(std::lround(height() * ratio));
  int h = surfaceH;
  // Height first, then width if that is too wide: a 290 x 166 surface at 16:9 gives 294 x 166,
  // which does not fit, so it becomes 290 x 162 with 2 pixels above.
  int w = static_cast<int>(std::lround(h * FStillAspect)) & ~1;
  if (w > surfaceW) {
    w = surfaceW;
    h = static_cast<int>(std::lround(w / FStillAspect)) & ~1;
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  // Smooth scaling is costly, so repaints reuse the result. SetStill empties it, which forces a
  // new scaling even at an equal size.
  if (FStillScaled.size() != QSize(w, h) || FStillScaled.devicePixelRatio() != ratio) {
    FStillScaled = FStill.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FStillScaled.setDevicePixelRatio(ratio);
  }
  FStillRect = QRect(static_cast<int>(std::lround((surfaceW - w) / 2 / ratio)),
                     static_cast<int>(std::lround((surfaceH - h) / 2 / ratio)), static_cast<int>(std::lround(w / ratio)),
                     static_cast<int>(std::lround(h / ratio)));
}

void TDisplay::paintEvent(QPaintEvent *) {
  if (devicePixelRatioF() != FPixelRatio.load())
    TellSurfaceSize(); // the window went to a screen of another pixel density
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FPicture.isNull()) {
      painter.drawImage(FPosition, FPicture);
      return;
    }
  }
  // resizeEvent does not rescale the still, so a new size or pixel ratio is picked up here.
  ScaleStill();
  if (!FStillScaled.isNull())
    painter.drawImage(FStillRect.topLeft(), FStillScaled);
}

void TDisplay::TellSurfaceSize() {
  const double ratio = devicePixelRatioF();
  const int w = static_cast<int>(std::lround(width() * ratio));
  const int h = static_cast<int>(std::lround(height() * ratio));
  FPixelRatio.store(ratio);
  FWidth.store(w);
  FHeight.store(h);
  if (FPlayer)
    FPlayer->SurfaceResized(w, h);
}

void TDisplay::resizeEvent(QResizeEvent *Event) {
  TellSurfaceSize();
  QWidget::resizeEvent(Event);
}

} // namespace halvex
