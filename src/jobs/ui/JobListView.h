#pragma once
// TJobListView: the drawn job list of the main window. `PaintBox1` (549 x 276) draws one
// 118-pixel row per job item into an off-screen picture and copies it in one piece; `ScrollBox1`
// at its right carries the vertical scroll bar (shown only when the rows are taller than the
// view). The mouse goes to the list's controller (selection, check toggles, the hand pointer over
// a check box, double click); the wheel scrolls 30 pixels a notch.
//
// Thread use: main thread only. State and Control must outlive the view.
#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include "jobs/AppState.h"

namespace halvex {

class TJobListControl;

class TJobListView : public QWidget {
  Q_OBJECT
public:
  TJobListView(TAppState &State, TJobListControl &Control, QWidget *Parent = nullptr);

  // `PaintBox1Paint`: sizes the scroll box and redraws the rows in view.
  void PaintBox1Paint();
  // The scroll position P (pixels); set clamped.
  int ScrollPos() const;
  void SetScrollPos(int Pos);

  QWidget *PaintBox1 = nullptr;
  QScrollBar *ScrollBox1 = nullptr;

  // Draws the rows at a scroll position into Target (555 x 276 logical pixels); the paint box
  // shows the same picture. Public for tests and benchmarks.
  void DrawRows(QImage &Target, int ScrollPos) const;

signals:
  // The right button was released over the list: the list menu at a global position.
  void MenuRequested(const QPoint &GlobalPos);
  // The current item or its check changed by the mouse.
  void SelectionChanged();

protected:
  bool eventFilter(QObject *Watched, QEvent *Event) override;
  void wheelEvent(QWheelEvent *Event) override;
  void paintEvent(QPaintEvent *Event) override;

private:
  void DrawRow(class QPainter &P, int Index, int Y) const;
  void UpdateScrollBox();

  TAppState &FState;
  TJobListControl &FControl;
  QImage FBuffer;
};

} // namespace halvex
