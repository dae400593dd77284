#pragma once
// TQovButton: a button drawn from a horizontal strip of four equal state pictures (0 normal,
// 1 hot, 2 pressed, 3 disabled) that fades from its normal to its hot picture while the mouse is
// over it (26 ticks of 10 ms, table driven), and TQovImage: a picture control that reports the
// mouse entering and leaving it.
//
// Pictures may carry a device pixel ratio (2 on a doubled screen): sizes are logical pixels, the
// fade blends the device pixels.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace halvex {

class TQovButton : public QWidget {
  Q_OBJECT
public:
  static constexpr int FadeIntervalMs = 10;
  static constexpr int FadeStep = 10;

  explicit TQovButton(QWidget *Parent = nullptr);

  // The four-state strip. A picture with a positive size resizes the button to one state and
  // turns Ani on.
  void SetPicture(const QPixmap &Strip);
  const QPixmap &Picture() const { return FPicture; }
  bool Ani() const { return FAni; }
  void SetAni(bool Value) { FAni = Value; }
  const QString &MYText() const { return FText; }
  void SetMYText(const QString &Text);
  QColor MYTextColor() const { return FTextColor; }
  void SetMYTextColor(const QColor &Color);

  // The state picture now on the control: 0..3, or -1 while a blend of 0 and 1 is shown.
  int ShownState() const { return FShown; }
  int FadePosition() const { return FFadePosition; }
  bool FadingIn() const { return FFadingIn; }
  bool FadingOut() const { return FFadingOut; }
  bool FadeRunning() const { return FTimer.isActive(); }
  // One tick of the fade (the timer's handler; tests step it by hand).
  void FadeTick();
  // The mouse entering and leaving (what the enter and leave events run).
  void MouseEnter();
  void MouseLeave();

signals:
  void clicked();
  void MouseDown(Qt::MouseButton Button);
  void MouseUp(Qt::MouseButton Button);
  void MouseEntered();
  void MouseLeft();

protected:
  void paintEvent(QPaintEvent *Event) override;
  void enterEvent(QEnterEvent *Event) override;
  void leaveEvent(QEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;
  void changeEvent(QEvent *Event) override;

private:
  QImage StateImage(int State) const;
  void ShowState(int State);
  void ShowBlend();

  QPixmap FPicture;
  bool FAni = false;
  QString FText;
  QColor FTextColor = Qt::black;
  int FShown = 0;
  QImage FBlend; // the blended picture while FShown is -1
  int FFadePosition = 0;
  bool FFadingIn = false;
  bool FFadingOut = false;
  QTimer FTimer;
};

class TQovImage : public QWidget {
  Q_OBJECT
public:
  explicit TQovImage(QWidget *Parent = nullptr);
  // The picture, drawn at (0, 0) in its own size (logical pixels).
  void SetPicture(const QPixmap &Picture);
  const QPixmap &Picture() const { return FPicture; }
  // Stretch the picture over the whole control instead.
  void SetStretch(bool Value);
  // A colour painted under the picture (none by default: the control is transparent).
  void SetFill(const QColor &Colour);

signals:
  void MouseEntered();
  void MouseLeft();
  void MouseDown(Qt::MouseButton Button, QPoint Pos);
  void MouseUp(Qt::MouseButton Button, QPoint Pos);
  void MouseMoved(QPoint Pos);
  void clicked();

protected:
  void paintEvent(QPaintEvent *Event) override;
  void enterEvent(QEnterEvent *Event) override;
  void leaveEvent(QEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;

private:
  QPixmap FPicture;
  bool FStretch = false;
  QColor FFill;
};

} // namespace halvex
