#pragma once
// The windows of a DVD load: TForm_loaddvd, the load-mode dialog (353 x 152, modal: "Main Movie" or
// "All Movies" and "Don't Show it Again"), and TForm_loaddvdprogress, the progress window
// (353 x 152, stays on top, not modal) whose OK and close buttons stop the load. Both are
// borderless with rounded corners and dragged by their background.
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QRadioButton;

namespace halvex {

class TQovButton;

// A borderless window of the DVD load: background picture, rounded corners, dragging.
class TDvdDialogFrame {
protected:
  void SetUpFrame(QWidget &Window, const char *BackArt);
  void PaintFrame(QWidget &Window);
  void FramePress(QWidget &Window, QMouseEvent *Event);
  void FrameMove(QWidget &Window, QMouseEvent *Event);
  void FrameRelease() { FDragging = false; }
  void CenterOnScreen(QWidget &Window);

private:
  QPixmap FBack;
  bool FDragging = false;
  QPoint FDragOffset;
};

class TForm_loaddvd : public QDialog, private TDvdDialogFrame {
  Q_OBJECT
public:
  static constexpr int FormWidth = 353;
  static constexpr int FormHeight = 152;
  // `FormCreate`: "All Movies" checked when AllMovies (the stored LoadDVDMode), else "Main Movie".
  explicit TForm_loaddvd(bool AllMovies, QWidget *Parent = nullptr);
  // Centred and modal: true for OK (the choice in the controls), false for the close button.
  bool ShowCentered();

  QRadioButton *RadioButton1 = nullptr; // "Main Movie"
  QRadioButton *RadioButton2 = nullptr; // "All Movies"
  QCheckBox *CheckBox1 = nullptr;       // "Don't Show it Again"
  TQovButton *Ok_button = nullptr;
  TQovButton *sys_max = nullptr;

protected:
  void paintEvent(QPaintEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;
};

class TForm_loaddvdprogress : public QWidget, private TDvdDialogFrame {
  Q_OBJECT
public:
  explicit TForm_loaddvdprogress(QWidget *Parent = nullptr);
  // Shows the window centred with the bar at 0 of Maximum (the loader clears its stop request
  // before it shows the window).
  void ShowCentered(int Maximum);
  void SetProgress(int Position, const QString &Text);

  QLabel *Label1 = nullptr; // "Add:"
  QProgressBar *ProgressBar1 = nullptr;
  TQovButton *Ok_button = nullptr;
  TQovButton *sys_max = nullptr;

  // The OK and close buttons: the load stops after the title being added.
  std::function<void()> OnCancel;

protected:
  void paintEvent(QPaintEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;

private:
  void Ok_buttonClick();
};

} // namespace halvex
