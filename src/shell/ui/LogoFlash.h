#pragma once
// TLOGO_FLASH: the splash window (420 x 160, borderless) that fades in (steps of 15 every 30 ms),
// holds for 2 s and fades out (steps of 10). A click while it fades in makes it opaque at once
// and starts the hold; a click during the hold starts the fade-out.
#include <QDialog>
#include <QTimer>

namespace halvex {

class TQovImage;

class TLOGO_FLASH : public QDialog {
  Q_OBJECT
public:
  explicit TLOGO_FLASH(QWidget *Parent = nullptr);

  // Centres the splash on the screen and shows it modally until it has faded out.
  void ShowModalCentered();

  int Level() const { return FLevel; }
  int Alpha() const { return FAlpha; }
  bool FadingOut() const { return FFadingOut; }
  // The timers' handlers and the picture's click (tests step them by hand).
  void Timer1Timer();
  void Timer2Timer();
  void Image1Click();

  QTimer Timer1;
  QTimer Timer2;
  TQovImage *Image1 = nullptr;

protected:
  void showEvent(QShowEvent *Event) override;
  void closeEvent(QCloseEvent *Event) override;

private:
  void SetAlpha(int Alpha);
  int FLevel = 0;
  int FAlpha = 0;
  bool FFadingOut = false;
  bool FCursorSet = false;
};

} // namespace halvex
