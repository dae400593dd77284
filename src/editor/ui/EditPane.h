#pragma once
// The editor's picture controls: TEditPane, a black pane that shows a frame centred and scaled
// to fit with nearest-pixel resampling (the left one also carries the crop frame, a rubber band
// drawn as a stipple of four red and three yellow pixels, moved and resized with the mouse on the
// crop page); TArtToggle, a picture control from a four-state strip that shows its "selected"
// state while it is down (the page switches and the flip toggles); TStripBox, the thumbnail strip.
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

namespace halvex {

class TEditPane : public QWidget {
  Q_OBJECT
public:
  explicit TEditPane(QWidget *Parent = nullptr);

  // The frame shown, drawn into PictureRect() (null: black pane).
  void SetPicture(const QImage &Picture);
  const QImage &Picture() const { return FPicture; }
  // Where the picture goes in the pane; an empty rectangle fits it (centred, in its display
  // shape: PixelAspect is the width of one picture pixel over its height).
  void SetPictureRect(const QRectF &Rect);
  void SetPixelAspect(qreal PixelAspect);
  QRectF PictureRect() const;

  // The crop frame (pane pixels). Shown: drawn over the picture; Active: it takes the mouse.
  void SetCropFrame(const QRectF &Frame);
  const QRectF &CropFrame() const { return FCrop; }
  void SetCropShown(bool Shown);
  void SetCropActive(bool Active);
  bool CropShown() const { return FCropShown; }

  // A line of text over the pane ("Seeking please wait..."), bold lime at half height; "" hides.
  void SetOverlayText(const QString &Text);
  const QString &OverlayText() const { return FOverlay; }

signals:
  // The crop frame moved or resized with the mouse (while the button is down).
  void CropFrameDragged(const QRectF &Frame);

protected:
  void paintEvent(QPaintEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;

private:
  // Which parts of the frame a point grabs: bits 1 left, 2 right, 4 top, 8 bottom; 15 = move.
  int HitTest(QPointF Pos) const;
  void UpdateCursor(int Hit);

  QImage FPicture;
  QRectF FPictureRect;
  qreal FPixelAspect = 1;
  QRectF FCrop;
  bool FCropShown = false;
  bool FCropActive = false;
  QString FOverlay;
  int FGrab = 0;
  QPointF FGrabPos;
  QRectF FGrabFrame;
};

class TArtToggle : public QWidget {
  Q_OBJECT
public:
  TArtToggle(const QString &Art, QWidget *Parent = nullptr);
  void SetDown(bool Down);
  bool Down() const { return FDown; }
  // The state now painted: 0 normal, 1 hot, 2 selected (down), 3 disabled.
  int ShownState() const;

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent *Event) override;
  void enterEvent(QEnterEvent *Event) override;
  void leaveEvent(QEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;

private:
  QString FArt;
  bool FDown = false;
  bool FHot = false;
};

class TStripBox : public QWidget {
  Q_OBJECT
public:
  explicit TStripBox(QWidget *Parent = nullptr);
  // Paints the strip: called with the painter, the first and the last column to paint.
  std::function<void(QPainter &, int, int)> OnPaint;

signals:
  void Clicked(int X);

protected:
  void paintEvent(QPaintEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
};

} // namespace halvex
