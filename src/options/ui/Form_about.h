#pragma once
// TForm_about: the about window (431 x 267, borderless, rounded corners), opened centred and
// modal from the information menu. `ver` holds the program's version "6.1" (the update check
// compares the manifest with it); the two link labels open their addresses with the shell.
#include <QDialog>
#include <QPixmap>
#include <QPoint>

class QLabel;

namespace halvex {

class TQovButton;

class TForm_about : public QDialog {
  Q_OBJECT
public:
  static constexpr const char *Version = "6.1";
  static constexpr const char *HomePage = "https://www.rizar-halvex.com/";
  static constexpr const char *ProductPage = "https://www.rizar-halvex.com/halvexpro/";

  explicit TForm_about(QWidget *Parent = nullptr);
  int ShowCentered();

  QLabel *ver = nullptr;
  QLabel *HomePageLink = nullptr;
  QLabel *ProductLink = nullptr;
  TQovButton *sys_max = nullptr;

protected:
  void paintEvent(QPaintEvent *Event) override;
  void mousePressEvent(QMouseEvent *Event) override;
  void mouseMoveEvent(QMouseEvent *Event) override;
  void mouseReleaseEvent(QMouseEvent *Event) override;

private:
  QPixmap FBack;
  bool FDragging = false;
  QPoint FDragOffset;
};

} // namespace halvex
