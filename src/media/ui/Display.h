#pragma once
// TDisplay: the main window's preview panel ("Display"), the player's video surface. The player
// scales each picture to its display rectangle in its own thread and hands it over; the panel
// keeps a copy and paints it on a black ground. Resizes are passed on to the player.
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

  // Main thread: a copy of the picture now painted (null when the panel is black) and where it is.
  QImage ShownPicture() const;
  QPoint ShownPosition() const;

protected:
  void paintEvent(QPaintEvent *Event) override;
  void resizeEvent(QResizeEvent *Event) override;

private:
  void RequestUpdate();

  TFFPlayer *FPlayer = nullptr;
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  mutable std::mutex FLock;
  QImage FPicture;
  QPoint FPosition;
  std::atomic<bool> FUpdatePosted{false};
};

} // namespace halvex
