#pragma once
// TForm_wait: the busy window (353 x 93, stays on top) with the animation "Load.gif" from the
// program folder, shown by the user port while the core is busy in the main thread.
#include <QPixmap>
#include <QWidget>

#include <string>

class QLabel;
class QMovie;

namespace halvex {

class TForm_wait : public QWidget {
  Q_OBJECT
public:
  explicit TForm_wait(const std::string &ProgramFolder, QWidget *Parent = nullptr);
  // Centres the window on the screen, shows it and lets it paint once.
  void ShowCentered();

protected:
  void paintEvent(QPaintEvent *Event) override;

private:
  QLabel *image_gif = nullptr;
  QMovie *FMovie = nullptr;
  QPixmap FBack;
};

} // namespace halvex
