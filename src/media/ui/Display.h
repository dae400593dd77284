#pragma once
// TDisplay: the main window's preview panel ("Display"), the player's video surface. The player
// scales each picture to its display rectangle in its own thread and hands it over; the panel
// keeps a copy and paints it on a black ground. Resizes are passed on to the player. The surface
// is the panel in device pixels, so that pictures stay sharp on a high-density screen.
// While the player shows nothing, the panel shows the selected item's still picture (if any).
#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "media/VideoSurface.h"

namespace halvex {

class TFFPlayer;

class TDisplay : public QWidget, public TVideoSurface {
  Q_OBJECT
public:
  explicit TDisplay(QWidget *Parent = nullptr);

  // The player told about resizes (may be null).
  void SetPlayer(TFFPlayer *Player) { FPlayer = Player; }

  // TVideoSurface (player threads).
  void GetSurfaceSize(int &Width, int &Height) override;
  void PresentPicture(const TBitmap &Picture, int Left, int Top, int SurfaceWidth, int SurfaceHeight) override;
  void ClearSurface() override;

  // Main thread: a copy of the player's picture now painted (null when it shows none) and where it
  // is (panel coordinates).
  QImage ShownPicture() const;
  QPoint ShownPosition() const;

  // Main thread: the item's still picture (full size; Aspect its display aspect, width / height),
  // painted fitted to the panel whenever the player shows nothing. A null picture clears it.
  void SetStill(const QImage &Picture, double Aspect);
  bool HasStill() const { return !FStill.isNull(); }
  // The still as painted (device pixels) and where (panel coordinates); null without one.
  QImage ShownStill() const { return FStillScaled; }
  QRect StillRect() const { return FStillRect; }

protected:
  void paintEvent(QPaintEvent *Event) override;
  void resizeEvent(QResizeEvent *Event) override;

private:
  void RequestUpdate();
  // The surface size in device pixels to the player (a resize or a new pixel ratio).
  void TellSurfaceSize();
  void ScaleStill();

  TFFPlayer *FPlayer = nullptr;
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  mutable std::mutex FLock;
  QImage FPicture;
  QPoint FPosition;
  std::atomic<bool> FUpdatePosted{false};
  std::atomic<double> FPixelRatio{1.0}; // the pixel ratio of the surface size told to the player
  QImage FStill;
  double FStillAspect = 0;
  QImage FStillScaled; // main thread: the still at its size on the panel, in device pixels
  QRect FStillRect;
};

} // namespace halvex
