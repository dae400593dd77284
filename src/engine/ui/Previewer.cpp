/*
 * Turns task bitmaps into Qt images and shows them in a small window that lives in the main
 * thread. ShowFrame copies the pixels in the caller's thread, then posts a closure that makes the
 * form on first use and hands it the picture. Both sides share one TState: the atomic Closed flag
 * crosses threads, while Form and Freed are touched only by the posted closures. Closing the
 * window just sets the flag; the form is deleted by the closure the destructor posts.
 */
#include "engine/ui/Previewer.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cstdio>

#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace halvex {

QImage BitmapToImage(const TBitmap &Bitmap) {
  if (Bitmap.Empty())
    return QImage();
  const int w = Bitmap.Width(), h = Bitmap.Height();
  const int stride = TBitmap::StrideFor(w, Bitmap.BitsPixel());
  switch (Bitmap.BitsPixel()) {
  case 24:
    // A QImage built over foreign memory doesn't own it, so copy() is what lets the result outlive
    // the bitmap.
    return QImage(Bitmap.Bits(), w, h, stride, QImage::Format_BGR888).copy();
  case 32:
    return QImage(Bitmap.Bits(), w, h, stride, QImage::Format_RGB32).copy();
  case 16:
    return QImage(Bitmap.Bits(), w, h, stride, QImage::Format_RGB16).copy();
  case 15:
    return QImage(Bitmap.Bits(), w, h, stride, QImage::Format_RGB555).copy();
  case 8: {
    // BGR 3:3:2: blue in the top two bits, then green, then red.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      const uint8_t *in = Bitmap.ScanLine(y);
      auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const int v = in[x];
        // Each field is stretched to 0..255: v = 199 (binary 11 000 111) gives red 7 * 255 / 7 =
        // 255, green 0 and blue 3 * 255 / 3 = 255.
        out[x] = qRgb((v & 7) * 255 / 7, ((v >> 3) & 7) * 255 / 7, ((v >> 6) & 3) * 255 / 3);
      }
    }
    return image;
  }
  default:
    return QImage();
  }
}

QString PreviewCaption(int64_t PTS) {
  if (PTS == INT64_MIN)
    return "N/A";
  // Microseconds to milliseconds: 3723004000 becomes 3723004, shown as "01:02:03.004".
  const int64_t ms = PTS / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d.%.3d", static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return text;
}

TPreviewerForm::TPreviewerForm()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName("PreviewerForm");
  // Qt won't clear the background, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewerForm::ShowPicture(const QImage &Picture, int64_t PTS) {
  FPicture = Picture;
  setWindowTitle(PreviewCaption(PTS));
  // Size and position are set for the first picture only, so later ones leave the window where the
  // user dragged it. The size comes first because the centring uses width() and height().
  if (!FShown) {
    setFixedSize(FPicture.size());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->geometry();
      move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
    }
    show();
    FShown = true;
  }
  update();
}

void TPreviewerForm::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.drawImage(QPoint(0, 0), FPicture);
}

void TPreviewerForm::closeEvent(QCloseEvent *Event) {
  // The window stays; the task sees the flag at its next picture and lets it go.
  if (FClosed)
    FClosed->store(true);
  Event->ignore();
}

void TPreviewerForm::mousePressEvent(QMouseEvent *Event) {
  if (Event->button() != Qt::LeftButton)
    return;
  // When the platform takes over the move, FDragging stays false and mouseMoveEvent does nothing;
  // otherwise the press point is kept as the offset for moving by hand.
  if (windowHandle() && windowHandle()->startSystemMove())
    return;
  FDragging = true;
  FDragOffset = Event->position().toPoint();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent *Event) {
  if (FDragging)
    move(Event->globalPosition().toPoint() - FDragOffset);
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent *) { FDragging = false; }

TPreviewer::TPreviewer() : FState(std::make_shared<TState>()) {}

TPreviewer::~TPreviewer() {
  // The closure holds the state, not this, because it may run after the previewer is gone. Freed
  // stops a picture closure that runs later from making a new window.
  std::shared_ptr<TState> state = FState;
  RunInMainThread(
      [state] {
        state->Freed = true;
        delete state->Form;
        state->Form = nullptr;
      },
      false);
}

bool TPreviewer::ShowFrame(const TBitmap &Bitmap, int64_t PTS, int) {
  if (FState->Closed->load())
    return false;
  QImage picture = BitmapToImage(Bitmap);
  // An empty bitmap or an unsupported depth skips this picture but keeps the preview on.
  if (picture.isNull())
    return true;
  std::shared_ptr<TState> state = FState;
  RunInMainThread(
      [state, picture = std::move(picture), PTS] {
        // Checked again, since the window may have been closed or the previewer freed after the
        // picture was posted.
        if (state->Freed || state->Closed->load())
          return;
        if (!state->Form) {
          state->Form = new TPreviewerForm();
          state->Form->FClosed = state->Closed;
        }
        state->Form->ShowPicture(picture, PTS);
      },
      false);
  return true;
}

std::unique_ptr<TPreviewWindow> NewPreviewer() { return std::make_unique<TPreviewer>(); }

} // namespace halvex
