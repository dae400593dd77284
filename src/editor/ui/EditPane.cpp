/*
 * Draws the editor's picture panes, picture toggles and thumbnail strip, and turns mouse input on
 * them into signals. The setters of the pane store a value and ask for a repaint, and paintEvent
 * then layers picture, crop frame and overlay text from those fields. A crop drag runs from press,
 * which records the grabbed parts and the starting frame, through moves, which recompute the frame
 * and emit it, to release. The toggle and the strip keep no result of a click: their owner reacts
 * to the signal and sets the new state.
 */
#include "editor/ui/EditPane.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "shell/ui/Art.h"

namespace halvex {

namespace {
constexpr qreal GripPixels = 5;     // how near an edge the mouse grabs it
constexpr qreal MinCropPixels = 8;  // the smallest crop frame the mouse can make
const QColor StippleRed(255, 0, 0);
const QColor StippleYellow(255, 255, 0);
} // namespace

// ---- TEditPane ----

TEditPane::TEditPane(QWidget *Parent) : QWidget(Parent) {
  // The pane promises Qt to cover its whole area, which is why paintEvent begins with a full black
  // fill.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves must arrive without a pressed button too, or the cursor could not follow the grips.
  setMouseTracking(true);
}

void TEditPane::SetPicture(const QImage &Picture) {
  FPicture = Picture;
  update();
}

void TEditPane::SetPictureRect(const QRectF &Rect) {
  FPictureRect = Rect;
  update();
}

void TEditPane::SetPixelAspect(qreal PixelAspect) {
  // Zero, a negative number and NaN all fail the comparison and give square pixels.
  FPixelAspect = PixelAspect > 0 ? PixelAspect : 1;
  update();
}

QRectF TEditPane::PictureRect() const {
  // A null picture has no width or height, so leaving here also keeps the divisions below from
  // dividing by zero.
  if (!FPictureRect.isEmpty() || FPicture.isNull())
    return FPictureRect;
  const qreal shownWidth = FPicture.width() * FPixelAspect;
  // The tighter direction sets the scale. A 720x576 picture with aspect 16/15 counts as 768 wide;
  // in a 362x227 pane the scale is min(0.471, 0.394), which gives a 303x227 rectangle at x =
  // floor(29.5) = 29.
  const qreal fit = std::min(qreal(width()) / shownWidth, qreal(height()) / FPicture.height());
  const qreal w = std::max<qreal>(1, qRound(shownWidth * fit));
  const qreal h = std::max<qreal>(1, qRound(FPicture.height() * fit));
  return QRectF(std::floor((width() - w) / 2), std::floor((height() - h) / 2), w, h);
}

void TEditPane::SetCropFrame(const QRectF &Frame) {
  FCrop = Frame;
  update();
}

void TEditPane::SetCropShown(bool Shown) {
  FCropShown = Shown;
  if (!Shown)
    SetCropActive(false);
  update();
}

void TEditPane::SetCropActive(bool Active) {
  FCropActive = Active;
  // Any change of mode ends a drag in progress, so later moves no longer alter the frame.
  FGrab = 0;
  UpdateCursor(0);
}

void TEditPane::SetOverlayText(const QString &Text) {
  FOverlay = Text;
  // Painted at once, not queued: a caller that goes on to block the event loop still gets its text
  // on screen.
  repaint();
}

void TEditPane::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!FPicture.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(PictureRect(), FPicture);
  }
  if (FCropShown && !FCrop.isEmpty()) {
    // Four red and three yellow pixels, repeating, along the frame's one-pixel line.
    const QRectF band = FCrop.adjusted(0.5, 0.5, -0.5, -0.5);
    // The yellow line is drawn whole and the red dashes go over it, so the gaps between dashes
    // show yellow.
    p.setPen(QPen(StippleYellow, 1));
    p.drawRect(band);
    QPen red(StippleRed, 1, Qt::CustomDashLine, Qt::FlatCap);
    red.setDashPattern({4, 3});
    p.setPen(red);
    p.drawRect(band);
    if (FCropActive) {
      p.setPen(Qt::NoPen);
      p.setBrush(StippleYellow);
      const QPointF c = FCrop.center();
      for (QPointF g : {FCrop.topLeft(), FCrop.topRight(), FCrop.bottomLeft(), FCrop.bottomRight(),
                        QPointF(c.x(), FCrop.top()), QPointF(c.x(), FCrop.bottom()), QPointF(FCrop.left(), c.y()),
                        QPointF(FCrop.right(), c.y())})
        p.drawRect(QRectF(g.x() - 2.5, g.y() - 2.5, 5, 5));
    }
  }
  if (!FOverlay.isEmpty()) {
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(0, 255, 0));
    const QRectF line(0, height() / 2.0 - 10, width(), 20);
    p.drawText(line, Qt::AlignCenter, FOverlay);
  }
}

int TEditPane::HitTest(QPointF Pos) const {
  if (!FCropShown || !FCropActive)
    return 0;
  const QRectF outer = FCrop.adjusted(-GripPixels, -GripPixels, GripPixels, GripPixels);
  // Without this test a point far above the frame, but level with its left edge, would count as a
  // grip.
  if (!outer.contains(Pos))
    return 0;
  int hit = 0;
  // The edges are tried in pairs, so left and right never combine. In a frame 8 pixels wide the
  // middle is 4 from both sides, and left wins.
  if (std::abs(Pos.x() - FCrop.left()) <= GripPixels)
    hit |= 1;
  else if (std::abs(Pos.x() - FCrop.right()) <= GripPixels)
    hit |= 2;
  if (std::abs(Pos.y() - FCrop.top()) <= GripPixels)
    hit |= 4;
  else if (std::abs(Pos.y() - FCrop.bottom()) <= GripPixels)
    hit |= 8;
  if (hit == 0 && FCrop.contains(Pos))
    hit = 15;
  return hit;
}

