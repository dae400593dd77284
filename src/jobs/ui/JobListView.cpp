/*
 * Draws the job list into an off-screen image and turns mouse and wheel input into calls on the
 * list control. PaintBox1Paint is the centre: it refreshes the scroll range, sizes the buffer,
 * draws the visible rows and asks the paint box to show the result. The paint box only copies that
 * buffer, so a change in the application state stays invisible until PaintBox1Paint runs again.
 * Its events come back through eventFilter, where the scroll position is added to y, since the
 * control works in content coordinates. Signals tell the owner about selection changes and menu
 * requests.
 */
#include "jobs/ui/JobListView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

#include "jobs/JobListControl.h"
#include "shell/ui/Art.h"
#include "shell/ui/Palette.h"

namespace halvex {

namespace G = JobListGeometry;

namespace {

// fromRgba keeps the alpha byte, which the plain QRgb constructor of QColor ignores.
QColor Colour(palette::TColor C) { return QColor::fromRgba(C); }

QFont ListFont(int PixelSize, bool Bold) {
  QFont font(palette::FontFamily);
  font.setPixelSize(PixelSize);
  font.setBold(Bold);
  return font;
}

QString Q(const std::string &Text) { return QString::fromStdString(Text); }

constexpr int DetailPixelSize = 10;
constexpr int SourceSecondColumn = 178;
constexpr int DestSecondColumn = 420;

// The paint box: shows the view's off-screen picture and hands the mouse to the view.
class TPaintBox : public QWidget {
public:
  TPaintBox(const QImage &Buffer, QWidget *Parent) : QWidget(Parent), FBuffer(Buffer) {
    setObjectName("PaintBox1");
    // Without tracking, moves arrive only while a button is down, and the hand cursor and badge
    // tips would not follow the mouse.
    setMouseTracking(true);
    // The buffer covers the whole box, so Qt need not clear the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.drawImage(0, 0, FBuffer);
  }

private:
  // A reference to the view's own image: when the view assigns a new buffer, the next paint shows
  // it without any hand-over. The view must outlive the box.
  const QImage &FBuffer;
};

} // namespace

TJobListView::TJobListView(TAppState &State, TJobListControl &Control, QWidget *Parent)
    : QWidget(Parent), FState(State), FControl(Control) {
  setObjectName("JobListView");
  // Passes FBuffer by reference while it is still empty; the PaintBox1Paint call at the end of the
  // constructor fills it before the first show.
  PaintBox1 = new TPaintBox(FBuffer, this);
  PaintBox1->setGeometry(0, 0, G::ViewWidth, G::ViewHeight);
  PaintBox1->installEventFilter(this);
  ScrollBox1 = new QScrollBar(Qt::Vertical, this);
  ScrollBox1->setObjectName("ScrollBox1");
  // Starts 2 pixels inside the paint box, so it has to be raised above it. Its right edge,
  // ViewWidth + 7, is the width given to resize below.
  ScrollBox1->setGeometry(G::ViewWidth - 2, 0, 9, G::ViewHeight);
  ScrollBox1->setSingleStep(G::ScrollStep);
  ScrollBox1->setPageStep(G::ViewHeight);
  ScrollBox1->setFocusPolicy(Qt::StrongFocus);
  ScrollBox1->hide();
  ScrollBox1->raise();
  connect(ScrollBox1, &QScrollBar::valueChanged, this, [this] { PaintBox1Paint(); });
  resize(G::ViewWidth + 7, G::ViewHeight);
  PaintBox1Paint();
}

int TJobListView::ScrollPos() const { return ScrollBox1->value(); }

// Clamps to the range set by the last UpdateScrollBox. After items are added, repaint first, or
// the new rows cannot be reached. A changed value repaints at once through valueChanged.
void TJobListView::SetScrollPos(int Pos) { ScrollBox1->setValue(Pos); }

void TJobListView::UpdateScrollBox() {
  const int count = FState.ItemCount();
  // A shorter list can make setRange pull the value down, and valueChanged would then call
  // PaintBox1Paint from inside itself. The caller reads the position afterwards, so the clamped
  // value is still used.
  ScrollBox1->blockSignals(true);
  ScrollBox1->setRange(0, G::MaxScroll(count));
  ScrollBox1->blockSignals(false);
  ScrollBox1->setVisible(G::ScrollBarVisible(count));
}

void TJobListView::PaintBox1Paint() {
  UpdateScrollBox();
  const qreal dpr = devicePixelRatioF();
  // The buffer is sized in device pixels and rounded up, so no edge is left uncovered: 101 units
  // at a ratio of 1.25 need 127 pixels, not 126.
  const QSize size(static_cast<int>(std::ceil(G::BufferWidth * dpr)), static_cast<int>(std::ceil(G::ViewHeight * dpr)));
  if (FBuffer.size() != size) {
    FBuffer = QImage(size, QImage::Format_RGB32);
    // With the ratio set on the image, DrawRows can keep drawing in logical units.
    FBuffer.setDevicePixelRatio(dpr);
  }
  DrawRows(FBuffer, ScrollPos());
  PaintBox1->update();
}

void TJobListView::DrawRows(QImage &Target, int Scroll) const {
  QPainter p(&Target);
  p.fillRect(QRect(0, 0, G::BufferWidth, G::ViewHeight), Colour(palette::PanelSunken));
  const G::TVisibleRows rows = G::VisibleRows(FState.ItemCount(), Scroll);
  // FirstY is where the first visible row starts in the view; the others follow at RowHeight
  // intervals.
  for (int k = 0; k < rows.Count; ++k)
    DrawRow(p, rows.First + k, rows.FirstY + k * G::RowHeight);
  if (FState.JobList.empty()) {
    p.setPen(Colour(palette::TextFaint));
    p.setFont(ListFont(palette::FontPixelNormal, false));
    p.drawText(QRect(0, 0, G::ViewWidth, G::ViewHeight), Qt::AlignCenter,
               "Add video files or a DVD to start.");
  }
}

// Y is the row's top in the view, not in the content. The row background goes first because the
// texts, badges and progress bar are drawn over it.
void TJobListView::DrawRow(QPainter &P, int Index, int Y) const {
  const TDVDItem &item = FState.Item(Index);
  const bool current = Index == FState.CurrentItem;
  const TJobRowTexts t = JobRowTexts(item, Index, FState.DvdMode);
  P.drawPixmap(0, Y, LoadArt(current ? "list_2" : "list_1"));
  const QColor text = Colour(current ? palette::TextStrong : palette::TextDim);
  const char *check = item.Checked ? (current ? "check_yes_true" : "check_true")
                                   : (current ? "check_yes_false" : "check_false");
  P.drawPixmap(16, Y + 38, LoadArt(check));

  P.setPen(text);
  P.setFont(ListFont(palette::FontPixelSmall, true));
  const QFontMetrics bold(P.font());
  P.drawText(QRect(86, Y + 36, 172, 16), Qt::AlignLeft | Qt::AlignTop, bold.elidedText("Source File", Qt::ElideRight, 172));
  P.drawText(QRect(328, Y + 36, 172, 16), Qt::AlignLeft | Qt::AlignTop,
             bold.elidedText("Destination File", Qt::ElideRight, 172));

  // Details at 10 px: DejaVu Sans is wider than the narrow face the row was laid out for, so
  // the second column of each side starts a little further right.
  P.setFont(ListFont(DetailPixelSize, false));
  // Right is an edge, not a width: the source size runs from 86 to 174, so text wider than 88
  // pixels is cut with an ellipsis. Uses the painter's current font, so the font must be set
  // before the calls.
  auto at = [&P](int X, int Top, int Right, const std::string &S) {
    P.drawText(QRect(X, Top, Right - X, 16), Qt::AlignLeft | Qt::AlignTop,
               P.fontMetrics().elidedText(Q(S), Qt::ElideRight, Right - X));
  };
  at(86, Y + 58, SourceSecondColumn - 4, t.SourceSize);
  at(SourceSecondColumn, Y + 58, 276, t.SourceDuration);
  at(86, Y + 75, SourceSecondColumn - 4, t.SourceFormat);
  at(SourceSecondColumn, Y + 75, 326, t.SourceResolution);
  at(328, Y + 58, DestSecondColumn - 4, t.DestSize);
  at(DestSecondColumn, Y + 58, G::ViewWidth - 4, t.DestDuration);
  at(328, Y + 75, DestSecondColumn - 4, t.DestFormat);
  at(DestSecondColumn, Y + 75, G::ViewWidth - 4, t.DestResolution);

  if (t.EffectsBadge)
    P.drawPixmap(461, Y + 2, LoadArt(current ? "ImageList2_0" : "ImageList2_1"));
  if (t.CropBadge)
    P.drawPixmap(t.CropBadgeX, Y + 2, LoadArt(current ? "ImageList2_2" : "ImageList2_3"));

  if (t.Fit != TFitVerdict::Unchecked)
    P.drawPixmap(G::FitBadgeX, Y + 2, LoadArt(t.Fit == TFitVerdict::Fits ? "fit_yes" : "fit_no"));

  P.setFont(ListFont(palette::FontPixelNormal + 1, false));
  P.setPen(Colour(palette::Accent));
  // Drawing at a point places the baseline, so the ascent is added to make Y + 19 the top of the
  // text.
  P.drawText(QPoint(15, Y + 19 + P.fontMetrics().ascent()), Q(t.Title));
  const int right = t.OutputLineRight;
  P.drawText(QRect(79, Y + 10, right - 79, 20), Qt::AlignLeft | Qt::AlignTop,
             P.fontMetrics().elidedText(Q(t.OutputLine), Qt::ElideRight, right - 79));

  const int barRight = G::ProgressBarRight(item.Progress);
  // The bar begins at x 2, so a right edge of 2 or less leaves nothing to draw; a right edge of
  // 102 gives a bar 100 pixels wide.
  if (barRight > 2)
    P.drawPixmap(QRect(2, Y + 98, barRight - 2, 14), LoadArt(t.Finished ? "Progress_ok_image" : "Progress_image"));
  if (!t.Percent.empty())
    P.drawText(QPoint(278, Y + 55 + P.fontMetrics().ascent()), Q(t.Percent));

  P.setFont(ListFont(palette::FontPixelSmall, false));
  P.setPen(Colour(palette::Text));
  P.drawText(QPoint(220, Y + 97 + P.fontMetrics().ascent()), Q(item.TimeText));
}

// Handled events return true and so never reach the paint box itself; anything else takes the
// default path.
bool TJobListView::eventFilter(QObject *Watched, QEvent *Event) {
  if (Watched != PaintBox1)
    return QWidget::eventFilter(Watched, Event);
  switch (Event->type()) {
  case QEvent::MouseButtonPress: {
    auto *e = static_cast<QMouseEvent *>(Event);
    const QPoint pos = e->position().toPoint();
    // Focus goes to the scroll bar so that the keyboard scrolls the list after a click.
    if (ScrollBox1->isVisible() && ScrollBox1->isEnabled())
      ScrollBox1->setFocus();
    if (FControl.PaintBox1MouseDown(pos.x(), pos.y() + ScrollPos()))
      emit SelectionChanged();
    // Repaints even when the selection stayed the same, as the control may have changed other
    // state that the rows show.
    PaintBox1Paint();
    return true;
  }
  case QEvent::MouseMove: {
    auto *e = static_cast<QMouseEvent *>(Event);
    const QPoint pos = e->position().toPoint();
    const int contentY = pos.y() + ScrollPos();
    const bool hand = FControl.PaintBox1MouseMove(pos.x(), contentY);
    PaintBox1->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The device-fit badge says why on hover.
    const int row = G::RowAt(contentY);
    QString tip;
    // The bounds are tested first, because the mouse can be over the empty area below the last
    // row, where Item has no entry to give.
    if (row >= 0 && row < FState.ItemCount() && G::OverFitBadge(pos.x(), contentY) &&
        FState.Item(row).FitVerdict != TFitVerdict::Unchecked)
      tip = Q(FState.Item(row).FitReason);
    // Set on every move, so an empty text removes the tip once the mouse leaves the badge.
    PaintBox1->setToolTip(tip);
    return true;
  }
  case QEvent::MouseButtonRelease: {
    auto *e = static_cast<QMouseEvent *>(Event);
    // The tick is compared before and after the control handles the release, because its result
    // only tells whether a menu is wanted. CurrentItem may point at no item, which counts as not
    // ticked.
    const bool wasChecked = FState.CurrentItem >= 0 && FState.CurrentItem < FState.ItemCount() &&
                            FState.Item(FState.CurrentItem).Checked;
    const bool menu = FControl.PaintBox1MouseUp(e->button() == Qt::RightButton);
    const bool nowChecked = FState.CurrentItem >= 0 && FState.CurrentItem < FState.ItemCount() &&
                            FState.Item(FState.CurrentItem).Checked;
    PaintBox1Paint();
    if (wasChecked != nowChecked)
      emit SelectionChanged();
    // Comes last, so the list is already repainted and the owner knows the selection when the menu
    // is requested.
    if (menu)
      emit MenuRequested(e->globalPosition().toPoint());
    return true;
  }
  case QEvent::Wheel:
    wheelEvent(static_cast<QWheelEvent *>(Event));
    return true;
  // Qt sends this in place of the second press, so the press branch does not run for it.
  case QEvent::MouseButtonDblClick: {
    auto *e = static_cast<QMouseEvent *>(Event);
    FControl.PaintBox1DblClick(e->position().toPoint().y() + ScrollPos());
    PaintBox1Paint();
    emit SelectionChanged();
    return true;
  }
  default:
    return QWidget::eventFilter(Watched, Event);
  }
}

// The strip right of the paint box (under the scroll bar when it shows) in the list's colour, so
// a short list shows no gutter of another shade.
void TJobListView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(QRect(G::ViewWidth, 0, width() - G::ViewWidth, height()), Colour(palette::PanelSunken));
}

void TJobListView::wheelEvent(QWheelEvent *Event) {
  const int delta = Event->angleDelta().y();
  if (delta == 0)
    return;
  const int before = ScrollPos();
  // Each event moves one step whatever the size of delta; a positive delta scrolls towards the
  // top. At either end the value is clamped and stays equal to before.
  SetScrollPos(before + (delta > 0 ? -G::ScrollStep : G::ScrollStep));
  // A moved scroll box has repainted the list already (valueChanged): one drawing per notch.
  if (ScrollPos() == before)
    PaintBox1Paint();
  Event->accept();
}

} // namespace halvex
