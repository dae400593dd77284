#pragma once
// TPreviewer: the engine's own preview window of one task. The task's thread hands it a picture
// about every 100 ms; the window (TPreviewerForm, made on first use in the main thread) is a small
// tool window, always on top and centred, sized to the picture, captioned with the picture's time
// "hh:mm:ss.mmm" ("N/A" when unknown). Its close box only marks it closed (the window stays);
// from then on ShowFrame returns false and the task turns its preview off, which frees the
// previewer and, in the main thread, its window. A left press on the picture drags the window.
//
// The picture is copied in the task's thread and painted later in the main thread: the task never
// waits for the main thread while it holds the preview lock.
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/FFEncode.h"

namespace halvex {

class TBitmap;

// A copy of a bitmap of 8 (BGR 3:3:2), 15, 16, 24 or 32 bits as a QImage (null when empty).
QImage BitmapToImage(const TBitmap &Bitmap);
// "hh:mm:ss.mmm" of microseconds, "N/A" for an unknown time.
QString PreviewCaption(int64_t PTS);

class TPreviewerForm : public QWidget {
  Q_OBJECT
public:
  TPreviewerForm();
  void ShowPicture(const QImage &Picture, int64_t PTS);
  const QImage &Picture() const { return FPicture; }
  bool Closed() const { return FClosed && FClosed->load(); }
  std::shared_ptr<std::atomic<bool>> FClosed;

protected:
  void paintEvent(QPaintEvent *Event) override;
  void closeEvent(QCloseEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;

private:
  QImage FPicture;
  bool FShown = false;
  bool FDragging = false;
  QPoint FDragOffset;
};

class TPreviewer : public TPreviewWindow {
public:
  TPreviewer();
  ~TPreviewer() override;
  // Any thread (the task's): false once the window was closed.
  bool ShowFrame(const TBitmap &Bitmap, int64_t PTS, int FrameNumber) override;
  bool Closed() const { return FState->Closed->load(); }

private:
  struct TState {
    std::shared_ptr<std::atomic<bool>> Closed = std::make_shared<std::atomic<bool>>(false);
    TPreviewerForm *Form = nullptr; // main thread only
    bool Freed = false;             // main thread only: the previewer is gone
  };
  std::shared_ptr<TState> FState;
};

// The factory the main window gives the encoder.
std::unique_ptr<TPreviewWindow> NewPreviewer();

} // namespace halvex