void TEditPane::UpdateCursor(int Hit) {
  if (!FCropActive) {
    unsetCursor();
    return;
  }
  switch (Hit) {
  case 1:
  case 2:
    setCursor(Qt::SizeHorCursor);
    break;
  case 4:
  case 8:
    setCursor(Qt::SizeVerCursor);
    break;
  case 5:
  case 10:
    setCursor(Qt::SizeFDiagCursor);
    break;
  case 6:
  case 9:
    setCursor(Qt::SizeBDiagCursor);
    break;
  default:
    setCursor(Qt::SizeAllCursor); // the crop page's four-way cursor
  }
}

void TEditPane::mousePressEvent(QMouseEvent *Event) {
  const int hit = Event->button() == Qt::LeftButton ? HitTest(Event->position()) : 0;
  if (!hit) {
    Event->ignore(); // the window's background drag
    return;
  }
  FGrab = hit;
  // Moves work from this position and frame, not from the previous move, so a frame stopped at the
  // border follows the mouse again once it comes back.
  FGrabPos = Event->position();
  FGrabFrame = FCrop;
}

void TEditPane::mouseMoveEvent(QMouseEvent *Event) {
  if (!FGrab) {
    UpdateCursor(HitTest(Event->position()));
    if (!FCropActive)
      Event->ignore();
    return;
  }
  const QPointF d = Event->position() - FGrabPos;
  const QRectF picture = PictureRect();
  QRectF f = FGrabFrame;
  if (FGrab == 15) {
    f.translate(d);
    // Moving keeps the size: with a picture from 29 to 332 and a frame 100 wide, left stays within
    // 29 to 232. The frame must fit inside the picture for these bounds to be in order.
    f.moveLeft(std::clamp(f.left(), picture.left(), picture.right() - f.width()));
    f.moveTop(std::clamp(f.top(), picture.top(), picture.bottom() - f.height()));
  } else {
    // The opposite edge stays put and limits the dragged one, so the frame can't turn inside out.
    if (FGrab & 1)
      f.setLeft(std::clamp(f.left() + d.x(), picture.left(), f.right() - MinCropPixels));
    if (FGrab & 2)
      f.setRight(std::clamp(f.right() + d.x(), f.left() + MinCropPixels, picture.right()));
    if (FGrab & 4)
      f.setTop(std::clamp(f.top() + d.y(), picture.top(), f.bottom() - MinCropPixels));
    if (FGrab & 8)
      f.setBottom(std::clamp(f.bottom() + d.y(), f.top() + MinCropPixels, picture.bottom()));
  }
  FCrop = f;
  update();
  emit CropFrameDragged(f);
}

void TEditPane::mouseReleaseEvent(QMouseEvent *Event) {
  if (!FGrab) {
    Event->ignore();
    return;
  }
  FGrab = 0;
}

// ---- TArtToggle ----

TArtToggle::TArtToggle(const QString &Art, QWidget *Parent) : QWidget(Parent), FArt(Art) {
  const QPixmap strip = LoadArt(Art);
  const qreal ratio = strip.devicePixelRatio();
  // The strip holds its four states side by side; dividing by the pixel ratio gives logical
  // pixels.
  setFixedSize(int(strip.width() / ratio / 4), int(strip.height() / ratio));
  setCursor(Qt::PointingHandCursor);
}

void TArtToggle::SetDown(bool Down) {
  FDown = Down;
  update();
}

int TArtToggle::ShownState() const {
  // Disabled outranks down, and down outranks hot, so a selected toggle doesn't change under the
  // mouse.
  if (!isEnabled())
    return 3;
  if (FDown)
    return 2;
  return FHot ? 1 : 0;
}

void TArtToggle::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawPixmap(QPoint(0, 0), LoadArtState(FArt, ShownState()));
}

void TArtToggle::enterEvent(QEnterEvent *) {
  FHot = true;
  update();
}

void TArtToggle::leaveEvent(QEvent *) {
  FHot = false;
  update();
}

void TArtToggle::mousePressEvent(QMouseEvent *Event) {
  // Sent on the press, and FDown is left alone: the owner decides and calls SetDown.
  if (Event->button() == Qt::LeftButton)
    emit clicked();
}

// ---- TStripBox ----

TStripBox::TStripBox(QWidget *Parent) : QWidget(Parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TStripBox::paintEvent(QPaintEvent *Event) {
  QPainter p(this);
  // The callback gets the dirty columns only and has to fill them itself, since this widget is
  // marked opaque too.
  if (OnPaint)
    OnPaint(p, Event->rect().left(), Event->rect().right());
  else
    p.fillRect(rect(), Qt::black);
}

void TStripBox::mousePressEvent(QMouseEvent *Event) {
  if (Event->button() == Qt::LeftButton || Event->button() == Qt::MiddleButton)
    emit Clicked(int(Event->position().x()));
}

} // namespace halvex
